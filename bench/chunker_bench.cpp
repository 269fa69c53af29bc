// Speed of content-defined chunking: the cut loop alone over memory, and re-chunking a file as the
// planner does (cut, BLAKE3 per chunk, BLAKE3 of the whole file, one pass of large reads).
//
// The file is ORVEL_BENCH_FILE when set (bench/chunker.sh passes one and times b3sum on the same
// file); otherwise a 256 MiB file of pseudo-random bytes is written to the temporary folder and
// removed at exit.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvel/chunker.h"
#include "orvel/hash.h"

namespace {

using orvel_core::chunker::Cutter;
using orvel_core::chunker::Sizes;

constexpr std::size_t kFileSize = 256u << 20;

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::uint64_t x = 0x9e3779b97f4a7c15;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    x += 0x9e3779b97f4a7c15;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    z ^= z >> 31;
    __builtin_memcpy(out.data() + i, &z, 8);
  }
  return out;
}

class BenchFile {
 public:
  BenchFile() {
    if (const char* given = std::getenv("ORVEL_BENCH_FILE"); given && *given) {
      path_ = given;
      return;
    }
    path_ = std::filesystem::temp_directory_path() /
            ("orvel-chunker-bench-" + std::to_string(::getpid()));
    const auto bytes = random_bytes(kFileSize);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    owned_ = true;
  }
  ~BenchFile() {
    if (owned_) std::filesystem::remove(path_);
  }
  BenchFile(const BenchFile&) = delete;
  BenchFile& operator=(const BenchFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool owned_ = false;
};

const BenchFile& bench_file() {
  static const BenchFile file;
  return file;
}

Sizes sizes_of(const benchmark::State& state) {
  return {static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)),
          static_cast<std::uint32_t>(state.range(2))};
}

void BM_Cut(benchmark::State& state) {
  const Cutter cutter = *Cutter::create(sizes_of(state));
  static const auto data = random_bytes(64u << 20);
  for (auto _ : state) {
    std::span<const std::uint8_t> rest(data);
    std::size_t chunks = 0;
    while (!rest.empty()) {
      rest = rest.subspan(cutter.cut(rest));
      ++chunks;
    }
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Rechunk(benchmark::State& state) {
  const Cutter cutter = *Cutter::create(sizes_of(state));
  const auto& path = bench_file().path();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the bench file");
      return;
    }
    orvel_core::chunker::Stream stream(
        cutter, [fd](std::span<std::uint8_t> into) -> orvel_core::Result<std::size_t> {
          for (;;) {
            const ssize_t n = ::read(fd, into.data(), into.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(orvel_core::Error::invalid("read failed"));
          }
        });
    orvel_core::hash::Hasher whole;
    std::size_t chunks = 0;
    for (;;) {
      auto chunk = stream.next();
      if (!chunk || !*chunk) break;
      whole.update((*chunk)->bytes);
      benchmark::DoNotOptimize(orvel_core::hash::blake3((*chunk)->bytes));
      bytes += (*chunk)->bytes.size();
      ++chunks;
    }
    benchmark::DoNotOptimize(whole.finalize());
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Settings a build is likely to use, plus the smallest the format allows.
#define ORVEL_CHUNK_SIZES                \
  Args({16384, 65536, 262144})           \
      ->Args({65536, 262144, 1048576})   \
      ->Args({262144, 1048576, 4194304}) \
      ->Unit(benchmark::kMillisecond)    \
      ->UseRealTime()

BENCHMARK(BM_Cut)->ORVEL_CHUNK_SIZES;
BENCHMARK(BM_Rechunk)->ORVEL_CHUNK_SIZES;

}  // namespace

BENCHMARK_MAIN();
