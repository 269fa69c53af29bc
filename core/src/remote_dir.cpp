#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orvel/paths.h"
#include "orvel/platform/file_ops.h"
#include "orvel/remote.h"
#include "orvel/util.h"

namespace orvel_core::remote {

namespace {

// The path as the messages show it: lossy UTF-8 with a hidden channel's secret redacted.
std::string display(const std::filesystem::path& p) {
  return redact(error::utf8_lossy(p.native()));
}

Error read_error(const std::filesystem::path& p, int code) {
  return Error::io(error::IoOp::Read, std::string_view(display(p)),
                   error::SystemError::from_errno(code));
}
Error read_error(const std::filesystem::path& p) {
  return read_error(p, errno);
}

}  // namespace

DirRemote::DirRemote(std::string root) : root_(std::move(root)) {}

Result<std::vector<std::uint8_t>> DirRemote::get(std::string_view path, bool fresh,
                                                 const CancelFlag& cancel,
                                                 const OnBytes& on_bytes) {
  return get_at_most(path, kMaxBody, fresh, cancel, on_bytes);
}

Result<std::vector<std::uint8_t>> DirRemote::get_at_most(std::string_view path,
                                                         std::uint64_t max_size, bool /*fresh*/,
                                                         const CancelFlag& cancel,
                                                         const OnBytes& on_bytes) {
  if (auto ok = check_remote_path(path); !ok) return std::unexpected(std::move(ok.error()));
  if (cancel.is_raised()) return std::unexpected(Error::cancelled());

  const auto full = paths::to_native(root_, path);
  // The seam's open never waits (a pipe without a writer would block a plain open), and it
  // opens nothing but a regular file: a device or a pipe has no end.
  orvel::platform::FileHandle fd;
  if (const int rc = orvel::platform::open_file(full.c_str(), O_RDONLY, 0, fd)) {
    if (rc == ENOENT) return std::unexpected(Error::http_status(404, display(full)));
    return std::unexpected(read_error(full, rc));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(read_error(full));
  const std::uint64_t cap = std::min(max_size, kMaxBody);
  const auto too_large = [&] {
    return std::unexpected(Error::invalid(fmt::format(text::kTooLarge, display(full), cap)));
  };
  if (static_cast<std::uint64_t>(st.st_size) > cap) return too_large();
  std::vector<std::uint8_t> body;
  body.reserve(static_cast<std::size_t>(st.st_size));
  // Read straight into the room reserved from the file's size; a file that grew meanwhile
  // continues through a small buffer, up to the cap.
  std::uint8_t spill[65'536];
  for (;;) {
    const auto have = body.size();
    const bool direct = have < body.capacity();
    if (direct) body.resize(body.capacity());
    const auto n = direct ? ::read(fd.get(), body.data() + have, body.size() - have)
                          : ::read(fd.get(), spill, sizeof spill);
    const int saved = errno;
    if (direct) body.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && saved == EINTR) continue;
    if (n < 0) {
      errno = saved;
      return std::unexpected(read_error(full));
    }
    if (n == 0) break;
    if (!direct) {
      // Checked before the bytes are kept: a file that grew is held to the cap in memory too.
      if (!reserve_within(body, static_cast<std::size_t>(n), cap)) return too_large();
      body.insert(body.end(), spill, spill + n);
    }
  }
  if (on_bytes) on_bytes(static_cast<std::int64_t>(body.size()));
  return body;
}

std::string DirRemote::describe() const {
  return root_;
}

}  // namespace orvel_core::remote
