// Calling commands by name with JSON, as a page does, and waiting for their answers.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orvel_launcher/commands/commands.h"

namespace orvel_test {

// Long enough for a loaded machine; a call that takes longer has hung.
inline constexpr std::chrono::seconds kAnswerTimeout{120};

// One call in flight; `get` waits for its answer and counts every answer it received.
class PendingAnswer {
 public:
  using Answer = orvel_launcher::commands::Answer;

  PendingAnswer() : state_(std::make_shared<State>()) {}

  orvel_launcher::commands::Reply reply() {
    return [state = state_](Answer answer) {
      std::lock_guard lock(state->mutex);
      if (++state->count == 1) state->promise.set_value(std::move(answer));
    };
  }
  bool ready() const {
    return state_->future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  Answer get() {
    if (state_->future.wait_for(kAnswerTimeout) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return std::unexpected(std::string("no answer"));
    }
    return state_->future.get();
  }
  int answers() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }

 private:
  struct State {
    std::mutex mutex;
    int count = 0;
    std::promise<Answer> promise;
    std::future<Answer> future = promise.get_future();
  };
  std::shared_ptr<State> state_;
};

inline PendingAnswer invoke(orvel_launcher::commands::Dispatcher& d, std::string_view window,
                            std::string_view command, std::string_view args) {
  PendingAnswer pending;
  d.invoke(window, command, args, pending.reply());
  return pending;
}

// The answer of a call from the main window, waited for.
inline orvel_launcher::commands::Answer call(orvel_launcher::commands::Dispatcher& d,
                                             std::string_view command,
                                             std::string_view args = "{}") {
  return invoke(d, "main", command, args).get();
}

// An answer as one text for table checks: the JSON text, or "error: " and the error text.
inline std::string shown(const orvel_launcher::commands::Answer& a) {
  return a ? *a : "error: " + a.error();
}

}  // namespace orvel_test
