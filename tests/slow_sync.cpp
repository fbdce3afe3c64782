// Loaded into the built game by a test (LD_PRELOAD): every fsync first
// sleeps CAROLIME_SLOW_SYNC_MS, as on a slow disk, so that two saves that
// meet really overlap.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int fsync(int fd) {
    using Sync = int (*)(int);
    static Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    if (const char* ms = std::getenv("CAROLIME_SLOW_SYNC_MS")) usleep(1000u * std::atoi(ms));
    return real ? real(fd) : -1;
}
