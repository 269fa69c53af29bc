// Channel and build choice: the QA secrets file, the effective channel, the pin and the picked
// build.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "door.h"
#include "fault_hooks.h"
#include "io_error.h"
#include "launcher_env.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "orvel_launcher/settings/qa_secrets.h"
#include "qa_channel.h"

namespace orvel_launcher::launcher {
namespace {

using orvel_test::Content;
using orvel_test::Env;
using orvel_test::game_files;

constexpr std::string_view kSecret = orvel_test::kQaSecret;
using orvel_test::QaChannel;
namespace fs = std::filesystem;

// The one warning that `log` holds contains `warning` and names the file; none when `warning` is
// empty. No line carries the secret.
void expect_warning(const orvel_core::log::ScopedCapture& log, const std::string& what,
                    const std::string& warning) {
  const auto lines = log.lines();
  if (warning.empty()) {
    EXPECT_TRUE(lines.empty()) << what;
  } else {
    ASSERT_EQ(lines.size(), 1u) << what;
    EXPECT_EQ(lines[0].level, orvel_core::log::Level::Warn);
    EXPECT_NE(lines[0].message.find(warning), std::string::npos)
        << what << ": " << lines[0].message;
    EXPECT_NE(lines[0].message.find("qa-secrets.json"), std::string::npos) << lines[0].message;
  }
  for (const auto& line : lines)
    EXPECT_EQ(line.message.find(kSecret.substr(0, 12)), std::string::npos) << line.message;
}

TEST(QaSecrets, GivesASecretOnlyFromAPrivateWellFormedFile) {
  const std::string secret(kSecret);
  struct Row {
    std::string what;
    std::optional<std::string> file;  // none: no file
    mode_t mode;
    std::string channel;
    std::optional<std::string> found;
    std::string warning;  // a part of the one warning, or empty for none
  };
  const std::string good = fmt::format(R"({{"dayhaven/qa":"{}","other/qa":"x"}})", secret);
  const std::vector<Row> rows = {
      {"no file", std::nullopt, 0600, "qa", std::nullopt, ""},
      {"the entry", good, 0600, "qa", secret, ""},
      {"no entry for the channel", good, 0600, "beta", std::nullopt, ""},
      {"the default channel never has one", fmt::format(R"({{"dayhaven/live":"{}"}})", secret),
       0600, "live", std::nullopt, ""},
      {"readable by others", good, 0644, "qa", std::nullopt, "other users can read it"},
      {"readable by the group", good, 0640, "qa", std::nullopt, "other users can read it"},
      {"not JSON", "{\"dayhaven/qa\":\"" + secret, 0600, "qa", std::nullopt,
       "it must be one JSON object"},
      {"not an object", "[\"" + secret + "\"]", 0600, "qa", std::nullopt, "(not an object)"},
      {"too short", R"({"dayhaven/qa":"abc123"})", 0600, "qa", std::nullopt,
       "ignoring the secret of dayhaven/qa in "},
      {"upper case", fmt::format(R"({{"dayhaven/qa":"{}X"}})", secret), 0600, "qa", std::nullopt,
       "it must be 16 to 64 lowercase letters and digits"},
      {"not a text", R"({"dayhaven/qa":12345678901234567890})", 0600, "qa", std::nullopt,
       "ignoring the secret of dayhaven/qa"},
  };
  for (const auto& row : rows) {
    Env env;
    auto& l = env.start();
    if (row.file) env.write_secrets(*row.file, row.mode);
    orvel_core::log::ScopedCapture log;
    const auto found = l.channel_secret("dayhaven", row.channel);
    ASSERT_TRUE(found) << row.what << ": " << found.error().message();
    EXPECT_EQ(*found, row.found) << row.what;
    expect_warning(log, row.what, row.warning);
  }
}

// Whatever stands in the file's place, only a regular file of at most the cap is read: opening a
// FIFO would hold the refresh until some writer came, and a huge file would be read into memory.
TEST(QaSecrets, ReadsNothingButARegularFileOfAtMostTheCap) {
  const std::string good = fmt::format(R"({{"dayhaven/qa":"{}"}})", kSecret);
  const auto file_of = [&](std::uint64_t size) {
    return [&good, size](const fs::path& p) {
      orvel_test::write_file(p, good + std::string(size - good.size(), ' '));
      ::chmod(p.c_str(), 0600);
    };
  };
  struct Row {
    std::string what;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> found;
    std::string warning;  // a part of the one warning, or empty for none
  };
  const std::vector<Row> rows = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt,
       "it is not a regular file"},
      {"a folder", [](const fs::path& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, std::nullopt,
       "it is not a regular file"},
      {"a file of the cap", file_of(qa_secrets::kMaxFileBytes), std::string(kSecret), ""},
      {"a file over the cap", file_of(qa_secrets::kMaxFileBytes + 1), std::nullopt,
       "it is larger than 1048576 bytes"},
  };
  for (const auto& row : rows) {
    orvel_test::TempDir dir;
    const fs::path file = dir / qa_secrets::kFileName;
    row.make(file);
    orvel_core::log::ScopedCapture log;
    const auto data = orvel_test::door(dir.path());
    auto found =
        std::async(std::launch::async, [&] { return qa_secrets::lookup(data, "dayhaven", "qa"); });
    if (found.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      ADD_FAILURE() << row.what << ": the lookup waited for a writer";
      // A writer that comes and goes ends that wait, so that the test ends.
      const orvel::platform::FileHandle writer(
          ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    const auto read = found.get();
    ASSERT_TRUE(read) << row.what << ": " << read.error().message();
    EXPECT_EQ(*read, row.found) << row.what;
    expect_warning(log, row.what, row.warning);
  }
}

#ifdef ORVEL_FAULT_INJECTION
// A secrets file that could not be read says nothing of a channel. Taken for a file without the
// channel's entry, the channel would be read from its public folder and the QA panel would lose
// its builds; instead whatever needs the secret answers why, and neither folder is read.
TEST(QaSecrets, AFileThatCouldNotBeReadIsAnErrorAndNoFolderOfTheChannelIsRead) {
  QaChannel qa;
  const fs::path file = qa.env.data() / qa_secrets::kFileName;
  {
    const orvel::platform::fault::ScopedFailure failing(orvel::platform::fault::Op::Open,
                                                        std::string(qa_secrets::kFileName), EIO);
    const std::size_t asked = qa.env.mirror->paths().size();
    orvel_core::log::ScopedCapture log;
    const auto secret = qa.l->channel_secret("dayhaven", "qa");
    ASSERT_FALSE(secret);
    orvel_test::expect_io(secret.error(), orvel_core::error::IoOp::Read, file,
                          orvel_test::os_text(EIO));
    EXPECT_TRUE(log.contains(
        fmt::format("could not read {}: {}", file.string(), orvel_test::os_text(EIO))));
    const auto builds = qa.l->qa_builds("dayhaven");
    ASSERT_FALSE(builds) << "answered as a channel without a secret";
    EXPECT_EQ(builds.error(), secret.error().message());
    qa.l->refresh("dayhaven");
    const std::string view = qa.l->view("dayhaven").to_json();
    EXPECT_NE(view.find(orvel_test::os_text(EIO)), std::string::npos) << view;
    EXPECT_EQ(qa.env.mirror->paths().size(), asked) << "a folder of the channel was read";
  }
  const auto builds = qa.l->qa_builds("dayhaven");
  ASSERT_TRUE(builds) << builds.error();
  EXPECT_EQ(builds->size(), 2u);
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(QaSecrets,
                                  AFileThatCouldNotBeReadIsAnErrorAndNoFolderOfTheChannelIsRead)
#endif

TEST(ChannelChoice, FollowsTheStoredChoiceAndPinsOnlyOffTheDefaultChannel) {
  Env env;
  Env::Options o;
  o.games = {"dayhaven", "beta-game"};
  o.configure = [](config::LauncherConfig& c) { c.games[1].default_channel = "beta"; };
  auto& l = env.start(o);
  EXPECT_EQ(default_channel(l.config().games, "dayhaven"), "live");
  EXPECT_EQ(default_channel(l.config().games, "beta-game"), "beta");
  EXPECT_EQ(default_channel(l.config().games, "ghost"), "live");
  EXPECT_EQ(l.channel_of("dayhaven"), "live");
  EXPECT_EQ(l.channel_of("beta-game"), "beta");

  EXPECT_TRUE(l.change_settings([](settings::Settings& s) {
    s.game("dayhaven").channel = "qa";
    s.game("dayhaven").pinned_build = "q1";
    s.game("beta-game").channel = "live";
    s.game("beta-game").pinned_build = "b7";
  }));
  EXPECT_EQ(l.channel_of("dayhaven"), "qa");
  EXPECT_EQ(l.channel_of("beta-game"), "live") << "a stored choice is taken as it is";
  EXPECT_EQ(l.pinned_build("dayhaven"), "q1");
  EXPECT_EQ(l.pinned_build("beta-game"), "b7");
  EXPECT_TRUE(
      l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel = "live"; }));
  EXPECT_EQ(l.pinned_build("dayhaven"), std::nullopt) << "a pin is ignored on the default channel";
}

// A switch is refused only when every mirror answered that the channel has no document, and
// every mirror is asked for that; any other failure at any mirror, in any order, lets it stand.
TEST(ChannelChoice, ASwitchIsRefusedOnlyWhenEveryMirrorLacksTheChannel) {
  enum class Mirror { Has, Lacks, Fails, Cuts };
  using enum Mirror;
  struct Row {
    std::string what;
    std::vector<Mirror> mirrors;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"503, then 404", {Fails, Lacks}, false},
      {"a transfer cut short, then 404", {Cuts, Lacks}, false},
      {"404, then 503", {Lacks, Fails}, false},
      {"404 from all three mirrors", {Lacks, Lacks, Lacks}, true},
      {"404, 404, then the document", {Lacks, Lacks, Has}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Env env;
    env.content.publish("dayhaven", "b1", game_files(1));
    Content::Publish beta;
    beta.channel = "beta";
    env.content.publish("dayhaven", "c1", game_files(2), beta);
    const fs::path nothing = env.dir / "nothing";
    fs::create_directories(nothing);
    std::vector<std::unique_ptr<orvel_test::ContentMirror>> mirrors;
    std::vector<std::string> bases;
    for (const Mirror m : row.mirrors) {
      mirrors.push_back(
          std::make_unique<orvel_test::ContentMirror>(m == Lacks ? nothing : env.content.root));
      if (m == Fails) mirrors.back()->fail("/", orvel_test::ContentMirror::Fault::Unavailable);
      if (m == Cuts) mirrors.back()->fail("/", orvel_test::ContentMirror::Fault::Drop);
      bases.push_back(mirrors.back()->base());
    }
    Env::Options o;
    o.configure = [&](config::LauncherConfig& c) { c.cdn = bases; };
    auto& l = env.start(o);

    const auto answer = l.set_channel("dayhaven", "beta");
    if (row.refused) {
      ASSERT_FALSE(answer) << answer->to_json();
      EXPECT_EQ(answer.error(), text::kNotPublished);
      EXPECT_EQ(l.channel_of("dayhaven"), "live");
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(settings::load(l.data_folder()).value().games.at("dayhaven").channel, "beta");
    }
    const std::string document = "/" + env.content.channel_file("dayhaven", "beta")
                                           .lexically_relative(env.content.root)
                                           .generic_string();
    for (std::size_t i = 0; i < mirrors.size(); ++i) {
      if (row.mirrors[i] == Lacks) {
        EXPECT_GT(mirrors[i]->count(document), 0u) << "mirror " << i;
      }
    }
    // Done with the mirrors before they go.
    l.stop_threads();
  }
}

TEST(ChannelChoice, PicksThePinnedBuildWithItsManifestAndSizes) {
  QaChannel qa;
  ASSERT_EQ(qa.doc.build.build_id, "q2");
  ASSERT_FALSE(qa.doc.required);

  // No pin, or the channel's own build: nothing to resolve, nothing fetched.
  const auto before = qa.env.mirror->paths().size();
  EXPECT_EQ(*qa.pick(), std::nullopt);
  qa.pin("q2");
  EXPECT_EQ(*qa.pick(), std::nullopt);
  EXPECT_EQ(*qa.l->picked_build("dayhaven", qa.l->choice_of("dayhaven"), std::nullopt, qa.doc, {}),
            std::nullopt)
      << "a channel read from its public path never resolves a pin";
  EXPECT_EQ(qa.env.mirror->paths().size(), before);

  qa.pin("q1");
  auto picked = qa.pick();
  ASSERT_TRUE(picked) << picked.error().message();
  ASSERT_TRUE(*picked);
  const auto& p = **picked;
  EXPECT_EQ(p.document.build.build_id, "q1");
  EXPECT_EQ(p.document.build.version, "v-q1");
  EXPECT_TRUE(p.document.required);
  EXPECT_EQ(p.document.seq, qa.doc.seq);
  EXPECT_EQ(p.manifest.manifest->build_id, "q1");
  EXPECT_EQ(p.document.build.total_size, p.manifest.manifest->total_size);
  std::uint64_t stored = 0;
  for (const auto& c : p.manifest.manifest->chunks)
    stored += c.stored;
  EXPECT_EQ(p.document.build.stored_size, stored);

  // The record's cached manifest of that build saves the manifest request.
  qa.l->runtime().update("dayhaven", [&](GameRuntime& r) { r.cached_manifest = p.manifest; });
  const auto manifests = qa.env.mirror->count("/games/dayhaven/macos-arm64/builds/");
  ASSERT_TRUE(qa.pick());
  EXPECT_EQ(qa.env.mirror->count("/games/dayhaven/macos-arm64/builds/"), manifests);
}

TEST(ChannelChoice, ForgetsAPinOnlyWhenTheReceivedHistoryLacksIt) {
  QaChannel qa;
  const auto history = qa.env.content.history_file("dayhaven", "qa", std::string(kSecret));

  // A history entry without a manifest cannot be installed: the pin is gone.
  const auto drop_q1_manifest = [](orvel_core::model::HistoryDoc& h) {
    for (auto& e : h.entries)
      if (e.build_id == "q1") e.manifest.reset();
  };
  qa.env.content.rewrite<orvel_core::model::HistoryDoc>(history, drop_q1_manifest);
  qa.pin("q1");
  {
    orvel_core::log::ScopedCapture log;
    EXPECT_EQ(*qa.pick(), std::nullopt);
    EXPECT_TRUE(
        log.contains("the picked build q1 is no longer on qa; following its newest build again"));
  }
  EXPECT_EQ(qa.l->settings().games.at("dayhaven").pinned_build, std::nullopt);
  EXPECT_EQ(settings::load(qa.l->data_folder()).value().games.at("dayhaven").pinned_build,
            std::nullopt);

  // A build that left the history: the same.
  qa.pin("gone");
  EXPECT_EQ(*qa.pick(), std::nullopt);
  EXPECT_EQ(qa.l->settings().games.at("dayhaven").pinned_build, std::nullopt);

  // No history on the mirror yet (404): the pin stays, and the failure names no secret.
  std::filesystem::remove(history);
  qa.pin("q1");
  auto picked = qa.pick();
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().as<orvel_core::error::HttpStatus>()->status, 404);
  EXPECT_EQ(picked.error().message().find(kSecret), std::string::npos) << picked.error().message();
  EXPECT_EQ(qa.l->settings().games.at("dayhaven").pinned_build, "q1");
}

}  // namespace
}  // namespace orvel_launcher::launcher
