// Handing work to the GUI thread from any thread.
//
// Every window, menu-bar and dialog call runs on the GUI thread. Other threads post their work
// there and go on at once (`post_to_gui`), so an emit or a window operation from a job thread can
// never wait for the event loop, and quitting cannot deadlock. A question that needs an answer
// (`ask_gui`) waits a bounded time and reads a time-out as "no answer".
//
// Safe from any thread while the application object exists; work posted after the event loop
// has ended is dropped with the application object, unrun.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace orvel_launcher::shell {

// How long a question to the GUI thread may take before it counts as unanswered.
inline constexpr std::chrono::milliseconds kGuiQueryTimeout{500};

// True on the thread that runs the application's event loop.
bool on_gui_thread();

// Runs `work` on the GUI thread later, in posting order; returns at once.
void post_to_gui(std::function<void()> work);

// `question()` run on the GUI thread: directly when called there, otherwise posted and waited for
// up to `timeout`. None when the GUI thread did not answer in time.
template <class T>
std::optional<T> ask_gui(std::function<T()> question,
                         std::chrono::milliseconds timeout = kGuiQueryTimeout) {
  if (on_gui_thread()) return question();
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  post_to_gui([answer, question = std::move(question)] { answer->set_value(question()); });
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace orvel_launcher::shell
