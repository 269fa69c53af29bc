// The threads that touch the folders a user names, so that a mount that stopped answering holds
// nobody else.
//
// A folder the user names (one typed or picked as an install folder, the one to uninstall from,
// the one a move leaves) may lie on a network or removable drive that stopped answering. A system
// call there never returns then, and no stop flag reaches the thread inside it. So that work runs
// here, on a thread of its own, and its caller waits for the result only as long as its
// `FolderWait` allows: a time limit, and flags such as the launcher's stop flag or a newer
// question of the page. A caller that stops waiting learns why (`Unanswered`) and answers for
// itself. The work goes on alone: it learns that nobody waits any more from the flag it is given,
// which it looks at between its steps, and its result is dropped when it ends.
//
// Bounds: at most `max_threads` threads work at once, so a dead mount takes that many at most,
// whatever the pages send, and never a thread of the commands' pool or of the launcher. A call
// that would need one more waits, within its own `FolderWait`, for one to end; so it does when the
// system refuses a new thread.
//
// Ownership: the object owns its threads and joins those that have ended. `leave` (at quit) waits
// until a deadline for the running ones and then detaches those still at work, as its destructor
// does at once: a thread inside a system call can be neither interrupted nor joined. A detached
// thread keeps alive what it uses, never the object: its work, which must own everything it
// touches (values and shared pointers, never a reference to its caller or to this object), and
// the object's shared state. The process ends around it (quit.h).
//
// Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvel/cancel.h"

namespace orvel_launcher::launcher {

// How long a caller waits for a folder to answer one step of its work before it answers for
// itself: a drive that wakes from sleep answers well within it, a dead mount never does.
inline constexpr std::chrono::milliseconds kFolderAnswerLimit{6'000};
// The most threads the folders' work takes at once.
inline constexpr std::size_t kFolderThreads = 16;

// Why a caller stopped waiting.
enum class Unanswered {
  TimedOut,   // the time limit passed first
  Cancelled,  // one of its flags was raised first, or the threads are being left (quit)
};

// How long a caller waits.
struct FolderWait {
  std::chrono::steady_clock::duration limit = kFolderAnswerLimit;
  std::vector<orvel_core::CancelFlag> ends;  // any one raised ends the wait
};

class FolderThreads {
 public:
  // The work of one call: runs on a thread of its own; `given_up` is raised once its caller has
  // stopped waiting.
  using Work = std::move_only_function<void(const orvel_core::CancelFlag& given_up)>;

  struct Options {
    std::size_t max_threads = kFolderThreads;
    std::string name = "folder-work";  // the threads' name
  };

  FolderThreads() : FolderThreads(Options{}) {}
  explicit FolderThreads(Options options);
  // Leaves the threads still at work, without waiting (see above).
  ~FolderThreads();
  FolderThreads(const FolderThreads&) = delete;
  FolderThreads& operator=(const FolderThreads&) = delete;

  // Runs `work(given_up)` on a thread of its own and waits for its result as `wait` allows:
  // the result, or why the wait ended first (the work goes on alone then, and its result is
  // dropped). `work` must not throw. After `leave` no work starts: `Unanswered::Cancelled`.
  template <class T, class F>
  std::expected<T, Unanswered> run(F work, const FolderWait& wait) {
    auto result = std::make_shared<std::optional<T>>();
    const auto unanswered = run_work(
        [result, work = std::move(work)](const orvel_core::CancelFlag& given_up) mutable {
          result->emplace(work(given_up));
        },
        wait);
    if (unanswered) return std::unexpected(*unanswered);
    if (!result->has_value()) return std::unexpected(Unanswered::Cancelled);
    return std::move(**result);
  }

  // The threads working now, those left by `leave` included.
  std::size_t busy() const;

  // For quit: from now on no work starts and every caller still waiting stops at once
  // (`Unanswered::Cancelled`); waits until `deadline` for the threads to end, joins those that
  // did and detaches the others. Answers how many it left running.
  std::size_t leave(std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared;
  // `run` without its result: none once the work has ended, else why the wait ended first.
  std::optional<Unanswered> run_work(Work work, const FolderWait& wait);

  const Options options_;
  const std::shared_ptr<Shared> shared_;
};

}  // namespace orvel_launcher::launcher
