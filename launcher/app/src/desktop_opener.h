// The opener port on a Linux desktop.
//
// `open` runs `xdg-open` with the target as its only argument (an argv array, never a shell) and
// waits for it a bounded time: its exit status is the answer when it ends in time; one still
// running then has handed the target over to a program that stays (some desktops' xdg-open waits
// for the browser) and counts as a success — it is reaped later, never killed, and a failure it
// reports then is logged when it is reaped.
// `reveal` asks the desktop's file manager over D-Bus (org.freedesktop.FileManager1.ShowItems)
// to show the file selected, and opens its folder with `open` when no file manager answers. The
// call goes out from the GUI thread without blocking it; the caller waits for the answer.
//
// Both wait, so they belong on command threads, never on the GUI thread. At quit `shut_down`
// ends every wait at once (an opener still running counts as handed over, a file manager that
// has not answered as none) and makes later calls fail with "the launcher is closing" without
// starting anything, so no command keeps quitting waiting.
//
// Threads: `open` and `reveal` are safe from any thread but the GUI thread, also concurrently;
// `shut_down` from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "orvel/platform/file_ops.h"
#include "orvel_launcher/base/ports.h"

namespace orvel_launcher::shell {

class DesktopOpener final : public ports::Opener {
 public:
  // `program` is the opener run for `open` (xdg-open, found on PATH).
  explicit DesktopOpener(std::string program = "xdg-open",
                         std::chrono::milliseconds hand_over = std::chrono::seconds(10));
  ~DesktopOpener() override;
  DesktopOpener(const DesktopOpener&) = delete;
  DesktopOpener& operator=(const DesktopOpener&) = delete;

  ports::PortResult open(std::string_view target) override;
  ports::PortResult reveal(const std::filesystem::path& file) override;

  void shut_down();

 private:
  struct HandedOver {
    pid_t pid;
    std::string target;
  };
  // What the GUI thread's D-Bus answer and `shut_down` share with the waiting caller.
  struct Waits;

  void reap();
  // True when a file manager answered that it shows `file`.
  bool file_manager_shows(const std::filesystem::path& file);

  const std::string program_;
  const std::chrono::milliseconds hand_over_;
  const std::shared_ptr<Waits> waits_;
  // Readable once `shut_down` has run: ends the waits for a hand-over.
  const orvel::platform::FileHandle ending_;
  std::mutex mutex_;
  std::vector<HandedOver> handed_over_;  // under mutex_: still running after their wait
};

}  // namespace orvel_launcher::shell
