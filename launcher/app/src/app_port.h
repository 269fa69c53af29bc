// The application port over the launcher's Qt windows: events to the pages through the bridge,
// window operations by label, the frame operations of the pages' own title bar, and the
// application's end.
//
// An event goes to the listeners the pages registered (commands_events.h) for it, each called
// in its own window's page; a window's listeners end with its page (page_window.h, through
// `Dispatcher::page_ended`) and when the window closes. Window operations and events are posted
// to the GUI thread and return at once; the two queries wait for it a bounded time
// (gui_thread.h).
//
// Threads: every port member is safe from any thread. `add_window` and `window` belong to the
// GUI thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <QPointer>

#include "orvel_launcher/base/ports.h"
#include "orvel_launcher/commands/commands_events.h"
#include "page_window.h"

namespace orvel_launcher::shell {

class QtAppPort final : public ports::AppPort, public ports::WindowFrame {
 public:
  explicit QtAppPort(std::shared_ptr<commands::EventListeners> listeners);

  // GUI thread: makes `window` reachable under its label until it is destroyed.
  void add_window(PageWindow* window);
  // GUI thread: the window labelled `label`, or null.
  PageWindow* window(std::string_view label) const;

  ports::PortResult emit(const ports::EventTarget& target, std::string_view name,
                         std::string payload) override;
  bool has_window(std::string_view label) const override;
  ports::PortResult show_window(std::string_view label) override;
  ports::PortResult hide_window(std::string_view label) override;
  ports::PortResult focus_window(std::string_view label) override;
  ports::PortResult minimize_window(std::string_view label) override;
  ports::PortResult unminimize_window(std::string_view label) override;
  std::optional<bool> is_window_visible(std::string_view label) const override;
  std::optional<bool> is_window_minimized(std::string_view label) const override;
  void exit(int status) override;

  ports::PortResult start_drag(std::string_view label) override;

  // True once `exit` was asked for.
  bool exiting() const;

 private:
  ports::PortResult on_window(std::string_view label, void (*operation)(PageWindow&));
  std::optional<bool> ask_window(std::string_view label, bool (*question)(const PageWindow&)) const;

  const std::shared_ptr<commands::EventListeners> listeners_;
  mutable std::mutex mutex_;
  // The labels of the windows, for the checks made off the GUI thread.
  std::set<std::string, std::less<>> labels_;  // under mutex_
  bool exiting_ = false;                       // under mutex_
  // GUI thread only.
  std::map<std::string, QPointer<PageWindow>, std::less<>> windows_;
};

}  // namespace orvel_launcher::shell
