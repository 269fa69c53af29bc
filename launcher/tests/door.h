// Doors onto a test's folders (fsutil::Tree), opened as the launcher opens its own: the folder is
// created when missing, and a test that fails to open one fails there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "orvel/fsutil.h"
#include "orvel_launcher/settings/main.h"

namespace orvel_test {

inline orvel_core::fsutil::Tree door(const std::filesystem::path& folder) {
  auto tree = orvel_core::fsutil::Tree::open_creating(folder, orvel_core::error::IoOp::Open);
  EXPECT_TRUE(tree) << tree.error().message();
  if (!tree) std::abort();
  return std::move(*tree);
}

inline std::shared_ptr<const orvel_core::fsutil::Tree> shared_door(
    const std::filesystem::path& folder) {
  return std::make_shared<const orvel_core::fsutil::Tree>(door(folder));
}

// The doors of the data and log folders of `paths`, opened as the set-up step opens them (the
// data folder made 0700 when missing).
inline orvel_launcher::main::Folders folders_of(const orvel_launcher::main::Paths& paths) {
  auto folders = orvel_launcher::main::open_folders(paths);
  EXPECT_TRUE(folders) << folders.error().message();
  if (!folders) std::abort();
  return std::move(*folders);
}

}  // namespace orvel_test
