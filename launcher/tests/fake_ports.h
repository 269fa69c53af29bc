// In-memory ports for headless tests: they keep windows, a menu-bar icon and the events sent, and
// record every call so a test can check what the launcher asked of the shell. Safe for
// concurrent use, like the real ports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orvel_launcher/base/ports.h"
#include "test_clock.h"

namespace orvel_test {

class FakeApp final : public orvel_launcher::ports::AppPort {
 public:
  using PortResult = orvel_launcher::ports::PortResult;
  using EventTarget = orvel_launcher::ports::EventTarget;

  struct Event {
    EventTarget target;
    std::string name;
    std::string payload;
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Window {
    std::string label;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
  };

  // Starts with the windows "main" (visible) and "pet" (hidden).
  FakeApp() {
    windows_.push_back({"main", true, false, false});
    windows_.push_back({"pet", false, false, false});
  }

  PortResult emit(const EventTarget& target, std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex_);
    if (emit_error_) return std::unexpected(*emit_error_);
    events_.push_back({target, std::string(name), std::move(payload)});
    return {};
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return find(label) != nullptr;
  }
  PortResult show_window(std::string_view label) override {
    return act("show", label, [](Window& w) { w.visible = true; });
  }
  PortResult hide_window(std::string_view label) override {
    return act("hide", label, [](Window& w) { w.visible = false; });
  }
  PortResult focus_window(std::string_view label) override {
    return act("focus", label, [](Window& w) { w.focused = true; });
  }
  PortResult minimize_window(std::string_view label) override {
    return act("minimize", label, [](Window& w) { w.minimized = true; });
  }
  PortResult unminimize_window(std::string_view label) override {
    return act("unminimize", label, [](Window& w) { w.minimized = false; });
  }
  std::optional<bool> is_window_visible(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    const Window* w = find(label);
    return w ? std::optional<bool>(w->visible) : std::nullopt;
  }
  std::optional<bool> is_window_minimized(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    const Window* w = find(label);
    return w ? std::optional<bool>(w->minimized) : std::nullopt;
  }
  void exit(int status) override {
    std::lock_guard lock(mutex_);
    exit_status_ = status;
    calls_.push_back(fmt::format("exit {}", status));
  }

  // Test controls.
  void remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const Window& w) { return w.label == label; });
  }
  // Every later emit fails with `text` (none: emits work again).
  void fail_emits(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    emit_error_ = std::move(text);
  }

  // What the launcher did.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Window operations and exits as "show main", "exit 0", in call order (failed ones too).
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::optional<Window> window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    const Window* w = find(label);
    return w ? std::optional<Window>(*w) : std::nullopt;
  }
  std::optional<int> exit_status() const {
    std::lock_guard lock(mutex_);
    return exit_status_;
  }

 private:
  template <class F>
  PortResult act(std::string_view op, std::string_view label, F change) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("{} {}", op, label));
    Window* w = find(label);
    if (!w) return std::unexpected(fmt::format("no window '{}'", label));
    change(*w);
    return {};
  }
  Window* find(std::string_view label) {
    for (Window& w : windows_) {
      if (w.label == label) return &w;
    }
    return nullptr;
  }
  const Window* find(std::string_view label) const {
    return const_cast<FakeApp*>(this)->find(label);
  }

  mutable std::mutex mutex_;
  std::vector<Window> windows_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
  std::optional<std::string> emit_error_;
  std::optional<int> exit_status_;
};

class FakeTray final : public orvel_launcher::ports::TrayPort {
 public:
  using PortResult = orvel_launcher::ports::PortResult;
  using MenuItem = orvel_launcher::ports::MenuItem;

  bool has_icon(std::string_view icon) const override {
    std::lock_guard lock(mutex_);
    return has_icon_ && icon == orvel_launcher::ports::kTrayIcon;
  }
  PortResult set_menu(std::string_view icon, std::vector<MenuItem> items) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::exchange(before_next_menu_, nullptr);
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (!has_icon_ || icon != orvel_launcher::ports::kTrayIcon)
      return std::unexpected(fmt::format("no icon '{}'", icon));
    if (menu_error_) return std::unexpected(*menu_error_);
    menus_.push_back(std::move(items));
    return {};
  }
  PortResult set_tooltip(std::string_view icon, std::string text) override {
    std::lock_guard lock(mutex_);
    if (!has_icon_ || icon != orvel_launcher::ports::kTrayIcon)
      return std::unexpected(fmt::format("no icon '{}'", icon));
    tooltips_.push_back(std::move(text));
    return {};
  }

  // Test controls.
  void remove_icon() {
    std::lock_guard lock(mutex_);
    has_icon_ = false;
  }
  void fail_menus(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    menu_error_ = std::move(text);
  }
  // Runs `hook` on the thread of the next `set_menu`, before that menu is taken.
  void before_next_menu(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    before_next_menu_ = std::move(hook);
  }

  // Every menu and tooltip set, in order.
  std::vector<std::vector<MenuItem>> menus() const {
    std::lock_guard lock(mutex_);
    return menus_;
  }
  std::vector<std::string> tooltips() const {
    std::lock_guard lock(mutex_);
    return tooltips_;
  }

 private:
  mutable std::mutex mutex_;
  bool has_icon_ = true;
  std::optional<std::string> menu_error_;
  std::function<void()> before_next_menu_;
  std::vector<std::vector<MenuItem>> menus_;
  std::vector<std::string> tooltips_;
};

// Port calls recorded as texts, failing while a test says so.
class CallLog {
 public:
  // Every later call fails with `text` (none: calls succeed again).
  void fail(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    error_ = std::move(text);
  }
  // Every later call named `call` fails with `text` (none: they succeed again).
  void fail(const std::string& call, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    if (text) {
      failing_calls_[call] = std::move(*text);
    } else {
      failing_calls_.erase(call);
    }
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  orvel_launcher::ports::PortResult record(std::string call) {
    std::lock_guard lock(mutex_);
    if (const auto failing = failing_calls_.find(call); failing != failing_calls_.end()) {
      calls_.push_back(std::move(call));
      return std::unexpected(failing->second);
    }
    calls_.push_back(std::move(call));
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<std::string> error_;
  std::map<std::string, std::string> failing_calls_;
};

// Records what the commands hand to the system opener: "open {target}", "reveal {path}". While
// held, each call is recorded and then waits until `release`, as a slow hand-over does.
class FakeOpener final : public orvel_launcher::ports::Opener, public CallLog {
 public:
  using PortResult = orvel_launcher::ports::PortResult;

  PortResult open(std::string_view target) override {
    return held(record(fmt::format("open {}", target)));
  }
  PortResult reveal(const std::filesystem::path& file) override {
    return held(record(fmt::format("reveal {}", file.string())));
  }

  void hold() {
    std::lock_guard lock(hold_mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(hold_mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

 private:
  PortResult held(PortResult result) {
    std::unique_lock lock(hold_mutex_);
    released_.wait(lock, [&] { return !held_; });
    return result;
  }

  std::mutex hold_mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// A folder picker whose user answers from a queue: each pick takes the next queued answer (a
// folder, or none for a cancel); with the queue empty it waits until `answer` queues one, as a
// real picker waits for its user.
class FakeDialogs final : public orvel_launcher::ports::Dialogs {
 public:
  std::optional<std::filesystem::path> pick_folder(
      const std::optional<std::string>& title,
      const std::optional<std::filesystem::path>& start) override {
    std::unique_lock lock(mutex_);
    titles_.push_back(title);
    starts_.push_back(start);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !answers_.empty(); });
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  void answer(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(folder));
    changed_.notify_all();
  }
  // The title of every picker shown so far (none: the picker's own), in order.
  std::vector<std::optional<std::string>> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  // The folder every picker shown so far opened at (none: the picker's own choice), in order.
  std::vector<std::optional<std::filesystem::path>> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  // Waits until `count` pickers have been shown.
  void wait_for_pickers(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return titles_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<std::optional<std::string>> titles_;
  std::vector<std::optional<std::filesystem::path>> starts_;
};

// Records "enable" and "disable" in call order.
class FakeAutostart final : public orvel_launcher::ports::Autostart, public CallLog {
 public:
  using PortResult = orvel_launcher::ports::PortResult;

  PortResult enable() override { return record("enable"); }
  PortResult disable() override { return record("disable"); }
};

// Records every game start and hands out processes that run until the launcher stops waiting
// for them. Starts can be made to fail.
class FakeGameStarter final : public orvel_launcher::ports::GameStarter {
 public:
  using GameCommand = orvel_launcher::ports::GameCommand;

  std::expected<std::unique_ptr<orvel_launcher::ports::GameProcess>, std::string> start(
      const GameCommand& command) override {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    if (error_) return std::unexpected(*error_);
    return std::make_unique<Process>(1000 + static_cast<int>(commands_.size()));
  }

  // Every later start fails with `text` (none: starts succeed again).
  void fail(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    error_ = std::move(text);
  }
  std::vector<GameCommand> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  class Process final : public orvel_launcher::ports::GameProcess {
   public:
    explicit Process(int pid) : pid_(pid) {}
    int pid() const override { return pid_; }
    std::optional<orvel_launcher::ports::GameExit> wait(
        const orvel_core::CancelFlag& stop) override {
      while (!stop.is_raised())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return std::nullopt;
    }

   private:
    const int pid_;
  };

  mutable std::mutex mutex_;
  std::vector<GameCommand> commands_;
  std::optional<std::string> error_;
};

// The test clock of the engine's tests serves the launcher too: sleeps return at once and move
// time on, `advance` moves it for everyone.
using FakeClock = TestClock;

// One set of fakes and the `Ports` that hand them to the launcher.
struct FakePorts {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  // Real games by default; a test that wants to see or fail starts puts a `FakeGameStarter` here.
  std::shared_ptr<orvel_launcher::ports::GameStarter> game_starter =
      orvel_launcher::ports::system_game_starter();

  orvel_launcher::ports::Ports ports() const {
    return {app, tray, clock, opener, dialogs, autostart, game_starter, {}};
  }
};

}  // namespace orvel_test
