// The one error type of the core library.
//
// Every fallible core operation returns `Result<T>` (`std::expected<T, Error>`); nothing in the
// core reports failure any other way. An `Error` is one of nine cases; each case displays as a
// fixed English message (`Error::message`) that the launcher logs and shows, and keeps its fields
// for callers that match on the case. Errors are plain owned values: safe to move between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace orvel_core::error {

// The fixed operation words of an `Io` error ("could not {op} {path}: {source}").
enum class IoOp {
  Read,
  Open,
  Inspect,
  Allocate,
  Write,
  Flush,
  Create,
  Lock,
  CreateFolder,
  Copy,
  Replace,
  Delete,
  SetPermissions,
  QueryFreeSpace,
};

// The word as it appears in messages ("create folder", "query free space on", ...).
std::string_view op_word(IoOp op);

// A failure of a system call, or one the program reports in the same place itself.
// An operating-system error displays as its description followed by " (os error N)";
// a program-made one (os_code 0) displays as its own text.
struct SystemError {
  int os_code = 0;
  std::string text;

  // The system's words for `code`; the file seam's own answers (`kNotRegular`, `kNotOwn`,
  // `kOtherMount`) become their words with no number (as `custom`).
  static SystemError from_errno(int code);
  static SystemError custom(std::string text);
  std::string display() const;
};

struct Io {
  IoOp op;
  std::string path;  // display text, taken when the error was made
  SystemError source;
};
struct Download {
  std::string what;
  std::string message;
};
struct HttpStatus {
  std::uint16_t status;
  std::string what;
};
struct Integrity {
  std::string text;
};
struct Verification {
  std::string text;
};
struct Invalid {
  std::string text;
};
struct DiskSpace {
  std::string path;
  std::uint64_t need;
  std::uint64_t free;
};
struct InUse {
  std::string what;
};
struct Cancelled {};

// The case numbers follow this order; the launcher relies on it.
enum class Kind {
  Io,
  Download,
  HttpStatus,
  Integrity,
  Verification,
  Invalid,
  DiskSpace,
  InUse,
  Cancelled
};

class Error {
 public:
  using Case = std::variant<Io, Download, HttpStatus, Integrity, Verification, Invalid, DiskSpace,
                            InUse, Cancelled>;

  // Implicit from any case, so `return Invalid{...};` reads naturally.
  template <class C>
  requires std::is_constructible_v<Case, C&&> &&
      (!std::is_same_v<std::decay_t<C>, Error>)Error(C&& c)
      : case_(std::forward<C>(c)) {}  // NOLINT(google-explicit-constructor)

  // An `Io` error; the path is shown as lossy UTF-8 of its bytes.
  static Error io(IoOp op, const std::filesystem::path& path, SystemError source);
  static Error io(IoOp op, std::string_view path_bytes, SystemError source);
  // An `Io` error for the current `errno`.
  static Error io_errno(IoOp op, const std::filesystem::path& path);

  static Error download(std::string what, std::string message) {
    return Download{std::move(what), std::move(message)};
  }
  static Error http_status(std::uint16_t status, std::string what) {
    return HttpStatus{status, std::move(what)};
  }
  static Error integrity(std::string text) { return Integrity{std::move(text)}; }
  static Error verification(std::string text) { return Verification{std::move(text)}; }
  static Error invalid(std::string text) { return Invalid{std::move(text)}; }
  static Error disk_space(std::string path, std::uint64_t need, std::uint64_t free) {
    return DiskSpace{std::move(path), need, free};
  }
  static Error in_use(std::string what) { return InUse{std::move(what)}; }
  static Error cancelled() { return Cancelled{}; }

  Kind kind() const { return static_cast<Kind>(case_.index()); }
  const Case& value() const { return case_; }
  template <class C>
  const C* as() const {
    return std::get_if<C>(&case_);
  }
  template <class C>
  bool is() const {
    return std::holds_alternative<C>(case_);
  }

  // The case's fixed message with its fields substituted; nothing before or after it.
  std::string message() const;

 private:
  Case case_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The bytes read as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8, that is, whether `utf8_lossy` would leave them as they
// are. Every reader that refuses ill-formed text uses this one check.
bool is_utf8(std::string_view bytes);

}  // namespace orvel_core::error

namespace orvel_core {
using error::Error;
using error::Result;
using error::Status;
}  // namespace orvel_core

template <>
struct fmt::formatter<orvel_core::error::Error> : fmt::formatter<std::string_view> {
  auto format(const orvel_core::error::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
