#include "orvel_launcher/settings/qa_secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/json.h"
#include "orvel/layout.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "orvel/store_file.h"
#include "orvel/util.h"

namespace orvel_launcher::qa_secrets {
namespace {

namespace json = orvel_core::json;
using orvel_core::error::SystemError;

// The file's text; none when it does not exist (silently), is not a regular file of at most
// kMaxFileBytes or is open to others (with a warning). Errors: "read" naming the file when it
// could not be opened, looked at or read.
orvel_core::Result<std::optional<std::string>> read_private(const orvel_core::fsutil::Tree& data,
                                                            const std::string& shown) {
  const auto unreadable = [&](int cause) {
    return std::unexpected(orvel_core::Error::io(
        orvel_core::error::IoOp::Read, std::string_view(shown), SystemError::from_errno(cause)));
  };
  // The door's open never waits (a FIFO put here would otherwise hold the refresh until a writer
  // came) and never follows a link.
  auto opened = data.open_file(kFileName, O_RDONLY);
  if (!opened) {
    const auto* io = opened.error().as<orvel_core::error::Io>();
    const int rc = io != nullptr ? io->source.os_code : 0;
    if (rc == ENOENT) return std::nullopt;
    if (rc == EISDIR || rc == ELOOP ||
        (io != nullptr && io->source.text == orvel::platform::kNotRegularText)) {
      orvel_core::log::warn(text::kLogTarget, text::kNotRegular, shown);
      return std::nullopt;
    }
    return std::unexpected(orvel_core::Error::io(
        orvel_core::error::IoOp::Read, std::string_view(shown),
        io != nullptr ? io->source : SystemError::custom(opened.error().message())));
  }
  orvel::platform::FileHandle d = std::move(*opened);
  struct stat st {};
  if (::fstat(d.get(), &st) != 0) return unreadable(errno);
  const auto too_large = [&] {
    orvel_core::log::warn(text::kLogTarget, text::kTooLarge, shown, kMaxFileBytes);
    return std::nullopt;
  };
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return too_large();
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    orvel_core::log::warn(text::kLogTarget, text::kOpenToOthers, shown);
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(d.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    // Grew while being read: checked before the bytes are kept.
    if (!orvel_core::reserve_within(out, static_cast<std::size_t>(n), kMaxFileBytes))
      return too_large();
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

orvel_core::Result<std::optional<std::string>> lookup(const orvel_core::fsutil::Tree& data,
                                                      std::string_view game,
                                                      std::string_view channel) {
  const std::string shown = orvel_core::error::utf8_lossy(data.shown(kFileName).native());
  auto read = read_private(data, shown);
  if (!read) {
    orvel_core::log::warn(text::kLogTarget, text::kUnreadable, shown,
                          orvel_core::store_file::reason(read.error()));
    return std::unexpected(std::move(read.error()));
  }
  const auto& bytes = *read;
  if (!bytes) return std::nullopt;
  // Read as a plain value: the reader's messages then carry only positions, never the text of a
  // value, so a secret cannot reach the log through them.
  const auto doc = json::from_json<json::Value>(*bytes);
  if (!doc) {
    orvel_core::log::warn(text::kLogTarget, text::kDamaged, shown, doc.error());
    return std::nullopt;
  }
  const auto* entries = doc->get<json::Object>();
  if (entries == nullptr) {
    orvel_core::log::warn(text::kLogTarget, text::kDamaged, shown, text::kNotAnObject);
    return std::nullopt;
  }
  const std::string key = fmt::format("{}/{}", game, channel);
  const auto it = entries->find(key);
  if (it == entries->end()) return std::nullopt;
  const auto* secret = it->second.get<std::string>();
  if (secret == nullptr || !orvel_core::layout::validate_secret(*secret)) {
    orvel_core::log::warn(text::kLogTarget, text::kBadEntry, key, shown);
    return std::nullopt;
  }
  return *secret;
}

}  // namespace orvel_launcher::qa_secrets
