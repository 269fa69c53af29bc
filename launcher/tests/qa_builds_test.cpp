// Choosing a channel, listing and pinning the builds of a QA channel, and estimating a switch,
// against real signed content in a hidden folder served by a loopback mirror.
#include <gtest/gtest.h>

#include "qa_channel.h"

namespace orvel_launcher::launcher {
namespace {

using orvel_test::Content;
using orvel_test::ContentMirror;
using orvel_test::Env;
using orvel_test::game_files;
using orvel_test::QaChannel;

std::vector<std::string> ids(const std::vector<QaBuild>& builds) {
  std::vector<std::string> out;
  for (const auto& b : builds)
    out.push_back(b.build_id + (b.newest ? " newest" : "") + (b.installed ? " installed" : ""));
  return out;
}

settings::GameSettings stored(Launcher& l) {
  return settings::load(l.data_folder()).value().games["dayhaven"];
}

TEST(ChannelSwitch, StoresANormalisedChoiceAndDropsThePin) {
  struct Row {
    std::optional<std::string> given;
    std::optional<std::string> channel;  // stored; none: the default channel
    std::optional<std::string> pin;      // after the refresh: a QA channel follows its build
  };
  const Row rows[] = {
      {"  QA ", "qa", "q2"},
      {"Live", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"Beta-2", "beta-2", std::nullopt},
  };
  QaChannel qa;
  // A public channel with a build, so that it may be followed; "live" has none here, and the
  // default channel is followed all the same.
  Content::Publish beta;
  beta.channel = "beta-2";
  qa.env.content.publish("dayhaven", "c1", game_files(5), beta);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given.value_or("null"));
    qa.pin("q1");
    const auto view = qa.l->set_channel("dayhaven", row.given);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(stored(*qa.l).channel, row.channel);
    EXPECT_EQ(stored(*qa.l).pinned_build, row.pin) << "the old pin q1 is gone";
  }

  // Refused before anything is stored: an unconfigured game, and names that are no channel name
  // (they would become part of a server path).
  qa.pin("q1");
  const auto before = orvel_test::read_file(qa.l->settings_path());
  EXPECT_EQ(qa.l->set_channel("ghost", "qa").error(), "unknown game 'ghost'");
  EXPECT_FALSE(qa.l->settings().games.contains("ghost"));
  for (const std::string bad : {"../live", "qa/../../x", "q a", "qa?x=1"})
    EXPECT_FALSE(qa.l->set_channel("dayhaven", bad)) << bad;
  EXPECT_EQ(orvel_test::read_file(qa.l->settings_path()), before);
  EXPECT_EQ(qa.l->settings().games.at("dayhaven").pinned_build, "q1");
}

// A player without the QA channel's secret reads "qa" from its public folder, which has no build
// of the game: that switch is refused and nothing changes. A QA channel out of reach is a
// failure that may pass: that switch stands, and the view says the game is offline.
TEST(ChannelSwitch, RefusesAChannelWithoutABuildAndKeepsOneOutOfReach) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  Content::Publish hidden;
  hidden.channel = "qa";
  hidden.hidden = std::string(orvel_test::kQaSecret);
  env.content.publish("dayhaven", "q1", game_files(2), hidden);
  Env::Options o;
  o.http = true;
  auto& l = env.start(o);
  env.choose_folder();
  env.install_current();
  l.refresh("dayhaven");
  ASSERT_EQ(env.state(), "ready") << env.view_json();

  const auto settings_before = orvel_test::read_file(l.settings_path());
  const auto view_before = env.view_json();
  const auto events_before = env.changes().size();
  EXPECT_EQ(l.set_channel("dayhaven", "QA").error(), text::kNotPublished);
  EXPECT_EQ(orvel_test::read_file(l.settings_path()), settings_before);
  EXPECT_EQ(l.channel_of("dayhaven"), "live");
  EXPECT_EQ(env.view_json(), view_before);
  EXPECT_EQ(env.changes().size(), events_before) << "no refresh of the refused channel";

  // The tester's launcher reads the hidden folder, where the build is; with the mirror out of
  // reach for that folder, the switch is made and the game waits for the server.
  env.write_secrets(fmt::format(R"({{"dayhaven/qa":"{}"}})", orvel_test::kQaSecret));
  const auto qa_document =
      env.content.channel_file("dayhaven", "qa", std::string(orvel_test::kQaSecret));
  env.mirror->fail("/" + qa_document.lexically_relative(env.content.root).generic_string(),
                   ContentMirror::Fault::Unavailable);
  const auto waiting = l.set_channel("dayhaven", "qa");
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(stored(l).channel, "qa");
  EXPECT_EQ(waiting->state.kind(), "offline") << waiting->to_json();

  env.mirror->heal();
  const auto reached = l.refresh_and_view("dayhaven");
  EXPECT_EQ(reached.state.kind(), "updateAvailable") << reached.to_json();
  EXPECT_EQ(reached.latest->build_id, "q1");
}

TEST(QaBuilds, ListsTheInstallableBuildsOfTheQaChannelOnly) {
  QaChannel qa;
  auto& l = *qa.l;
  EXPECT_EQ(l.qa_builds("ghost").error(), "unknown game 'ghost'");

  l.refresh("dayhaven");
  const auto history = l.history("dayhaven");
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->entries.size(), 2u);
  const auto builds = l.qa_builds("dayhaven");
  ASSERT_TRUE(builds) << builds.error();
  std::vector<std::string> expected;
  for (const auto& e : history->entries)
    expected.push_back(e.build_id + (e.build_id == "q2" ? " newest" : ""));
  EXPECT_EQ(ids(*builds), expected);
  EXPECT_EQ((*builds)[0].version, "v-" + history->entries[0].build_id);
  EXPECT_EQ((*builds)[0].title, "Build " + history->entries[0].build_id);

  // An entry without a manifest cannot be installed, so it is not offered.
  qa.env.content.rewrite<orvel_core::model::HistoryDoc>(
      qa.env.content.history_file("dayhaven", "qa", std::string(orvel_test::kQaSecret)),
      [](orvel_core::model::HistoryDoc& h) {
        for (auto& e : h.entries)
          if (e.build_id == "q1") e.manifest.reset();
      });
  EXPECT_EQ(ids(*l.qa_builds("dayhaven")), std::vector<std::string>{"q2 newest"});

  // On the default channel: nothing, and nothing read.
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel.reset(); }));
  const auto requests = qa.env.mirror->paths().size();
  EXPECT_EQ(l.qa_builds("dayhaven"), std::vector<QaBuild>{});
  EXPECT_EQ(qa.env.mirror->paths().size(), requests);
}

TEST(QaBuilds, PinsABuildOfTheQaChannelAndUnpinsWithoutTheNetwork) {
  QaChannel qa;
  auto& l = *qa.l;
  EXPECT_EQ(l.set_pinned_build("ghost", "q1").error(), "unknown game 'ghost'");
  EXPECT_EQ(l.set_pinned_build("dayhaven", "q3").error(),
            "That build is no longer available. Pick another one.");
  EXPECT_EQ(l.set_pinned_build("dayhaven", " q1").error(),
            "That build is no longer available. Pick another one.")
      << "a given id is kept as it is";

  l.runtime().update("dayhaven", [](GameRuntime& r) { r.cached_manifest.emplace(); });
  const auto pinned = l.set_pinned_build("dayhaven", "q1");
  ASSERT_TRUE(pinned) << pinned.error();
  EXPECT_EQ(stored(l).pinned_build, "q1");
  EXPECT_EQ(stored(l).channel, "qa") << "the channel stays";
  EXPECT_EQ(pinned->pinned_build, "q1");
  EXPECT_TRUE(l.runtime().read("dayhaven", [](const GameRuntime* r) {
    return !r->cached_manifest || r->cached_manifest->manifest;
  })) << "the cached manifest of the build followed before is dropped";

  // A blank id removes the pin without asking anyone, even off the QA channel.
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel.reset(); }));
  qa.env.mirror.reset();
  const auto unpinned = l.set_pinned_build("dayhaven", "  ");
  ASSERT_TRUE(unpinned) << unpinned.error();
  EXPECT_EQ(stored(l).pinned_build, std::nullopt);
  EXPECT_EQ(l.set_pinned_build("dayhaven", "q1").error(), "Pick the QA build first (Build: QA).");
}

TEST(QaBuilds, EstimatesASwitchAndKeepsAtMostEightManifests) {
  QaChannel qa;
  auto& l = *qa.l;
  for (int n = 3; n <= 9; ++n) {
    Content::Publish how;
    how.channel = "qa";
    how.hidden = std::string(orvel_test::kQaSecret);
    qa.env.content.publish("dayhaven", "q" + std::to_string(n), game_files(n, 1000), how);
  }
  EXPECT_EQ(l.qa_switch_estimate("ghost", "q1").error(), "unknown game 'ghost'");
  EXPECT_EQ(l.qa_switch_estimate("dayhaven", "gone").error(), "That build is no longer available.");

  // No install folder: the whole stored size of the build.
  const auto first = l.qa_switch_estimate("dayhaven", "q1");
  ASSERT_TRUE(first) << first.error();
  const auto q1 = l.estimate_manifest("q1");
  ASSERT_TRUE(q1);
  std::uint64_t stored_bytes = 0;
  for (const auto& c : q1->chunks)
    stored_bytes += c.stored;
  EXPECT_EQ(*first, (SwitchEstimate{stored_bytes, q1->total_size, false}));

  // A kept manifest is not read again.
  const auto manifests = [&] {
    return qa.env.mirror->count("/games/dayhaven/macos-arm64/builds/");
  };
  const auto read = manifests();
  ASSERT_TRUE(l.qa_switch_estimate("dayhaven", "q1"));
  EXPECT_EQ(manifests(), read);

  // q1 to q8 are kept; the ninth build empties the cache first.
  for (int n = 2; n <= 8; ++n)
    ASSERT_TRUE(l.qa_switch_estimate("dayhaven", "q" + std::to_string(n)));
  EXPECT_TRUE(l.estimate_manifest("q1"));
  ASSERT_TRUE(l.qa_switch_estimate("dayhaven", "  "));  // the channel's current build, q9
  EXPECT_TRUE(l.estimate_manifest("q9"));
  for (int n = 1; n <= 8; ++n)
    EXPECT_FALSE(l.estimate_manifest("q" + std::to_string(n))) << n;

  // Installed: nothing to download for the installed build, less than everything for another.
  qa.env.choose_folder();
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(qa.env.job_done());
  const auto same = l.qa_switch_estimate("dayhaven", std::nullopt);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->download_bytes, 0u);
  EXPECT_TRUE(same->installed);
  const auto other = l.qa_switch_estimate("dayhaven", "q1");
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(other->installed);
  EXPECT_LT(other->download_bytes, stored_bytes);

  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel.reset(); }));
  EXPECT_EQ(l.qa_switch_estimate("dayhaven", "q1").error(), "Switch to Build: QA first.");
}

}  // namespace
}  // namespace orvel_launcher::launcher
