/*
 * Builds a zip archive in memory with libzip and hands the bytes to a directory tree as one atomic
 * write. make_zip opens an archive on a memory buffer, adds the entries, closes the archive and
 * only then reads the finished bytes back, so a failure on the way gives an error text and no
 * partial archive. write_zip puts the displayed target path in front of an error from either half.
 */
#include "orvel_launcher/reports/report_archive.h"

#include <zip.h>

#include <memory>

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel_launcher/reports/report.h"
#include "orvel_launcher/reports/report_common.h"

namespace orvel_launcher::report {

namespace {

constexpr std::string_view kCantWrite = "Can’t write {}: {}";
constexpr zip_uint32_t kDeflateLevel = 6;
// 1980-01-01 00:00:00 in MS-DOS form: date ((1980 - 1980) << 9 | 1 << 5 | 1), time 0.
constexpr zip_uint16_t kDosDate = 0x21;
constexpr zip_uint16_t kDosTime = 0;
// A regular file with mode 0644, in the upper half of the external attributes.
constexpr zip_uint32_t kRegular0644 = 0100644u << 16;

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

std::string error_text(zip_error_t* e) {
  return zip_error_strerror(e);
}

}  // namespace

std::expected<std::string, std::string> make_zip(std::span<const ZipEntry> entries) {
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  // The buffer outlives the archive handle so the finished bytes can be read from it.
  zip_source_keep(buffer.get());
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  // Used only up to a successful open; later errors are read from the archive or from the buffer
  // source.
  zip_error_fini(&error);

  auto fail = [&]() -> std::unexpected<std::string> {
    // The text belongs to the archive handle, so it is copied before zip_discard frees the handle
    // and drops the unwritten changes.
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return std::unexpected(std::move(text));
  };
  for (const ZipEntry& entry : entries) {
    // The entry's bytes stay with the caller until the archive is closed below.
    zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (data == nullptr) return fail();
    // A repeated name replaces the earlier entry because of ZIP_FL_OVERWRITE, so the last one
    // wins.
    const zip_int64_t index =
        zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // The archive takes over the source only when the add succeeds; after a failed add it must
      // be freed here.
      zip_source_free(data);
      return fail();
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // The time and mode are constants, so neither the clock nor a file's own mode reaches the
    // archive.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kRegular0644) != 0) {
      return fail();
    }
  }
  // The entries are read and compressed here. Success frees the handle, so fail must not be called
  // afterwards; after a failure the handle still exists and fail discards it.
  if (zip_close(archive) != 0) return fail();

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer.get(), &st) != 0 || zip_source_open(buffer.get()) != 0) {
    return std::unexpected(error_text(zip_source_error(buffer.get())));
  }
  std::string out(st.size, '\0');
  const zip_int64_t n = zip_source_read(buffer.get(), out.data(), out.size());
  zip_source_close(buffer.get());
  // A short read counts as an error too, so a truncated archive is never returned.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
    return std::unexpected(error_text(zip_source_error(buffer.get())));
  }
  return out;
}

std::expected<void, std::string> write_zip(orvel_core::fsutil::Tree& tree, std::string_view rel,
                                           std::span<const ZipEntry> entries) {
  const std::string shown = orvel_core::error::utf8_lossy(tree.shown(rel).native());
  auto bytes = make_zip(entries);
  if (!bytes) return std::unexpected(fmt::format(kCantWrite, shown, bytes.error()));
  // A failed write removes its own temporary file.
  if (auto written = tree.write_atomic(rel, kMaxArchiveBytes, *bytes); !written) {
    return std::unexpected(fmt::format(kCantWrite, shown, detail::system_reason(written.error())));
  }
  return {};
}

}  // namespace orvel_launcher::report
