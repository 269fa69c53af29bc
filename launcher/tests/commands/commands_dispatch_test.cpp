/*
 * Runs the command dispatcher against small test handlers and compares whole answers, error texts
 * included. Each dispatcher test fills a registry, moves it into a Dispatcher, and then sends
 * calls made of a window name, a command name and JSON argument text. A handler returns JSON text
 * or an error, and the harness turns either into one string, with errors prefixed by "error: ".
 * At-once commands answer before invoke returns, while background ones answer from pool workers,
 * so the tests of overlap and closing use gates and shared counters instead of relying on timing.
 * The last tests drive the worker pool directly and check the listener table behind the event
 * commands.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands_harness.h"
#include "orvel/json.h"
#include "orvel/log.h"
#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_args.h"
#include "orvel_launcher/commands/commands_events.h"
#include "orvel_launcher/settings/settings.h"

namespace orvel_launcher::commands {
namespace {

namespace json = orvel_core::json;
using orvel_test::call;
using orvel_test::invoke;
using orvel_test::PendingAnswer;
using orvel_test::shown;

// A gate that background work waits at until the test opens it.
class Gate {
 public:
  // The flag is set under the mutex, so a waiter cannot check it, miss the change and then sleep
  // through the notification. Opening twice is harmless.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True when opened within the answer time-out.
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping and after each wake-up, so a gate opened earlier
    // returns true at once and a spurious wake-up does not count as opening. On a time-out the
    // result is the flag's current value, which turns a stuck test into a failure instead of a
    // hang.
    return changed_.wait_for(lock, orvel_test::kAnswerTimeout, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_. Nothing sets it back to false, so one open releases present and later
  // waiters alike.
  bool open_ = false;
};

// Echoes the arguments it decoded, so a test sees every kind's reading.
Answer probe(const Call& call) {
  // Types and key names pair up by position: the third type, bool, belongs to "on". The same order
  // decides which error is reported when several arguments are bad.
  auto a = args<std::string, std::optional<std::string>, bool, double, std::vector<std::string>>(
      call, {"gameId", "channel", "on", "x", "ids"});
  // The decoder's error is passed on unchanged, so the expected texts in the tests are its own
  // wording.
  if (!a) return std::unexpected(a.error());
  const auto& [game, channel, on, x, ids] = *a;
  json::Writer w;
  w.begin_object();
  w.key("gameId");
  w.write_string(game);
  w.key("channel");
  // An empty optional is written as null, so an absent channel and an explicit null give the same
  // output.
  json::Encode<std::optional<std::string>>::write(w, channel);
  w.key("on");
  w.write_bool(on);
  w.key("x");
  // Written as a floating point number, which is why an input of 3 comes back as 3.0.
  w.write_f64(x);
  w.key("ids");
  json::Encode<std::vector<std::string>>::write(w, ids);
  w.end_object();
  return w.take();
}

// Decodes a settings patch and encodes it again, so the answer lists every field, with null for
// those the input left unset.
Answer patch_probe(const Call& call) {
  auto patch = arg<settings::SettingsPatch>(call, "patch");
  if (!patch) return std::unexpected(patch.error());
  return json::to_json(*patch);
}

// The same handler sits under an at-once and a background name, so any difference in their answers
// comes from how the command runs and not from what it does.
Registry probe_registry() {
  Registry r;
  r.add("probe", Runs::AtOnce, probe);
  r.add("probe_later", Runs::InBackground, probe);
  r.add("patch_probe", Runs::AtOnce, patch_probe);
  return r;
}

TEST(CommandArguments, DecodeByKindWithTheReadersReasons) {
  Dispatcher d(probe_registry());
  constexpr std::string_view kGood = R"("gameId":"g","on":true,"x":3,"ids":["a","b"])";
  // Left without its closing brace on purpose: each case that uses it appends more keys and the
  // final brace.
  const std::string with = std::string("{") + std::string(kGood);
  struct Case {
    std::string args;
    std::string answer;
  };
  // The case that appends "x":2.5 repeats a key already given as 3, and the answer shows that the
  // last value wins. A type mismatch names both the value found and the type expected, while an
  // absent required key has its own wording.
  const std::vector<Case> cases = {
      // Integers become numbers, extra keys are ignored, an absent optional is none.
      {with + R"(,"extra":{"deep":[1]}})",
       R"({"gameId":"g","channel":null,"on":true,"x":3.0,"ids":["a","b"]})"},
      {with + R"(,"channel":null})",
       R"({"gameId":"g","channel":null,"on":true,"x":3.0,"ids":["a","b"]})"},
      {with + R"(,"channel":"qa","x":2.5})",
       R"({"gameId":"g","channel":"qa","on":true,"x":2.5,"ids":["a","b"]})"},
      {"{}",
       "error: invalid args `gameId` for command `probe`: command probe missing required key "
       "gameId"},
      {R"({"gameId":"g","x":1,"ids":[]})",
       "error: invalid args `on` for command `probe`: command probe missing required key on"},
      {R"({"gameId":5})",
       "error: invalid args `gameId` for command `probe`: invalid type: integer `5`, expected a "
       "string"},
      {R"({"gameId":null})",
       "error: invalid args `gameId` for command `probe`: invalid type: null, expected a string"},
      {with + R"(,"channel":false})",
       "error: invalid args `channel` for command `probe`: invalid type: boolean `false`, "
       "expected a string"},
      {R"({"gameId":"g","on":"yes"})",
       "error: invalid args `on` for command `probe`: invalid type: string \"yes\", expected a "
       "boolean"},
      {R"({"gameId":"g","on":false,"x":"1"})",
       "error: invalid args `x` for command `probe`: invalid type: string \"1\", expected f64"},
      {R"({"gameId":"g","on":false,"x":0,"ids":["a",1]})",
       "error: invalid args `ids` for command `probe`: invalid type: integer `1`, expected a "
       "string"},
      {R"({"gameId":"g","on":false,"x":0,"ids":"a"})",
       "error: invalid args `ids` for command `probe`: invalid type: string \"a\", expected a "
       "sequence"},
      // Only the first bad argument, in parameter order, is reported.
      {R"({"x":"bad","on":"bad","gameId":1.5})",
       "error: invalid args `gameId` for command `probe`: invalid type: floating point `1.5`, "
       "expected a string"},
      // No object: every key is missing.
      {"[1,2]",
       "error: invalid args `gameId` for command `probe`: command probe missing required key "
       "gameId"},
      {"null",
       "error: invalid args `gameId` for command `probe`: command probe missing required key "
       "gameId"},
      {"",
       "error: invalid args `gameId` for command `probe`: command probe missing required key "
       "gameId"},
      {"{",
       "error: invalid JSON arguments for command probe: EOF while parsing an object at line 1 "
       "column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(call(d, "probe", c.args)), c.answer) << c.args;
    // Background commands decode by the same rules.
    std::string later = c.answer;
    // Renames the command in the expected text. The search resumes 11 characters on, the length of
    // "probe_later", because the new text itself contains "probe" and would otherwise be matched
    // again without end. A missing-key error names the command twice, so both places change; a
    // successful answer has no match and stays as it is.
    for (auto at = later.find("probe"); at != std::string::npos; at = later.find("probe", at + 11))
      later.replace(at, 5, "probe_later");
    EXPECT_EQ(shown(call(d, "probe_later", c.args)), later) << c.args;
  }
}

// A patch may be an object with any subset of keys or an array holding all eight fields in order.
// Three elements and nine elements both fail, but with different messages.
TEST(CommandArguments, RecordsInObjectOrFullArrayForm) {
  Dispatcher d(probe_registry());
  // The answer for a patch that sets nothing. An empty object gives it, and so does one holding
  // only a null field and an unknown key.
  const std::string none =
      R"({"downloadLimitKbps":null,"connections":null,"onGameStart":null,"closeToTray":null,"startWithWindows":null,"language":null,"qaPanelOpen":null,"qaNoticeLater":null})";
  struct Case {
    std::string args;
    std::string answer;
  };
  // In the array case position alone picks the field: the leading 1 becomes downloadLimitKbps and
  // the closing "b1" becomes qaNoticeLater.
  const std::vector<Case> cases = {
      {R"({"patch":{}})", none},
      {R"({"patch":{"onGameStart":null,"bogus":1}})", none},
      {R"({"patch":{"connections":16,"language":""}})",
       R"({"downloadLimitKbps":null,"connections":16,"onGameStart":null,"closeToTray":null,"startWithWindows":null,"language":"","qaPanelOpen":null,"qaNoticeLater":null})"},
      {R"({"patch":[1,2,"keep",true,false,"de",true,"b1"]})",
       R"({"downloadLimitKbps":1,"connections":2,"onGameStart":"keep","closeToTray":true,"startWithWindows":false,"language":"de","qaPanelOpen":true,"qaNoticeLater":"b1"})"},
      {R"({"patch":[null,null,null]})",
       "error: invalid args `patch` for command `patch_probe`: invalid length 3, expected struct "
       "SettingsPatch with 8 elements"},
      {R"({"patch":[null,null,null,null,null,null,null,null,null]})",
       "error: invalid args `patch` for command `patch_probe`: invalid length 9, expected fewer "
       "elements in array"},
      {R"({"patch":{"connections":-1}})",
       "error: invalid args `patch` for command `patch_probe`: invalid value: integer `-1`, "
       "expected u64"},
      {R"({"patch":{"downloadLimitKbps":1.5}})",
       "error: invalid args `patch` for command `patch_probe`: invalid type: floating point "
       "`1.5`, expected u64"},
      {R"({"patch":{"closeToTray":"yes"}})",
       "error: invalid args `patch` for command `patch_probe`: invalid type: string \"yes\", "
       "expected a boolean"},
      {R"({"patch":"x"})",
       "error: invalid args `patch` for command `patch_probe`: invalid type: string \"x\", "
       "expected struct SettingsPatch"},
      {R"({"patch":null})",
       "error: invalid args `patch` for command `patch_probe`: invalid type: null, expected "
       "struct SettingsPatch"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown(call(d, "patch_probe", c.args)), c.answer) << c.args;
}

// Every name answers "ran" so that only the dispatcher's own checks show.
Registry names_registry() {
  Registry r;
  // The list mixes commands the pet window may call with start_install and open_url, which it may
  // not, so a refusal there cannot be mistaken for an unregistered name.
  for (std::string_view name : {"bootstrap", "start_install", "pet_layout", "pet_hitbox",
                                "pet_dragging", "event_listen", "event_unlisten", "open_url"})
    r.add(std::string(name), Runs::AtOnce, [](const Call&) -> Answer { return "\"ran\""; });
  return r;
}

TEST(CommandDispatch, NamesMatchExactlyAndWindowsCallOnlyTheirCommands) {
  Dispatcher d(names_registry());
  // Created before the calls so that the refusals they log are captured for the checks at the end.
  orvel_core::log::ScopedCapture log;
  struct Case {
    std::string window;
    std::string command;
    std::string answer;
  };
  // Names are compared by case and in full, so a trailing space or a mere prefix is not found. The
  // pet window asking for no_such is refused instead of told the name is unknown, which shows that
  // the window check comes before the lookup. The window "other" is refused even bootstrap, which
  // pet may call.
  const std::vector<Case> cases = {
      {"main", "start_install", "\"ran\""},
      {"main", "Start_install", "error: Command Start_install not found"},
      {"main", "START_INSTALL", "error: Command START_INSTALL not found"},
      {"main", "start_install ", "error: Command start_install  not found"},
      {"main", "start_", "error: Command start_ not found"},
      {"main", "", "error: Command  not found"},
      {"pet", "bootstrap", "\"ran\""},
      {"pet", "pet_layout", "\"ran\""},
      {"pet", "pet_hitbox", "\"ran\""},
      {"pet", "pet_dragging", "\"ran\""},
      {"pet", "event_listen", "\"ran\""},
      {"pet", "event_unlisten", "\"ran\""},
      {"pet", "start_install", "error: The window pet may not call the command start_install."},
      {"pet", "open_url", "error: The window pet may not call the command open_url."},
      {"pet", "no_such", "error: The window pet may not call the command no_such."},
      {"other", "bootstrap", "error: The window other may not call the command bootstrap."},
      {"", "bootstrap", "error: The window  may not call the command bootstrap."},
  };
  for (const Case& c : cases) {
    auto pending = invoke(d, c.window, c.command, "{}");
    // Refusals and at-once commands are answered before invoke returns, exactly once.
    EXPECT_TRUE(pending.ready()) << c.window << " " << c.command;
    // Readiness is checked before this call because get waits for the answer and would hide one
    // that came late.
    EXPECT_EQ(shown(pending.get()), c.answer) << c.window << " " << c.command;
    EXPECT_EQ(pending.answers(), 1);
  }
  EXPECT_TRUE(log.contains("refused the command open_url from the window pet"));
  EXPECT_TRUE(log.contains("refused the command bootstrap from the window other"));
}

// Registers four behaviours once per way of running, the background set with the suffix "_later",
// and expects the same outcome from both: a thrown exception becomes an error answer and does not
// escape the dispatcher.
TEST(CommandDispatch, FaultsAreAnsweredAndLaterCallsWork) {
  Registry r;
  for (Runs runs : {Runs::AtOnce, Runs::InBackground}) {
    const std::string suffix = runs == Runs::AtOnce ? "" : "_later";
    r.add("throws" + suffix, runs,
          [](const Call&) -> Answer { throw std::runtime_error("disk on fire"); });
    // An int is not a std::exception and carries no message, so the answer falls back to "an
    // unknown fault".
    r.add("throws_other" + suffix, runs, [](const Call&) -> Answer { throw 42; });
    r.add("refuses" + suffix, runs, [](const Call&) -> Answer {
      return std::unexpected(std::string("A download is already running."));
    });
    // Answers with the calling window's name, which also shows that the harness's call speaks as
    // "main".
    r.add("works" + suffix, runs, [](const Call& c) -> Answer { return json_string(c.window); });
  }
  Dispatcher d(std::move(r));
  orvel_core::log::ScopedCapture log;
  // The loop variable is a std::string, so each literal is converted and can be joined to the
  // command name with +.
  for (const std::string suffix : {"", "_later"}) {
    EXPECT_EQ(shown(call(d, "throws" + suffix)),
              "error: command throws" + suffix + " stopped on a fault: disk on fire");
    EXPECT_EQ(shown(call(d, "throws_other" + suffix)),
              "error: command throws_other" + suffix + " stopped on a fault: an unknown fault");
    EXPECT_EQ(shown(call(d, "refuses" + suffix)), "error: A download is already running.");
    // Comes after the failing calls on the same dispatcher, so it proves that neither a throw nor
    // a refusal leaves it unable to serve the next call.
    EXPECT_EQ(shown(call(d, "works" + suffix)), "\"main\"");
  }
  EXPECT_TRUE(log.contains("command throws_later stopped on a fault: disk on fire"));
  // Every failed answer reaches the log whole, whichever way the command ran.
  for (const std::string suffix : {"", "_later"})
    EXPECT_TRUE(
        log.contains("command refuses" + suffix + " failed: A download is already running."));
}

// A throw from the reply callback must stay inside invoke. If the dispatcher treated it as a
// command fault and answered again, the counter would reach 2.
TEST(CommandDispatch, AReplyThatThrowsIsLoggedAndNeverRetried) {
  Registry r;
  r.add("works", Runs::AtOnce, [](const Call&) -> Answer { return std::string(kNull); });
  Dispatcher d(std::move(r));
  orvel_core::log::ScopedCapture log;
  int replies = 0;
  // Capturing the counter by reference is sound here because an at-once command runs its reply
  // before invoke returns.
  d.invoke("main", "works", "{}", [&](Answer) {
    ++replies;
    throw std::runtime_error("page gone");
  });
  EXPECT_EQ(replies, 1);
  EXPECT_TRUE(log.contains("the answer to works could not be delivered: page gone"));
}

TEST(CommandBackground, OverlappingCallsAreAnsweredIndependentlyAsTheirWorkEnds) {
  auto first_gate = std::make_shared<Gate>();
  Registry r;
  r.add("slow", Runs::InBackground, [first_gate](const Call& c) -> Answer {
    // A gate that times out becomes an error answer, so the final comparison fails with a readable
    // reason.
    if (!first_gate->wait()) return std::unexpected(std::string("gate never opened"));
    return json_string(c.command);
  });
  r.add("quick", Runs::InBackground,
        [](const Call& c) -> Answer { return json_string(c.command); });
  Dispatcher d(std::move(r));

  auto slow = invoke(d, "main", "slow", "{}");
  // The slow call holds a worker; the quick ones still get theirs and answer first.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(shown(invoke(d, "main", "quick", "{}").get()), "\"quick\"");
  // Five quick answers have arrived by now while the gate is still shut, so the slow call cannot
  // have finished; answers follow the end of the work and not the order of the calls.
  EXPECT_FALSE(slow.ready());
  first_gate->open();
  EXPECT_EQ(shown(slow.get()), "\"slow\"");
  EXPECT_EQ(slow.answers(), 1);
}

// Twenty-four calls meet at one counter, so the pool has to grow to 24 workers at once. With a
// lower limit, the calls that got a worker would wait for ones still queued behind them, and some
// would time out as "starved".
TEST(CommandBackground, ManyWaitingCommandsNeverStarveEachOther) {
  // Each call waits until all of them are running at once: only an elastic pool answers them.
  constexpr int kCalls = 24;
  struct Meeting {
    std::mutex mutex;
    std::condition_variable all_here;
    int arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  Registry r;
  r.add("meet", Runs::InBackground, [meeting](const Call&) -> Answer {
    std::unique_lock lock(meeting->mutex);
    // Counted under the mutex, so exactly one call sees 24 and wakes the others. That call then
    // finds its own condition already true and does not sleep. The count is not lowered again, so
    // a late waker still passes.
    if (++meeting->arrived == kCalls) meeting->all_here.notify_all();
    if (!meeting->all_here.wait_for(lock, orvel_test::kAnswerTimeout,
                                    [&] { return meeting->arrived >= kCalls; }))
      return std::unexpected(std::string("starved"));
    return std::string(kNull);
  });
  Dispatcher d(std::move(r));
  std::vector<PendingAnswer> pending;
  // All calls are sent before any answer is awaited. Waiting for the first inside this loop would
  // block until its time-out, since the remaining calls would not have been sent.
  for (int i = 0; i < kCalls; ++i)
    pending.push_back(invoke(d, "main", "meet", "{}"));
  for (auto& p : pending)
    EXPECT_EQ(shown(p.get()), "null");
}

// Pins down what closing does to work in two states: a call still in the queue is answered with a
// cancellation, while one already running finishes and delivers its real result. Each is answered
// exactly once.
TEST(CommandBackground, QueuedCallsAreAnsweredWhenTheDispatcherCloses) {
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Gate>();
  Registry r;
  r.add("hold", Runs::InBackground, [gate, started](const Call&) -> Answer {
    started->open();
    gate->wait();
    return std::string(kNull);
  });
  BackgroundPool::Options one_worker;
  // With a single worker held by the first call, the second has to stay in the queue.
  one_worker.max_threads = 1;
  auto d = std::make_unique<Dispatcher>(std::move(r), one_worker);
  auto running = invoke(*d, "main", "hold", "{}");
  // Waits until the handler has really begun. Without this the first call might still be queued
  // when the dispatcher closes, and it would be cancelled as well.
  ASSERT_TRUE(started->wait());
  auto queued = invoke(*d, "main", "hold", "{}");
  EXPECT_FALSE(queued.ready());

  // Closing blocks until the running handler returns, and that handler waits for a gate this
  // thread opens further down. Doing the reset here directly would stall until the gate's
  // time-out.
  std::thread closer([&] { d.reset(); });
  // Closing drops the queued call at once, then waits for the running one.
  EXPECT_EQ(shown(queued.get()), "error: command hold was cancelled");
  // Must come before the gate opens: it shows that the cancellation did not wait for the running
  // call.
  EXPECT_FALSE(running.ready());
  gate->open();
  // After the join the dispatcher is gone, so the answer counts checked below are final.
  closer.join();
  EXPECT_EQ(shown(running.get()), "null");
  EXPECT_EQ(running.answers(), 1);
  EXPECT_EQ(queued.answers(), 1);
}

TEST(CommandBackground, IdleWorkersEnd) {
  BackgroundPool::Options quick_idle;
  // A very short idle time lets the workers end within the test's deadline.
  quick_idle.keep_idle = std::chrono::milliseconds(1);
  BackgroundPool pool(quick_idle);
  // Atomic because pool workers increment it while the test thread polls it.
  std::atomic<int> ran = 0;
  for (int i = 0; i < 3; ++i) {
    BackgroundPool::Job job = [&] { ++ran; };
    ASSERT_TRUE(pool.submit(job));
  }
  const auto deadline = std::chrono::steady_clock::now() + orvel_test::kAnswerTimeout;
  // Both conditions are needed: the jobs must have run and their workers must have ended. The
  // deadline bounds the polling, so workers that stay alive fail the checks below instead of
  // hanging the test.
  while ((ran < 3 || pool.threads() > 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(pool.threads(), 0u);
  // A later job starts a worker again.
  PendingAnswer later;
  // The job owns the reply and answers from a worker thread, so get returns only if the pool
  // started a new worker after its count had dropped to zero.
  BackgroundPool::Job job = [reply = later.reply()]() mutable { reply(std::string(kNull)); };
  ASSERT_TRUE(pool.submit(job));
  EXPECT_EQ(shown(later.get()), "null");
}

TEST(CommandEvents, ListenersOfAWindowGetExactlyTheEventsSentToIt) {
  // Shared by the event commands and the test, so listeners registered through calls can be
  // inspected directly.
  auto listeners = std::make_shared<EventListeners>();
  Registry r;
  register_event_commands(r, listeners);
  Dispatcher d(std::move(r));

  // Registers through the dispatcher, as a page would, and returns the new listener's id as JSON
  // text. Ids come from one sequence across all windows, so main gets 1, pet gets 2 and 3, and
  // main then gets 4.
  const auto listen = [&](std::string_view window, std::string_view args) {
    return shown(invoke(d, window, "event_listen", args).get());
  };
  EXPECT_EQ(listen("main", R"({"event":"game-changed","target":{"kind":"Any"},"handler":11})"),
            "1");
  EXPECT_EQ(listen("pet", R"({"event":"game-changed","handler":21})"), "2");
  EXPECT_EQ(listen("pet", R"({"event":"pet:layout","target":{"kind":"Any"},"handler":22})"), "3");
  EXPECT_EQ(listen("main", R"({"event":"job-finished","handler":12,"extra":true})"), "4");

  using L = EventListeners::Listener;
  const auto all = ports::EventTarget::all();
  // The fields are window, event, handler and id. Handler numbers are chosen by the caller and ids
  // by the table, so 11 goes with 1 and 21 with 2.
  EXPECT_EQ(listeners->listeners_for(all, "game-changed"),
            (std::vector<L>{{"main", "game-changed", 11, 1}, {"pet", "game-changed", 21, 2}}));
  EXPECT_EQ(listeners->listeners_for(ports::EventTarget::to_window("pet"), "game-changed"),
            (std::vector<L>{{"pet", "game-changed", 21, 2}}));
  // Only pet listens for pet:layout, so sending that event to main finds nobody.
  EXPECT_EQ(listeners->listeners_for(ports::EventTarget::to_window("main"), "pet:layout"),
            std::vector<L>{});
  EXPECT_EQ(listeners->listeners_for(ports::EventTarget::to_window("pet"), "pet:layout"),
            (std::vector<L>{{"pet", "pet:layout", 22, 3}}));

  // A window removes only its own listeners.
  EXPECT_EQ(
      shown(invoke(d, "main", "event_unlisten", R"({"event":"game-changed","eventId":2})").get()),
      "null");
  // Id 2 belongs to pet, so main's request to remove it answered null like a success but left both
  // listeners in place.
  EXPECT_EQ(listeners->listeners_for(all, "game-changed").size(), 2u);
  EXPECT_EQ(
      shown(invoke(d, "pet", "event_unlisten", R"({"event":"game-changed","eventId":2})").get()),
      "null");
  EXPECT_EQ(listeners->listeners_for(all, "game-changed"),
            (std::vector<L>{{"main", "game-changed", 11, 1}}));
  // A reloaded page's listeners go.
  listeners->forget_window("main");
  // Listener 4, registered by main, was the only one for this event.
  EXPECT_TRUE(listeners->listeners_for(all, "job-finished").empty());

  // The payload is inserted as JSON and not as a quoted string, so the object stays an object in
  // the result.
  EXPECT_EQ(EventListeners::callback_argument("game-changed", 7, R"({"id":"g"})"),
            R"({"event":"game-changed","id":7,"payload":{"id":"g"}})");
  EXPECT_EQ(EventListeners::callback_argument("x", 1, ""),
            R"({"event":"x","id":1,"payload":null})");

  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  // The Window target is refused even though its label is the calling window; the accepted calls
  // above either name the kind Any or give no target. Handler and event ids must be unsigned
  // integers, so both -1 and the string "1" fail.
  const std::vector<Case> refusals = {
      {"event_listen", R"({"event":"","handler":1})",
       "error: invalid event name ``: use letters, digits, \"-\", \"/\", \":\" and \"_\""},
      {"event_listen", R"({"event":"a b","handler":1})",
       "error: invalid event name `a b`: use letters, digits, \"-\", \"/\", \":\" and \"_\""},
      {"event_listen", R"({"event":"x","target":{"kind":"Window","label":"main"},"handler":1})",
       "error: unsupported event target {\"kind\":\"Window\",\"label\":\"main\"}: use "
       "{\"kind\":\"Any\"}"},
      {"event_listen", R"({"event":"x","handler":-1})",
       "error: invalid args `handler` for command `event_listen`: invalid value: integer `-1`, "
       "expected u64"},
      {"event_listen", R"({"event":"x"})",
       "error: invalid args `handler` for command `event_listen`: command event_listen missing "
       "required key handler"},
      {"event_unlisten", R"({"event":"x","eventId":"1"})",
       "error: invalid args `eventId` for command `event_unlisten`: invalid type: string \"1\", "
       "expected u64"},
  };
  for (const Case& c : refusals)
    EXPECT_EQ(shown(invoke(d, "main", c.command, c.args).get()), c.answer) << c.args;
}

}  // namespace
}  // namespace orvel_launcher::commands
