// Opens a report archive again with libzip and gives its entries in archive order, together with
// what the archive's central directory records for each (read from its bytes), so tests check
// an archive entry by entry.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace orvel_test {

// Reads a zip file twice: first its central directory straight from the bytes, for fields such as
// the system, flags and DOS time, then through libzip for the unpacked contents. Both passes go in
// directory order, so index i means the same entry in each, and the names are compared to prove
// it. Damage is reported as a test failure and the entries gathered so far are returned, so
// callers should check the count before indexing.
struct ZipEntryInfo {
  std::string name;
  std::string bytes;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint8_t made_by_system = 0;
  std::uint32_t attributes = 0;
  std::uint16_t extra_length = 0;
  std::uint16_t comment_length = 0;
};

// Reads `n` bytes, at most four, as a little-endian number, starting from the highest byte: 50 4B
// 01 02 gives 0x02014b50. The caller makes sure that the range lies inside `b`.
inline std::uint32_t le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

inline std::vector<ZipEntryInfo> read_zip(const std::filesystem::path& path) {
  std::vector<ZipEntryInfo> out;
  const std::string raw = read_file(path);
  // No archive comment: the end record is the last 22 bytes.
  if (raw.size() < 22 || le(raw, raw.size() - 22, 4) != 0x06054b50) {
    ADD_FAILURE() << path << " has no end record where an archive without comment has it";
    return out;
  }
  // Within the 22-byte end record, the total entry count is at offset 10 and the start of the
  // central directory at offset 16.
  const std::size_t count = le(raw, raw.size() - 12, 2);
  std::size_t at = le(raw, raw.size() - 6, 4);
  for (std::size_t i = 0; i < count; ++i) {
    // 46 bytes is the fixed part of a directory entry; the name, extra field and comment follow
    // it.
    if (at + 46 > raw.size() || le(raw, at, 4) != 0x02014b50) {
      ADD_FAILURE() << "central directory entry " << i << " is damaged";
      return out;
    }
    ZipEntryInfo e;
    // The high byte of "version made by" names the system; the low byte, at offset 4, is the zip
    // version.
    e.made_by_system = static_cast<std::uint8_t>(le(raw, at + 5, 1));
    e.flags = static_cast<std::uint16_t>(le(raw, at + 8, 2));
    e.method = static_cast<std::uint16_t>(le(raw, at + 10, 2));
    e.dos_time = static_cast<std::uint16_t>(le(raw, at + 12, 2));
    e.dos_date = static_cast<std::uint16_t>(le(raw, at + 14, 2));
    const std::size_t name_length = le(raw, at + 28, 2);
    e.extra_length = static_cast<std::uint16_t>(le(raw, at + 30, 2));
    e.comment_length = static_cast<std::uint16_t>(le(raw, at + 32, 2));
    e.attributes = le(raw, at + 38, 4);
    e.name = raw.substr(at + 46, name_length);
    at += 46 + name_length + e.extra_length + e.comment_length;
    out.push_back(std::move(e));
  }

  int error = 0;
  // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, which the
  // byte reading above does not look at.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    ADD_FAILURE() << "libzip cannot open " << path << ": error " << error;
    return out;
  }
  EXPECT_EQ(zip_get_num_entries(archive, 0), static_cast<zip_int64_t>(out.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat_index(archive, i, 0, &st);
    EXPECT_EQ(out[i].name, st.name);
    // The buffer must have its full size before the read, which writes into it in place.
    out[i].bytes.resize(st.size);
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    if (file == nullptr) {
      ADD_FAILURE() << "cannot read entry " << out[i].name;
      continue;
    }
    EXPECT_EQ(zip_fread(file, out[i].bytes.data(), out[i].bytes.size()),
              static_cast<zip_int64_t>(out[i].bytes.size()));
    zip_fclose(file);
  }
  // Closes the archive without writing anything back.
  zip_discard(archive);
  return out;
}

// The names in archive order.
inline std::vector<std::string> zip_names(const std::vector<ZipEntryInfo>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.name);
  return out;
}

}  // namespace orvel_test
