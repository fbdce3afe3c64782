// The sequence of notes on its own, as it grows round after round: what one
// rotation costs (the game rotates once per note shown or answered) and the
// heap each note holds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <queue>

#include "notes.h"
#include "rounds.h"

// Every allocation of this program is counted: the bytes asked for and still
// held, whatever the allocator keeps around them.
namespace {
std::atomic<size_t> heldBytes{0};
constexpr size_t kHeader = alignof(std::max_align_t);
}  // namespace

void* operator new(size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = size;
    heldBytes += size;
    return block + kHeader;
}

void operator delete(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    heldBytes -= *reinterpret_cast<size_t*>(block);
    std::free(block);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

void Rotation(benchmark::State& state) {
    const size_t notes = static_cast<size_t>(state.range(0));

    // An empty sequence already holds some heap of its own: that is not
    // the notes'.
    size_t before = heldBytes;
    auto* emptyOne = new std::queue<int>;
    const size_t emptyQueue = heldBytes - before - sizeof *emptyOne;
    delete emptyOne;

    carolime::enchainement = std::queue<int>();
    const size_t empty = heldBytes;
    for (size_t i = 0; i < notes; ++i) carolime::enchainement.push(carolime::random());
    const size_t full = heldBytes;

    for (auto _ : state) {
        carolime::rotate();
        benchmark::DoNotOptimize(carolime::enchainement.front());
    }
    state.counters["bytes_per_note"] =
        static_cast<double>(full - empty) / static_cast<double>(notes);
    state.counters["bytes_empty_queue"] = static_cast<double>(emptyQueue);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Rotation)->Arg(10)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
