// The pet's seam to the two windows (pet_window.h) over the Qt windows "main" and "pet": the
// main window's placement, both windows' visibility and the cursor, read on the GUI thread in one
// bounded round trip each, and the pet window's geometry and click-through, posted there.
//
// Threads: safe from any thread.
#pragma once

#include <memory>

#include "app_port.h"
#include "orvel_launcher/pet_window.h"

namespace orvel_launcher::shell {

class QtPetWindow final : public ports::PetWindowPort {
 public:
  explicit QtPetWindow(std::shared_ptr<QtAppPort> app);

  std::optional<ports::MainPlacement> main_placement() const override;
  std::optional<ports::WindowStates> window_states() const override;
  std::optional<ports::PetPointer> pointer() const override;
  ports::PortResult set_pet_geometry(ports::PixelPoint position, ports::PixelSize size) override;
  ports::PortResult set_click_through(bool ignore) override;

 private:
  const std::shared_ptr<QtAppPort> app_;
};

}  // namespace orvel_launcher::shell
