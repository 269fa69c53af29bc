// A window's page brought back when its renderer process ends.
//
// The web engine runs each page in a renderer process of its own, and those are what the kernel's
// out-of-memory killer takes first; a renderer may also crash. Without its renderer a window is an
// empty rectangle, and the main window's close and minimise buttons are drawn by its page. So every
// abnormal end (crashed, killed, or any status but a normal one) is logged with the window, the
// status and the exit code, and the page is loaded anew: the back end and its jobs go on
// untouched, and the new document asks for the current state as every page does at its start. A
// page that keeps dying is not reloaded forever: from the third end within a minute the window's
// owner decides what the window does instead. An end while the application quits is the quit's
// own doing and changes nothing.
//
// A page loaded into a renderer that has just started can come up without its bridge: the engine
// hands the new renderer the window's injected scripts and the document on separate channels, and
// now and then the document wins. Such a page cannot reach the back end, so every load is checked
// once it has finished, and one without the bridge is loaded again, in the renderer that by then
// holds the scripts; from the third such load in a row the owner decides, as above.
//
// Each renderer process a page gets is logged too, as soon as the page's load shows it (once the
// renderer has taken the document, before the page's scripts run), so that a later end can be
// matched with it, also the end of a renderer whose page never finished loading.
//
// GUI thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include <QObject>

namespace orvel_launcher::shell {

class PageWindow;

// The span within which a page's ends are counted, and how many of them are met with a reload.
inline constexpr std::chrono::seconds kCrashSpan{60};
inline constexpr std::size_t kReloadsWithinSpan = 2;

// The ends of one window's renderers.
class CrashLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // Notes an end at `now` (never earlier than one noted before); answers how many ends lie within
  // `kCrashSpan` up to and including it.
  std::size_t note_end(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;  // within the span of the last one noted
};

class PageRevival final : public QObject {
 public:
  struct Handlers {
    // True once the application is quitting.
    std::function<bool()> quitting;
    // The page keeps failing: what the window does instead. `why` says how, for its log line
    // ("its renderer was killed (exit code 9), 3 times within a minute").
    std::function<void(const std::string& why)> give_up;
  };

  // Made as a child of `window`, whose page it watches from then on.
  PageRevival(PageWindow& window, Handlers handlers);

 private:
  void note_renderer(qint64 pid);
  void ended(int status, int exit_code);
  void loaded(bool has_bridge);

  PageWindow& window_;
  const Handlers handlers_;
  CrashLoop ends_;
  std::size_t without_bridge_ = 0;  // loads in a row that came up without the bridge
  qint64 renderer_ = 0;             // the renderer process logged last, 0 after an end
};

}  // namespace orvel_launcher::shell
