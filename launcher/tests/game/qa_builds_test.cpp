// Choosing a channel, listing and pinning the builds of a QA channel, and estimating a switch,
// against real signed content in a hidden folder served by a loopback mirror.
#include <chrono>
#include <future>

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

using Answer = std::expected<GameView, std::string>;

// The game on live (b1, its install folder chosen) with its hidden QA channel (q1) one switch
// away, over the loopback mirror; a second game beside it.
struct OneSwitchAway {
  Env env;
  Launcher* l = nullptr;
  std::string qa_document;  // as the mirror serves it

  OneSwitchAway() {
    env.content.publish("dayhaven", "b1", game_files(1));
    Content::Publish hidden;
    hidden.channel = "qa";
    hidden.hidden = std::string(orvel_test::kQaSecret);
    env.content.publish("dayhaven", "q1", game_files(2), hidden);
    Env::Options o;
    o.http = true;
    o.games = {"dayhaven", "second"};
    l = &env.start(o);
    env.write_secrets(fmt::format(R"({{"dayhaven/qa":"{}"}})", orvel_test::kQaSecret));
    env.choose_folder();
    qa_document =
        "/" + env.content.channel_file("dayhaven", "qa", std::string(orvel_test::kQaSecret))
                  .lexically_relative(env.content.root)
                  .generic_string();
  }

  // `set_channel(qa)` on a thread of its own, returned once the mirror holds its check.
  std::future<Answer> held_switch() {
    env.mirror->fail(qa_document, ContentMirror::Fault::Hold);
    auto answer =
        std::async(std::launch::async, [this] { return l->set_channel("dayhaven", "qa"); });
    EXPECT_TRUE(orvel_test::wait_until([&] { return env.mirror->count(qa_document) > 0; }));
    return answer;
  }

  // The answer of a switch that must answer without the mirror's help: false when it still waits
  // after a minute (the mirror then lets it go, so that the test ends).
  static bool answers(std::future<Answer>& answer, ContentMirror& mirror) {
    if (answer.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return true;
    mirror.heal();
    answer.wait();
    return false;
  }

  // The last view the pages were sent.
  std::string pushed() const {
    const auto events = env.fakes.app->events_named("game-changed");
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->payload.starts_with(R"({"id":"dayhaven",)")) return it->payload;
    return {};
  }
};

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
  const auto view_before = orvel_test::unsequenced(env.view_json());
  const auto events_before = env.changes().size();
  EXPECT_EQ(l.set_channel("dayhaven", "QA").error(), text::kNotPublished);
  EXPECT_EQ(orvel_test::read_file(l.settings_path()), settings_before);
  EXPECT_EQ(l.channel_of("dayhaven"), "live");
  EXPECT_EQ(orvel_test::unsequenced(env.view_json()), view_before);
  // No refresh of the refused channel: the pages saw the switch checking, then the game as it was.
  const auto pushed = env.fakes.app->events_named("game-changed");
  ASSERT_EQ(pushed.size(), events_before + 2);
  EXPECT_NE(pushed[events_before].payload.find(R"("switching":"qa")"), std::string::npos)
      << pushed[events_before].payload;
  EXPECT_EQ(orvel_test::unsequenced(pushed.back().payload), view_before);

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

// A switch that waited for its check stores its choice only when no later choice of the channel
// or the pin answered meanwhile, however the game's choice read then (a switch back to live,
// the channel it already followed, is a later choice). Nothing else that changes meanwhile (the
// install folder, the settings, another game's channel, a refresh) stops it.
TEST(ChannelSwitch, AnEarlierSwitchNeverUndoesALaterChoice) {
  for (const bool later_choice : {false, true}) {
    SCOPED_TRACE(later_choice ? "live chosen while the switch to qa checks"
                              : "only the rest changes");
    OneSwitchAway g;
    auto& l = *g.l;
    const auto other = (g.env.dir / "Elsewhere").string();
    auto qa = g.held_switch();
    ASSERT_TRUE(l.choose_install_dir("dayhaven", other, false));
    ASSERT_TRUE(l.change_settings([](settings::Settings& s) { s.download_limit_kbps = 512; }));
    ASSERT_TRUE(l.set_channel("second", "Live"));
    l.refresh("dayhaven");
    if (later_choice) {
      const auto live = l.set_channel("dayhaven", std::nullopt);
      ASSERT_TRUE(live) << live.error();
      EXPECT_EQ(live->channel, "live");
    }
    g.env.mirror->heal();
    const Answer answer = qa.get();

    const std::string channel = later_choice ? "live" : "qa";
    if (later_choice) {
      ASSERT_FALSE(answer) << answer->to_json();
      EXPECT_EQ(answer.error(), text::kSwitchSuperseded);
    } else {
      ASSERT_TRUE(answer) << answer.error();
    }
    EXPECT_EQ(stored(l).channel, later_choice ? std::nullopt : std::optional<std::string>("qa"));
    EXPECT_EQ(l.view("dayhaven").channel, channel);
    EXPECT_NE(g.pushed().find(fmt::format(R"("channel":"{}")", channel)), std::string::npos)
        << g.pushed();
    EXPECT_NE(g.pushed().find(R"("switching":null)"), std::string::npos) << g.pushed();
    EXPECT_EQ(stored(l).install_dir, other) << "the folder picked meanwhile stands";
    EXPECT_EQ(l.settings().download_limit_kbps, 512u);
  }
}

// While a job of the game runs or waits, or the game itself runs, a switch of the channel or the
// pin is refused with the QA tools' own reason, before anything is read or stored, and a job
// started while a switch checks its channel wins over that switch.
TEST(ChannelSwitch, NoSwitchOverAJobOrTheRunningGame) {
  struct Row {
    std::string what;
    std::function<void(GameRuntime&)> set;
    std::string_view refusal;
  };
  const std::vector<Row> rows = {
      {"a job runs", [](GameRuntime& r) { r.job.emplace(); }, text::kSwitchAfterJob},
      {"a job is paused", [](GameRuntime& r) { r.paused_kind = JobKind::Update; },
       text::kSwitchAfterJob},
      {"the game runs", [](GameRuntime& r) { r.running_since = "2026-01-01T00:00:00Z"; },
       text::kSwitchAfterGame},
      {"the game runs outside the launcher", [](GameRuntime& r) { r.exe_in_use = true; },
       text::kSwitchAfterGame},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    OneSwitchAway g;
    auto& l = *g.l;
    l.runtime().update("dayhaven", row.set);
    const auto settings_before = orvel_test::read_file(l.settings_path());
    const auto asked = g.env.mirror->paths().size();
    EXPECT_EQ(l.set_channel("dayhaven", "qa").error(), row.refusal);
    EXPECT_EQ(l.set_channel("dayhaven", std::nullopt).error(), row.refusal);
    EXPECT_EQ(l.set_pinned_build("dayhaven", "q1").error(), row.refusal);
    EXPECT_EQ(g.env.mirror->paths().size(), asked) << "a refused switch read something";
    EXPECT_EQ(orvel_test::read_file(l.settings_path()), settings_before);
    l.runtime().update("dayhaven", [](GameRuntime& r) { r = GameRuntime{}; });
  }

  // An install started while the switch to qa checks (it waits for its folder, held here as a
  // refresh's recovery holds it): the switch is refused, the job installs live.
  OneSwitchAway g;
  auto& l = *g.l;
  auto qa = g.held_switch();
  auto recovery = l.folder_claims().try_claim_for_recovery(g.env.install_dir());
  ASSERT_TRUE(recovery);
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  g.env.mirror->heal();
  const Answer answer = qa.get();
  recovery.reset();
  ASSERT_TRUE(g.env.job_done());
  ASSERT_FALSE(answer) << answer->to_json();
  EXPECT_EQ(answer.error(), text::kSwitchAfterJob);
  EXPECT_EQ(stored(l).channel, std::nullopt);
  const auto view = l.view("dayhaven");
  EXPECT_EQ(view.channel, "live");
  EXPECT_EQ(view.state.kind(), "ready") << view.to_json();
  EXPECT_EQ(view.installed->build_id, "b1");
}

// A switch whose check hangs is shown in progress, can be cancelled, ends at quit, and answers
// within its time limit in any case; a cancel or a quit stores nothing, a check cut by the limit
// counts as a failure that may pass.
TEST(ChannelSwitch, AHeldCheckIsShownAndEndsByCancelQuitOrItsTimeLimit) {
  {
    SCOPED_TRACE("cancelled");
    OneSwitchAway g;
    auto& l = *g.l;
    const auto settings_before = orvel_test::read_file(l.settings_path());
    auto qa = g.held_switch();
    EXPECT_EQ(l.view("dayhaven").switching, "qa");
    EXPECT_NE(g.pushed().find(R"("switching":"qa")"), std::string::npos) << g.pushed();
    l.cancel_switch("dayhaven");
    EXPECT_EQ(l.view("dayhaven").switching, std::nullopt);
    EXPECT_NE(g.pushed().find(R"("switching":null)"), std::string::npos) << g.pushed();
    ASSERT_TRUE(OneSwitchAway::answers(qa, *g.env.mirror)) << "the cancel did not end the check";
    const Answer answer = qa.get();
    ASSERT_FALSE(answer) << answer->to_json();
    EXPECT_EQ(answer.error(), text::kSwitchCancelled);
    EXPECT_EQ(orvel_test::read_file(l.settings_path()), settings_before);
    EXPECT_EQ(l.view("dayhaven").channel, "live");
    l.cancel_switch("dayhaven");  // none in progress: nothing happens
  }
  {
    SCOPED_TRACE("quit");
    OneSwitchAway g;
    auto& l = *g.l;
    const auto settings_before = orvel_test::read_file(l.settings_path());
    auto qa = g.held_switch();
    l.request_stop();
    ASSERT_TRUE(OneSwitchAway::answers(qa, *g.env.mirror)) << "quit did not end the check";
    const Answer answer = qa.get();
    ASSERT_FALSE(answer) << answer->to_json();
    EXPECT_EQ(answer.error(), kShuttingDown);
    EXPECT_EQ(orvel_test::read_file(l.settings_path()), settings_before);
  }
  {
    SCOPED_TRACE("out of time");
    OneSwitchAway g;
    auto& l = *g.l;
    auto qa = g.held_switch();
    // Well past the limit on every thread's time, whatever each has slept.
    g.env.fakes.clock->advance(std::chrono::hours(24));
    ASSERT_TRUE(OneSwitchAway::answers(qa, *g.env.mirror)) << "the time limit did not end it";
    const Answer answer = qa.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(stored(l).channel, "qa");
    EXPECT_EQ(answer->channel, "qa");
    EXPECT_EQ(answer->state.kind(), "offline") << answer->to_json();
    EXPECT_EQ(answer->latest, std::nullopt) << "the live build shown as the QA channel's";
    EXPECT_EQ(l.runtime().read("dayhaven", [](const GameRuntime* r) { return r->check_error; }),
              (UiError{"network", std::string(text::kSwitchUnanswered), true, true}));
    g.env.mirror->heal();
  }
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
  l.refresh("dayhaven");
  EXPECT_EQ(ids(*l.qa_builds("dayhaven")), std::vector<std::string>{"q2 newest"});

  // On the default channel: nothing, and nothing read.
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel.reset(); }));
  const auto requests = qa.env.mirror->paths().size();
  EXPECT_EQ(l.qa_builds("dayhaven"), std::vector<QaBuild>{});
  EXPECT_EQ(qa.env.mirror->paths().size(), requests);
}

// The build list and the newer-build notice come from one check, and a check that fails leaves
// both, and the pin, as the last one that worked: a pinned build stays marked as pinned and
// installed, and the list is answered without the server.
TEST(QaBuilds, TheListTheNoticeAndThePinStayAsTheLastCheckThatWorkedLeftThem) {
  QaChannel qa;
  auto& l = *qa.l;
  qa.pin("q1");
  qa.env.choose_folder();
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(qa.env.job_done());
  const std::string history =
      "/" + qa.env.content.history_file("dayhaven", "qa", std::string(orvel_test::kQaSecret))
                .lexically_relative(qa.env.content.root)
                .generic_string();
  const auto shown = [&](std::string_view when, std::string_view newer,
                         const std::vector<std::string>& list) {
    SCOPED_TRACE(when);
    const auto view = l.view("dayhaven");
    EXPECT_EQ(view.pinned_build, "q1") << view.to_json();
    ASSERT_TRUE(view.qa_newer) << view.to_json();
    EXPECT_EQ(view.qa_newer->build_id, newer);
    const auto builds = l.qa_builds("dayhaven");
    ASSERT_TRUE(builds) << builds.error();
    std::vector<std::string> marked;
    for (const auto& b : *builds)
      marked.push_back(b.build_id + (b.newest ? " newest" : "") +
                       (b.installed ? " installed" : ""));
    EXPECT_EQ(marked, list);
  };
  l.refresh("dayhaven");
  shown("online", "q2", {"q2 newest", "q1 installed"});

  // A newer build is out: the check that tells it lists it.
  Content::Publish how;
  how.channel = "qa";
  how.hidden = std::string(orvel_test::kQaSecret);
  qa.env.content.publish("dayhaven", "q3", game_files(3), how);
  const auto before = qa.env.mirror->count(history);
  l.refresh("dayhaven");
  shown("a newer build", "q3", {"q3 newest", "q2", "q1 installed"});
  EXPECT_EQ(qa.env.mirror->count(history), before + 1)
      << "the pin reads the history the check read";

  // The server out of reach: the check fails, and nothing it would have read is asked for again.
  qa.env.mirror->fail("/", ContentMirror::Fault::Unavailable);
  l.refresh("dayhaven");
  ASSERT_TRUE(l.runtime().read("dayhaven", [](const GameRuntime* r) { return r->check_error; }));
  const auto asked = qa.env.mirror->count(history);
  shown("offline", "q3", {"q3 newest", "q2", "q1 installed"});
  EXPECT_EQ(qa.env.mirror->count(history), asked);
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
