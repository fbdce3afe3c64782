#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // The units run without a display or a sound card: SDL's dummy drivers
    // stand in. The games played under Xvfb set their own environment.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
