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
// Once it has given up, the revival leaves the page to its owner: a check still unanswered and a
// reload it had planned are dropped, and neither an end nor a load is acted on, until the owner
// tries again. The owner may then have hidden the window and be about to destroy it; the web
// engine answers the checks its page still holds as the page goes, with nothing. Nor does an
// answer count for another document than the one asked: a check is dropped when a new load starts
// or its renderer ends, and a page that went without answering says nothing of its bridge.
//
// Each renderer process a page gets is logged too, as soon as the page's load shows it (once the
// renderer has taken the document, before the page's scripts run), so that a later end can be
// matched with it, also the end of a renderer whose page never finished loading.
//
// `PageRevival` makes these decisions and acts on the page through `RevivedPage`; `watch_window`
// feeds it a window's page and acts on that window.
//
// GUI thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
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

// The window's page, as far as its revival acts on it.
class RevivedPage {
 public:
  // Answers whether the document has its bridge: true or false, or nothing when the page went
  // before its document answered.
  using BridgeAnswer = std::function<void(std::optional<bool> has_bridge)>;

  virtual ~RevivedPage() = default;

  // The window's label, for the log.
  virtual const std::string& label() const = 0;
  // Asks the page's document whether it has the bridge; `answer` is called once, later, or never
  // (a renderer that ends takes the question with it).
  virtual void ask_bridge(BridgeAnswer answer) = 0;
  // Hands the page's renderer the bridge script again, for the documents it makes from now on.
  virtual void give_bridge_again() = 0;
  // Loads the page again, as it is packaged.
  virtual void reload() = 0;
};

class PageRevival final : public QObject {
 public:
  struct Handlers {
    // True once the application is quitting.
    std::function<bool()> quitting;
    // The page keeps failing: what the window does instead. `why` says how, for its log line
    // ("its renderer was killed (exit code 9), 3 times within a minute"). The revival's last act
    // until `try_again`; the window may be destroyed once it has returned (deleteLater), never
    // from within.
    std::function<void(const std::string& why)> give_up;
  };

  // Acts on `page` from now on, as a child of `parent`, as the members below report its loads
  // and renderers.
  PageRevival(std::unique_ptr<RevivedPage> page, Handlers handlers, QObject* parent);

  // The page's load shows renderer process `pid` (0: none yet).
  void renderer_seen(qint64 pid);
  // A load of the page started.
  void load_started();
  // A load of the page ended (`ok`: it succeeded).
  void load_finished(bool ok);
  // The page's renderer ended with `status` (a QWebEnginePage::RenderProcessTerminationStatus).
  void renderer_ended(int status, int exit_code);
  // The owner's retry once it gave up: the page is loaded again and watched as before. The counts
  // go on: an end within the minute of the ones before, or one more load without the bridge in
  // a row, gives up again.
  void try_again();

 private:
  void ended(int status, int exit_code);
  void answered(std::uint64_t check, std::optional<bool> has_bridge);
  void give_up(const std::string& why);

  const std::unique_ptr<RevivedPage> page_;
  const Handlers handlers_;
  CrashLoop ends_;
  std::size_t without_bridge_ = 0;  // loads in a row that came up without the bridge
  qint64 renderer_ = 0;             // the renderer process logged last, 0 after an end
  bool given_up_ = false;           // until the owner's `try_again`
  std::uint64_t checks_ = 0;        // bridge checks asked for so far
  std::uint64_t due_check_ = 0;     // the one whose answer counts; 0: none
  bool reload_due_ = false;         // a reload planned for the event loop's next turn
};

// Watches the page of `window` from now on: a `PageRevival` made as a child of `window`, told of
// its page's loads and renderers, acting on that window.
PageRevival& watch_window(PageWindow& window, PageRevival::Handlers handlers);

}  // namespace orvel_launcher::shell
