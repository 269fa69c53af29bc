// Texts that leave the machine in a problem report: the bounded tail of a log file, and the same
// texts with tokens, passwords and hidden path segments taken out.
//
// Pure functions over their inputs (`log_tail` reads one file through its folder's door); safe
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvel/fsutil.h"

namespace orvel_launcher::report {

// The most of a log a report carries: 8 MiB.
inline constexpr std::uint64_t kLogTailBytes = 8'388'608;
inline constexpr std::string_view kTailNote = "[only the last {} MB of {} MB are included]\n{}";
inline constexpr std::string_view kRemoved = "[removed]";

// What a report holds in place of a file it leaves out because the file is not one of the folder's
// own (it has another name elsewhere, a hard link): whatever it holds may be another file of
// the user's.
inline constexpr std::string_view kLeftOut =
    "[left out of this report: this file also has another name (a hard link), so it may be "
    "another of the user's files]\n";

// The text of the log `rel` below the door `tree` (the launcher's log folder, the game's log
// folder), read as UTF-8 with ill-formed sequences replaced: the whole file up to 8 MiB; of a
// larger file its last 8 MiB after their first line break, behind the note "[only the last 8 MB
// of {size in whole MiB} MB are included]". `kLeftOut` for a file that is not the folder's own
// (`Tree::open_report_file`). None when the file cannot be opened, is not a regular file, is a
// symbolic link or lies beyond one, or cannot be inspected or read.
std::optional<std::string> log_tail(const orvel_core::fsutil::Tree& tree, std::string_view rel);

// `text` with secrets replaced by "[removed]", in one pass: the value after "Bearer ", the
// segment after "/hidden/" (the marker written in lower case), and the value after a key word
// (token, password, secret, api key, ... ; "state" only for values longer than 19 bytes)
// followed by ":" or "=", bare or as a quoted JSON key. Quotes around a value stay.
std::string redact(std::string_view text);

// The index of the first byte at or after `start` that ends a value (tab, line feed, form feed,
// carriage return, space, '"', '&', '\'', ')', ',', ';', '<', '>', ']', '}'), or the text's
// length when none does.
std::size_t value_end(std::string_view text, std::size_t start);

}  // namespace orvel_launcher::report
