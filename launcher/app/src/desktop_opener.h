// The opener port on a Linux desktop.
//
// `open` runs `xdg-open` with the target as its only argument (an argv array, never a shell) and
// waits for it a bounded time: its exit status is the answer when it ends in time; one still
// running then has handed the target over to a program that stays (some desktops' xdg-open waits
// for the browser) and counts as a success — it is reaped later, never killed.
// `reveal` asks the desktop's file manager over D-Bus (org.freedesktop.FileManager1.ShowItems)
// to show the file selected, and opens its folder with `open` when no file manager answers.
//
// Threads: safe from any thread; calls run one after the other.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "orvel_launcher/ports.h"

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

 private:
  void reap();

  const std::string program_;
  const std::chrono::milliseconds hand_over_;
  std::mutex mutex_;
  std::vector<pid_t> handed_over_;  // under mutex_: still running after their wait
};

}  // namespace orvel_launcher::shell
