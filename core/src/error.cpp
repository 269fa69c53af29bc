/*
 * Builds the error values and turns them into the text a user reads. A system error number becomes
 * a `SystemError`, `Error::io` joins it to an operation and a path, and `message` renders
 * whichever case is held. Paths are raw bytes that need not be UTF-8, so they are cleaned on the
 * way in; the cleaning and the `is_utf8` check share one sequence scanner.
 */
#include "orvel/error.h"

#include <cerrno>
#include <cstring>

#include "orvel/platform/file_ops.h"

namespace orvel_core::error {

// The words complete "could not {} {}", which is why some carry their own preposition.
std::string_view op_word(IoOp op) {
  switch (op) {
    case IoOp::Read:
      return "read";
    case IoOp::Open:
      return "open";
    case IoOp::Inspect:
      return "inspect";
    case IoOp::Allocate:
      return "allocate";
    case IoOp::Write:
      return "write";
    case IoOp::Flush:
      return "flush";
    case IoOp::Create:
      return "create";
    case IoOp::Lock:
      return "lock";
    case IoOp::CreateFolder:
      return "create folder";
    case IoOp::Copy:
      return "copy";
    case IoOp::Replace:
      return "replace";
    case IoOp::Delete:
      return "delete";
    case IoOp::SetPermissions:
      return "set permissions on";
    case IoOp::QueryFreeSpace:
      return "query free space on";
  }
  return "access";
}

SystemError SystemError::from_errno(int code) {
  // The file seam's own answers (a FIFO or a device where a file was meant, a file that is not
  // the launcher's own, a mount in the way): no system number.
  if (code == orvel::platform::kNotRegular)
    return custom(std::string(orvel::platform::kNotRegularText));
  if (code == orvel::platform::kNotOwn) return custom(std::string(orvel::platform::kNotOwnText));
  if (code == orvel::platform::kOtherMount)
    return custom(std::string(orvel::platform::kOtherMountText));
  // `text` may point into this local buffer, so the returned `SystemError` must own a copy.
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return SystemError{code, text};
}

// Code 0 marks a text without a system number; `display` then leaves the number out.
SystemError SystemError::custom(std::string text) {
  return SystemError{0, std::move(text)};
}

std::string SystemError::display() const {
  if (os_code > 0) return fmt::format("{} (os error {})", text, os_code);
  return text;
}

Error Error::io(IoOp op, const std::filesystem::path& path, SystemError source) {
  return io(op, std::string_view(path.native()), std::move(source));
}

// The path is converted here for display, so ill-formed bytes are lost: the stored path must not
// be used to reach the file again.
Error Error::io(IoOp op, std::string_view path_bytes, SystemError source) {
  return Io{op, utf8_lossy(path_bytes), std::move(source)};
}

// Reads `errno` at the moment of the call, so call it straight after the failure, before anything
// else can overwrite the number.
Error Error::io_errno(IoOp op, const std::filesystem::path& path) {
  return io(op, path, SystemError::from_errno(errno));
}

// Code 2 from opening /g/a reads "could not open /g/a: No such file or directory (os error 2)". A
// new case needs its own overload here, or `std::visit` does not compile.
std::string Error::message() const {
  struct Visitor {
    std::string operator()(const Io& e) const {
      return fmt::format("could not {} {}: {}", op_word(e.op), e.path, e.source.display());
    }
    std::string operator()(const Download& e) const {
      return fmt::format("could not download {}: {}", e.what, e.message);
    }
    std::string operator()(const HttpStatus& e) const {
      return fmt::format("download server answered HTTP {} for {}", e.status, e.what);
    }
    std::string operator()(const Integrity& e) const {
      return fmt::format("downloaded data failed its integrity check ({})", e.text);
    }
    std::string operator()(const Verification& e) const {
      return fmt::format("update information could not be verified: {}", e.text);
    }
    std::string operator()(const Invalid& e) const {
      return fmt::format("invalid data: {}", e.text);
    }
    std::string operator()(const DiskSpace& e) const {
      return fmt::format("not enough disk space on {}: need {} bytes, {} free", e.path, e.need,
                         e.free);
    }
    std::string operator()(const InUse& e) const {
      return fmt::format("{} is in use; close the game and try again", e.what);
    }
    std::string operator()(const Cancelled&) const { return "cancelled"; }
  };
  return std::visit(Visitor{}, case_);
}

namespace {

// The sequence that starts at `p[i]`: its length and whether it is well-formed. An ill-formed one
// is the maximal subpart Unicode recommends replacing as a whole, so the lossy reading and the
// check agree on where a sequence ends.
struct Sequence {
  std::size_t length;
  bool well_formed;
};

// Needs `i` < `n`. The lead byte sets the length and the range of the second byte; later bytes
// take 80 to BF. For ED A0 80, ED lowers `hi` to 9F, A0 exceeds it, and the result is length 1,
// ill-formed.
Sequence sequence_at(const unsigned char* p, std::size_t n, std::size_t i) {
  const unsigned char b = p[i];
  if (b < 0x80) return {1, true};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    // The narrowed ranges exclude overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1, or F5 and above can start no sequence.
    return {1, false};
  }
  std::size_t j = 1;
  for (; j < len && i + j < n; ++j) {
    const unsigned char c = p[i + j];
    const unsigned char l = j == 1 ? lo : 0x80;
    const unsigned char h = j == 1 ? hi : 0xBF;
    if (c < l || c > h) break;
  }
  // `j` is at least 1, so callers always advance. E2 82 at the end of the text stops with `j` 2 of
  // 3: one ill-formed sequence of two bytes.
  return {j, j == len};
}

const unsigned char* bytes_of(std::string_view s) {
  // Plain `char` may be signed, which would make the comparisons with 0x80 and above fail.
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  // Only a starting size: one bad byte grows to the three bytes of the replacement.
  out.reserve(s.size());
  const unsigned char* p = bytes_of(s);
  for (std::size_t i = 0; i < s.size();) {
    const Sequence seq = sequence_at(p, s.size(), i);
    if (seq.well_formed) {
      out.append(s.substr(i, seq.length));
    } else {
      out += kReplacement;
    }
    i += seq.length;
  }
  return out;
}

// Stops at the first ill-formed sequence; empty text counts as valid.
bool is_utf8(std::string_view s) {
  const unsigned char* p = bytes_of(s);
  for (std::size_t i = 0; i < s.size();) {
    const Sequence seq = sequence_at(p, s.size(), i);
    if (!seq.well_formed) return false;
    i += seq.length;
  }
  return true;
}

}  // namespace orvel_core::error
