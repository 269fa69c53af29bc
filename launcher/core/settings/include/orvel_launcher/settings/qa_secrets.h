// The hidden-folder secrets of QA channels, read from "qa-secrets.json" in the data folder.
//
// A tester who may follow a game's QA channel places that file there: one JSON object mapping
// "{gameId}/{channel}" to the channel's secret, readable by its owner only (chmod 600). The
// launcher only reads it, at each use, and never compiles a secret in. A secret never appears in
// a log line, an error text or a page: every warning here names the file and the entry's key,
// never its value.
//
// The file is read through the data folder's door: a link in its place is refused, never
// followed. Pure apart from reading the file and logging; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvel/fsutil.h"

namespace orvel_launcher::qa_secrets {

inline constexpr std::string_view kFileName = "qa-secrets.json";
// The largest file read. An entry takes some hundred bytes, so this holds thousands of games and
// channels; anything larger is no secrets file a tester wrote, and is not read into memory.
inline constexpr std::uint64_t kMaxFileBytes = 1 << 20;

// Fixed texts of this module; none of them carries a secret.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_launcher::launcher";
inline constexpr std::string_view kUnreadable = "could not read {}: {}";
inline constexpr std::string_view kNotRegular = "ignoring {}: it is not a regular file";
inline constexpr std::string_view kTooLarge = "ignoring {}: it is larger than {} bytes";
inline constexpr std::string_view kOpenToOthers =
    "ignoring {}: other users can read it; make it readable by you only (chmod 600)";
inline constexpr std::string_view kDamaged =
    "ignoring {}: it must be one JSON object of \"gameId/channel\": \"secret\" entries ({})";
inline constexpr std::string_view kNotAnObject = "not an object";
inline constexpr std::string_view kBadEntry =
    "ignoring the secret of {} in {}: it must be 16 to 64 lowercase letters and digits";
}  // namespace text

// The secret that "qa-secrets.json" in the data folder `data` gives for `game`'s `channel`, or
// none: silently when the file does not exist or has no entry "{game}/{channel}"; with a warning
// when the file is not a regular file (a link in its place included), is larger than
// kMaxFileBytes, can be read by group or others, is not one JSON object, or the entry is not a
// text of 16 to 64 lowercase letters and digits. Never waits: a FIFO in the file's place is
// refused, not opened for a writer. A file that could not be read tells nothing of the channel:
// Errors (warned "could not read {}: {}"): `Io` "read" naming the file, with the system's cause.
[[nodiscard]] orvel_core::Result<std::optional<std::string>> lookup(
    const orvel_core::fsutil::Tree& data, std::string_view game, std::string_view channel);

}  // namespace orvel_launcher::qa_secrets
