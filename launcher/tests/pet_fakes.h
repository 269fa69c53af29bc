// In-memory shell for the pet's tests: the windows of `FakeApp`, a main window whose placement the
// test sets, a cursor, and one journal of everything the pet asked of the shell in call order
// ("geometry 100,110 800x190", "click-through on", "show pet", "pet:visible true"), so a test
// can check the order of window operations and events together. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fake_ports.h"
#include "orvel/platform/thread_name.h"
#include "orvel_launcher/pet/pet.h"
#include "orvel_launcher/pet/pet_window.h"

namespace orvel_test {

class PetJournal {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// `FakeApp` with its show, hide and emit calls also written to the journal. An event to every
// page is written with the prefix "ALL ", so a test sees one that should have gone to the pet
// only.
class JournalApp final : public orvel_launcher::ports::AppPort {
 public:
  using PortResult = orvel_launcher::ports::PortResult;
  using EventTarget = orvel_launcher::ports::EventTarget;

  JournalApp(std::shared_ptr<FakeApp> app, std::shared_ptr<PetJournal> journal)
      : app_(std::move(app)), journal_(std::move(journal)) {}

  PortResult emit(const EventTarget& target, std::string_view name, std::string payload) override {
    const bool to_pet = target == EventTarget::to_window(orvel_launcher::ports::kPetWindow);
    journal_->add(fmt::format("{}{} {}", to_pet ? "" : "ALL ", name, payload));
    return app_->emit(target, name, std::move(payload));
  }
  bool has_window(std::string_view label) const override { return app_->has_window(label); }
  PortResult show_window(std::string_view label) override {
    journal_->add(fmt::format("show {}", label));
    return app_->show_window(label);
  }
  PortResult hide_window(std::string_view label) override {
    journal_->add(fmt::format("hide {}", label));
    return app_->hide_window(label);
  }
  PortResult focus_window(std::string_view label) override { return app_->focus_window(label); }
  PortResult minimize_window(std::string_view label) override {
    return app_->minimize_window(label);
  }
  PortResult unminimize_window(std::string_view label) override {
    return app_->unminimize_window(label);
  }
  std::optional<bool> is_window_visible(std::string_view label) const override {
    return app_->is_window_visible(label);
  }
  std::optional<bool> is_window_minimized(std::string_view label) const override {
    return app_->is_window_minimized(label);
  }
  void exit(int status) override { app_->exit(status); }

 private:
  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<PetJournal> journal_;
};

class FakePetWindow final : public orvel_launcher::ports::PetWindowPort {
 public:
  using PortResult = orvel_launcher::ports::PortResult;
  using MainPlacement = orvel_launcher::ports::MainPlacement;
  using PixelPoint = orvel_launcher::ports::PixelPoint;
  using PixelSize = orvel_launcher::ports::PixelSize;

  FakePetWindow(std::shared_ptr<FakeApp> app, std::shared_ptr<PetJournal> journal)
      : app_(std::move(app)), journal_(std::move(journal)) {}

  std::optional<MainPlacement> main_placement() const override {
    std::lock_guard lock(mutex_);
    if (placement_fails_ || !app_->has_window(orvel_launcher::ports::kMainWindow)) return {};
    MainPlacement p = main_;
    p.minimized = app_->window(orvel_launcher::ports::kMainWindow)->minimized;
    if (minimized_unknown_) p.minimized.reset();
    return p;
  }
  std::optional<orvel_launcher::ports::WindowStates> window_states() const override {
    {
      std::lock_guard lock(mutex_);
      state_threads_.push_back(orvel::platform::current_thread_name());
      if (states_fail_) return {};
    }
    const auto main = app_->window(orvel_launcher::ports::kMainWindow);
    const auto pet = app_->window(orvel_launcher::ports::kPetWindow);
    if (!main || !pet) return {};
    return orvel_launcher::ports::WindowStates{main->visible, main->minimized, pet->visible};
  }
  std::optional<orvel_launcher::ports::PetPointer> pointer() const override {
    const auto pet = app_->window(orvel_launcher::ports::kPetWindow);
    std::lock_guard lock(mutex_);
    if (!pet || !pet->visible || !cursor_) return {};
    return orvel_launcher::ports::PetPointer{cursor_->first, cursor_->second, mapped_};
  }
  PortResult set_pet_geometry(PixelPoint position, PixelSize size) override {
    journal_->add(
        fmt::format("geometry {},{} {}x{}", position.x, position.y, size.width, size.height));
    if (!app_->has_window(orvel_launcher::ports::kPetWindow)) return std::unexpected("no pet");
    return {};
  }
  PortResult set_click_through(bool ignore) override {
    journal_->add(fmt::format("click-through {}", ignore ? "on" : "off"));
    std::lock_guard lock(mutex_);
    if (click_through_fails_) return std::unexpected("refused");
    return {};
  }
  bool wait_main_change(std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++main_waits_;
    if (!main_changed_cv_.wait(lock, stop, [this] { return main_changed_; })) return false;
    main_changed_ = false;
    return true;
  }

  // Test controls. `place_main` sets main's inner position and size (physical), its scale and the
  // work-area top of its screen (none: unknown).
  void place_main(PixelPoint position, PixelSize size, std::optional<double> scale = 1.0,
                  std::optional<std::int32_t> work_area_top = 0) {
    std::lock_guard lock(mutex_);
    main_.position = position;
    main_.size = size;
    main_.scale = scale;
    main_.work_area_top = work_area_top;
  }
  void fail_placement(bool fail) {
    std::lock_guard lock(mutex_);
    placement_fails_ = fail;
  }
  void minimized_unknown(bool unknown) {
    std::lock_guard lock(mutex_);
    minimized_unknown_ = unknown;
  }
  void fail_states(bool fail) {
    std::lock_guard lock(mutex_);
    states_fail_ = fail;
  }
  void fail_click_through(bool fail) {
    std::lock_guard lock(mutex_);
    click_through_fails_ = fail;
  }
  // The global cursor (physical); none: it cannot be read.
  void move_cursor(std::optional<std::pair<double, double>> at) {
    std::lock_guard lock(mutex_);
    cursor_ = at;
  }
  void set_mapped(bool mapped) {
    std::lock_guard lock(mutex_);
    mapped_ = mapped;
  }
  // What the shell's window events report when main is shown or changes its window state.
  void main_changed() {
    {
      std::lock_guard lock(mutex_);
      main_changed_ = true;
    }
    main_changed_cv_.notify_all();
  }
  // How often a thread began waiting for main to change.
  int main_waits() const {
    std::lock_guard lock(mutex_);
    return main_waits_;
  }
  // The names of the threads that asked for the windows' visibility.
  std::vector<std::string> state_threads() const {
    std::lock_guard lock(mutex_);
    return state_threads_;
  }

 private:
  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<PetJournal> journal_;
  mutable std::mutex mutex_;
  MainPlacement main_{std::nullopt, {100, 300}, {800, 600}, 1.0, 0};
  bool placement_fails_ = false;
  bool minimized_unknown_ = false;
  bool states_fail_ = false;
  bool click_through_fails_ = false;
  std::optional<std::pair<double, double>> cursor_;
  bool mapped_ = false;
  mutable std::vector<std::string> state_threads_;
  std::condition_variable_any main_changed_cv_;
  bool main_changed_ = false;
  int main_waits_ = 0;
};

// A pet with its whole fake shell: "main" visible and "pet" hidden, main at (100, 300) physical,
// 800 × 600, scale 1, work area from y 0.
struct PetFixture {
  std::shared_ptr<FakeApp> fake_app = std::make_shared<FakeApp>();
  std::shared_ptr<PetJournal> journal = std::make_shared<PetJournal>();
  std::shared_ptr<JournalApp> app = std::make_shared<JournalApp>(fake_app, journal);
  std::shared_ptr<FakePetWindow> window = std::make_shared<FakePetWindow>(fake_app, journal);
  std::shared_ptr<orvel_launcher::pet::PetState> state =
      std::make_shared<orvel_launcher::pet::PetState>();

  orvel_launcher::pet::PetContext context() const { return {app, window, state}; }
};

}  // namespace orvel_test
