// Quitting tells every part to stop before it waits for any, with a real launcher, a real pet
// loop, a real command dispatcher and the self-update's state: whichever part is slow to end,
// the others end meanwhile, and a thread deaf to its stop flag (one inside a system call on a
// mount that stopped answering) is left at the quit's deadline instead of waited for.
#include "orvel_launcher/desktop/quit.h"

#include <dirent.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_env.h"
#include "orvel/platform/file_ops.h"
#include "pet_fakes.h"

namespace orvel_launcher::quit {
namespace {

using orvel_test::wait_until;

// A point that threads pass, counted, so that the test can wait until they have got there.
// Closed, it holds every thread that comes, deaf to every stop flag, until the test opens it.
class Gate {
 public:
  explicit Gate(bool open = false) : open_(open) {}

  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Whether `n` threads have come here within a minute (they come within milliseconds).
  bool reached(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [this, n] { return arrived_ >= n; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_;
};

// The pet's window port of `PetFixture`, whose visibility question waits at `gate` once one is
// set: a pass slow to end, as one asking a GUI thread that has stopped answering.
class SlowPetWindow final : public ports::PetWindowPort {
 public:
  SlowPetWindow(std::shared_ptr<orvel_test::FakePetWindow> window, Gate* gate)
      : window_(std::move(window)), gate_(gate) {}

  std::optional<ports::MainPlacement> main_placement() const override {
    return window_->main_placement();
  }
  std::optional<ports::WindowStates> window_states() const override {
    if (gate_ != nullptr) gate_->pass();
    return window_->window_states();
  }
  std::optional<ports::PetPointer> pointer() const override { return window_->pointer(); }
  ports::PortResult set_pet_geometry(ports::PixelPoint position, ports::PixelSize size) override {
    return window_->set_pet_geometry(position, size);
  }
  ports::PortResult set_click_through(bool ignore) override {
    return window_->set_click_through(ignore);
  }
  bool wait_main_change(std::stop_token stop) override { return window_->wait_main_change(stop); }

 private:
  std::shared_ptr<orvel_test::FakePetWindow> window_;
  Gate* gate_;
};

// Whether a thread of this process goes by `name`.
bool thread_named(std::string_view name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  ::closedir(tasks);
  return found;
}

// The answer of one call, once it came.
class Answered {
 public:
  commands::Reply reply() {
    return [this](commands::Answer answer) {
      std::lock_guard lock(mutex_);
      answer_ = std::move(answer);
    };
  }
  bool came() const {
    std::lock_guard lock(mutex_);
    return answer_.has_value();
  }
  // "ok: {text}", "error: {text}", or "none" before it came.
  std::string text() const {
    std::lock_guard lock(mutex_);
    if (!answer_) return "none";
    return *answer_ ? "ok: " + **answer_ : "error: " + answer_->error();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<commands::Answer> answer_;
};

enum class Slow { PetLoop, LauncherThread, Command, FolderCheck };

TEST(Quitting, APartSlowToEndNeverHoldsBackTheOthersStop) {
  struct Row {
    const char* name;
    Slow slow;
  };
  std::vector<Row> rows = {
      {"the pet's pass waits on the GUI thread", Slow::PetLoop},
      {"a launcher thread deaf to its stop flag", Slow::LauncherThread},
      {"a command deaf to the stop flag", Slow::Command},
  };
#ifdef ORVEL_FAULT_INJECTION
  rows.push_back({"a folder check caught in the file system", Slow::FolderCheck});
#endif
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    orvel_test::Env env;
    env.content.publish("dayhaven", "b1", orvel_test::game_files(1));
    auto& l = env.start();
    std::shared_ptr<launcher::Launcher> launcher = env.launcher;
    Gate gate;

    auto self_update = std::make_shared<commands::SelfUpdate>(app_config::AppConfig{}, "/nowhere");

    orvel_test::PetFixture pet;
    orvel_launcher::pet::attach_window(pet.context());
    pet::PetContext pet_context = pet.context();
    pet_context.window =
        std::make_shared<SlowPetWindow>(pet.window, row.slow == Slow::PetLoop ? &gate : nullptr);
    auto pet_loop = pet::CursorLoop::start(pet_context);
    ASSERT_TRUE(pet_loop) << pet_loop.error();

    // The maintenance thread waits out its period unless its stop flag ends the wait.
    ASSERT_TRUE(l.start_maintenance());
    if (row.slow == Slow::LauncherThread) {
      ASSERT_TRUE(
          l.threads().start("deaf", [&gate](const orvel_core::CancelFlag&) { gate.pass(); }));
    }

    // Two workers: a read in flight that ends on the launcher's stop flag, and either another
    // such read or the slow command; a third call waits in the queue.
    commands::Registry registry;
    Gate reads(/*open=*/true);
    registry.add("read", commands::Runs::InBackground, [&l, &reads](const commands::Call&) {
      reads.pass();
      return l.threads().wait_for_stop(std::chrono::hours(1)) ? commands::Answer("stopped")
                                                              : commands::Answer("timed out");
    });
    registry.add("deaf", commands::Runs::InBackground, [&gate](const commands::Call&) {
      gate.pass();
      return commands::Answer("done");
    });
    const std::string caught_folder = (env.dir / "Stuck/Game").string();
    registry.add("check", commands::Runs::InBackground,
                 [launcher, caught_folder](const commands::Call&) {
                   auto c = launcher->check_install_dir("dayhaven", caught_folder);
                   if (!c) return commands::Answer(std::unexpected(c.error()));
                   return commands::Answer(orvel_core::json::to_json(*c));
                 });
#ifdef ORVEL_FAULT_INJECTION
    // The check's first folder is made only once the hold lets it go, when the gate opens.
    std::optional<orvel::platform::fault::ScopedHold> caught;
    if (row.slow == Slow::FolderCheck)
      caught.emplace(orvel::platform::fault::Op::MakeFolder, (env.dir / "Stuck").string());
#endif
    const auto open_the_gate = [&] {
      gate.open();
#ifdef ORVEL_FAULT_INJECTION
      caught.reset();
#endif
    };
    auto dispatcher = std::make_unique<commands::Dispatcher>(
        std::move(registry), commands::BackgroundPool::Options{.max_threads = 2});
    Answered in_flight, second, queued;
    dispatcher->invoke("main", "read", "{}", in_flight.reply());
    const char* slow_command = row.slow == Slow::Command       ? "deaf"
                               : row.slow == Slow::FolderCheck ? "check"
                                                               : "read";
    dispatcher->invoke("main", slow_command, "{}", second.reply());
    dispatcher->invoke("main", "read", "{}", queued.reply());

#ifdef ORVEL_FAULT_INJECTION
    if (caught) {
      ASSERT_TRUE(caught->wait_reached(std::chrono::seconds(60))) << "the check is not caught";
    } else {
      ASSERT_TRUE(gate.reached(1)) << "the slow part is not there yet";
    }
#else
    ASSERT_TRUE(gate.reached(1)) << "the slow part is not there yet";
#endif
    const bool one_read = row.slow == Slow::Command || row.slow == Slow::FolderCheck;
    ASSERT_TRUE(reads.reached(one_read ? 1 : 2)) << "the reads are not in flight";
    auto quitting = std::async(std::launch::async, [&] {
      return stop({.self_update = self_update,
                   .pet_loop = std::move(*pet_loop),
                   .launcher = launcher,
                   .dispatcher = std::move(dispatcher)});
    });

    // While the slow part is held, every other part ends.
    EXPECT_TRUE(wait_until([&] { return self_update->cancel_flag().is_raised(); }));
    EXPECT_TRUE(wait_until([&] { return !l.threads().running("maintenance"); }));
    EXPECT_TRUE(wait_until([&] { return in_flight.came(); }));
    EXPECT_EQ(in_flight.text(), "ok: stopped");
    EXPECT_TRUE(wait_until([&] { return queued.came(); }));
    EXPECT_EQ(queued.text(), "error: " + fmt::format(commands::text::kCancelled, "read"));
    if (row.slow != Slow::PetLoop) {
      EXPECT_TRUE(wait_until([] { return !thread_named("orvel-pet"); }));
    }

    if (row.slow == Slow::PetLoop) {
      // The pet's pass asks the GUI thread, which answers within its own bound in the shell.
      open_the_gate();
      EXPECT_EQ(quitting.get(), 0u);
    } else {
      // A thread deaf to its stop flag is not waited for past the deadline: quitting ends while
      // it is still held, and says it left one.
      ASSERT_EQ(quitting.wait_for(std::chrono::seconds(60)), std::future_status::ready)
          << "quitting waited for the slow part";
      EXPECT_EQ(quitting.get(), 1u);
      if (row.slow == Slow::FolderCheck) {
        // Its caller stopped waiting at once; only the check's own thread was left.
        EXPECT_EQ(second.text(), "error: the launcher is shutting down");
      } else if (row.slow == Slow::Command) {
        EXPECT_FALSE(second.came());
      } else {
        EXPECT_EQ(second.text(), "ok: stopped");
      }
      // The left thread ends by itself once let go, with what it owns.
      open_the_gate();
      EXPECT_TRUE(wait_until([&] {
        return second.came() && !l.threads().running("deaf") && l.folder_threads().busy() == 0;
      }));
    }
    EXPECT_FALSE(thread_named("orvel-pet"));
  }
}

}  // namespace
}  // namespace orvel_launcher::quit
