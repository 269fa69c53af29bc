// The zip writer of problem reports: standard ZIP, every entry deflated at level 6, dated
// 1980-01-01 00:00:00 (the real time is not stored) and marked as a Unix regular file 0644.
//
// Pure apart from the file it writes; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <expected>

#include "orvel/fsutil.h"

namespace orvel_launcher::report {

// One archive entry: a name whose "/" separates folders (no folder entries are written) and its
// bytes.
struct ZipEntry {
  std::string name;
  std::string bytes;
};

// The whole archive of `entries`, in their order, in memory. Fails with the zip writer's text.
std::expected<std::string, std::string> make_zip(std::span<const ZipEntry> entries);

// Writes the archive of `entries` to `rel` below the door `tree` so that no partial archive ever
// stands there: the archive is made in memory, written to a temporary file beside it and renamed
// over it (an existing file is replaced), never through a link. An archive larger than
// `kMaxArchiveBytes` (report.h), the most a report archive is read back with to be sent, is not
// written. Fails with "Can’t write {path}: {reason}" (for that archive the reason is
// `fsutil::kTooLarge`); the temporary file is removed then.
[[nodiscard]] std::expected<void, std::string> write_zip(orvel_core::fsutil::Tree& tree,
                                                         std::string_view rel,
                                                         std::span<const ZipEntry> entries);

}  // namespace orvel_launcher::report
