/*
 * Carries calls from any thread over to the GUI thread, where the windows live. A call that names
 * a window first checks the label against a set kept under the mutex, so an unknown one is refused
 * at once; the work then runs on the GUI thread and looks the window up again there. The window
 * may close in between, so success from a posted call means it was queued, not that it took
 * effect.
 */
#include "app_port.h"

#include <QCoreApplication>

#include <fmt/format.h>

#include "gui_thread.h"

namespace orvel_launcher::shell {

namespace {

constexpr std::string_view kNoWindow = "no window is labelled {}";
constexpr std::string_view kEnding = "the application is ending";

}  // namespace

QtAppPort::QtAppPort(std::shared_ptr<commands::EventListeners> listeners)
    : listeners_(std::move(listeners)) {}

void QtAppPort::add_window(PageWindow* window) {
  // Copied now because `destroyed` is emitted from the QObject destructor, when the PageWindow
  // part is gone and can no longer be asked for its label.
  const std::string label = window->label();
  windows_[label] = window;
  {
    std::lock_guard lock(mutex_);
    labels_.insert(label);
  }
  // The listeners of the window's page end with that page through the command layer
  // (`Dispatcher::page_ended`); those of the last page end with the window.
  QObject::connect(window, &QObject::destroyed, [this, label] {
    windows_.erase(label);
    listeners_->forget_window(label);
    std::lock_guard lock(mutex_);
    labels_.erase(label);
  });
}

PageWindow* QtAppPort::window(std::string_view label) const {
  const auto it = windows_.find(label);
  // A QPointer turns null when its window is deleted, so an entry not yet erased also gives null.
  return it == windows_.end() ? nullptr : it->second.data();
}

ports::PortResult QtAppPort::emit(const ports::EventTarget& target, std::string_view name,
                                  std::string payload) {
  if (target.window && !has_window(*target.window))
    return std::unexpected(fmt::format(kNoWindow, *target.window));
  if (exiting()) return std::unexpected(std::string(kEnding));
  // Who hears the event is decided on the GUI thread, where pages end, their listeners are
  // forgotten and new documents announce themselves: a listener seen here belongs to the page the
  // window shows now.
  post_to_gui([this, target, name = std::string(name), payload = std::move(payload)] {
    for (const auto& listener : listeners_->listeners_for(target, name)) {
      if (PageWindow* w = window(listener.window))
        w->bridge().deliver(listener.handler, commands::EventListeners::callback_argument(
                                                  name, listener.id, payload));
    }
  });
  return {};
}

bool QtAppPort::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return labels_.contains(label);
}

// `operation` is a plain function pointer, so it cannot hold references into the caller's frame,
// which may be gone when the posted call runs; the label is copied for the same reason.
ports::PortResult QtAppPort::on_window(std::string_view label, void (*operation)(PageWindow&)) {
  if (!has_window(label)) return std::unexpected(fmt::format(kNoWindow, label));
  post_to_gui([this, label = std::string(label), operation] {
    if (PageWindow* w = window(label)) operation(*w);
  });
  return {};
}

std::optional<bool> QtAppPort::ask_window(std::string_view label,
                                          bool (*question)(const PageWindow&)) const {
  if (!has_window(label)) return std::nullopt;
  // The result is nested: the outer optional is empty when the GUI thread gave no answer, the
  // inner one when the window has gone. Both become nullopt, so a caller cannot tell them from an
  // unknown label.
  return ask_gui<std::optional<bool>>([this, label = std::string(label), question] {
           const PageWindow* w = window(label);
           return w ? std::optional<bool>(question(*w)) : std::nullopt;
         })
      .value_or(std::nullopt);
}

ports::PortResult QtAppPort::show_window(std::string_view label) {
  return on_window(label, [](PageWindow& w) { w.show(); });
}
ports::PortResult QtAppPort::hide_window(std::string_view label) {
  return on_window(label, [](PageWindow& w) { w.hide(); });
}
ports::PortResult QtAppPort::focus_window(std::string_view label) {
  return on_window(label, [](PageWindow& w) {
    w.raise();
    w.activateWindow();
  });
}
ports::PortResult QtAppPort::minimize_window(std::string_view label) {
  return on_window(label, [](PageWindow& w) { w.showMinimized(); });
}
ports::PortResult QtAppPort::unminimize_window(std::string_view label) {
  return on_window(label, [](PageWindow& w) {
    // Clears just the minimized bit, so a maximized or full-screen window returns to that state.
    if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
  });
}
std::optional<bool> QtAppPort::is_window_visible(std::string_view label) const {
  return ask_window(label, [](const PageWindow& w) { return w.isVisible(); });
}
std::optional<bool> QtAppPort::is_window_minimized(std::string_view label) const {
  return ask_window(label, [](const PageWindow& w) { return w.isMinimized(); });
}

ports::PortResult QtAppPort::start_drag(std::string_view label) {
  return on_window(label, [](PageWindow& w) { w.start_system_move(); });
}

void QtAppPort::exit(int status) {
  {
    // Set before the post, so an `emit` that starts after this is refused even while the GUI
    // thread has yet to leave its event loop.
    std::lock_guard lock(mutex_);
    exiting_ = true;
  }
  post_to_gui([status] { QCoreApplication::exit(status); });
}

bool QtAppPort::exiting() const {
  std::lock_guard lock(mutex_);
  return exiting_;
}

}  // namespace orvel_launcher::shell
