/*
 * Answers questions about the two windows by running a lambda on the GUI thread and waiting for
 * its result, and moves or shapes the pet by posting one there without waiting. Two event filters,
 * owned by the windows they watch, write into state held through shared pointers, so neither side
 * depends on the other's lifetime. Positions and sizes cross this class in physical pixels, while
 * Qt's widgets work in logical ones. A window can go between the check on the calling thread and
 * the lambda's run, so each lambda looks it up again.
 */
#include "pet_window_port.h"

#include <cmath>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <fmt/format.h>

#include "gui_thread.h"
#include "pet_desktop.h"

namespace orvel_launcher::shell {

namespace {

constexpr std::string_view kNoPet = "no pet window";

std::int32_t physical(double logical, double ratio) {
  // Rounds to the nearest pixel, halves away from zero: 102 at ratio 1.25 is 127.5 and gives 128.
  return static_cast<std::int32_t>(std::lround(logical * ratio));
}

class ShownFlag final : public QObject {
 public:
  ShownFlag(QWidget& pet, std::shared_ptr<std::atomic<bool>> shown)
      : QObject(&pet), shown_(std::move(shown)) {
    // Seeds the flag first, since a pet already on screen would send no show event to set it.
    shown_->store(pet.isVisible());
    pet.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) shown_->store(true);
    if (event->type() == QEvent::Hide) shown_->store(false);
    return false;
  }

 private:
  const std::shared_ptr<std::atomic<bool>> shown_;
};

class MainChangeFlag final : public QObject {
 public:
  MainChangeFlag(QWidget& main, std::shared_ptr<QtPetWindow::MainChange> change)
      : QObject(&main), change_(std::move(change)) {
    main.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange) {
      {
        // The waiter tests `changed` under this mutex, so a change cannot slip in between its test
        // and its sleep and go unnoticed.
        std::lock_guard lock(change_->mutex);
        change_->changed = true;
      }
      // Notified after the lock is released, so the woken thread does not run straight into a held
      // mutex.
      change_->changed_cv.notify_all();
    }
    return false;
  }

 private:
  const std::shared_ptr<QtPetWindow::MainChange> change_;
};

}  // namespace

QtPetWindow::QtPetWindow(std::shared_ptr<QtAppPort> app) : app_(std::move(app)) {}

void QtPetWindow::watch(QWidget& pet) {
  new ShownFlag(pet, shown_);
}

void QtPetWindow::watch_main(QWidget& main) {
  new MainChangeFlag(main, main_change_);
}

std::optional<ports::MainPlacement> QtPetWindow::main_placement() const {
  if (!app_->has_window(ports::kMainWindow)) return std::nullopt;
  // The lambda holds its own reference to the app port, so it stays valid even if it runs after
  // the wait has ended. No answer and no window both come out as `nullopt`.
  return ask_gui<std::optional<ports::MainPlacement>>(
             [app = app_]() -> std::optional<ports::MainPlacement> {
               const PageWindow* main = app->window(ports::kMainWindow);
               if (main == nullptr) return std::nullopt;
               const double ratio = main->devicePixelRatioF();
               // The area inside any window frame: at ratio 1.5 an inner corner at (100, 50)
               // becomes (150, 75).
               const QRect inner = main->geometry();
               ports::MainPlacement placement;
               placement.minimized = main->isMinimized();
               placement.position = {physical(inner.x(), ratio), physical(inner.y(), ratio)};
               placement.size = {static_cast<std::uint32_t>(physical(inner.width(), ratio)),
                                 static_cast<std::uint32_t>(physical(inner.height(), ratio))};
               // Without a screen, `scale` and `work_area_top` keep the values `MainPlacement`
               // starts with.
               if (const QScreen* screen = main->screen()) {
                 placement.scale = screen->devicePixelRatio();
                 placement.work_area_top = physical(screen->availableGeometry().top(), ratio);
               }
               return placement;
             })
      .value_or(std::nullopt);
}

std::optional<ports::WindowStates> QtPetWindow::window_states() const {
  if (!app_->has_window(ports::kMainWindow) || !app_->has_window(ports::kPetWindow))
    return std::nullopt;
  return ask_gui<std::optional<ports::WindowStates>>(
             [app = app_]() -> std::optional<ports::WindowStates> {
               const PageWindow* main = app->window(ports::kMainWindow);
               const PageWindow* pet = app->window(ports::kPetWindow);
               // Both windows or nothing: the states are not reported for one alone.
               if (main == nullptr || pet == nullptr) return std::nullopt;
               return ports::WindowStates{main->isVisible(), main->isMinimized(), pet->isVisible()};
             })
      .value_or(std::nullopt);
}

std::optional<ports::PetPointer> QtPetWindow::pointer() const {
  if (!shown_->load() || !app_->has_window(ports::kPetWindow)) return std::nullopt;
  return ask_gui<std::optional<ports::PetPointer>>(
             [app = app_]() -> std::optional<ports::PetPointer> {
               const PageWindow* pet = app->window(ports::kPetWindow);
               // The flag read before the round trip may be out of date by now, so visibility is
               // checked again here.
               if (pet == nullptr || !pet->isVisible()) return std::nullopt;
               const QPoint cursor = QCursor::pos();
               const QScreen* screen = QGuiApplication::screenAt(cursor);
               // The ratio comes from the screen under the cursor, which need not be the pet's; a
               // cursor on no screen counts as 1.0.
               const double ratio = screen ? screen->devicePixelRatio() : 1.0;
               const QWindow* handle = pet->windowHandle();
               return ports::PetPointer{cursor.x() * ratio, cursor.y() * ratio,
                                        handle != nullptr && handle->isExposed()};
             })
      .value_or(std::nullopt);
}

ports::PortResult QtPetWindow::set_pet_geometry(ports::PixelPoint position, ports::PixelSize size) {
  if (!app_->has_window(ports::kPetWindow)) return std::unexpected(std::string(kNoPet));
  // Success means only that the order was posted; if the pet is gone when it runs, it is dropped
  // silently.
  post_to_gui([app = app_, position, size] {
    PageWindow* pet = app->window(ports::kPetWindow);
    if (pet == nullptr) return;
    const double ratio = pet->devicePixelRatioF();
    // The reverse of `physical`, to whole logical pixels, so a position may not come back exactly:
    // 301 at ratio 1.5 becomes 201, which reads back as 302.
    pet->move(static_cast<int>(std::lround(position.x / ratio)),
              static_cast<int>(std::lround(position.y / ratio)));
    pet->resize(static_cast<int>(std::lround(size.width / ratio)),
                static_cast<int>(std::lround(size.height / ratio)));
  });
  return {};
}

ports::PortResult QtPetWindow::set_click_through(bool ignore) {
  if (!app_->has_window(ports::kPetWindow) || app_->exiting())
    return std::unexpected(std::string(kNoPet));
  post_to_gui([app = app_, ignore] {
    PageWindow* pet = app->window(ports::kPetWindow);
    if (pet == nullptr) return;
    pet->winId();  // makes the native window, so its flags can change
    if (PetInputRegion* region = PetInputRegion::of(*pet)) region->set_transparent(ignore);
  });
  return {};
}

bool QtPetWindow::wait_main_change(std::stop_token stop) {
  std::unique_lock lock(main_change_->mutex);
  // Ends with false only when a stop is requested and no change is pending; a pending change is
  // still reported after a stop.
  if (!main_change_->changed_cv.wait(lock, stop, [this] { return main_change_->changed; }))
    return false;
  // Cleared under the same lock, so several changes before this point count as one.
  main_change_->changed = false;
  return true;
}

}  // namespace orvel_launcher::shell
