// The game view: which state a record is shown in, and the exact JSON the pages read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_env.h"
#include "orvel/json.h"
#include "orvel_launcher/game/game_view.h"

namespace orvel_launcher::launcher {
namespace {

using orvel_core::model::ChannelDoc;
using orvel_core::progress::Phase;
using orvel_core::progress::Progress;
using orvel_test::Env;

// Only the build id and version vary. The fixed title, release time and sizes come back word for
// word in the expected JSON below, so a change here breaks those strings. Maintenance, notice and
// `required` keep their defaults, and a test that needs them sets them afterwards.
ChannelDoc channel_doc(std::string build_id, std::string version) {
  ChannelDoc doc;
  doc.schema = 1;
  doc.game_id = "dayhaven";
  doc.channel = "live";
  doc.seq = 3;
  doc.build.build_id = std::move(build_id);
  doc.build.version = std::move(version);
  doc.build.title = "Spring";
  doc.build.released_at = "2026-03-01T09:00:00Z";
  // The two sizes differ so that a row shows which one was used: a game that is not installed
  // expects 5000 as `installBytes` and 2000 as `downloadBytes`.
  doc.build.total_size = 5000;
  doc.build.stored_size = 2000;
  return doc;
}

// The byte counts stay at 10 of 100 whatever the percent, so a snapshot at 41.9 also shows that
// the percent is passed on and not worked out again from the bytes.
Progress progress_at(double percent) {
  Progress p;
  p.job = JobKind::Update;
  p.phase = Phase::Downloading;
  p.percent = percent;
  p.done_bytes = 10;
  p.total_bytes = 100;
  return p;
}

// `choose_state` needs nothing but the record, so the table below runs without an environment or a
// launcher.
std::string state_json(const GameRuntime& r) {
  orvel_core::json::Writer w;
  choose_state(r).serialize(w);
  return w.take();
}

// Each row sets the fields of several states at once and expects the one that wins. Read together:
// a job, then a running game, a failed job, a paused job, and only then what the channel document
// says, where maintenance comes before the install and update states.
TEST(GameView, ChoosesTheStateByItsPriority) {
  // The text given here must not reach the page: the row that uses this error expects a sentence
  // of the launcher's own, with the code `io`.
  const UiError lock_failure = UiError::from_core(orvel_core::Error::io(
      orvel_core::error::IoOp::Lock, std::string_view("/g/.orvel/launcher.lock"),
      orvel_core::error::SystemError::custom("another launcher is using this folder")));
  // An HTTP 503 counts as servers that are away, so as a check error it leads to `offline`, unlike
  // `not_published()`, which is an answer from them.
  const UiError offline = UiError::from_core(orvel_core::Error::http_status(503, "x"));
  // The exact form of `progress_at(41.9)`, to be kept in step with it. Counters it leaves unset
  // are written as 0, the speed as 0.0 and the unknown remaining time as null; no key is dropped.
  const std::string progress_json =
      R"({"job":"update","phase":"downloading","percent":41.9,"doneBytes":10,"totalBytes":100,)"
      R"("downloadDone":0,"downloadTotal":0,"localDone":0,"localTotal":0,"checkDone":0,)"
      R"("checkTotal":0,"filesDone":0,"filesTotal":0,"bytesPerSecond":0.0,"etaSeconds":null})";

  struct Row {
    std::string what;
    // Gets a default record and sets only what the row is about, so whatever it leaves alone is
    // unset.
    std::function<void(GameRuntime&)> set;
    std::string state;
  };
  const std::vector<Row> rows = {
      {"nothing known", [](GameRuntime&) {}, R"({"kind":"checking"})"},
      {"a job outranks a running game",
       [](GameRuntime& r) {
         // The job is optional and has to be created before its kind can be set. No snapshot is
         // stored, hence `"progress":null`, and the running game and the error set next both lose
         // to it.
         r.job.emplace().kind = JobKind::Repair;
         r.running_since = "2026-03-01T09:05:07Z";
         r.job_error = UiError::not_published();
       },
       R"({"kind":"working","job":"repair","progress":null,"waiting":null})"},
      {"a job with its last snapshot",
       [&](GameRuntime& r) {
         r.job.emplace().kind = JobKind::Update;
         // The snapshot belongs to the record and not to the job, which is how the paused row
         // further down can show one with no job there.
         r.progress = progress_at(41.9);
       },
       R"({"kind":"working","job":"update","progress":)" + progress_json + R"(,"waiting":null})"},
      {"a job waiting for its connection keeps its snapshot",
       [&](GameRuntime& r) {
         r.job.emplace().kind = JobKind::Update;
         // A retry time is what turns `waiting` from null into an object, and the number is passed
         // on unchanged. The failed check set below does not turn the working state into an
         // offline one.
         r.job->retry_at = 1'772'359'212'000;
         r.progress = progress_at(41.9);
         r.check_error = offline;
       },
       R"({"kind":"working","job":"update","progress":)" + progress_json +
           R"(,"waiting":{"retryAt":1772359212000}})"},
      {"the game the launcher started",
       [](GameRuntime& r) {
         r.running_since = "2026-03-01T09:05:07Z";
         r.exe_in_use = true;
       },
       R"({"kind":"playing","startedAt":"2026-03-01T09:05:07Z"})"},
      {"a game running outside the launcher outranks every error",
       [&](GameRuntime& r) {
         // Without `running_since` there is no start time to show, so `startedAt` is an empty
         // string and not null.
         r.exe_in_use = true;
         r.job_error = lock_failure;
         r.check_error = offline;
       },
       R"({"kind":"playing","startedAt":""})"},
      {"a failed job outranks a paused one and the channel",
       [&](GameRuntime& r) {
         r.job_error = lock_failure;
         r.paused_kind = JobKind::Install;
         r.channel_doc = channel_doc("b2", "2.0");
       },
       R"({"kind":"error","message":"Another Orvel Launcher is updating this game folder right )"
       R"(now. Try again when it has finished.","code":"io","retryable":true})"},
      {"paused with its last progress",
       [&](GameRuntime& r) {
         r.paused_kind = JobKind::Update;
         r.progress = progress_at(41.9);
         // On its own this document would make the game `notInstalled`, as nothing is installed;
         // the paused kind wins.
         r.channel_doc = channel_doc("b2", "2.0");
       },
       R"({"kind":"paused","job":"update","progress":)" + progress_json + R"(,"offline":false})"},
      {"paused while the servers are away: offline until a check reaches one",
       [&](GameRuntime& r) {
         r.paused_kind = JobKind::Install;
         r.check_error = offline;
       },
       R"({"kind":"paused","job":"install","progress":null,"offline":true})"},
      {"paused after a check the servers answered with a refusal: not offline",
       [&](GameRuntime& r) {
         r.paused_kind = JobKind::Install;
         // The failed check is still recorded here, so `offline` depends on the kind of error and
         // not on there being one.
         r.check_error = UiError::not_published();
       },
       R"({"kind":"paused","job":"install","progress":null,"offline":false})"},
      {"maintenance outranks a missing install",
       [](GameRuntime& r) {
         r.channel_doc = channel_doc("b2", "2.0");
         // Maintenance without an end gives `"endsAt":null`; the next row's end, a date without a
         // time, is passed on as it is written.
         r.channel_doc->maintenance = orvel_core::model::Maintenance{"Back soon", std::nullopt};
       },
       R"({"kind":"maintenance","message":"Back soon","endsAt":null,"installedVersion":null})"},
      {"maintenance outranks an update",
       [](GameRuntime& r) {
         r.channel_doc = channel_doc("b2", "2.0");
         r.channel_doc->maintenance = orvel_core::model::Maintenance{"Back", "2026-03-02"};
         r.installed = InstalledBuild{"b1", "1.0", 10};
       },
       R"({"kind":"maintenance","message":"Back","endsAt":"2026-03-02","installedVersion":"1.0"})"},
      {"not installed", [](GameRuntime& r) { r.channel_doc = channel_doc("b2", "2.0"); },
       R"({"kind":"notInstalled","latestVersion":"2.0","installBytes":5000,"downloadBytes":2000})"},
      {"on the channel's build",
       [](GameRuntime& r) {
         r.channel_doc = channel_doc("b2", "2.0");
         // Same build as the document's, so there is nothing to update; the rows after this one
         // install `b1` against `b2`.
         r.installed = InstalledBuild{"b2", "2.0", 5000};
       },
       R"({"kind":"ready","installedVersion":"2.0"})"},
      {"an update with its estimate",
       [](GameRuntime& r) {
         r.channel_doc = channel_doc("b2", "2.0");
         r.channel_doc->required = true;
         r.installed = InstalledBuild{"b1", "1.0", 10};
         // Replaces the document's stored size of 2000 in `downloadBytes`; the next row leaves it
         // out and gets the 2000.
         r.download_estimate = 123;
       },
       R"({"kind":"updateAvailable","installedVersion":"1.0","latestVersion":"2.0",)"
       R"("downloadBytes":123,"required":true})"},
      {"an update without an estimate downloads the stored size",
       [](GameRuntime& r) {
         r.channel_doc = channel_doc("b2", "2.0");
         r.installed = InstalledBuild{"b1", "1.0", 10};
       },
       R"({"kind":"updateAvailable","installedVersion":"1.0","latestVersion":"2.0",)"
       R"("downloadBytes":2000,"required":false})"},
      {"a failed check of a connection is offline",
       [&](GameRuntime& r) {
         // There is no channel document in this row, so the version shown comes from the installed
         // build alone.
         r.check_error = offline;
         r.installed = InstalledBuild{"b1", "1.0", 10};
       },
       R"({"kind":"offline","installedVersion":"1.0"})"},
      {"any other failed check is an error",
       [](GameRuntime& r) { r.check_error = UiError::not_published(); },
       R"({"kind":"error","message":"This game is not available on this channel yet.",)"
       R"("code":"notPublished","retryable":true})"},
  };
  for (const auto& row : rows) {
    // A new record for every row, so that no field set by one reaches the next.
    GameRuntime r;
    row.set(r);
    EXPECT_EQ(state_json(r), row.state) << row.what;
  }
}

// Pages can rely on every key being there, null or empty when nothing is known. The sequence
// number goes up with each view, placeholders included: 1, then 2. The quote in the unknown id
// shows that ids are escaped.
TEST(GameView, WritesEveryKeyOfANewGameAndOfAPlaceholder) {
  Env env;
  auto& l = env.start();
  EXPECT_EQ(l.view("dayhaven").to_json(),
            R"({"id":"dayhaven","name":"Name of dayhaven","tagline":"Tagline of dayhaven",)"
            R"("channel":"live","pinnedBuild":null,"qaNewer":null,"installDir":null,)"
            R"("installed":null,"latest":null,"state":{"kind":"checking"},"maintenance":null,)"
            R"("notice":null,"links":{},"content":{"studio":"","hideStudio":false,)"
            R"("hideTagline":false,"keyArt":null,"keyArtFocus":null,"logo":null,"railIcon":null,)"
            R"("setupArt":null,"welcomeTitle":"","welcomeBody":"","accent":null},"extraGames":0,)"
            R"("switching":null,"seq":1})");
  // An id that is not configured: a placeholder, and no record is made for it.
  EXPECT_EQ(l.view("ghost\"").to_json(),
            R"({"id":"ghost\"","name":"ghost\"","tagline":"","channel":"live","pinnedBuild":null,)"
            R"("qaNewer":null,"installDir":null,"installed":null,"latest":null,)"
            R"("state":{"kind":"checking"},"maintenance":null,"notice":null,"links":{},)"
            R"("content":{"studio":"","hideStudio":false,"hideTagline":false,"keyArt":null,)"
            R"("keyArtFocus":null,"logo":null,"railIcon":null,"setupArt":null,"welcomeTitle":"",)"
            R"("welcomeBody":"","accent":null},"extraGames":0,"switching":null,"seq":2})");
  EXPECT_EQ(l.runtime().ids(), std::vector<std::string>{"dayhaven"});
}

// An uninstall's answer is the view, and names what it left on another disk only when it left
// something, so that the view's own keys never change.
TEST(GameView, AnUninstallNamesWhatItLeftInPlaceAfterTheView) {
  Env env;
  auto& l = env.start();
  // One view serves all three comparisons, because a second call would carry another sequence
  // number and the strings would differ.
  const GameView view = l.view("dayhaven");
  const std::string json = view.to_json();
  EXPECT_EQ((Uninstalled{view, {}}).to_json(), json);
  const std::string left = Uninstalled{view, {"/g/data", "/g/.orvel/shaders"}}.to_json();
  // Drops the view's closing brace and appends the new key, so `..."seq":1}` becomes
  // `..."seq":1,"leftInPlace":[...]}`.
  EXPECT_EQ(left,
            json.substr(0, json.size() - 1) + R"(,"leftInPlace":["/g/data","/g/.orvel/shaders"]})");
}

// Four sources meet in one view: the configuration, the settings, the record and the look. The
// look's blank name gives way to the configured one, and its empty website link is left out.
TEST(GameView, ShowsTheRecordTheSettingsAndTheCachedLook) {
  using orvel_test::write_file;
  Env env;
  // A cached look naming four images, two of which are in the media cache.
  const std::string logo(64, 'a');
  const std::string art(64, 'b');
  const std::string icon(64, 'c');
  write_file(env.data() / "content/dayhaven.json",
             env.content.sign(fmt::format(
                 R"({{"schema":1,"gameId":"dayhaven","updatedAt":"2026-02-01T00:00:00Z",)"
                 R"("name":"   ","tagline":"Look tagline","studio":"Orvel Studio",)"
                 R"("hideStudio":true,"logo":"resource/dayhaven/media/{}.png",)"
                 R"("keyArt":"resource/dayhaven/media/{}.jpg","keyArtFocus":"left top",)"
                 R"("railIcon":"resource/dayhaven/media/{}.webp",)"
                 R"("setupArt":"resource/other/media/{}.png","welcomeTitle":"Hi",)"
                 R"("welcomeBody":"Body","accent":"#12ab9F","links":{{"discord":)"
                 R"("https://look.example/d","website":""}}}})",
                 logo, art, icon, logo)));
  // Files are cached by name alone. The icon is not written, so `railIcon` is null; `setupArt`
  // names this very file but under another game's path, and is null as well.
  write_file(env.data() / "media" / (logo + ".png"), "png");
  write_file(env.data() / "media" / (art + ".jpg"), "jpg");
  auto& l = env.start();
  env.choose_folder();
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) {
    s.game("dayhaven").channel = "qa";
    s.game("dayhaven").pinned_build = "b1";
  }));
  l.runtime().update("dayhaven", [](GameRuntime& r) {
    r.channel_doc = channel_doc("b1", "1.0");
    r.channel_doc->notice = orvel_core::model::Notice{"info", "Hello", std::nullopt};
    // The pin holds the document at `b1` while the channel's newest build is `b2`, and that
    // difference is what fills `qaNewer`.
    r.channel_newest = channel_doc("b2", "2.0").build;
    r.installed = InstalledBuild{"b0", "0.9", 4000};
    // Shown twice, in `latest` and in the state, in place of the stored size of 2000.
    r.download_estimate = 77;
    // Only the number of windows is shown: two entries give `"extraGames":2`, whatever their
    // values.
    r.extra_windows = {2, 3};
  });
  const std::string folder = env.install_dir().string();
  EXPECT_EQ(
      orvel_test::unsequenced(l.view("dayhaven").to_json()),
      R"({"id":"dayhaven","name":"Name of dayhaven","tagline":"Look tagline","channel":"qa",)"
      R"("pinnedBuild":"b1","qaNewer":{"buildId":"b2","version":"2.0","title":"Spring",)"
      R"("releasedAt":"2026-03-01T09:00:00Z"},"installDir":")" +
          folder +
          R"(","installed":{"buildId":"b0","version":"0.9","installedBytes":4000},)"
          R"("latest":{"buildId":"b1","version":"1.0","title":"Spring",)"
          R"("releasedAt":"2026-03-01T09:00:00Z","required":false,"installBytes":5000,)"
          R"("downloadBytes":77},"state":{"kind":"updateAvailable","installedVersion":"0.9",)"
          R"("latestVersion":"1.0","downloadBytes":77,"required":false},"maintenance":null,)"
          R"("notice":{"level":"info","message":"Hello","url":null},)"
          R"("links":{"discord":"https://look.example/d"},"content":{"studio":"Orvel Studio",)"
          R"("hideStudio":true,"hideTagline":false,"keyArt":"orvel-media://localhost/)" +
          art + R"(.jpg","keyArtFocus":"left top","logo":"orvel-media://localhost/)" + logo +
          R"(.png","railIcon":null,"setupArt":null,"welcomeTitle":"Hi","welcomeBody":"Body",)"
          R"("accent":"#12ab9F"},"extraGames":2,"switching":null})");

  // The pin shows only while the document is the pinned build's; a pin on the default channel
  // never shows.
  l.runtime().update("dayhaven", [](GameRuntime& r) { r.channel_doc = channel_doc("b2", "2.0"); });
  auto v = l.view("dayhaven");
  EXPECT_EQ(v.pinned_build, std::nullopt);
  // `channel_newest` still holds `b2`, but without a pin in effect there is nothing newer to point
  // out.
  EXPECT_EQ(v.qa_newer, std::nullopt);
  EXPECT_TRUE(
      l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel = "live"; }));
  // The document matches the pin again, so the channel is the one thing left that can hide it.
  l.runtime().update("dayhaven", [](GameRuntime& r) { r.channel_doc = channel_doc("b1", "1.0"); });
  EXPECT_EQ(l.view("dayhaven").pinned_build, std::nullopt);
}

TEST(GameView, MergesLinksAndHidesTheTaglineAsTheLookSays) {
  Env env;
  orvel_test::write_file(
      env.data() / "content/dayhaven.json",
      env.content.sign(R"({"schema":1,"gameId":"dayhaven","name":"Day Haven","tagline":"No",)"
                       R"("hideTagline":true,"links":{"status":"https://look.example/st",)"
                       R"("support":"https://look.example/s"}})"));
  Env::Options o;
  o.configure = [](config::LauncherConfig& c) {
    c.links = {{"website", "https://cfg.example/w"}, {"status", "https://cfg.example/s"}};
    // Traced through: `status` goes from the launcher's URL to the game's and then to the look's,
    // `website` is removed by the empty URL here, and `support` comes from the look alone.
    c.games[0].links = {{"status", "https://game.example/s"}, {"website", ""}};
  };
  auto& l = env.start(o);
  // Later sources replace earlier ones by name; an empty URL removes the link.
  const auto v = l.view("dayhaven");
  EXPECT_EQ(v.name, "Day Haven");
  // The look does give a tagline, "No"; `hideTagline` empties it in the view itself, so a page has
  // nothing to hide.
  EXPECT_EQ(v.tagline, "");
  EXPECT_EQ(v.links, (std::map<std::string, std::string>{{"status", "https://look.example/st"},
                                                         {"support", "https://look.example/s"}}));
  // A placeholder has no links at all.
  EXPECT_TRUE(l.view("ghost").links.empty());
}

}  // namespace
}  // namespace orvel_launcher::launcher
