/*
 * Checks the multipart form builder against complete expected bodies and against the rules for its
 * boundary. The random source is passed in, so a test can make it fail, which gives the fixed
 * fallback boundary and a predictable body, or script its draws to force a collision. Parts are
 * added in a chain, and `finish` yields the body together with the content type that names the
 * boundary. Both must carry the same boundary, or a receiver could not split the form.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvel_launcher/reports/multipart.h"

namespace orvel_launcher::report {
namespace {

// A nonzero return means failure, and the buffer stays untouched.
int failing_source(std::span<std::uint8_t>) {
  return EIO;
}

// Hands out the given byte blocks in turn, then fails.
orvel_core::EntropySource scripted_source(std::vector<std::vector<std::uint8_t>> blocks) {
  // The blocks sit behind a shared pointer so that copies of the source use up one common list
  // instead of each starting again from the first block.
  auto shared = std::make_shared<std::vector<std::vector<std::uint8_t>>>(std::move(blocks));
  return [shared](std::span<std::uint8_t> out) {
    if (shared->empty()) return EIO;
    std::memcpy(out.data(), shared->front().data(), std::min(out.size(), shared->front().size()));
    shared->erase(shared->begin());
    return 0;
  };
}

// The prefix of 17 characters and 24 fixed hex digits, as long as a drawn boundary.
const std::string kFallback = "----OrvelLauncher7f3a9c1e5b2d4f6a8c0e1b3d";

TEST(Multipart, LaysOutTextAndFilePartsByteForByte) {
  struct Row {
    std::string what;
    Form form;
    std::string body;
  };
  const std::string b = kFallback;
  // Each part is a "--" boundary line, its headers, an empty line, the content and a CRLF; the
  // last boundary ends in "--". The zip bytes are given with their length of 6 because they hold a
  // NUL, which would otherwise end the string after four.
  const Row rows[] = {
      {"no parts", Multipart::create(failing_source).finish(), "--" + b + "--\r\n"},
      {"empty value keeps its empty line",
       Multipart::create(failing_source).text("contact", "").finish(),
       "--" + b + "\r\nContent-Disposition: form-data; name=\"contact\"\r\n\r\n\r\n--" + b +
           "--\r\n"},
      {"text then file",
       Multipart::create(failing_source)
           .text("reportId", "R-0A1B2C")
           .text("description", "Zurück\r\nline two")
           .file("R-0A1B2C.zip", std::string("PK\x03\x04\0z", 6))
           .finish(),
       "--" + b + "\r\nContent-Disposition: form-data; name=\"reportId\"\r\n\r\nR-0A1B2C\r\n--" +
           b +
           "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nZurück\r\nline "
           "two\r\n--" +
           b +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"R-0A1B2C.zip\"\r\n"
           "Content-Type: application/zip\r\n\r\n" +
           std::string("PK\x03\x04\0z", 6) + "\r\n--" + b + "--\r\n"},
      {"names cannot break their header line",
       Multipart::create(failing_source)
           .text("a\"b\r\nc", "v")
           .file("x\".zip\r\nEvil: 1", "z")
           .finish(),
       "--" + b + "\r\nContent-Disposition: form-data; name=\"a%22b%0D%0Ac\"\r\n\r\nv\r\n--" + b +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x%22.zip%0D%0AEvil: "
           "1\"\r\nContent-Type: application/zip\r\n\r\nz\r\n--" +
           b + "--\r\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.form.body, row.body) << row.what;
    EXPECT_EQ(row.form.content_type, "multipart/form-data; boundary=" + b) << row.what;
  }
}

TEST(Multipart, DrawsItsBoundaryAndReplacesOneThatAPartHolds) {
  const auto random = Multipart::create();
  // 17 characters of prefix and 12 random bytes as 24 hex digits make 41, so the digit check below
  // starts at index 17.
  EXPECT_EQ(random.boundary().size(), 41u);
  EXPECT_TRUE(random.boundary().starts_with("----OrvelLauncher"));
  EXPECT_EQ(random.boundary().find_first_not_of("0123456789abcdef", 17), std::string::npos);
  EXPECT_NE(Multipart::create().boundary(), random.boundary());

  // The first draw collides with a value; the builder draws again.
  const std::vector<std::uint8_t> first(12, 0x11), second(12, 0x22);
  // Twelve bytes of 0x11 print as 24 ones, so the log text below holds exactly the boundary drawn
  // first.
  const std::string first_boundary = "----OrvelLauncher" + std::string(24, '1');
  auto form = Multipart::create(scripted_source({first, second}))
                  .text("log", "line\r\n--" + first_boundary + "--\r\n")
                  .finish();
  const std::string second_boundary = "----OrvelLauncher" + std::string(24, '2');
  EXPECT_EQ(form.content_type, "multipart/form-data; boundary=" + second_boundary);
  // The body must open with the replacement too, not just the header.
  EXPECT_TRUE(form.body.starts_with("--" + second_boundary + "\r\n"));

  // Without a random source the fixed digits are varied until they are free.
  auto fixed = Multipart::create(failing_source)
                   .file("a.zip", "--" + kFallback + "--" + kFallback.substr(0, 33) + "00000001")
                   .finish();
  // The first 33 characters stay and the last eight digits become a counter. The file holds the
  // plain fallback and the variant 00000001, so 00000002 is the first one free.
  EXPECT_EQ(fixed.content_type,
            "multipart/form-data; boundary=" + kFallback.substr(0, 33) + "00000002");
}

}  // namespace
}  // namespace orvel_launcher::report
