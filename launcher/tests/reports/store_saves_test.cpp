// What a store answers as saved is on the disk: a power cut right after the answers leaves every
// store with its new content, and a save that fails, on a real full disk too, leaves no temporary
// file to take the space the next save needs.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_fixture.h"
#include "door.h"
#include "fault_hooks.h"
#include "isolated_child.h"
#include "orvel/install.h"
#include "orvel/platform/power_cut.h"
#include "orvel_launcher/reports/report_archive.h"
#include "orvel_launcher/reports/tickets.h"
#include "orvel_launcher/settings/settings.h"
#include "report_fixture.h"
#include "temp_dir.h"

namespace orvel_launcher {
namespace {

namespace fs = std::filesystem;
using orvel_test::read_file;
using orvel_test::TempDir;

// The temporary files of saves left in `folder`.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (orvel_core::fsutil::temp_target(name)) names.push_back(name);
  }
  return names;
}

#ifdef ORVEL_FAULT_INJECTION
using orvel::platform::fault::Loss;
using orvel::platform::fault::PowerCut;

// Each store's save, made through the launcher's own doors; each must answer success.
void save_settings(orvel_core::fsutil::Tree& data, std::string language) {
  settings::Settings s;
  s.language = std::move(language);
  auto saved = s.save(data);
  ASSERT_TRUE(saved) << saved.error().message();
}

const std::string kArchive = "reports/Orvel problem report 2025-03-14 0930 R-0A1B2C.zip";

void save_ticket(orvel_core::fsutil::Tree& data) {
  tickets::Store store;
  store.tickets = {orvel_test::ticket("R-0A1B2C", "2025-03-14T09:30:00Z")};
  store.keys["R-0A1B2C"] = "0123456789abcdef0123456789abcdef";
  auto saved = store.save(data);
  ASSERT_TRUE(saved) << saved.error();
}

// Settings ("fr" over "de"), a ticket with its key, a report archive and an install state, each
// answered as saved, then the power goes before anything else happens.
TEST(StoreSaves, WhatEachStoreAnsweredAsSavedIsThereAfterAPowerCut) {
  TempDir dir;
  const fs::path home = dir / "home";
  const fs::path data_dir = home / "data";
  const fs::path game = home / "Games/demo";
  fs::create_directories(game);
  {
    auto before = orvel_test::door(data_dir);
    save_settings(before, "de");
  }
  const orvel_test::Build build = orvel_test::make_build("b2", {{"a.bin", "a"}});
  orvel_core::install::InstallState state;
  state.game_id = "demo";
  state.build_id = "b2";
  {
    PowerCut cut(home);
    // Opened as the launcher opens it, while the model records: it knows the door's descriptor.
    auto data = orvel_test::door(data_dir);
    save_settings(data, "fr");
    save_ticket(data);
    const std::vector<report::ZipEntry> entries = {{"report.txt", "what happened"}};
    auto archived = report::write_zip(data, kArchive, entries);
    ASSERT_TRUE(archived) << archived.error();
    auto installed = orvel_core::install::Installation(game).write_installed(build.raw, state);
    ASSERT_TRUE(installed) << installed.error().message();
    ASSERT_FALSE(cut.cut_happened());
    cut.restore(Loss::Unflushed, 1);
  }
  const auto settings = settings::parse(read_file(data_dir / settings::kFileName));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->language, "fr");
  ASSERT_TRUE(fs::exists(data_dir / tickets::kFileName));
  const std::string tickets = read_file(data_dir / tickets::kFileName);
  EXPECT_NE(tickets.find("R-0A1B2C"), std::string::npos) << tickets;
  EXPECT_NE(tickets.find("0123456789abcdef0123456789abcdef"), std::string::npos) << tickets;
  ASSERT_TRUE(fs::exists(data_dir / kArchive));
  EXPECT_GT(fs::file_size(data_dir / kArchive), 0u);
  auto recorded = orvel_core::install::Installation(game).read_state();
  ASSERT_TRUE(recorded && *recorded);
  EXPECT_EQ((*recorded)->build_id, "b2");
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(StoreSaves, WhatEachStoreAnsweredAsSavedIsThereAfterAPowerCut)
#endif

// The room left on the file system that holds `at`.
std::uint64_t free_bytes(const fs::path& at) {
  struct statvfs vfs;
  return ::statvfs(at.c_str(), &vfs) == 0 ? std::uint64_t{vfs.f_bavail} * vfs.f_frsize : 0;
}

// The full disk of a player: a tickets save that does not fit fails and takes no space with it,
// so the small settings save after it still succeeds. The disk is a file system of 256 KiB
// mounted in a child of its own, whose mounts go with it whatever happens.
TEST(StoreSaves, ASaveThatFailsOnAFullDiskLeavesTheSpaceForTheNextOne) {
  TempDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  ORVEL_EXPECT_IN_CHILD([&]() -> std::string {
    if (std::string why = orvel_test::private_mounts(); !why.empty()) return why;
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
      return orvel_test::skip(std::string("no file system could be mounted here: ") +
                              std::strerror(errno));
    std::string failures;
    const auto fail = [&](const std::string& what) { failures += what + "\n"; };
    auto data = orvel_test::door(disk / "data");
    // Tickets of about 64 KiB, and a disk with less room than that left.
    tickets::Store store;
    for (int i = 0; i < 20; ++i) {
      auto t = orvel_test::ticket("R-0000" + std::to_string(10 + i), "2025-03-14T09:30:00Z");
      t.description = std::string(3200, 'x');
      store.tickets.push_back(std::move(t));
    }
    if (store.to_file_text().size() <= 64'000u) return "the tickets are smaller than meant";
    const std::uint64_t room = 40 * 1024;
    if (free_bytes(disk) <= room) return "the disk has no room to fill";
    orvel_test::write_file(disk / "filler", std::string(free_bytes(disk) - room, 'f'));
    if (free_bytes(disk) > room) return "the disk was not filled";

    auto saved = store.save(data);
    if (saved) return "the tickets fit after all";
    if (saved.error().find(std::strerror(ENOSPC)) == std::string::npos)
      fail("not told as a full disk: " + saved.error());
    if (!temporaries_in(disk / "data").empty()) fail("the failed save left its temporary file");
    if (fs::exists(disk / "data" / tickets::kFileName)) fail("a tickets file stands");
    settings::Settings settings;
    settings.language = "fr";
    if (auto next = settings.save(data); !next)
      fail("the settings save after it failed: " + next.error().message());
    if (!temporaries_in(disk / "data").empty()) fail("the settings save left its temporary file");
    return failures;
  });
}

}  // namespace
}  // namespace orvel_launcher
