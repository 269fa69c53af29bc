// Small builds made by the test: files given as text are cut with the project's chunker (tiny
// chunk sizes, so a few kilobytes make many chunks), described by a real manifest compressed with
// zstd, and their chunks compressed the way the content server stores them.
#pragma once

#include <sys/stat.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "orvel/chunker.h"
#include "orvel/hash.h"
#include "orvel/install.h"
#include "orvel/layout.h"
#include "orvel/model.h"
#include "temp_dir.h"

namespace orvel_test {

// The stamp the commit step records for the file at `p` as it stands now; none when it is gone.
inline std::optional<orvel_core::install::FileStamp> stamp_at(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return orvel_core::install::stamp_of(st);
}

inline std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string zstd(std::string_view plain) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

struct FileSpec {
  std::string path;
  std::string content;
  bool x = false;
  // When given, the file's chunks are exactly these pieces (and `content` is ignored).
  std::vector<std::string> pieces = {};
};

struct Build {
  orvel_core::model::Manifest manifest;
  std::vector<std::uint8_t> raw;                     // manifest.json.zst
  std::map<orvel_core::Hash32, std::string> stored;  // compressed chunk bodies by id

  // The file's content as the build defines it (for comparing trees).
  std::map<std::string, std::string> contents;

  // Writes every chunk under `root` at its server path (a folder remote's layout).
  void publish_chunks(const std::filesystem::path& root) const {
    for (const auto& [id, body] : stored)
      write_file(root / orvel_core::layout::chunk_path(manifest.game_id, id), body);
  }
};

// A build of `files` (in the given order) with the chunk sizes 64/256/1024.
inline Build make_build(std::string build_id, std::vector<FileSpec> files,
                        std::vector<std::string> dirs = {}, std::string exe = {}) {
  namespace model = orvel_core::model;
  Build b;
  model::Manifest& m = b.manifest;
  m.schema = 1;
  m.game_id = "demo";
  m.build_id = std::move(build_id);
  m.version = "v-" + m.build_id;
  m.platform = "macos-arm64";
  m.created_at = "2026-01-01T00:00:00Z";
  m.launch.exe = std::move(exe);
  m.chunking = {"fastcdc2020", 64, 256, 1024};
  m.dirs = std::move(dirs);
  auto cutter = orvel_core::chunker::Cutter::create({64, 256, 1024});
  std::unordered_map<orvel_core::Hash32, std::uint32_t> index;
  for (auto& spec : files) {
    if (!spec.pieces.empty()) {
      spec.content.clear();
      for (const auto& p : spec.pieces)
        spec.content += p;
    }
    model::ManifestFile f;
    f.path = spec.path;
    f.size = spec.content.size();
    f.hash = orvel_core::hash::blake3(spec.content);
    f.x = spec.x;
    std::string_view rest = spec.content;
    std::size_t piece_index = 0;
    while (!rest.empty()) {
      const std::size_t n =
          spec.pieces.empty() ? cutter->cut(span_of(rest)) : spec.pieces[piece_index++].size();
      const std::string_view piece = rest.substr(0, n);
      rest.remove_prefix(n);
      const auto id = orvel_core::hash::blake3(piece);
      auto [it, fresh] = index.try_emplace(id, static_cast<std::uint32_t>(m.chunks.size()));
      if (fresh) {
        std::string body = zstd(piece);
        m.chunks.push_back(
            {id, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(body.size())});
        b.stored[id] = std::move(body);
      }
      f.chunks.push_back(it->second);
    }
    m.total_size += f.size;
    m.files.push_back(std::move(f));
    b.contents[spec.path] = std::move(spec.content);
  }
  orvel_core::json::Writer w;
  model::write_json(w, m);
  const std::string packed = zstd(w.text());
  b.raw.assign(packed.begin(), packed.end());
  EXPECT_TRUE(m.validate()) << m.validate().error().message();
  return b;
}

// Deterministic bytes that do not repeat (so they cut into distinct chunks).
inline std::string noise(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

// Follows the content of a file its owner may run, in a tree that shows it.
inline constexpr std::string_view kRunnable = "\n[runnable]";

// What `tree_of` shows besides each regular file's content.
struct TreeView {
  bool folders = false;   // each folder as its path and "/", with empty content
  bool runnable = false;  // `kRunnable` after the content of a file its owner may run
};

// Every regular file below `root` (relative path → content), skipping the state folder, so two
// installs compare by what the user sees.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root,
                                                  TreeView view = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".orvel") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      if (view.folders) out[rel + "/"] = "";
    } else if (it->is_regular_file()) {
      const bool runnable =
          view.runnable && (it->status().permissions() & fs::perms::owner_exec) != fs::perms::none;
      out[rel] = read_file(it->path()) + (runnable ? std::string(kRunnable) : "");
    }
  }
  return out;
}

}  // namespace orvel_test
