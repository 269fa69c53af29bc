// The pet's seam to the two windows (pet_window.h) over the Qt windows "main" and "pet": the
// main window's placement, both windows' visibility and the cursor, read on the GUI thread in one
// bounded round trip each, and the pet window's geometry and click-through, posted there.
//
// Threads: safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app_port.h"
#include "orvel_launcher/pet/pet_window.h"

class QWidget;

namespace orvel_launcher::shell {

class QtPetWindow final : public ports::PetWindowPort {
 public:
  explicit QtPetWindow(std::shared_ptr<QtAppPort> app);

  // GUI thread, once the pet window exists: follows its showing and hiding, so that `pointer()`
  // answers a hidden pet at once, without waking the GUI thread on every pass of the pet thread.
  void watch(QWidget& pet);

  // GUI thread, once the main window exists: reports its shows and window-state changes to
  // `wait_main_change`.
  void watch_main(QWidget& main);

  std::optional<ports::MainPlacement> main_placement() const override;
  std::optional<ports::WindowStates> window_states() const override;
  std::optional<ports::PetPointer> pointer() const override;
  ports::PortResult set_pet_geometry(ports::PixelPoint position, ports::PixelSize size) override;
  ports::PortResult set_click_through(bool ignore) override;
  bool wait_main_change(std::stop_token stop) override;

  // Main showed or changed its window state since `wait_main_change` last returned.
  struct MainChange {
    std::mutex mutex;
    std::condition_variable_any changed_cv;
    bool changed = false;
  };

 private:
  const std::shared_ptr<QtAppPort> app_;
  const std::shared_ptr<std::atomic<bool>> shown_ = std::make_shared<std::atomic<bool>>(false);
  const std::shared_ptr<MainChange> main_change_ = std::make_shared<MainChange>();
};

}  // namespace orvel_launcher::shell
