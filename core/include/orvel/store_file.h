// How a store reads its file back: the one way in for every file the launcher, the engine and the
// tools keep and later write again (settings.json, tickets.json, the cached looks, the QA secrets,
// the install state and its manifest, the install tool's accepted sequence numbers).
//
// A read has three answers, and a store treats each its own way:
// - missing: nothing stands at the name (ENOENT, for the file or a folder on its way); the store
//   starts from its defaults.
// - damaged: the whole file was read and is no store of its kind (it does not parse, or it is past
//   the limit its writer never passes); the store logs it, may set it aside, and starts afresh.
// - could not be read: anything else (EIO, EMFILE, ENOMEM, EACCES, a link or a folder in the
//   file's place, a link on the way): the error, naming the file and the cause. What the file
//   holds is unknown, so the store renames, replaces and writes over nothing and tries again at
//   its next use.
// A store that took a failed read for a missing file would save its defaults over the user's
// data; going through here, it cannot: the failure is an error it must handle.
//
// Stateless; safe from any thread (through `Tree`'s `const` read).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvel/error.h"
#include "orvel/fsutil.h"

namespace orvel_core::store_file {

// What a store's read found.
enum class Found { Missing, Damaged, Read };

// The file's text as a store reads it.
struct Text {
  Found found = Found::Missing;
  std::string text;    // Read: the whole content
  std::string damage;  // Damaged: why (`fsutil::kTooLarge` for a file past its limit)
};

// The file `rel` below `tree`, at most `limit` bytes: missing, damaged (past `limit`: the damage
// is `fsutil::kTooLarge`) or read. Errors: `Tree::read_file`'s "read" naming the file, for every
// failure but a missing file or folder and a file past its limit.
[[nodiscard]] Result<Text> read(const fsutil::Tree& tree, std::string_view rel, std::size_t limit);

// A store's value as read from its file.
template <class T>
struct Loaded {
  Found found = Found::Missing;
  std::optional<T> value;  // Read: the parsed value
  std::string damage;      // Damaged: the reader's message, or `fsutil::kTooLarge`
};

// `read`, then `parse(std::string_view)` of a file that was read, answering
// `std::expected<T, std::string>`: a file it refuses is damaged, with its message.
// Errors: `read`'s.
template <class T, class Parse>
[[nodiscard]] Result<Loaded<T>> load(const fsutil::Tree& tree, std::string_view rel,
                                     std::size_t limit, Parse&& parse) {
  auto text = read(tree, rel, limit);
  if (!text) return std::unexpected(std::move(text.error()));
  Loaded<T> out;
  out.found = text->found;
  out.damage = std::move(text->damage);
  if (out.found != Found::Read) return out;
  auto parsed = std::forward<Parse>(parse)(std::string_view(text->text));
  if (!parsed) {
    out.found = Found::Damaged;
    out.damage = std::move(parsed.error());
    return out;
  }
  out.value = std::move(*parsed);
  return out;
}

// The cause of a read's error as a sentence's end puts it: the system's words of an `Io` error
// ("Input/output error (os error 5)"), else the error's whole message.
std::string reason(const Error& e);

}  // namespace orvel_core::store_file
