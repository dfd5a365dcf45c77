// Heap allocation counter of the benchmark binaries. The binaries replace
// malloc and its siblings (and so every operator new, and Qt's own array
// allocations), forwarding to the C library and counting each call made on
// the calling thread.
#ifndef VEXOLAN_BENCH_ALLOC_COUNTER_H
#define VEXOLAN_BENCH_ALLOC_COUNTER_H

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

// Allocations (malloc, calloc, realloc, aligned forms) made on this thread
// since it started.
uint64_t Allocations();
// Frees of a non-null block on this thread.
uint64_t Frees();

// Sets the counter "allocs" to the allocations per iteration of the timed
// loop that runs during its lifetime.
class AllocsPerIteration {
  public:
    explicit AllocsPerIteration(benchmark::State& state) : state_(state), start_(Allocations()) {}
    ~AllocsPerIteration() {
        state_.counters["allocs"] = benchmark::Counter(static_cast<double>(Allocations() - start_),
                                                       benchmark::Counter::kAvgIterations);
    }
    AllocsPerIteration(const AllocsPerIteration&) = delete;
    AllocsPerIteration& operator=(const AllocsPerIteration&) = delete;

  private:
    benchmark::State& state_;
    uint64_t start_;
};

}  // namespace bench

#endif  // VEXOLAN_BENCH_ALLOC_COUNTER_H
