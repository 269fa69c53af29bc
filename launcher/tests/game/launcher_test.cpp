/*
 * Checks how the launcher's core object is assembled and how it behaves afterwards, using
 * temporary folders on the real disk, fake ports and a captured log. The tests that need stored
 * state write settings.json, cached looks or a published build first and call Launcher::create
 * afterwards, because that call is what reads them. Results are then judged from three sides: the
 * launcher's accessors, the log lines and the raw bytes left on disk. Settings are followed both
 * ways, from the file into memory and the download limiter at start, and back to the file through
 * change_settings. The remaining tests cover game lookup, the per-game runtime records and the
 * pacing of content checks.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "door.h"
#include "fake_ports.h"
#include "fault_hooks.h"
#include "orvel/layout.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/settings/main.h"
#include "publish.h"
#include "signing_fixture.h"
#include "temp_dir.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
using orvel_core::signing::testing::signed_json;
using orvel_core::signing::testing::TestKey;
using orvel_test::FakePorts;
using orvel_test::read_file;
using orvel_test::TempDir;
using orvel_test::write_file;

// A configuration over `cdn` trusting `key` (id "k1") with the games `ids`.
config::LauncherConfig make_config(std::vector<std::string> cdn, std::string key,
                                   const std::vector<std::string>& ids = {"dayhaven"}) {
  config::LauncherConfig c;
  c.cdn = std::move(cdn);
  c.trusted_keys = {{"k1", std::move(key)}};
  // Repeated ids are pushed as they come, so a caller can build a list with duplicates; the
  // exact-id lookup test depends on this.
  for (const auto& id : ids)
    c.games.push_back({id, "Name of " + id, "", "live", "Folder", {}, std::nullopt});
  return c;
}

// The key is generated on the first call and kept in a static, so later calls in the same process
// return the same text. The private half is dropped with the temporary, which means nothing can be
// signed for this key; tests that need signed documents hold their own TestKey.
std::string valid_key() {
  static const std::string key = TestKey::generate().public_b64();
  return key;
}

// Compared byte for byte with the file after start, so the layout matters as well as the values.
// The limit of 500 and the 4 connections differ from what a start without a file gives (0 and 8),
// which makes a silent fall back to defaults visible.
constexpr std::string_view kStoredSettings = R"({
  "setupDone": true,
  "games": {
    "dayhaven": {
      "installDir": null,
      "channel": "qa",
      "pinnedBuild": null,
      "movingFrom": null
    }
  },
  "downloadLimitKbps": 500,
  "connections": 4,
  "onGameStart": "keep",
  "closeToTray": true,
  "startWithWindows": false,
  "language": "de",
  "seenSeq": {
    "dayhaven/live": 1
  }
})";

TEST(LauncherCore, StartsFromAConfigFileOverAFolderContentServer) {
  TempDir dir;
  // A real build, published the way the content server holds it.
  write_file(dir / "src/Day Haven.app/Contents/MacOS/DayHaven", "#!/bin/sh\necho day\n");
  // Gives the build a sizeable data file beside the tiny script, so there is chunk content to
  // fetch later.
  write_file(dir / "src/data/world.bin", std::string(300'000, 'w'));
  const auto public_key = orvel_tools::publish::keygen(dir / "publisher.key");
  ASSERT_TRUE(public_key) << public_key.error().message();
  orvel_tools::publish::BuildOptions build;
  build.content = dir / "content";
  build.game = "dayhaven";
  build.build_id = "b1";
  build.version = "1.0.0";
  build.exe = "Day Haven.app/Contents/MacOS/DayHaven";
  // The key file and the id "k1" have to pair with the trustedKeys entry written into
  // launcher.json below, which carries the public half returned by keygen.
  build.key_file = dir / "publisher.key";
  build.kid = "k1";
  build.source = dir / "src";
  const auto manifest_ref = orvel_tools::publish::build(build);
  ASSERT_TRUE(manifest_ref) << manifest_ref.error().message();

  // Doubled braces are fmt's escape for literal ones. The list mixes two notations, objects and a
  // plain array for "second", and its third entry repeats the id "dayhaven"; the runtime must
  // still end up with just two ids.
  write_file(dir / "launcher.json",
             fmt::format(R"({{"cdn":["{}"],"trustedKeys":[{{"kid":"k1","public":"{}"}}],
                             "games":[{{"id":"dayhaven","name":"Orvel: Day Haven",
                                        "folderName":"DayHaven"}},
                                      ["second","Second","","beta","Second"],
                                      {{"id":"dayhaven","name":"Again","folderName":"X"}}]}})",
                         (dir / "content").string(), *public_key));
  const std::string args[] = {"orvel-launcher", "--config", (dir / "launcher.json").string()};
  auto config = main::load_config(main::config_source(args, nullptr));
  ASSERT_TRUE(config) << config.error();
  const auto data_dir = dir / "data";
  // The folder is made by the launcher's own function before write_file puts anything in it,
  // because the 0700 check further down reads this folder's mode.
  ASSERT_TRUE(main::create_data_dir(data_dir));
  write_file(data_dir / "settings.json", kStoredSettings);
  const auto data = orvel_test::shared_door(data_dir);

  FakePorts fakes;
  // Must be in place before create, otherwise warnings given during start would escape the check
  // that there are none.
  orvel_core::log::ScopedCapture log;
  auto launcher = Launcher::create(fakes.ports(), *config, data);
  ASSERT_TRUE(launcher) << launcher.error();
  Launcher& l = **launcher;
  EXPECT_TRUE(log.lines().empty());

  // Settings as stored, the file untouched, the limit in force from the first download.
  EXPECT_EQ(l.settings(), *settings::parse(kStoredSettings));
  EXPECT_EQ(l.settings_path(), data_dir / "settings.json");
  EXPECT_EQ(read_file(data_dir / "settings.json"), kStoredSettings);
  // The setting counts in units of 1024: 500 * 1024 = 512,000.
  EXPECT_EQ(l.limiter()->rate(), 512'000u);
  EXPECT_EQ(l.config(), *config);

  // One record per configured id, none inserted by the readers.
  EXPECT_EQ(l.runtime().ids(), (std::vector<std::string>{"dayhaven", "second"}));
  EXPECT_EQ(l.install_bytes("dayhaven"), 0u);
  EXPECT_FALSE(l.is_busy("dayhaven"));
  EXPECT_FALSE(l.is_busy("unknown"));
  EXPECT_EQ(l.install_bytes("unknown"), 0u);
  // Counted after "unknown" was asked for twice; a reader that inserted a record would make this
  // 3.
  EXPECT_EQ(l.runtime().ids().size(), 2u);

  // The document client and the job remote read the published build.
  const orvel_core::CancelFlag cancel;
  const auto channel = l.client().fetch_channel("dayhaven", "live", std::nullopt, 1, cancel);
  ASSERT_TRUE(channel) << channel.error().message();
  EXPECT_EQ(channel->build.build_id, "b1");
  EXPECT_EQ(l.client().platform, "macos-arm64");
  const auto manifest = l.client().fetch_manifest("dayhaven", channel->build, cancel);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->manifest->launch.exe, build.exe);
  ASSERT_FALSE(manifest->manifest->chunks.empty());
  const auto chunk = l.job_remote()->get(
      orvel_core::layout::chunk_path("dayhaven", manifest->manifest->chunks[0].id), false, cancel,
      {});
  ASSERT_TRUE(chunk) << chunk.error().message();
  // The size is held against the manifest's `stored` figure for that chunk, which ties the
  // remote's answer to the manifest fetched just before.
  EXPECT_EQ(chunk->size(), manifest->manifest->chunks[0].stored);

  // A change is saved at once, readable by the user only, and sets the limiter again.
  const auto changed = l.change_settings([&](settings::Settings& s) {
    // Two unrelated fields change in one call, so the checks below cover both the per-game value
    // and the limiter, whose rate drops from 512,000 to 0.
    s.game("dayhaven").install_dir = (dir / "Games").string();
    s.download_limit_kbps = 0;
  });
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, l.settings());
  EXPECT_EQ(l.install_dir("dayhaven"), (dir / "Games").string());
  EXPECT_EQ(l.install_dir("second"), std::nullopt);
  EXPECT_EQ(l.limiter()->rate(), 0u);
  const std::string saved = read_file(data_dir / "settings.json");
  EXPECT_EQ(saved, changed->to_file_text());
  struct stat st {};
  ASSERT_EQ(::stat((data_dir / "settings.json").c_str(), &st), 0);
  // st_mode also carries the file type bits, so the mask keeps the nine permission bits alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The next start reads back exactly what was saved, and saving it again changes no byte.
  auto again = Launcher::create(fakes.ports(), *config, data);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->settings(), *changed);
  EXPECT_TRUE((*again)->change_settings([](settings::Settings&) {}));
  EXPECT_EQ(read_file(data_dir / "settings.json"), saved);
}

TEST(LauncherCore, RefusesContentSourcesAndKeysItCannotUse) {
  // An array of the right length that is still no key: with 2 in the first byte and zeros after
  // it, it encodes y = 2, for which the Ed25519 curve has no x. It gets past the length check and
  // fails when the point is decompressed.
  orvel_core::signing::KeyRing::PublicKey not_a_point{};
  not_a_point[0] = 2;
  struct Row {
    std::vector<std::string> cdn;
    std::string key;
    std::string error;
  };
  // One entry may be a folder, but with two entries both have to be http(s) URLs, so a mix of URL
  // and folder is refused just like two folders. Blank entries count as absent: {" ", ""} is
  // answered as no location, not as bad mirrors. "AAAA" is well-formed base64 but decodes to 3
  // bytes, so it fails on length.
  const Row rows[] = {
      {{"https://a.example/o", "/srv/content"},
       valid_key(),
       "invalid data: mirrors must all be http(s) URLs"},
      {{"/srv/a", "/srv/b"}, valid_key(), "invalid data: mirrors must all be http(s) URLs"},
      {{""}, valid_key(), "invalid data: no download location configured"},
      {{" ", ""}, valid_key(), "invalid data: no download location configured"},
      {{"https://a.example/o"}, "AAAA", "invalid data: public key 'k1' is not 32 bytes of base64"},
      {{"https://a.example/o"},
       orvel_core::signing::testing::base64(not_a_point),
       "invalid data: public key 'k1' is invalid: signature error: Cannot decompress Edwards "
       "point"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    // Deliberately cut-off JSON. Its warning in the log shows that the settings were read before
    // the source or key was refused.
    write_file(dir / "settings.json", "{");
    FakePorts fakes;
    orvel_core::log::ScopedCapture log;
    const auto launcher = Launcher::create(fakes.ports(), make_config(row.cdn, row.key),
                                           orvel_test::shared_door(dir.path()));
    ASSERT_FALSE(launcher) << row.error;
    EXPECT_EQ(launcher.error(), row.error);
    // The settings were read first: their warning stands, and nothing was written.
    EXPECT_TRUE(log.contains("settings file damaged (")) << row.error;
    EXPECT_EQ(read_file(dir / "settings.json"), "{");
    // Counts the folder's entries: settings.json must be the only one, so a refused start leaves
    // no extra file or folder behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }

  // Mirrors alone, or one folder, are accepted.
  for (const auto& cdn : std::vector<std::vector<std::string>>{
           {"https://a.example/o", " http://b.example/o "}, {"file:///srv/content"}}) {
    TempDir dir;
    FakePorts fakes;
    EXPECT_TRUE(Launcher::create(fakes.ports(), make_config(cdn, valid_key()),
                                 orvel_test::shared_door(dir.path())));
  }
}

TEST(LauncherCore, ReadsTheStoredSettingsOnceAndNeverRewritesThemAtStart) {
  struct Row {
    std::string file;  // "<none>": no file; "<folder>": a folder in its place
    std::uint64_t rate;
    bool warning;
    std::uint64_t connections;
  };
  // A missing file and a folder in its place give the defaults without a warning, while an empty
  // or cut-off file gives them with one. The cut-off row names 4 connections yet expects 8, so
  // nothing is salvaged from a damaged file. In the last row the limit is 2^54, and times 1024
  // that is 2^64, one more than 64 bits hold; the rate must stop at UINT64_MAX, since wrapping
  // would give 0, the same rate as a limit of 0.
  const Row rows[] = {
      {"<none>", 0, false, 8},
      {"<folder>", 0, false, 8},
      {"", 0, true, 8},
      {R"({"connections":4,"downloadLimitKbps":)", 0, true, 8},
      {R"({"connections":100,"downloadLimitKbps":500})", 512'000, false, 100},
      {R"({"downloadLimitKbps":18014398509481984})", UINT64_MAX, false, 8},
  };
  for (const auto& row : rows) {
    TempDir dir;
    if (row.file == "<folder>") {
      fs::create_directories(dir / "settings.json");
    } else if (row.file != "<none>") {
      write_file(dir / "settings.json", row.file);
    }
    FakePorts fakes;
    orvel_core::log::ScopedCapture log;
    auto launcher = Launcher::create(fakes.ports(), make_config({"/srv/content"}, valid_key()),
                                     orvel_test::shared_door(dir.path()));
    ASSERT_TRUE(launcher) << launcher.error();
    EXPECT_EQ((*launcher)->limiter()->rate(), row.rate) << row.file;
    EXPECT_EQ((*launcher)->settings().connections, row.connections) << row.file;
    EXPECT_EQ(log.contains("starting with defaults"), row.warning) << row.file;
    // The two marker rows have no text to compare, so they are left to the existence check below.
    if (row.file != "<none>" && row.file != "<folder>") {
      EXPECT_EQ(read_file(dir / "settings.json"), row.file);
    }
    // Also proves that a start without a settings file does not create one.
    EXPECT_EQ(fs::exists(dir / "settings.json"), row.file != "<none>");
  }
}

#ifdef ORVEL_FAULT_INJECTION
// A change that cannot be saved is no change: it is answered as the save's error, and the
// settings in memory and the download limit stay as settings.json still holds them, so nothing
// the launcher does next (or after a restart) differs from what the user was told.
TEST(LauncherCore, AFailedSaveChangesNothingAndIsAnswered) {
  TempDir dir;
  FakePorts fakes;
  const auto data = orvel_test::shared_door(dir / "data");
  auto launcher = Launcher::create(fakes.ports(), make_config({"/srv/content"}, valid_key()), data);
  ASSERT_TRUE(launcher);
  Launcher& l = **launcher;
  // A successful save first, so that there is a file on disk and a known limit (1, a rate of 1024)
  // for the failed change to fall back to.
  ASSERT_TRUE(l.change_settings([](settings::Settings& s) { s.download_limit_kbps = 1; }));
  const std::string stored = read_file(dir / "data/settings.json");

  // Started after the good save, so the single line expected below can only come from the failing
  // one.
  orvel_core::log::ScopedCapture log;
  {
    // Makes the rename onto settings.json fail with ENOSPC. The failure is limited to this block,
    // so the checks after it run with normal file operations.
    const orvel::platform::fault::ScopedFailure full(orvel::platform::fault::Op::Rename,
                                                     "settings.json", ENOSPC);
    const auto changed = l.change_settings([](settings::Settings& s) {
      s.download_limit_kbps = 256;
      s.game("dayhaven").install_dir = "/games";
    });
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().starts_with("could not save settings: could not replace " +
                                            (dir / "data/settings.json").string()))
        << changed.error();
    EXPECT_NE(changed.error().find(std::strerror(ENOSPC)), std::string::npos) << changed.error();
  }
  EXPECT_EQ(l.settings().download_limit_kbps, 1u);
  EXPECT_EQ(l.install_dir("dayhaven"), std::nullopt);
  // Still 1 * 1024. Had the refused limit reached the limiter, this would read 256 * 1024 =
  // 262,144.
  EXPECT_EQ(l.limiter()->rate(), 1024u);
  EXPECT_EQ(read_file(dir / "data/settings.json"), stored);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvel_core::log::Level::Error);
  EXPECT_TRUE(lines[0].message.starts_with("could not save settings: ")) << lines[0].message;
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(LauncherCore, AFailedSaveChangesNothingAndIsAnswered)
#endif

TEST(LauncherCore, LoadsTheCachedLooksThatStillVerify) {
  const TestKey trusted = TestKey::generate();
  // Signs under the same id "k1" as the trusted key but is not the key configured for it, so its
  // document fails on the signature itself and not on an unknown key id.
  const TestKey retired = TestKey::generate();
  // The game id goes into the signed body separately from the file name, which lets a correctly
  // signed document be stored under another game's name. The "evil" link is there to be dropped on
  // loading.
  const auto content = [](std::string_view game, std::string_view name) {
    return fmt::format(R"({{"schema":1,"gameId":"{}","updatedAt":"2026-01-01T00:00:00Z",)"
                       R"("name":"{}","accent":"#12AB9f","links":{{"website":"https://x.example",)"
                       R"("evil":"https://y.example"}}}})",
                       game, name);
  };
  TempDir dir;
  // One case per id: a is good, b is signed by the wrong key, c is properly signed but names
  // another game, d is not a signed document, and e has no file.
  write_file(dir / "content/a.json", signed_json(trusted, "k1", content("a", "Look A")));
  write_file(dir / "content/b.json", signed_json(retired, "k1", content("b", "Look B")));
  write_file(dir / "content/c.json", signed_json(trusted, "k1", content("other", "Look C")));
  write_file(dir / "content/d.json", "garbage");
  FakePorts fakes;
  orvel_core::log::ScopedCapture log;
  auto launcher = Launcher::create(
      fakes.ports(), make_config({"/srv/content"}, trusted.public_b64(), {"a", "b", "c", "d", "e"}),
      orvel_test::shared_door(dir.path()));
  ASSERT_TRUE(launcher) << launcher.error();
  const auto& cache = (*launcher)->content_cache();
  EXPECT_EQ(cache.data().root(), dir.path());

  const auto a = cache.look("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "Look A");
  EXPECT_EQ(a->links, (std::map<std::string, std::string>{{"website", "https://x.example"}}));
  for (const auto* id : {"b", "c", "d", "e"})
    EXPECT_FALSE(cache.look(id)) << id;

  std::vector<std::string> warnings;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.target, "orvel_launcher::content");
    warnings.push_back(line.message);
  }
  // The whole list is compared, so the order b, c, d counts too, and e must be silent: a look that
  // was never cached is not worth a warning.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "ignoring the cached look of b: update information could not be "
                          "verified: signature does not match",
                          "ignoring the cached look of c: update information could not be "
                          "verified: content document is for another game",
                          "ignoring the cached look of d: update information could not be "
                          "verified: not a signed document (expected value at line 1 column 1)",
                      }));
  EXPECT_TRUE(fs::exists(dir / "content/b.json")) << "stays until a content check replaces it";
}

TEST(LauncherCore, LooksUpConfiguredGamesByExactId) {
  const auto config = make_config({"/srv"}, valid_key(), {"dayhaven", "Other", "dayhaven"});
  struct Row {
    std::string id;
    std::string found;  // the game's name, or the error
  };
  // Ids are matched as they stand: a difference in case, a trailing space or an empty id is
  // unknown, and the error quotes the id unchanged.
  const Row rows[] = {
      {"dayhaven", "Name of dayhaven"},
      {"Other", "Name of Other"},
      {"DayHaven", "unknown game 'DayHaven'"},
      {"dayhaven ", "unknown game 'dayhaven '"},
      {"", "unknown game ''"},
  };
  for (const auto& row : rows) {
    const auto game = require_game(config.games, row.id);
    EXPECT_EQ(game ? (*game)->name : game.error(), row.found);
  }
  // Both "dayhaven" entries have the same name, so only comparing addresses tells the first from
  // the third. The pointer leads into config.games and is good only while that vector is alive and
  // unchanged.
  EXPECT_EQ(*require_game(config.games, "dayhaven"), &config.games[0]) << "the first one";
}

TEST(LauncherCore, AccessorsCopyFromTheRecordsUnderTheirLocks) {
  TempDir dir;
  FakePorts fakes;
  auto made = Launcher::create(fakes.ports(), make_config({"/srv"}, valid_key()),
                               orvel_test::shared_door(dir.path()));
  ASSERT_TRUE(made);
  Launcher& l = **made;

  // Lookup-only access never creates a record; lookup-or-insert does.
  EXPECT_FALSE(l.runtime().read("new", [](const GameRuntime* r) { return r != nullptr; }));
  EXPECT_FALSE(l.runtime().update_existing("new", [](GameRuntime* r) { return r != nullptr; }));
  EXPECT_EQ(l.runtime().ids(), std::vector<std::string>{"dayhaven"});
  l.runtime().update("new", [](GameRuntime& r) { r.exe_in_use = true; });
  EXPECT_EQ(l.runtime().ids(), (std::vector<std::string>{"dayhaven", "new"}));

  auto manifest = std::make_shared<orvel_core::model::Manifest>();
  manifest->launch.exe = "Day Haven.app/Contents/MacOS/DayHaven";
  l.runtime().update("dayhaven", [&](GameRuntime& r) {
    // The optional is filled in place and only the size is set; install_bytes takes its answer
    // from this field and gives 0 for a game without a channel document.
    r.channel_doc.emplace().build.total_size = 123'456;
    r.cached_manifest = orvel_core::engine::FetchedManifest{manifest, nullptr};
  });
  EXPECT_EQ(l.install_bytes("dayhaven"), 123'456u);
  EXPECT_EQ(l.launch_exe("dayhaven"), manifest->launch.exe);
  // "new" has a record but no cached manifest, which is answered as no value, not as an empty
  // path.
  EXPECT_EQ(l.launch_exe("new"), std::nullopt);

  EXPECT_FALSE(l.is_busy("dayhaven"));
  l.runtime().update("dayhaven", [](GameRuntime& r) { r.job.emplace().kind = JobKind::Repair; });
  EXPECT_TRUE(l.is_busy("dayhaven"));
  // The job is cleared in the same update that sets running_since, so the busy answer that follows
  // can only come from the running game.
  l.runtime().update("dayhaven", [](GameRuntime& r) {
    r.job.reset();
    r.running_since = "2026-03-01T09:05:07Z";
  });
  EXPECT_TRUE(l.is_busy("dayhaven"));

  // Taking the flag also clears it, so one set_main_hidden(true) is reported once and the next
  // call returns false.
  EXPECT_FALSE(l.take_main_hidden());
  l.set_main_hidden(true);
  EXPECT_TRUE(l.take_main_hidden());
  EXPECT_FALSE(l.take_main_hidden());

  // The switch-estimate manifests are emptied before the ninth is kept.
  for (int i = 0; i < 8; ++i)
    l.keep_estimate_manifest(fmt::format("b{}", i), manifest);
  EXPECT_EQ(l.estimate_manifest("b0"), manifest);
  EXPECT_EQ(l.estimate_manifest("b7"), manifest);
  l.keep_estimate_manifest("b8", manifest);
  // b7 is checked beside b0 because evicting only the oldest entry would leave b7 in place; here
  // the whole store goes, and an id no longer held yields null.
  EXPECT_EQ(l.estimate_manifest("b0"), nullptr);
  EXPECT_EQ(l.estimate_manifest("b7"), nullptr);
  EXPECT_EQ(l.estimate_manifest("b8"), manifest);
}

TEST(ContentCache, AllowsOneCheckPerGameAMinute) {
  FakePorts fakes;
  TempDir dir;
  content::ContentCache cache(orvel_test::shared_door(dir.path()), {}, fakes.clock);
  // A granted check starts that game's minute, so asking is not free of effect: the same question
  // right after it is refused, while "b" has its own minute.
  EXPECT_TRUE(cache.may_check("a"));
  EXPECT_FALSE(cache.may_check("a"));
  EXPECT_TRUE(cache.may_check("b"));
  // Refused questions do not restart the wait. The one at 59 seconds is turned down, yet one
  // second later, 60 after the grant, the check is allowed and a new minute begins.
  fakes.clock->advance(std::chrono::seconds{59});
  EXPECT_FALSE(cache.may_check("a"));
  fakes.clock->advance(std::chrono::seconds{1});
  EXPECT_TRUE(cache.may_check("a"));
  EXPECT_FALSE(cache.may_check("a"));
}

}  // namespace
}  // namespace orvel_launcher::launcher
