/*
 * Finds out, one file at a time, whether the copy on disk already matches the manifest and, if it
 * does not, which of its pieces can be reused. `scan_file` follows the class the caller chose: two
 * classes are answered without touching the disk, the other two read the file in a single pass
 * that feeds the byte counter and watches the cancel flag. `disk_status` gives the cheap facts
 * about a path, and `add_manifest_sources` relies on them alone to register local chunk sources,
 * so nothing there proves the content.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "orvel/chunker.h"
#include "orvel/log.h"
#include "orvel/paths.h"
#include "orvel/platform/file_ops.h"
#include "orvel/platform/file_time.h"
#include "planner_scan.h"

namespace orvel_core::planner::detail {

namespace {

// One read(2) of up to `into.size()` bytes: the count (0 at the end) or `Io` "read".
Result<std::size_t> read_some(int fd, std::span<std::uint8_t> into,
                              const std::filesystem::path& path) {
  // A signal may interrupt the call before a byte arrives, and only that case is retried. A short
  // count is handed back as it is, so a caller must keep reading until it gets 0.
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(Error::io_errno(error::IoOp::Read, path));
  }
}

// Hashes the whole file in reads of `kVerifyReadSize` through one buffer.
Result<ScanOutcome> verify(const fsutil::Tree& tree, const model::ManifestFile& file,
                           const CancelFlag& cancel, progress::Tracker& tracker) {
  const std::filesystem::path path = tree.shown(file.path);
  auto handle = tree.open_file(file.path, O_RDONLY);
  if (!handle) return std::unexpected(std::move(handle.error()));
  std::vector<std::uint8_t> buffer(kVerifyReadSize);
  hash::Hasher hasher;
  for (;;) {
    // Looked at before each read, so a cancel waits for one buffer at most.
    if (cancel.is_raised()) return std::unexpected(Error::cancelled());
    auto got = read_some(handle->get(), buffer, path);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    // Only the first `*got` bytes belong to this read; what lies behind them is left over from an
    // earlier one.
    hasher.update(std::span<const std::uint8_t>(buffer.data(), *got));
    tracker.check_done.fetch_add(*got);
    tracker.tick();
  }
  return ScanOutcome{hasher.finalize() == file.hash, {}};
}

// Cuts the file as the publishing side does, hashing every chunk and the whole file in one pass.
// A chunk the build does not have, or has met in the file before, is no source: only the others
// are kept, so what a file costs in memory is bounded by the build and not by the file.
Result<ScanOutcome> rechunk(const fsutil::Tree& tree, const model::ManifestFile& file,
                            const model::Chunking& chunking, const ChunkIds& wanted,
                            const CancelFlag& cancel, progress::Tracker& tracker) {
  const std::filesystem::path path = tree.shown(file.path);
  // Other rules would cut the file at other places and its chunk ids would not line up with the
  // build's, so this is settled before the file is opened.
  if (chunking.algo != model::kChunkingAlgo ||
      !chunker::supported({chunking.min, chunking.avg, chunking.max})) {
    return std::unexpected(Error::invalid(fmt::format(model::text::kChunking, chunking.debug())));
  }
  auto handle = tree.open_file(file.path, O_RDONLY);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto cutter = chunker::Cutter::create({chunking.min, chunking.avg, chunking.max});
  if (!cutter) {
    return std::unexpected(Error::invalid(
        fmt::format(text::kChunkingFailed, error::utf8_lossy(path.native()), cutter.error())));
  }
  const int fd = handle->get();
  // The callback holds `path` by reference and a bare descriptor, so `path` and `handle` must both
  // outlive `stream`.
  chunker::Stream stream(
      *cutter, [fd, &path](std::span<std::uint8_t> into) { return read_some(fd, into, path); });
  hash::Hasher whole;
  ScanOutcome outcome;
  ChunkIds kept;
  for (;;) {
    auto next = stream.next();
    if (!next) return std::unexpected(std::move(next.error()));  // only reads fail here
    if (!*next) break;
    const chunker::Chunk& chunk = **next;
    if (cancel.is_raised()) return std::unexpected(Error::cancelled());
    whole.update(chunk.bytes);
    const Hash32 id = hash::blake3(chunk.bytes);
    // The order of the two tests matters: an id enters `kept` only once it is known to be wanted,
    // so the set cannot outgrow `wanted`. For chunks A, X, A with only A wanted, the result is one
    // entry, A at offset 0.
    if (wanted.contains(id) && kept.insert(id).second)
      outcome.chunks.emplace_back(id, chunk.offset);
    tracker.check_done.fetch_add(chunk.bytes.size());
    tracker.tick();
  }
  // An intact file needs no sources, so the places gathered on the way are dropped.
  if (whole.finalize() == file.hash) {
    outcome.intact = true;
    outcome.chunks = {};
  }
  return outcome;
}

}  // namespace

std::optional<DiskStatus> disk_status(fsutil::Tree& tree, std::string_view rel) {
  auto found = tree.status(rel);
  // The first test is for a failed query, the second for a query that found nothing; callers get
  // the same empty answer for both.
  if (!found || !*found) return std::nullopt;
  const struct stat& st = **found;
  return DiskStatus{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                    orvel::platform::mtime_ns(st)};
}

Result<ScanOutcome> scan_file(const fsutil::Tree& tree, const model::ManifestFile& file,
                              Classified check, const model::Chunking& chunking,
                              const ChunkIds& wanted, const CancelFlag& cancel,
                              progress::Tracker& tracker) {
  Result<ScanOutcome> outcome;
  switch (check.check) {
    case FileCheck::Intact:
      return ScanOutcome{true, {}};
    case FileCheck::Rebuild:
      return ScanOutcome{false, {}};
    case FileCheck::Verify:
      outcome = verify(tree, file, cancel, tracker);
      break;
    case FileCheck::Rechunk:
      outcome = rechunk(tree, file, chunking, wanted, cancel, tracker);
      break;
  }
  // One unreadable file costs a rebuild of that file, not the whole scan. The bytes counted in
  // `check_done` before the failure stay counted.
  if (!outcome && !outcome.error().is<error::Cancelled>()) {
    log::warn(text::kLogTarget, text::kUnreadable, file.path, outcome.error().message());
    return ScanOutcome{false, {}};
  }
  return outcome;
}

void add_manifest_sources(SourceMap& sources, const model::Manifest& manifest, fsutil::Tree& tree,
                          const std::shared_ptr<const std::filesystem::path>& root) {
  for (const auto& file : manifest.files) {
    const auto status = disk_status(tree, file.path);
    // Offsets are added up from the manifest's chunk sizes, so they mean something only in a file
    // of exactly that length.
    if (!status || !status->regular || status->size != file.size) continue;
    for_each_chunk(manifest, file,
                   [&](const model::ManifestChunk& chunk, std::uint32_t, std::uint64_t offset) {
                     // An id already in the map keeps its source, so the order in which manifests
                     // are added sets their priority. Chunks of 100, 50 and 70 bytes are entered
                     // at offsets 0, 100 and 150.
                     sources.try_emplace(chunk.id, LocalSource{root, file.path, offset});
                   });
  }
}

}  // namespace orvel_core::planner::detail
