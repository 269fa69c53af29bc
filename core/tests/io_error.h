// Checks of `Io` errors shared by the file-system tests: the operation word, the path named and
// the system's error text, built from strerror rather than hard-coded (texts and numbers differ
// between systems).
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "orvel/error.h"

namespace orvel_test {

// The display text of the system error `code`: "{strerror} (os error {code})".
inline std::string os_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

inline void expect_io(const orvel_core::Error& e, orvel_core::error::IoOp op,
                      const std::filesystem::path& path, const std::string& cause) {
  const auto* io = e.as<orvel_core::error::Io>();
  ASSERT_NE(io, nullptr) << e.message();
  EXPECT_EQ(io->op, op) << e.message();
  EXPECT_EQ(io->path, path.native());
  EXPECT_EQ(io->source.display(), cause);
}

// The same for a result that must have failed.
template <class T>
void expect_io(const std::expected<T, orvel_core::Error>& result, orvel_core::error::IoOp op,
               const std::filesystem::path& path, const std::string& cause) {
  ASSERT_FALSE(result.has_value());
  expect_io(result.error(), op, path, cause);
}

}  // namespace orvel_test
