// Cost of an uncontended mutex: a take and its release by one thread, for a
// named mutex (the command driver's device mutex, taken around each use of
// the device) and an unnamed one (its page-store and stage mutexes), and a
// second take by the owner.
#include <benchmark/benchmark.h>

#include "platform/mutex.h"
#include "platform/testing/temp_root.h"

namespace {

platform::Mutex make_mutex(bool named) {
  return named ? platform::Mutex::create("Global\\bench_CtrlMutex", false) : platform::Mutex::create(false);
}

void BM_MutexTakeRelease(benchmark::State& state) {
  const platform::testing::TempRoot root;
  platform::Mutex mutex = make_mutex(state.range(0) != 0);
  if (!mutex) state.SkipWithError("no mutex");
  for (auto _ : state) {
    benchmark::DoNotOptimize(mutex.wait(INFINITE));
    benchmark::DoNotOptimize(mutex.release());
  }
}
BENCHMARK(BM_MutexTakeRelease)->ArgName("named")->Arg(0)->Arg(1);

void BM_MutexTakeAgain(benchmark::State& state) {
  const platform::testing::TempRoot root;
  platform::Mutex mutex = make_mutex(state.range(0) != 0);
  if (!mutex || mutex.wait(INFINITE) != WAIT_OBJECT_0) state.SkipWithError("no mutex");
  for (auto _ : state) {
    benchmark::DoNotOptimize(mutex.wait(INFINITE));
    benchmark::DoNotOptimize(mutex.release());
  }
  mutex.release();
}
BENCHMARK(BM_MutexTakeAgain)->ArgName("named")->Arg(0)->Arg(1);

}  // namespace
