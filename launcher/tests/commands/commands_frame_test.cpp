// The title-bar command of the frameless main window.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_harness.h"
#include "orvel_launcher/commands/commands_frame.h"

namespace {

using orvel_launcher::ports::PortResult;

// Records each call and then fails it, so a test can see that the port was reached even though the
// command's answer shows no error.
class RecordingFrame final : public orvel_launcher::ports::WindowFrame {
 public:
  PortResult start_drag(std::string_view label) override { return record("drag", label); }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  PortResult record(std::string_view what, std::string_view label) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(what) + " " + std::string(label));
    // A failing window operation is not the page's problem.
    return std::unexpected(std::string("the window system said no"));
  }
  // Guards calls_, so a call recorded on a command's thread cannot overlap a read by the test;
  // mutable lets the const calls() lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The registry is filled first and then moved into the dispatcher. A null frame is allowed and
// gives a context without that port.
std::unique_ptr<orvel_launcher::commands::Dispatcher> dispatcher_with(
    std::shared_ptr<orvel_launcher::ports::WindowFrame> frame) {
  auto ctx = std::make_shared<orvel_launcher::commands::Context>();
  ctx->ports.frame = std::move(frame);
  orvel_launcher::commands::Registry registry;
  orvel_launcher::commands::register_frame_commands(registry, ctx);
  return std::make_unique<orvel_launcher::commands::Dispatcher>(std::move(registry));
}

TEST(FrameCommands, ActOnTheCallingMainWindowOnly) {
  auto frame = std::make_shared<RecordingFrame>();
  auto d = dispatcher_with(frame);
  struct Row {
    std::string window;
    std::string command;
    std::string answer;
  };
  // The window is checked before the command name: pet gets the same refusal for a command that
  // exists and one that does not, and only main is told "not found".
  const std::vector<Row> rows = {
      {"main", "window_start_drag", "null"},
      // The window is not maximisable: no command maximises it.
      {"main", "window_toggle_maximize", "error: Command window_toggle_maximize not found"},
      {"pet", "window_start_drag",
       "error: The window pet may not call the command window_start_drag."},
      {"pet", "window_toggle_maximize",
       "error: The window pet may not call the command window_toggle_maximize."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(orvel_test::shown(orvel_test::invoke(*d, row.window, row.command, "{}").get()),
              row.answer)
        << row.window << " " << row.command;
  }
  // Four calls leave one record, labelled with the calling window, so the refused ones never
  // reached the port.
  EXPECT_EQ(frame->calls(), (std::vector<std::string>{"drag main"}));

  // Without a frame the command is still registered: it answers that it is not available, not that
  // it was not found.
  auto frameless = dispatcher_with(nullptr);
  EXPECT_EQ(orvel_test::shown(orvel_test::call(*frameless, "window_start_drag")),
            "error: command window_start_drag is not available: no window frame");
}

}  // namespace
