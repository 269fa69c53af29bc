/*
 * Reads a size-limited file, returning absence and excess size as ordinary values and other
 * failures as errors.
 */
#include "orvel/store_file.h"

#include <cerrno>

namespace orvel_core::store_file {

Result<Text> read(const fsutil::Tree& tree, std::string_view rel, std::size_t limit) {
  auto bytes = tree.read_file(rel, limit);
  if (bytes) return Text{Found::Read, std::move(*bytes), {}};
  const auto* io = bytes.error().as<error::Io>();
  // Only ENOENT counts as absence; another I/O failure, such as EACCES, must not pass for a
  // missing file.
  if (io != nullptr && io->source.os_code == ENOENT) return Text{};
  if (fsutil::is_too_large(bytes.error()))
    return Text{Found::Damaged, {}, std::string(fsutil::kTooLarge)};
  return std::unexpected(std::move(bytes.error()));
}

std::string reason(const Error& e) {
  const auto* io = e.as<error::Io>();
  return io != nullptr ? io->source.display() : e.message();
}

}  // namespace orvel_core::store_file
