// The self-update commands called by name, as the pages call them, against a loopback HTTPS feed
// that a test authority vouches for and updates that Debian's minisign signed: their answers, the
// progress events every page receives, the restart handed to the shell, and quitting mid-way.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_harness.h"
#include "fake_ports.h"
#include "launcher_env.h"
#include "orvel/json.h"
#include "orvel_launcher/commands/commands_update.h"
#include "orvel_launcher/settings/app_config.h"
#include "updater_fixture.h"

namespace orvel_launcher::commands {
namespace {

namespace fs = std::filesystem;
namespace json = orvel_core::json;
using orvel_test::FakePorts;
using orvel_test::kUpdateFeedPath;
using orvel_test::kUpdateFilePath;
using orvel_test::MinisignKey;
using orvel_test::PublishedUpdate;
using orvel_test::Reply;
using orvel_test::ScriptedServer;
using orvel_test::TempDir;
using orvel_test::TestCa;
using orvel_test::wait_until;

// Runs the self-update commands through a real Dispatcher against a scripted HTTPS server and fake
// ports. The temporary folder, test authority and signing key are made once for the suite; server,
// install folder, fakes and dispatcher are new for each test. A test calls publish() first, since
// that creates update_ and dispatcher_, then scripts replies and sends a command. Results are read
// from three places: the command's answer, the events and calls recorded by fakes_.app, and
// update_, which holds a finished install's restart until it is taken.
class UpdateCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the authority and the key are both created inside it.
    shared_ = new TempDir();
    ca_ = new TestCa(shared_->path() / "ca");
    key_ = new MinisignKey(shared_->path() / "key");
  }
  static void TearDownTestSuite() {
    // Reverse order of creation, so the folder goes after what was made in it.
    delete key_;
    delete ca_;
    delete shared_;
  }

  // Launcher 1.0.0 installed and 1.0.1 published, and the commands of the installed one.
  PublishedUpdate publish(const std::string& extra_resource = {}, const std::string& under = "") {
    // `under` names a subfolder of dir_, so one test can publish several times without the
    // installs sharing files.
    auto p = orvel_test::publish_update(*server_, dir_.path() / under, *ca_, *key_, *key_, {},
                                        extra_resource);
    auto config = app_config::load(p.app);
    EXPECT_TRUE(config) << config.error();
    // Shared with the registered commands, so a test can take the restart or stop the very object
    // a running command uses. Each publish() replaces it together with the dispatcher.
    update_ = std::make_shared<SelfUpdate>(*config, p.app);
    Context ctx;
    ctx.ports = fakes_.ports();
    Registry registry;
    register_update_commands(registry, std::make_shared<const Context>(std::move(ctx)), update_);
    dispatcher_ = std::make_unique<Dispatcher>(std::move(registry));
    return p;
  }

  // For commands that answer: an error comes back as text starting with "error: ". An install that
  // ends in a restart gives no answer, so those tests use invoke() and keep the pending call.
  std::string call(std::string_view command) {
    return orvel_test::shown(orvel_test::call(*dispatcher_, command));
  }
  std::vector<orvel_test::FakeApp::Event> progress_events() const {
    return fakes_.app->events_named(kUpdateProgressEvent);
  }

  // Members are destroyed in reverse order, so the dispatcher goes before the fakes, the folder
  // and the server its commands use. ca_ is already set here because the suite's setup runs before
  // any fixture is built.
  std::unique_ptr<ScriptedServer> server_ = ca_->server();
  TempDir dir_;
  FakePorts fakes_;
  std::shared_ptr<SelfUpdate> update_;
  std::unique_ptr<Dispatcher> dispatcher_;

  static TempDir* shared_;
  static TestCa* ca_;
  static MinisignKey* key_;
};

TempDir* UpdateCommands::shared_ = nullptr;
TestCa* UpdateCommands::ca_ = nullptr;
MinisignKey* UpdateCommands::key_ = nullptr;

TEST_F(UpdateCommands, ACheckAnswersTheOfferedLauncherNullOrTheFeedsFailure) {
  const auto p = publish();
  const std::string file = server_->base() + kUpdateFilePath;
  struct Row {
    std::string name;
    Reply feed;
    std::string answer;  // exact, or the start of an error
  };
  // Error text is compared up to "?t=", as the value after it is not fixed here. The running
  // version's row offers 1.0.0 to an installed 1.0.0: a complete feed entry, yet the answer is
  // null.
  const Row rows[] = {
      {"a newer launcher", Reply::ok(p.feed), R"({"version":"1.0.1","notes":"Fixes"})"},
      {"no notes",
       Reply::ok(R"({"version": "1.0.1", "url": ")" + file + R"(", "signature": "c2ln"})"),
       R"({"version":"1.0.1","notes":""})"},
      {"no update (204)", Reply::status_only(204), "null"},
      {"the running version", Reply::ok(orvel_test::update_feed_json("1.0.0", file, "c2ln")),
       "null"},
      {"a missing feed", Reply::status_only(404),
       "error: The update feed " + server_->base() + kUpdateFeedPath + "?t="},
  };
  for (const auto& row : rows) {
    server_->script(kUpdateFeedPath, {row.feed});
    const std::string answer = call("launcher_check_update");
    EXPECT_TRUE(answer.starts_with(row.answer)) << row.name << ": " << answer;
  }
  // A check downloads nothing, sends nothing and leaves the application running.
  for (const auto& path : server_->paths())
    EXPECT_EQ(path, kUpdateFeedPath);
  // The fakes record across the whole test, so checking once after the loop covers all the rows.
  EXPECT_TRUE(fakes_.app->events().empty());
  EXPECT_TRUE(fakes_.app->calls().empty());
}

TEST_F(UpdateCommands, AnInstallSendsProgressToEveryPageThenHandsTheRestartToTheShellUnanswered) {
  const auto p = publish(orvel_test::noise(200 * 1024, 4));
  // 200 KiB of noise sent in 16 KiB pieces is about a dozen pieces, enough for the download to
  // report progress more than once.
  server_->script(kUpdateFilePath, {Reply::ok(orvel_test::read_file(p.file))
                                        .in_pieces(16 * 1024, std::chrono::milliseconds(1))});
  auto pending = orvel_test::invoke(*dispatcher_, "main", "launcher_install_update", "{}");
  // With no answer to wait for, the recorded exit is the sign that the install is over; the checks
  // below rely on it.
  ASSERT_TRUE(wait_until([&] { return fakes_.app->exit_status().has_value(); }));
  EXPECT_EQ(fakes_.app->calls(), std::vector<std::string>{"exit 0"});  // as "Quit" does

  auto restart = update_->take_restart();
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->executable(), p.app / "OrvelLauncher");
  EXPECT_FALSE(update_->take_restart());  // handed over once
  EXPECT_EQ(orvel_test::snapshot(p.app), orvel_test::snapshot(p.v2));

  const auto events = progress_events();
  const auto size = fs::file_size(p.file);
  ASSERT_GE(events.size(), 2u);
  // Starting at 0 with a strict comparison means the first event must already report bytes, and no
  // count may repeat or go back.
  std::uint64_t before = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.target, ports::EventTarget::all());
    const auto progress = json::from_json<updater::UpdateProgress>(e.payload);
    ASSERT_TRUE(progress) << e.payload;
    EXPECT_GT(progress->downloaded, before) << e.payload;
    EXPECT_EQ(progress->total, size) << e.payload;
    before = progress->downloaded;
  }
  EXPECT_EQ(events.back().payload, R"({"downloaded":)" + std::to_string(size) + R"(,"total":)" +
                                       std::to_string(size) + "}");

  // The call is never answered, also when the dispatcher goes as the application ends.
  dispatcher_.reset();
  EXPECT_EQ(pending.answers(), 0);
}

TEST_F(UpdateCommands, AnInstallThatEndsWithoutANewLauncherAnswersAndKeepsTheApplicationRunning) {
  struct Row {
    std::string name;
    std::function<void(const PublishedUpdate&)> spoil;
    std::string answer;
  };
  const Row rows[] = {
      {"nothing offered",
       [&](const PublishedUpdate&) { server_->script(kUpdateFeedPath, {Reply::status_only(204)}); },
       "null"},
      {"a missing file",
       [&](const PublishedUpdate&) { server_->script(kUpdateFilePath, {Reply::status_only(404)}); },
       "error: Download request failed with status: 404 Not Found"},
      {"a tampered file",
       [&](const PublishedUpdate& p) {
         // One flipped bit in the middle leaves the length as it was, so the download completes
         // and it is the signature check that must refuse it.
         auto bytes = orvel_test::read_file(p.file);
         bytes[bytes.size() / 2] ^= 0x01;
         server_->script(kUpdateFilePath, {Reply::ok(bytes)});
       },
       "error: The update’s signature does not match the file."},
  };
  for (const auto& row : rows) {
    // Each row gets its own folder and a new SelfUpdate. Spoiling comes after publishing so that
    // the row's reply replaces the good one.
    const auto p = publish({}, row.name);
    row.spoil(p);
    const auto before = orvel_test::snapshot(p.app);
    EXPECT_EQ(call("launcher_install_update"), row.answer) << row.name;
    EXPECT_EQ(orvel_test::snapshot(p.app), before) << row.name;
    EXPECT_FALSE(update_->take_restart()) << row.name;
    EXPECT_TRUE(fakes_.app->calls().empty()) << row.name;
  }
}

TEST_F(UpdateCommands, PagesThatCannotBeReachedDoNotStopAnInstall) {
  const auto p = publish();
  // Set before the install starts, so that its progress events fail from the first one; the
  // install must still reach the exit and leave the new files in place.
  fakes_.app->fail_emits("the application is ending");
  auto pending = orvel_test::invoke(*dispatcher_, "main", "launcher_install_update", "{}");
  ASSERT_TRUE(wait_until([&] { return fakes_.app->exit_status().has_value(); }));
  EXPECT_TRUE(update_->take_restart());
  EXPECT_EQ(orvel_test::snapshot(p.app), orvel_test::snapshot(p.v2));
  EXPECT_EQ(pending.answers(), 0);
}

TEST_F(UpdateCommands, QuittingStopsARunningDownloadAndLeavesTheOldLauncher) {
  const auto p = publish(orvel_test::noise(256 * 1024, 5));
  // 256 KiB in 8 KiB pieces, 50 ms apart, is at least 32 pieces or about 1.6 seconds, which leaves
  // time to stop after the first progress event.
  server_->script(kUpdateFilePath, {Reply::ok(orvel_test::read_file(p.file))
                                        .in_pieces(8 * 1024, std::chrono::milliseconds(50))});
  const auto before = orvel_test::snapshot(p.app);
  auto pending = orvel_test::invoke(*dispatcher_, "main", "launcher_install_update", "{}");
  // A first progress event shows that the download is under way, so stop() interrupts a transfer
  // rather than preventing one.
  ASSERT_TRUE(wait_until([&] { return !progress_events().empty(); }));
  update_->stop();
  // Unlike a finished install, a cancelled one does answer, with an error that carries the
  // cancellation text.
  const auto answer = pending.get();
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find(updater::text::kCancelled), std::string::npos) << answer.error();
  EXPECT_EQ(orvel_test::snapshot(p.app), before);
  EXPECT_FALSE(update_->take_restart());
  EXPECT_TRUE(fakes_.app->calls().empty());
}

TEST(SelfUpdateState, AnInstallationFinishedWhileQuittingIsNotRestartedInto) {
  TempDir dir;
  const fs::path app = dir.path() / "orvel-launcher";
  orvel_test::make_app_folder(app, "1.0.0");
  auto config = app_config::load(app);
  ASSERT_TRUE(config) << config.error();
  SelfUpdate update(*config, app);
  // Each request owns the install lock, so a second one can be made only once the first is gone.
  const auto request = [&] {
    auto lock = updater::InstallLock::try_acquire(app);
    EXPECT_TRUE(lock) << lock.error();
    return updater::RestartRequest(app / "OrvelLauncher", std::move(*lock));
  };
  EXPECT_TRUE(update.hand_over(request()));
  // The restart taken here is a temporary; it ends with this statement and frees the lock for the
  // next request().
  EXPECT_TRUE(update.take_restart());
  update.stop();
  EXPECT_TRUE(update.cancel_flag().is_raised());
  EXPECT_FALSE(update.hand_over(request()));  // dropped: its lock is free again at once
  EXPECT_FALSE(update.take_restart());
  // Acquiring the lock again proves that the refused request was destroyed, not kept somewhere
  // inside update.
  EXPECT_TRUE(updater::InstallLock::try_acquire(app));
}

}  // namespace
}  // namespace orvel_launcher::commands
