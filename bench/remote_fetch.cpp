// Throughput of the HTTP remote: eight threads fetch a list of bodies through one `HttpRemote`
// (one shared rate limiter with no limit), as staging's download workers do.
//
// bench/remote_fetch.sh serves the files from a loopback nginx, names the mirror in
// ORVEL_BENCH_MIRROR and the file list (one server path a line) in ORVEL_BENCH_LIST, and times
// curl fetching the same files beside it. Without them the benchmark reports that it was skipped.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvel/remote.h"

namespace {

using orvel_core::CancelFlag;
using orvel_core::remote::HttpRemote;
using orvel_core::remote::RateLimiter;

constexpr int kThreads = 8;

struct Setup {
  std::shared_ptr<HttpRemote> remote;
  std::vector<std::string> paths;
  std::string problem;
};

Setup load() {
  Setup s;
  const char* mirror = std::getenv("ORVEL_BENCH_MIRROR");
  const char* list = std::getenv("ORVEL_BENCH_LIST");
  if (!mirror || !*mirror || !list || !*list) {
    s.problem = "set ORVEL_BENCH_MIRROR and ORVEL_BENCH_LIST (bench/remote_fetch.sh does)";
    return s;
  }
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) s.paths.push_back(line);
  }
  auto remote = HttpRemote::create({mirror}, std::make_shared<RateLimiter>(0));
  if (!remote) {
    s.problem = remote.error().message();
    return s;
  }
  s.remote = *remote;
  return s;
}

void fetch_all(benchmark::State& state, const Setup& setup) {
  if (!setup.problem.empty()) {
    state.SkipWithError(setup.problem.c_str());
    return;
  }
  const CancelFlag cancel;
  const auto on_bytes = [](std::int64_t) {};
  std::int64_t bytes = 0;
  for (auto _ : state) {
    // Thread t takes every kThreads-th file, so the threads share the list evenly.
    for (std::size_t i = static_cast<std::size_t>(state.thread_index()); i < setup.paths.size();
         i += kThreads) {
      auto body = setup.remote->get(setup.paths[i], false, cancel, on_bytes);
      if (!body) {
        state.SkipWithError(body.error().message().c_str());
        return;
      }
      bytes += static_cast<std::int64_t>(body->size());
      benchmark::DoNotOptimize(body->data());
    }
  }
  state.SetBytesProcessed(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto setup = std::make_shared<const Setup>(load());
  benchmark::RegisterBenchmark("HttpRemote/fetch_8_threads",
                               [setup](benchmark::State& state) { fetch_all(state, *setup); })
      ->Threads(kThreads)
      ->UseRealTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
