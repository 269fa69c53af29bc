// The self-update over a real loopback HTTPS server whose certificate a test authority made with
// openssl: the feed, its addresses in order, its time limit, the download's progress and
// failures, and whole installations of updates that Debian's minisign signed.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvel_launcher/self_update/updater.h"
#include "orvel_launcher/settings/app_config.h"
#include "updater_fixture.h"

namespace orvel_launcher::updater {
namespace {

namespace fs = std::filesystem;
using orvel_test::MinisignKey;
using orvel_test::Reply;
using orvel_test::ScriptedServer;
using orvel_test::TarBuilder;
using orvel_test::TempDir;
using orvel_test::TestCa;
using orvel_test::update_feed_json;
using std::chrono::milliseconds;

// The platform this test was built for. It is part of the feed's path, so the scripted paths
// follow the machine that runs the tests.
const std::string kTarget(current_target());
const std::string& kFeedPath = orvel_test::kUpdateFeedPath;
const std::string& kFilePath = orvel_test::kUpdateFilePath;

// The same seed gives the same bytes on every run, since the standard fixes this generator's
// sequence. Such bytes hardly compress, so an archive padded with them really grows by about `n`
// bytes.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out)
    c = static_cast<char>(gen());
  return out;
}

// Authorities and keys are made once for a test suite and shared, as its tests merely read them.
// The server and the working folder are new for each test, so scripted replies and recorded
// requests do not leak from one to the next.
class UpdaterHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new TempDir();
    ca_ = new TestCa(shared_->path() / "ca");
    other_ca_ = new TestCa(shared_->path() / "other-ca");
    key_ = new MinisignKey(shared_->path() / "key");
    other_key_ = new MinisignKey(shared_->path() / "other-key");
  }
  static void TearDownTestSuite() {
    // The folder goes last, because the authorities and keys made before it lie inside it.
    delete other_key_;
    delete key_;
    delete other_ca_;
    delete ca_;
    delete shared_;
  }

  // Builds the configuration as JSON and sends it through the real parser, so these tests read
  // their settings the way the launcher does. The launcher version is 1.0.0, which is what feed
  // versions are compared with. An empty `ca_bundle` means the authority that vouches for the test
  // server.
  app_config::AppConfig config(const std::vector<std::string>& bases, bool installed = true,
                               std::string ca_bundle = "") const {
    if (ca_bundle.empty()) ca_bundle = ca_->ca.string();
    auto c =
        app_config::parse(R"({"productName": "Orvel Launcher", "executableName": "OrvelLauncher",
        "packageName": "orvel-launcher", "version": "1.0.0", "identifier": "i", "installed": )" +
                              std::string(installed ? "true" : "false") + R"(, "plugins": )" +
                              orvel_test::feed_plugins(bases, key_->pubkey(), ca_bundle) + "}",
                          "test");
    EXPECT_TRUE(c) << c.error();
    return *c;
  }

  // SetUpTestSuite() runs before the fixture object is built, so `ca_` is set by now. The members
  // are initialised in the order they are declared, and `base_` needs the server.
  std::unique_ptr<ScriptedServer> server_ = ca_->server();
  std::string base_ = server_->base();
  TempDir dir_;

  static TempDir* shared_;
  static TestCa* ca_;
  static TestCa* other_ca_;
  static MinisignKey* key_;
  static MinisignKey* other_key_;
};

TempDir* UpdaterHttp::shared_ = nullptr;
TestCa* UpdaterHttp::ca_ = nullptr;
TestCa* UpdaterHttp::other_ca_ = nullptr;
MinisignKey* UpdaterHttp::key_ = nullptr;
MinisignKey* UpdaterHttp::other_key_ = nullptr;

TEST_F(UpdaterHttp, ACheckReadsTheLiveFolderAndAnswersTheNewerVersionWithItsNotes) {
  // The feed names a file on the same server. Its path gets no reply here, since a check does not
  // download it.
  server_->script(kFeedPath, {Reply::ok(update_feed_json("1.0.1", base_ + kFilePath, "c2ln"))});
  const auto got = check_for_update(config({base_, base_ + "/second"}), orvel_core::CancelFlag{});
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->version, "1.0.1");
  EXPECT_EQ((*got)->notes, "Fixes");
  const auto seen = server_->requests();
  // A single request also shows that the check did not fetch the update file.
  ASSERT_EQ(seen.size(), 1u);  // the first address answered; the second is never asked
  EXPECT_TRUE(seen[0].target.starts_with(kFeedPath + "?t=")) << seen[0].target;
  EXPECT_EQ(seen[0].headers.at("Accept"), "application/json");
}

TEST_F(UpdaterHttp, NothingIsOfferedFor204OrAVersionThatIsNotNewer) {
  const fs::path app = dir_ / "install/orvel-launcher";
  orvel_test::make_app_folder(app, "1.0.0");
  // Taken before any row runs and compared after the last one, so a change made by any of the
  // three installations shows up.
  const auto before = orvel_test::snapshot(app);
  const std::vector<std::pair<std::string, Reply>> rows{
      {"204", Reply::status_only(204)},
      {"older", Reply::ok(update_feed_json("0.9.0", base_ + kFilePath, "c2ln"))},
      {"equal", Reply::ok(update_feed_json("1.0.0", base_ + kFilePath, "c2ln"))},
  };
  for (const auto& [name, reply] : rows) {
    // One scripted reply serves both the check and the installation below, as the server goes on
    // giving its last reply.
    server_->script(kFeedPath, {reply});
    const auto checked = check_for_update(config({base_}), orvel_core::CancelFlag{});
    ASSERT_TRUE(checked) << name << ": " << checked.error();
    EXPECT_FALSE(*checked) << name;
    int events = 0;
    // Having nothing to install is a success with an empty value, not an error, and the progress
    // callback must not run.
    const auto installed =
        install_update(config({base_}), app, [&](const UpdateProgress&) { ++events; }, {});
    ASSERT_TRUE(installed) << name << ": " << installed.error();
    EXPECT_FALSE(*installed) << name;
    EXPECT_EQ(events, 0) << name;
  }
  // paths() gives the request paths without the query, so the changing time does not get in the
  // way. No other path appears, which means that the update file was not asked for.
  for (const auto& path : server_->paths())
    EXPECT_EQ(path, kFeedPath);
  EXPECT_EQ(orvel_test::snapshot(app), before);
}

TEST_F(UpdaterHttp, FeedAddressesAreTriedInOrderUntilOneAnswersUsably) {
  // The two addresses differ just in the /a and /b prefix, so one server can play both and record
  // the order of the requests.
  const std::string first = "/a/orvel-launcher/updates/live/" + kTarget + "/latest.json";
  const std::string second = "/b/orvel-launcher/updates/live/" + kTarget + "/latest.json";
  struct Row {
    std::string name;
    // An optional reply lets one table hold both kinds of failure: an answer that is of no use,
    // and a connection that cannot be made at all.
    std::optional<Reply> reply;  // none: the first address is on a closed port
    std::string error;           // what the first address's failure says
  };
  const Row rows[] = {
      {"not found", Reply::status_only(404), "it answered with status 404 Not Found"},
      {"server error", Reply::status_only(503), "it answered with status 503 Service Unavailable"},
      {"not JSON", Reply::ok("<html>maintenance</html>"), "expected value"},
      {"no signature", Reply::ok(R"({"version": "1.0.1", "url": "https://h/u"})"),
       std::string(text::kFeedNoSignature)},
      {"closed port", std::nullopt, "Could"},
  };
  for (const auto& row : rows) {
    // Nothing is expected to listen on port 1 of the loopback address, so the connection is
    // refused at once and no time limit has to run out.
    const std::string first_base = row.reply ? base_ + "/a" : std::string("https://127.0.0.1:1/a");
    if (row.reply) server_->script(first, {*row.reply});
    // Scripting a path again replaces its reply. Each round needs this, because the previous one
    // left the second address answering 404.
    server_->script(second, {Reply::ok(update_feed_json("1.0.1", base_ + kFilePath, "c2ln"))});
    const auto got = check_for_update(config({first_base, base_ + "/b"}), orvel_core::CancelFlag{});
    ASSERT_TRUE(got) << row.name << ": " << got.error();
    ASSERT_TRUE(*got) << row.name;
    EXPECT_EQ((*got)->version, "1.0.1") << row.name;

    // With the second address failing too, the check fails with the last address's failure.
    server_->script(second, {Reply::status_only(404)});
    const auto failed =
        check_for_update(config({first_base, base_ + "/b"}), orvel_core::CancelFlag{});
    ASSERT_FALSE(failed) << row.name;
    // The start of the message names the second address, which shows that the failure of the first
    // one is not what gets reported.
    EXPECT_TRUE(failed.error().starts_with("The update feed " + base_ + second + "?t="))
        << failed.error();
    EXPECT_TRUE(failed.error().ends_with("it answered with status 404 Not Found"))
        << failed.error();
  }
  // The first address is always asked before the second.
  std::vector<std::string> order;
  // Repeated requests for the same path are folded into one entry.
  for (const auto& p : server_->paths()) {
    if (order.empty() || order.back() != p) order.push_back(p);
  }
  EXPECT_EQ(order.front(), first);
}

TEST_F(UpdaterHttp, TheFeedIsTrustedOnlyThroughTheConfiguredAuthority) {
  server_->script(kFeedPath, {Reply::ok(update_feed_json("1.0.1", base_ + kFilePath, "c2ln"))});
  // The system's authorities, then another test authority: neither vouches for the server.
  for (const auto& ca_bundle :
       {std::string("/etc/ssl/certs/ca-certificates.crt"), other_ca_->ca.string()}) {
    // The system's bundle lies elsewhere on some distributions. The row is skipped there, and the
    // other test authority still covers the case.
    if (!fs::exists(ca_bundle)) continue;
    const auto got = check_for_update(config({base_}, true, ca_bundle), orvel_core::CancelFlag{});
    ASSERT_FALSE(got) << ca_bundle;
    EXPECT_NE(got.error().find("certificate"), std::string::npos) << got.error();
  }
  // The handshake fails before any HTTP is spoken, so the server has no request to record.
  EXPECT_TRUE(server_->requests().empty());
  // Plain http is refused before any request.
  const auto insecure = check_for_update(config({"http://127.0.0.1:1"}), orvel_core::CancelFlag{});
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error(), text::kInsecureEndpoint);
}

TEST_F(UpdaterHttp, ACheckGivesUpOnAFeedThatDoesNotAnswerWithinEightSeconds) {
  // The server holds back the start of its answer for 60 seconds, far beyond the limit of the
  // check.
  server_->script(kFeedPath, {Reply::ok(update_feed_json("1.0.1", base_ + kFilePath, "c2ln"))
                                  .head_after(std::chrono::seconds(60))});
  const auto start = std::chrono::steady_clock::now();
  const auto got = check_for_update(config({base_}), orvel_core::CancelFlag{});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("no complete answer within 8 seconds"), std::string::npos)
      << got.error();
  // The lower bound shows that the check really waited and did not fail at once for another
  // reason. The upper one leaves room for a slow machine and still lies below 60 seconds, so the
  // check cannot have waited for the answer.
  EXPECT_GE(took, milliseconds(7'500));
  EXPECT_LT(took, std::chrono::seconds(40));
}

TEST_F(UpdaterHttp, AStopEndsACheckInFlightAndAsksNoFurtherAddress) {
  server_->script(kFeedPath, {Reply::ok(update_feed_json("1.0.1", base_ + kFilePath, "c2ln"))
                                  .head_after(std::chrono::seconds(60))});
  const orvel_core::CancelFlag stop;
  // The check runs on its own thread because it blocks. If an ASSERT below ends the test early,
  // the future's destructor waits for that thread, so the captured references stay valid.
  auto checked = std::async(std::launch::async, [&] {
    return check_for_update(config({base_, base_ + "/second"}), stop);
  });
  // Waits until the request has arrived, so that the stop hits a check in flight and not one that
  // has yet to begin. The deadline keeps a check that sends nothing from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server_->requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(server_->requests().size(), 1u);
  // Seven seconds is less than the eight of a single address, so finishing in time can only be the
  // effect of the stop. The result must be a failure: a stopped check does not pass for one that
  // found no update.
  stop.raise();
  // Unstopped, each address would take its whole eight seconds.
  ASSERT_EQ(checked.wait_for(std::chrono::seconds(7)), std::future_status::ready);
  EXPECT_FALSE(checked.get());
  EXPECT_EQ(server_->requests().size(), 1u) << "the second address was asked";
}

TEST_F(UpdaterHttp, ACheckRefusesAFeedLargerThanAFeedCanBe) {
  const std::string feed = update_feed_json("1.0.1", base_ + kFilePath, "c2ln");
  // Spaces after the document keep it valid JSON with a newer version, so size is the one ground
  // for refusing it. The body exceeds the limit by the length of the feed itself.
  server_->script(kFeedPath, {Reply::ok(feed + std::string(kMaxFeedSize, ' '))});
  const auto got = check_for_update(config({base_}), orvel_core::CancelFlag{});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find(fmt::format("the feed is larger than {} bytes", kMaxFeedSize)),
            std::string::npos)
      << got.error();
}

// Records the progress events in the order they arrive. The callback holds a pointer to this
// object, which must therefore stay in place until the download has returned.
struct Progress {
  std::vector<UpdateProgress> events;
  OnProgress callback() {
    return [this](const UpdateProgress& p) { events.push_back(p); };
  }
};

TEST_F(UpdaterHttp, ProgressFollowsEveryReceivedPieceInOrder) {
  const std::string body = noise(300 * 1024, 1);
  const auto updater = launcher_updater(config({base_}), std::nullopt);
  ASSERT_TRUE(updater) << updater.error();
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "without Content-Length" : "with Content-Length");
    // The 300 KiB body goes out as ten pieces, nine of 32 KiB and a rest of 12 KiB. The receiver
    // may see them merged or split differently, so the test asks for at least two events and not
    // for an exact number.
    Reply reply = Reply::ok(body).in_pieces(32 * 1024, milliseconds(5));
    server_->script(kFilePath, {chunked ? reply.as_chunked() : reply});
    Progress progress;
    const auto got =
        updater->download(Update{"1.0.1", "", base_ + kFilePath, "c2ln"}, progress.callback(), {});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::string(got->begin(), got->end()), body);
    ASSERT_GE(progress.events.size(), 2u);
    for (std::size_t i = 0; i < progress.events.size(); ++i) {
      // Strictly greater, so an event without new bytes would fail as well.
      if (i > 0) {
        EXPECT_GT(progress.events[i].downloaded, progress.events[i - 1].downloaded);
      }
      // Without a Content-Length the total stays unknown to the end and is not filled in from what
      // has been received.
      EXPECT_EQ(progress.events[i].total,
                chunked ? std::nullopt : std::optional<std::uint64_t>(body.size()));
    }
    EXPECT_EQ(progress.events.back().downloaded, body.size());
  }
  const auto seen = server_->requests();
  EXPECT_EQ(seen.back().headers.at("Accept"), "application/octet-stream");
}

TEST_F(UpdaterHttp, DownloadFailuresSayWhatWentWrong) {
  Tuning tuning;
  // The cap is 65536 bytes and the large body is 102400, so it breaks the cap both when its size
  // is announced and when it is not. The low-speed time is cut to two seconds so that the stalled
  // row ends soon.
  tuning.max_body = 64 * 1024;
  tuning.low_speed_time = std::chrono::seconds(2);
  const auto updater = launcher_updater(config({base_}), std::nullopt, tuning);
  ASSERT_TRUE(updater) << updater.error();
  const std::string big = noise(100 * 1024, 2);
  struct Row {
    std::string name;
    Reply reply;
    std::string error;
    bool exact;
    // This shows when a download stopped: 0 means that it was refused before any byte was
    // reported.
    std::uint64_t most_reported;  // the largest `downloaded` an event may report
  };
  // An announced size above the cap is refused before the body is read. A chunked body of 16 KiB
  // pieces reaches 65536 with the fourth and breaks the cap with the fifth, so events up to the
  // cap may come first. The early close announces 50,000 bytes, below the cap, and sends 1,000.
  // The stalled reply sends 1,000 bytes a minute, too slow for the limit of 1,024 per second.
  const Row rows[] = {
      {"not found", Reply::status_only(404), "Download request failed with status: 404 Not Found",
       true, 0},
      {"server error", Reply::status_only(500),
       "Download request failed with status: 500 Internal Server Error", true, 0},
      {"announced beyond the cap", Reply::ok(big), "the update file is larger than 65536 bytes",
       false, 0},
      {"growing beyond the cap", Reply::ok(big).in_pieces(16 * 1024, milliseconds(1)).as_chunked(),
       "the update file is larger than 65536 bytes", false, 64 * 1024},
      {"closed early", Reply::ok(std::string(1000, 'x')).announcing(50'000),
       std::string(text::kClosedEarly), false, 1000},
      {"stalled", Reply::ok(std::string(10'000, 's')).in_pieces(1000, std::chrono::seconds(60)),
       "the transfer stayed below 1024 bytes per second for 2 seconds", false, 64 * 1024},
      {"redirected to plain http", Reply::redirect("http://127.0.0.1:1/file"),
       "Could not download the update", false, 0},
  };
  for (const auto& row : rows) {
    server_->script(kFilePath, {row.reply});
    Progress progress;
    const auto got =
        updater->download(Update{"1.0.1", "", base_ + kFilePath, "c2ln"}, progress.callback(), {});
    ASSERT_FALSE(got) << row.name;
    if (row.exact) {
      EXPECT_EQ(got.error(), row.error) << row.name;
    } else {
      EXPECT_NE(got.error().find(row.error), std::string::npos) << row.name << ": " << got.error();
    }
    // Not every failing row has events, and then nothing is compared. The bound matters where the
    // transfer breaks off halfway.
    for (const auto& e : progress.events)
      EXPECT_LE(e.downloaded, row.most_reported) << row.name;
  }
}

using Published = orvel_test::PublishedUpdate;

// Adds a launcher folder on disk and a published update to the server and keys of the base
// fixture. The suite-wide setup is inherited and runs again for this suite, which gets authorities
// and keys of its own.
class UpdaterInstallHttp : public UpdaterHttp {
 protected:
  // Launcher 1.0.0 installed with its feed on the test server, and launcher 1.0.1 published
  // there, signed by minisign.
  Published publish(const MinisignKey& signer, TarBuilder archive_of_v2 = {},
                    std::size_t padding = 0) {
    // The installed launcher is set up with `key_`, while `signer` makes the signature, so a test
    // can have the two differ. Padding enlarges the archive with noise that compression cannot
    // shrink away.
    return orvel_test::publish_update(*server_, dir_.path(), *ca_, *key_, signer,
                                      std::move(archive_of_v2),
                                      padding > 0 ? noise(padding, 3) : std::string());
  }

  // Reads the configuration from the folder on disk at each call. A test that edits app.json, or
  // an installation that replaces the folder, therefore takes effect at the next call.
  app_config::AppConfig installed_config(const Published& p) {
    auto c = app_config::load(p.app);
    EXPECT_TRUE(c) << c.error();
    return *c;
  }

  // The names in the parent folder of the launcher. Comparing them shows that an installation
  // leaves no temporary or backup folder behind and does not touch its neighbours.
  std::vector<std::string> beside() const { return orvel_test::names_in(dir_ / "install"); }
};

TEST_F(UpdaterInstallHttp, AnInstallReplacesTheLauncherAndAsksForARestart) {
  const auto p = publish(*key_);
  Progress progress;
  // Not const, because the restart request inside is cleared further down.
  auto got = install_update(installed_config(p), p.app, progress.callback(), {});
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->executable(), p.app / "OrvelLauncher");
  // The whole folder equals the new version, so no file of the old one is left in it.
  EXPECT_EQ(orvel_test::snapshot(p.app), orvel_test::snapshot(p.v2));
  EXPECT_EQ(beside(), (std::vector<std::string>{"neighbour.txt", "orvel-launcher"}));
  ASSERT_FALSE(progress.events.empty());
  // The total is optional, so this also fails if the server's size was not passed on.
  EXPECT_EQ(progress.events.back().downloaded, progress.events.back().total);

  // Until the restart no second installation can start; the new launcher sees no update.
  const auto again = install_update(installed_config(p), p.app, {}, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), text::kAlreadyInstalling);
  *got = std::nullopt;
  // The configuration now comes from the replaced folder, so the running version is 1.0.1. That
  // equals the feed's version and nothing is offered.
  const auto checked = check_for_update(installed_config(p), orvel_core::CancelFlag{});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(*checked);
}

TEST_F(UpdaterInstallHttp, RefusedUpdatesLeaveTheInstalledLauncherUntouched) {
  struct Row {
    std::string name;
    // Runs after publishing and breaks one thing, either in what the server sends or in the
    // installed folder.
    std::function<void(Published&)> spoil;
    std::string error;
  };
  const Row rows[] = {
      {"a tampered file",
       [&](Published&) {
         // Changes a byte in the middle of the served archive. The feed keeps the signature of the
         // untouched file, so the two no longer match.
         auto bytes = orvel_test::read_file(dir_ / "OrvelLauncher.tar.gz");
         bytes[bytes.size() / 2] ^= 0x01;
         server_->script(kFilePath, {Reply::ok(bytes)});
       },
       "The update’s signature does not match the file."},
      {"the wrong key",
       [&](Published& p) {
         // The signature is genuine for this very file but comes from a key the launcher is not
         // set up with, so it is refused by its key id.
         const auto sig = orvel_test::base64(other_key_->sign(dir_ / "OrvelLauncher.tar.gz"));
         server_->script(kFeedPath, {Reply::ok(update_feed_json("1.0.1", base_ + kFilePath, sig))});
         (void)p;
       },
       "The update was signed with key"},
      {"a missing file", [&](Published&) { server_->script(kFilePath, {Reply::status_only(404)}); },
       "Download request failed with status: 404 Not Found"},
      {"a launcher run from its build folder",
       [&](Published& p) {
         auto text = orvel_test::read_file(p.app / "app.json");
         // The searched text is 17 characters long, and app.json must contain it with exactly this
         // spacing. If it did not, replace() would throw and the test would stop here instead of
         // passing by accident.
         text.replace(text.find("\"installed\": true"), 17, "\"installed\": false");
         orvel_test::write_file(p.app / "app.json", text);
       },
       std::string(text::kNotInstalled)},
  };
  for (const auto& row : rows) {
    // Each row starts from a freshly published update, as the previous one may have changed the
    // replies or the installed folder.
    fs::remove_all(dir_ / "install");
    fs::remove_all(dir_ / "v2");
    auto p = publish(*key_);
    row.spoil(p);
    // Taken after spoiling, because the last row edits app.json itself and that edit must not
    // count as a change made by the installation.
    const auto before = orvel_test::snapshot(p.app);
    const auto got = install_update(installed_config(p), p.app, {}, {});
    ASSERT_FALSE(got) << row.name;
    EXPECT_NE(got.error().find(row.error), std::string::npos) << row.name << ": " << got.error();
    EXPECT_EQ(orvel_test::snapshot(p.app), before) << row.name;
    EXPECT_EQ(beside(), (std::vector<std::string>{"neighbour.txt", "orvel-launcher"})) << row.name;
  }
  // A hostile archive that the publisher's key signed is still refused.
  fs::remove_all(dir_ / "install");
  fs::remove_all(dir_ / "v2");
  // The archive is signed with the right key and passes the signature check, so the refusal must
  // come from looking at its entries. The link points two folders up, out of the folder being
  // unpacked.
  const auto p = publish(*key_, TarBuilder().symlink("escape", "../../outside"));
  const auto before = orvel_test::snapshot(p.app);
  const auto got = install_update(installed_config(p), p.app, {}, {});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("link that leaves its folder: escape"), std::string::npos)
      << got.error();
  EXPECT_EQ(orvel_test::snapshot(p.app), before);
}

TEST_F(UpdaterInstallHttp, ASecondInstallIsRefusedWhileOneDownloadsAndCancellingKeepsTheOld) {
  // With 256 KiB of noise, pieces of 8 KiB and 50 ms between them, the download lasts more than a
  // second and a half. That leaves time for the second call and the cancel while it is still
  // running.
  const auto p = publish(*key_, {}, 256 * 1024);
  // Scripted after publish(), so that it takes the place of the normal reply for the same file.
  server_->script(kFilePath, {Reply::ok(orvel_test::read_file(dir_ / "OrvelLauncher.tar.gz"))
                                  .in_pieces(8 * 1024, milliseconds(50))});
  const auto before = orvel_test::snapshot(p.app);
  // Guards `downloading`, which the installation sets through its callback and the test's thread
  // reads.
  std::mutex mutex;
  std::condition_variable cv;
  bool downloading = false;
  orvel_core::CancelFlag cancel;
  // Starts as a success without an update. If the thread failed to store its result, the check for
  // a failure below would notice.
  std::expected<std::optional<RestartRequest>, std::string> first = std::nullopt;
  std::thread installer([&] {
    first = install_update(
        installed_config(p), p.app,
        [&](const UpdateProgress&) {
          std::lock_guard lock(mutex);
          downloading = true;
          cv.notify_all();
        },
        cancel);
  });
  {
    // The first progress event shows that the installation is past the feed and inside the
    // download. Waiting with a condition also works when the event came before the wait began.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return downloading; }));
  }
  const auto second = install_update(installed_config(p), p.app, {}, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), text::kAlreadyInstalling);
  cancel.raise();
  // `first` is written by the other thread and may be read just after the join.
  installer.join();
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find(text::kCancelled), std::string::npos) << first.error();
  EXPECT_EQ(orvel_test::snapshot(p.app), before);
  // The second call was refused before it asked the feed.
  int feed_requests = 0;
  // The comparison adds 1 for each request to the feed. The one that is counted belongs to the
  // first installation.
  for (const auto& path : server_->paths())
    feed_requests += path == kFeedPath;
  EXPECT_EQ(feed_requests, 1);
}

}  // namespace
}  // namespace orvel_launcher::updater
