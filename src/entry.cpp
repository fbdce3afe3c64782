// Where SDL has no main shim, the process entry hands its arguments to the
// game's own entry, as SDL's shim does on Windows.
#include "main.h"

#ifndef _WIN32
int main(int argc, char* argv[]) {
    return SDL_main(argc, argv);
}
#endif
