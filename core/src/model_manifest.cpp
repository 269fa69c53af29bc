/*
 * Turns manifest bytes into a Manifest whose parts agree with each other. Decoding runs from
 * capped decompression through JSON parsing to validate, and the first failure ends it, so decode
 * and decode_json hand out only validated manifests. Validation goes from the header to the chunk
 * list, then to the files built from those chunks, and last to folders and the launch file, each
 * step relying on the ones before. Paths are compared in lower case throughout, so two spellings
 * that differ only in case count as one path.
 */
#include <unordered_map>

#include <fmt/format.h>

#include "model_json.h"
#include "orvel/chunker.h"
#include "orvel/compress.h"
#include "orvel/layout.h"
#include "orvel/model.h"
#include "orvel/paths.h"

namespace orvel_core::model {

namespace {

// The template arrives at run time, so fmt cannot check it while compiling: a placeholder without
// a matching argument throws instead.
template <class... A>
Error invalid(std::string_view tmpl, A&&... a) {
  return Error::invalid(fmt::format(fmt::runtime(tmpl), std::forward<A>(a)...));
}

// The sizes the launcher can cut local files with are exactly the ones a manifest may name.
bool chunking_supported(const Chunking& c) {
  return c.algo == kChunkingAlgo && chunker::supported({c.min, c.avg, c.max});
}

}  // namespace

std::string Chunking::debug() const {
  return fmt::format("Chunking {{ algo: {}, min: {}, avg: {}, max: {} }}", json::debug_string(algo),
                     min, avg, max);
}

Result<Manifest> Manifest::decode(std::span<const std::uint8_t> bytes) {
  auto text = compress::decompress_capped(bytes, compress::kManifestCap);
  if (!text) return std::unexpected(std::move(text.error()));
  // The view borrows the decompressed buffer, which stays alive until decode_json has returned.
  return decode_json(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<Manifest> Manifest::decode_json(std::string_view text) {
  auto manifest = json::from_json<Manifest>(text);
  if (!manifest) return std::unexpected(invalid(text::kJson, manifest.error()));
  if (auto ok = manifest->validate(); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*manifest);
}

Status Manifest::validate() const {
  if (schema != kManifestSchema)
    return std::unexpected(invalid(text::kSchema, schema, kManifestSchema));
  if (auto ok = layout::validate_id(layout::kGameIdLabel, game_id); !ok) return ok;
  if (auto ok = layout::validate_build_id(build_id); !ok) return ok;
  if (!chunking_supported(chunking))
    return std::unexpected(invalid(text::kChunking, chunking.debug()));

  for (const ManifestChunk& c : chunks) {
    // An empty chunk, or one longer than the cutter's maximum, cannot belong to this chunking.
    if (c.size < 1 || c.size > chunking.max || c.stored < 1) {
      return std::unexpected(invalid(text::kChunkSize, c.id));
    }
  }

  // Sums that overflow cannot match any size: they count as a mismatch, never wrap.
  std::unordered_map<std::string, std::string_view> seen;  // lower-cased path → spelling
  seen.reserve(files.size());
  std::uint64_t total = 0;
  bool total_overflow = false;
  for (const ManifestFile& f : files) {
    if (auto ok = paths::validate_rel(f.path); !ok) return ok;
    // The key is lower-cased, so "Data/A.pak" and "data/a.pak" collide; the value is a view of the
    // file's own path, kept for error messages.
    if (!seen.emplace(paths::lower_case(f.path), f.path).second) {
      return std::unexpected(invalid(text::kDuplicatePath, f.path));
    }
    std::uint64_t sum = 0;
    bool overflow = false;
    for (const std::uint32_t index : f.chunks) {
      // This must come before the lookup below, which indexes chunks without a check of its own.
      if (index >= chunks.size()) return std::unexpected(invalid(text::kMissingChunk, f.path));
      overflow |= __builtin_add_overflow(sum, std::uint64_t{chunks[index].size}, &sum);
    }
    // With chunk sizes 4 and 6, the index list 0, 1, 0 needs a file size of 14; a file without
    // chunks must have size 0.
    if (overflow || sum != f.size) return std::unexpected(invalid(text::kFileSize, f.path));
    total_overflow |= __builtin_add_overflow(total, f.size, &total);
  }
  if (total_overflow || total != total_size) return std::unexpected(invalid(text::kTotalSize));

  for (const std::string& dir : dirs) {
    if (auto ok = paths::validate_rel(dir); !ok) return ok;
  }
  // One path cannot be a file and a folder at once: installing such a build could never finish.
  const auto file_named = [&](std::string_view lowered) -> const std::string_view* {
    const auto it = seen.find(std::string(lowered));
    return it == seen.end() ? nullptr : &it->second;
  };
  // Cuts the path at each slash from the right and looks for a file of that name: "a/b/c" tries
  // "a/b", then "a", and with itself set tries "a/b/c" first. The test for 0 keeps end - 1 from
  // wrapping around.
  const auto check_folders_of = [&](std::string_view lowered, bool itself) -> Status {
    for (auto end = itself ? lowered.size() : lowered.rfind('/'); end != std::string_view::npos;
         end = end == 0 ? std::string_view::npos : lowered.rfind('/', end - 1)) {
      if (const auto* file = file_named(lowered.substr(0, end))) {
        return std::unexpected(invalid(text::kFileAndFolder, *file));
      }
    }
    return {};
  };
  for (const ManifestFile& f : files) {
    // A file is in the map under its own path, so only its parent folders are checked; a listed
    // folder below must not match a file itself either.
    if (auto ok = check_folders_of(paths::lower_case(f.path), false); !ok) return ok;
  }
  for (const std::string& dir : dirs) {
    if (auto ok = check_folders_of(paths::lower_case(dir), true); !ok) return ok;
  }
  // An empty launch file is accepted; any other must be among the files, in whatever case.
  if (!launch.exe.empty() && find_file(launch.exe) == nullptr) {
    return std::unexpected(invalid(text::kLaunchExe, launch.exe));
  }
  return {};
}

// Lower-cases every path on each call, so it is costly in a loop over files. The pointer refers
// into files and lasts only until that vector changes.
const ManifestFile* Manifest::find_file(std::string_view path) const {
  const std::string lowered = paths::lower_case(path);
  for (const ManifestFile& f : files) {
    if (paths::lower_case(f.path) == lowered) return &f;
  }
  return nullptr;
}

}  // namespace orvel_core::model
