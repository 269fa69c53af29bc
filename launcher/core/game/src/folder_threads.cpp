#include "orvel_launcher/game/folder_threads.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "orvel/log.h"
#include "orvel/platform/thread_name.h"

namespace orvel_launcher::launcher {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "orvel_launcher::launcher";
constexpr std::string_view kNoThread = "could not start a thread for the work on a folder: {}";

// One call's state, shared by its caller and its thread; under `Shared::mutex`.
struct CallState {
  bool done = false;
  orvel_core::CancelFlag given_up;
};

}  // namespace

// What the threads share with the object, and keep alive once they are left.
struct FolderThreads::Shared {
  std::mutex mutex;
  std::condition_variable changed;  // a work ended, or the threads are being left
  std::size_t busy = 0;             // threads working, left ones included
  bool leaving = false;
  std::map<std::thread::id, std::thread> running;  // not left yet
  std::vector<std::thread> ended;                  // to be joined
};

FolderThreads::FolderThreads(Options options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

FolderThreads::~FolderThreads() {
  (void)leave(Clock::now());
}

std::size_t FolderThreads::busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->busy;
}

std::optional<Unanswered> FolderThreads::run_work(Work work, const FolderWait& wait) {
  const auto until = Clock::now() + wait.limit;
  auto call = std::make_shared<CallState>();
  // Shared with the thread, so that the work is still here when the system refuses a thread.
  auto task = std::make_shared<Work>(std::move(work));
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  const auto why_not = [&]() -> std::optional<Unanswered> {
    if (s.leaving) return Unanswered::Cancelled;
    for (const auto& flag : wait.ends) {
      if (flag.is_raised()) return Unanswered::Cancelled;
    }
    if (Clock::now() >= until) return Unanswered::TimedOut;
    return std::nullopt;
  };
  // A flag raised has nothing to notify: the waits look at the flags between slices.
  const auto wait_a_slice = [&] {
    s.changed.wait_until(lock, std::min(until, Clock::now() + orvel_core::remote::kCancelSlice));
  };

  for (;;) {
    if (!s.ended.empty()) {
      std::vector<std::thread> ended;
      ended.swap(s.ended);
      lock.unlock();
      for (std::thread& t : ended)
        t.join();  // they have ended their work; this only reaps them
      lock.lock();
    }
    if (const auto why = why_not()) return why;
    if (s.busy < options_.max_threads) {
      try {
        std::thread thread([shared = shared_, call, name = options_.name, task] {
          orvel::platform::set_current_thread_name(name);
          (*task)(call->given_up);
          // What the work owns goes here, on this thread, before its caller hears of the end.
          *task = nullptr;
          std::lock_guard ended(shared->mutex);
          call->done = true;
          --shared->busy;
          if (const auto it = shared->running.find(std::this_thread::get_id());
              it != shared->running.end()) {
            shared->ended.push_back(std::move(it->second));
            shared->running.erase(it);
          }
          shared->changed.notify_all();
        });
        const auto id = thread.get_id();
        s.running.emplace(id, std::move(thread));
        ++s.busy;
        task.reset();
        break;
      } catch (const std::system_error& e) {
        // The thread never started; others may end meanwhile.
        orvel_core::log::warn(kLogTarget, kNoThread, e.what());
      }
    }
    wait_a_slice();
  }

  for (;;) {
    if (call->done) return std::nullopt;
    if (const auto why = why_not()) {
      call->given_up.raise();
      return why;
    }
    wait_a_slice();
  }
}

std::size_t FolderThreads::leave(Clock::time_point deadline) {
  Shared& s = *shared_;
  std::vector<std::thread> ended;
  std::map<std::thread::id, std::thread> left;
  {
    std::unique_lock lock(s.mutex);
    s.leaving = true;
    s.changed.notify_all();
    s.changed.wait_until(lock, deadline, [&] { return s.running.empty(); });
    ended.swap(s.ended);
    left.swap(s.running);
  }
  for (std::thread& t : ended)
    t.join();
  // Each is inside a system call that may never return; it keeps `Shared` and its work alive.
  for (auto& [id, t] : left)
    t.detach();
  return left.size();
}

}  // namespace orvel_launcher::launcher
