// A content server, a data folder and a launcher over them, for the tests of refresh, the view,
// jobs and the menu bar. The content is published with the project's publisher (signed with a
// test key "k1"); documents a test writes by hand (maintenance, notices, looks) are signed with a
// second trusted key "k2". The launcher reads the content folder directly, or through a
// loopback HTTP mirror of the same folder.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "content_mirror.h"
#include "door.h"
#include "fake_ports.h"
#include "orvel/engine.h"
#include "orvel/install.h"
#include "orvel/json.h"
#include "orvel/layout.h"
#include "orvel/signing.h"
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/settings/main.h"
#include "publish.h"
#include "signing_fixture.h"
#include "temp_dir.h"

namespace orvel_test {

namespace fs = std::filesystem;

// Waits for `done` to hold, polling; false after `limit`.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The files of one build.
using Files = std::map<std::string, std::string>;

inline constexpr std::string_view kExe = "Day Haven.app/Contents/MacOS/DayHaven";

// A small game: its executable and a data file of `data_bytes` noise (seeded by `seed`).
inline Files game_files(std::uint32_t seed, std::size_t data_bytes = 200'000) {
  return {{std::string(kExe), "#!/bin/sh\necho day\n"},
          {"data/world.bin", noise(data_bytes, seed)},
          {"data/readme.txt", fmt::format("build {}\n", seed)}};
}

// A content folder and the keys that sign it.
struct Content {
  fs::path dir;
  fs::path root = dir / "content";
  fs::path key = dir / "publisher.key";
  std::string publisher_key;  // "k1"
  orvel_core::signing::testing::TestKey hand = orvel_core::signing::testing::TestKey::generate();

  explicit Content(fs::path d) : dir(std::move(d)) {
    fs::create_directories(dir);
    auto made = orvel_tools::publish::keygen(key);
    EXPECT_TRUE(made) << made.error().message();
    publisher_key = made ? *made : "";
  }

  struct Publish {
    std::string channel = "live";
    std::optional<std::string> hidden;
    bool required = false;
    std::optional<std::uint64_t> seq;
    std::vector<std::string> args;  // launch arguments
    bool executable = false;        // the launch executable is installed with execute permission
  };

  // Publishes `files` as `build_id` (version "v-{build_id}", title "Build {build_id}").
  orvel_core::model::FileRef publish(const std::string& game, const std::string& build_id,
                                     const Files& files, const Publish& how) {
    const fs::path source = dir / "src" / build_id;
    fs::remove_all(source);
    for (const auto& [path, bytes] : files)
      write_file(source / path, bytes);
    if (how.executable)
      fs::permissions(source / kExe, fs::perms::owner_exec, fs::perm_options::add);
    orvel_tools::publish::BuildOptions o;
    o.content = root;
    o.game = game;
    o.build_id = build_id;
    o.version = "v-" + build_id;
    o.title = "Build " + build_id;
    o.exe = std::string(kExe);
    o.key_file = key;
    o.kid = "k1";
    o.channel = how.channel;
    o.hidden = how.hidden;
    o.required = how.required;
    o.seq = how.seq;
    o.args = how.args;
    o.source = source;
    auto ref = orvel_tools::publish::build(o);
    EXPECT_TRUE(ref) << ref.error().message();
    return ref ? *ref : orvel_core::model::FileRef{};
  }
  orvel_core::model::FileRef publish(const std::string& game, const std::string& build_id,
                                     const Files& files) {
    return publish(game, build_id, files, Publish{});
  }

  fs::path channel_file(const std::string& game, const std::string& channel,
                        const std::optional<std::string>& hidden = std::nullopt) const {
    return root / orvel_core::layout::channel_path_in(
                      game, "macos-arm64", channel,
                      hidden ? std::optional<std::string_view>(*hidden) : std::nullopt);
  }
  fs::path history_file(const std::string& game, const std::string& channel,
                        const std::optional<std::string>& hidden = std::nullopt) const {
    return root / orvel_core::layout::history_path_in(
                      game, "macos-arm64", channel,
                      hidden ? std::optional<std::string_view>(*hidden) : std::nullopt);
  }

  // The signed document of type `T` in `file`, changed by `change` and signed again with "k2".
  template <class T>
  void rewrite(const fs::path& file, const std::function<void(T&)>& change) {
    auto envelope = orvel_core::json::from_json<orvel_core::signing::Envelope>(read_file(file));
    ASSERT_TRUE(envelope) << envelope.error();
    auto doc = orvel_core::json::from_json<T>(envelope->payload);
    ASSERT_TRUE(doc) << doc.error();
    change(*doc);
    write_file(file, sign(orvel_core::json::to_json(*doc)));
  }
  void rewrite_channel(const std::string& game, const std::string& channel,
                       const std::function<void(orvel_core::model::ChannelDoc&)>& change) {
    rewrite<orvel_core::model::ChannelDoc>(channel_file(game, channel), change);
  }

  // `payload` signed with "k2".
  std::string sign(std::string_view payload) const {
    return orvel_core::signing::testing::signed_json(hand, "k2", payload);
  }
};

inline orvel_launcher::config::LauncherConfig make_config(const std::string& cdn,
                                                          const Content& content,
                                                          const std::vector<std::string>& ids) {
  orvel_launcher::config::LauncherConfig c;
  c.cdn = {cdn};
  c.trusted_keys = {{"k1", content.publisher_key}, {"k2", content.hand.public_b64()}};
  for (const auto& id : ids)
    c.games.push_back({id, "Name of " + id, "Tagline of " + id, "live", id, {}, std::nullopt});
  return c;
}

// The doors of the data folder `data` and its "logs", opened as the set-up step opens them (the
// data folder made 0700 when missing).
inline orvel_launcher::main::Folders open_folders(const fs::path& data) {
  return folders_of({data, data / "logs"});
}

// A content server, a data folder, install folders and a launcher.
struct Env {
  TempDir dir;
  Content content{dir / "server"};
  FakePorts fakes;
  std::unique_ptr<ContentMirror> mirror;
  std::shared_ptr<orvel_launcher::launcher::Launcher> launcher;
  orvel_launcher::main::Folders folders;  // of `data()`, once the launcher started

  fs::path data() const { return dir / "data"; }
  fs::path install_dir(std::string_view id = "dayhaven") const {
    return dir / "Games" / std::string(id);
  }

  struct Options {
    bool http = false;        // through a loopback mirror of the content folder
    bool real_clock = false;  // download limits and back-offs take real time
    std::vector<std::string> games = {"dayhaven"};
    std::function<void(orvel_launcher::config::LauncherConfig&)> configure = {};
    // Runs just before the launcher is built, once the data folder exists (files it reads at
    // start are written here).
    std::function<void(const fs::path& data)> before_start = {};
  };

  // Builds the launcher (the data folder made like the set-up step makes it).
  orvel_launcher::launcher::Launcher& start(const Options& o) {
    if (o.http && !mirror) mirror = std::make_unique<ContentMirror>(content.root);
    if (!folders.data) folders = open_folders(data());
    auto ports = fakes.ports();
    if (o.real_clock) ports.clock = orvel_core::remote::system_clock();
    auto config = make_config(o.http ? mirror->base() : content.root.string(), content, o.games);
    if (o.configure) o.configure(config);
    if (o.before_start) o.before_start(data());
    auto made = orvel_launcher::launcher::Launcher::create(ports, std::move(config), folders.data);
    EXPECT_TRUE(made) << made.error();
    launcher = *made;
    return *launcher;
  }
  orvel_launcher::launcher::Launcher& start() { return start(Options{}); }

  // Over the content folder, with the build "b1" of `game_files(1)` published and installed.
  orvel_launcher::launcher::Launcher& start_installed() {
    content.publish("dayhaven", "b1", game_files(1));
    auto& l = start();
    choose_folder();
    install_current();
    return l;
  }

  // Over the HTTP mirror in real time, with the install folder chosen and downloads limited to
  // `kbps` KiB/s: a big build then takes long enough to be paused or cancelled in the middle.
  orvel_launcher::launcher::Launcher& start_limited(std::uint64_t kbps) {
    Options o;
    o.http = true;
    o.real_clock = true;
    auto& l = start(o);
    choose_folder();
    EXPECT_TRUE(l.change_settings(
        [&](orvel_launcher::settings::Settings& s) { s.download_limit_kbps = kbps; }));
    return l;
  }

  // True once the job of `id` has downloaded something.
  bool downloading(std::string_view id = "dayhaven") const {
    return launcher->runtime().read(id, [](const orvel_launcher::launcher::GameRuntime* r) {
      return r && r->progress && r->progress->download_done > 0;
    });
  }

  // Chooses the install folder of `id` as the install-folder command does.
  void choose_folder(std::string_view id = "dayhaven") {
    const std::string folder = install_dir(id).string();
    EXPECT_TRUE(launcher->change_settings(
        [&](orvel_launcher::settings::Settings& s) { s.game(id).install_dir = folder; }));
  }

  // Installs the public channel's current build of `id` into its install folder through the
  // engine, as a finished job leaves it (without telling the launcher).
  void install_current(std::string_view id = "dayhaven") {
    auto& l = *launcher;
    auto doc = l.client().fetch_channel(id, "live", std::nullopt, 0, {});
    ASSERT_TRUE(doc) << doc.error().message();
    auto manifest = l.client().fetch_manifest(id, doc->build, {});
    ASSERT_TRUE(manifest) << manifest.error().message();
    orvel_core::engine::JobOptions options;
    options.channel = "live";
    auto done = orvel_core::engine::run_job(orvel_core::install::Installation(install_dir(id)),
                                            *l.job_remote(), manifest->manifest, manifest->bytes,
                                            options, {}, {});
    ASSERT_TRUE(done) << done.error().message();
  }

  // Waits until the job thread of `id` has ended, its final refresh included.
  bool job_done(std::string_view id = "dayhaven") const {
    const std::string name = fmt::format("job-{}", id);
    return wait_until([&] { return !launcher->threads().running(name); });
  }

  // Places "qa-secrets.json" with `text`, readable by its owner only.
  void write_secrets(std::string_view text, mode_t mode = 0600) const {
    write_file(data() / "qa-secrets.json", text);
    ::chmod((data() / "qa-secrets.json").c_str(), mode);
  }

  // The view's JSON and its parsed state.
  std::string view_json(std::string_view id = "dayhaven") const {
    return launcher->view(id).to_json();
  }
  std::string state(std::string_view id = "dayhaven") const {
    return std::string(launcher->view(id).state.kind());
  }

  // The "game-changed" payloads sent so far, parsed.
  std::vector<orvel_core::json::Value> changes() const {
    std::vector<orvel_core::json::Value> out;
    for (const auto& e : fakes.app->events_named("game-changed")) {
      auto v = orvel_core::json::from_json<orvel_core::json::Value>(e.payload);
      EXPECT_TRUE(v) << e.payload;
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }

  ~Env() {
    if (launcher) launcher->stop_threads();
  }
};

// Stores `channel` as the choice of `id` and drops the pin, as `set_channel` does, without asking
// the server for the channel (which may have no build) and without a refresh.
inline void choose_channel(orvel_launcher::launcher::Launcher& l, std::string_view id,
                           std::string channel) {
  EXPECT_TRUE(l.change_choice(id, [&](orvel_launcher::settings::GameSettings& game) {
    game.channel = channel;
    game.pinned_build.reset();
    return true;
  }));
}

// Changes what `id` follows and then changes it back: another channel, a pin on it, the default
// channel again (which drops the pin). Each step is a new choice; the values end as they were.
// Stored as `set_channel` stores them, without its checks: it refuses a switch while a job runs,
// and these changes stand for any change of the choice that work must not write over.
inline void change_channel_and_pin_and_back(orvel_launcher::launcher::Launcher& l,
                                            std::string_view id = "dayhaven") {
  choose_channel(l, id, "beta");
  EXPECT_TRUE(l.change_choice(id, [](orvel_launcher::settings::GameSettings& game) {
    game.pinned_build = "b9";
    return true;
  }));
  ASSERT_TRUE(l.change_choice(id, [](orvel_launcher::settings::GameSettings& game) {
    game.channel.reset();
    game.pinned_build.reset();
    return true;
  }));
}

// `json` with the "seq" member of every view in it taken out: two views of one state made one
// after the other differ only there.
inline std::string unsequenced(const std::string& json) {
  static const std::regex seq(R"(,"seq":[0-9]+)");
  return std::regex_replace(json, seq, "");
}

// A member of a parsed JSON object (null when missing).
inline const orvel_core::json::Value& member(const orvel_core::json::Value& v,
                                             std::string_view key) {
  static const orvel_core::json::Value kNull;
  const auto* object = v.get<orvel_core::json::Object>();
  if (object == nullptr) return kNull;
  const auto it = object->find(key);
  return it == object->end() ? kNull : it->second;
}
inline std::string text_of(const orvel_core::json::Value& v) {
  const auto* s = v.get<std::string>();
  return s ? *s : std::string();
}

}  // namespace orvel_test
