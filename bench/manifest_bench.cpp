// Reading a large build manifest: the JSON reading and validation alone, and the zstd decoding
// that comes before it, on a manifest of 100,000 chunks and 20,000 files built in memory.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>

#include "orvel/compress.h"
#include "orvel/hash.h"
#include "orvel/json.h"
#include "orvel/model.h"

namespace {

constexpr int kChunks = 100'000;
constexpr int kFiles = 20'000;
// The division is exact (5), so the files together use each chunk exactly once. With counts that
// don't divide, the last chunks would belong to no file.
constexpr int kChunksPerFile = kChunks / kFiles;

// Hashes the decimal text of `n`, so the same number gives the same digest on every run.
std::string digest_text(std::uint64_t n) {
  return orvel_core::hash::blake3(std::to_string(n)).to_string();
}

std::string build_manifest_json() {
  using orvel_core::json::Writer;
  Writer w;
  w.begin_object();
  w.key("schema");
  w.write_u64(1);
  w.key("gameId");
  w.write_string("dayhaven");
  w.key("buildId");
  w.write_string("2026.03.01-1");
  w.key("version");
  w.write_string("1.4.0");
  w.key("platform");
  w.write_string("macos");
  w.key("createdAt");
  w.write_string("2026-03-01T09:05:07Z");
  w.key("launch");
  w.begin_object();
  w.key("exe");
  // Must equal the path given to the last file below; the 19999 is kFiles - 1 written out, so it
  // changes with kFiles.
  w.write_string("Game.app/Contents/MacOS/file19999.bin");
  w.key("args");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.key("chunking");
  w.begin_object();
  w.key("algo");
  w.write_string("fastcdc2020");
  w.key("min");
  w.write_u64(16384);
  w.key("avg");
  w.write_u64(65536);
  w.key("max");
  w.write_u64(262144);
  w.end_object();

  std::vector<std::uint32_t> sizes(kChunks);
  // Sizes run from 16384 to 262143, inside the min and max stated above: chunk 1 gets 16384 + 7919
  // = 24303. The largest product, 99999 * 7919, still fits a 32-bit int.
  for (int i = 0; i < kChunks; ++i)
    sizes[i] = 16384 + static_cast<std::uint32_t>(i * 7919 % 245760);
  std::uint64_t total = 0;
  std::vector<std::uint64_t> file_sizes(kFiles);
  // File f owns chunks 5f to 5f + 4, and its size is their sum: file 0 has 5 * 16384 + 7919 * (0 +
  // 1 + 2 + 3 + 4) = 161110 bytes.
  for (int f = 0; f < kFiles; ++f) {
    for (int c = 0; c < kChunksPerFile; ++c)
      file_sizes[f] += sizes[f * kChunksPerFile + c];
    total += file_sizes[f];
  }
  w.key("totalSize");
  w.write_u64(total);
  w.key("files");
  w.begin_array();
  for (int f = 0; f < kFiles; ++f) {
    w.begin_object();
    w.key("path");
    w.write_string(f == kFiles - 1 ? "Game.app/Contents/MacOS/file19999.bin"
                                   : "Data/Level" + std::to_string(f % 97) + "/file" +
                                         std::to_string(f) + ".bin");
    w.key("size");
    w.write_u64(file_sizes[f]);
    w.key("hash");
    // The offset keeps the hashed numbers apart from the chunk ids' 0 to 99999.
    w.write_string(digest_text(1'000'000 + f));
    w.key("chunks");
    w.begin_array();
    // These are positions in the top-level "chunks" array, which is therefore written in index
    // order.
    for (int c = 0; c < kChunksPerFile; ++c)
      w.write_u64(f * kChunksPerFile + c);
    w.end_array();
    if (f % 10 == 0) {
      w.key("x");
      w.write_bool(true);
    }
    w.end_object();
  }
  w.end_array();
  w.key("dirs");
  w.begin_array();
  // The count matches the `f % 97` in the file paths, so each Data/Level folder is listed.
  for (int d = 0; d < 97; ++d)
    w.write_string("Data/Level" + std::to_string(d));
  w.end_array();
  w.key("chunks");
  w.begin_array();
  for (int i = 0; i < kChunks; ++i) {
    w.begin_object();
    w.key("id");
    w.write_string(digest_text(i));
    w.key("size");
    w.write_u64(sizes[i]);
    w.key("stored");
    w.write_u64(sizes[i] / 2 + 1);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Built on the first call and kept until exit, so both benchmarks work from the same text.
const std::string& manifest_json() {
  static const std::string text = build_manifest_json();
  return text;
}

const std::vector<std::uint8_t>& manifest_zstd() {
  static const std::vector<std::uint8_t> packed = [] {
    const std::string& text = manifest_json();
    std::vector<std::uint8_t> out(ZSTD_compressBound(text.size()));
    // The buffer starts at zstd's worst-case bound and shrinks to the bytes written. The slow
    // level 19 is paid once, outside the timed loops.
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 19));
    return out;
  }();
  return packed;
}

void BM_ReadAndValidateJson(benchmark::State& state) {
  // Fetched before the loop, so building the text isn't timed.
  const std::string& text = manifest_json();
  for (auto _ : state) {
    auto m = orvel_core::model::Manifest::decode_json(text);
    if (!m) {
      state.SkipWithError(m.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["json_bytes"] = static_cast<double>(text.size());
}

void BM_ZstdDecode(benchmark::State& state) {
  const auto& packed = manifest_zstd();
  std::size_t decoded = 0;
  for (auto _ : state) {
    auto out = orvel_core::compress::decompress_capped(packed, orvel_core::compress::kManifestCap);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      break;
    }
    decoded = out->size();
    benchmark::DoNotOptimize(out);
  }
  // Counts decoded bytes, not compressed ones, so the rate compares directly with the JSON
  // benchmark's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded));
  state.counters["zstd_bytes"] = static_cast<double>(packed.size());
}

BENCHMARK(BM_ReadAndValidateJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
