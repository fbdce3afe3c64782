// SDL has no main shim here: the process entry hands its arguments to the
// game's own entry, as SDL's shim does where it has one.
#include "main.h"

int main(int argc, char* argv[]) {
    return SDL_main(argc, argv);
}
