// The staged files of the applier module.
#include "applier_staged_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "orvel/fsutil.h"
#include "orvel/hash.h"

namespace orvel_core::applier::detail {

namespace fs = std::filesystem;
namespace platform = orvel::platform;
using error::IoOp;
using error::SystemError;

namespace {

Error os_error(IoOp op, const fs::path& path, int code) {
  return Error::io(op, path, SystemError::from_errno(code));
}

Status write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                    const fs::path& shown) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (int rc = platform::write_some_at(fd, bytes.data(), bytes.size(), offset, written)) {
      return std::unexpected(os_error(IoOp::Write, shown, rc));
    }
    if (written == 0) {
      return std::unexpected(
          Error::io(IoOp::Write, shown, SystemError::custom(std::string(fsutil::kShortWrite))));
    }
    bytes = bytes.subspan(written);
    offset += written;
  }
  return {};
}

Result<std::shared_ptr<platform::FileHandle>> open_for_writing(const StagedFile& f, bool create) {
  auto opened = f.root->open_file(f.door_rel, create ? O_WRONLY | O_CREAT | O_EXCL : O_WRONLY,
                                  fsutil::kFileMode);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::make_shared<platform::FileHandle>(std::move(*opened));
}

// A missing staged file, created at its full length so that the writers of its chunks never
// extend it, each writing at its own offset. A one-piece file has a single writer, whose one write
// gives it its length: reserving the space first would cost two more calls per file (and the
// conversion of reserved space on the write), most of the cost of a game of many small files.
// `rel` is its path below the install root that `tree` reaches without following links.
Status create_sized(const StagedFile& f, fsutil::Tree& tree, const std::string& rel) {
  auto file = tree.create_file(rel);
  if (!file) return std::unexpected(std::move(file.error()));
  if (f.one_piece) return {};
  if (f.size > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::unexpected(os_error(IoOp::Allocate, f.native_path, EFBIG));
  }
  if (int rc = platform::allocate_file(file->get(), f.size)) {
    return std::unexpected(os_error(IoOp::Allocate, f.native_path, rc));
  }
  return {};
}

}  // namespace

Result<bool> StagedFile::write(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::shared_ptr<platform::FileHandle> handle;
  {
    std::lock_guard lock(handle_mutex_);
    if (!handle_) {
      auto opened = open_for_writing(*this, create_at_open_);
      if (!opened) return std::unexpected(std::move(opened.error()));
      handle_ = std::move(*opened);
      create_at_open_ = false;
    }
    handle = handle_;
  }
  if (auto ok = write_all_at(handle->get(), bytes, offset, native_path); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Only a head start: whatever fails here fails again, and is reported, at the flush.
  if (bytes.size() >= kStartWriteBackAt) {
    (void)platform::start_write_back(handle->get(), offset, bytes.size());
  }
  handle.reset();
  return pending.fetch_sub(1) == 1;
}

Result<std::shared_ptr<platform::FileHandle>> StagedFile::take_handle() {
  std::lock_guard lock(handle_mutex_);
  if (handle_) return std::move(handle_);
  auto opened = open_for_writing(*this, create_at_open_);
  if (opened) create_at_open_ = false;
  return opened;
}

std::size_t flush_group_max() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return std::max<std::size_t>(16, std::min<rlim_t>(limit.rlim_cur / 4, 4096));
}

Result<Flusher> Flusher::open(const fsutil::Tree& root, std::string_view staging_rel,
                              fs::path files_folder, DoneLog& done) {
  platform::FileHandle anchor;
  if (int rc = platform::open_folder_at(root.root_fd(), std::string(staging_rel).c_str(), anchor)) {
    return std::unexpected(os_error(IoOp::Open, root.shown(staging_rel), rc));
  }
  return Flusher(std::move(anchor), std::move(files_folder), done);
}

Status Flusher::flush(std::span<StagedFile> files, std::span<const std::uint32_t> group) {
  std::optional<Error> left_out;
  std::vector<std::shared_ptr<platform::FileHandle>> handles;
  std::vector<int> fds;
  std::vector<const StagedFile*> taken;
  std::vector<std::string_view> paths;
  for (const std::uint32_t index : group) {
    auto handle = files[index].take_handle();
    if (!handle) {
      if (!left_out) left_out = std::move(handle.error());
      continue;
    }
    fds.push_back((*handle)->get());
    handles.push_back(std::move(*handle));
    taken.push_back(&files[index]);
    paths.push_back(files[index].rel_path);
  }
  if (failed_) return {};
  std::size_t failed = 0;
  if (int rc = platform::flush_files(anchor_.get(), fds, failed)) {
    failed_ = true;
    return std::unexpected(os_error(
        IoOp::Flush, failed < taken.size() ? taken[failed]->native_path : files_folder_, rc));
  }
  if (auto ok = done_->append(paths); !ok) return ok;
  if (left_out) return std::unexpected(std::move(*left_out));
  return {};
}

void StagedFile::close() {
  std::lock_guard lock(handle_mutex_);
  handle_.reset();
}

Result<Found> classify(StagedFile& f, const std::unordered_set<std::string>& done,
                       fsutil::Tree& tree) {
  const std::string& rel = f.door_rel;
  auto found = tree.status(rel);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found && f.one_piece) {
    // Created by the open of its one write, which saves a create, a close and a reopen per file.
    const auto slash = rel.rfind('/');
    if (slash != std::string::npos) {
      if (auto ok = tree.make_folders(std::string_view(rel).substr(0, slash)); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    f.create_at_open_ = true;
    return Found::Created;
  }
  if (!*found || !S_ISREG((*found)->st_mode) || !platform::is_own(**found)) {
    // A link, a FIFO or a socket in a staged file's place goes, and so does a file with another
    // name elsewhere (a hard link): the file is made anew, never written through.
    if (auto ok = create_sized(f, tree, rel); !ok) return std::unexpected(std::move(ok.error()));
    return Found::Created;
  }
  const struct stat& st = **found;
  if (static_cast<std::uint64_t>(st.st_size) == f.size && done.contains(std::string(f.rel_path))) {
    f.complete = true;
    return Found::Complete;
  }
  return Found::Unfinished;
}

Result<std::vector<Pair>> matching_regions(const StagedFile& f, const std::vector<Pair>& pairs,
                                           const planner::Plan& plan, const CancelFlag& cancel,
                                           progress::Tracker& tracker) {
  auto opened = f.root->open_file(f.door_rel, O_RDWR);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const platform::FileHandle file = std::move(*opened);
  struct stat st;
  if (::fstat(file.get(), &st) != 0)
    return std::unexpected(os_error(IoOp::Inspect, f.native_path, errno));
  if (static_cast<std::uint64_t>(st.st_size) != f.size) {
    if (int rc = platform::allocate_file(file.get(), f.size)) {
      return std::unexpected(os_error(IoOp::Allocate, f.native_path, rc));
    }
  }
  std::vector<Pair> matching;
  std::vector<std::uint8_t> buffer;
  for (const auto& [job, dest] : pairs) {
    if (cancel.is_raised()) return std::unexpected(Error::cancelled());
    const model::ManifestChunk& chunk = plan.manifest->chunks[plan.jobs[job].chunk];
    buffer.resize(chunk.size);
    if (read_exact_at(file.get(), buffer, plan.jobs[job].dests[dest].offset) &&
        hash::blake3(buffer) == chunk.id) {
      matching.emplace_back(job, dest);
    }
    tracker.check_done.fetch_add(chunk.size);
    tracker.tick();
  }
  return matching;
}

bool read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace orvel_core::applier::detail
