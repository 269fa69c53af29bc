// The dialogs port: the folder picker as a native Qt file dialog over the main window.
//
// `pick_folder` is called from command threads; it posts the dialog to the GUI thread and waits
// for the user. At quit `shut_down` wakes every waiting caller with "cancelled" and makes later
// calls answer so at once, so no command waits for a dialog that will never come.
//
// A picker answers the main page that asked for it, and that page can end while the picker is
// open (its renderer killed, the page loaded again, the window giving up on it): the picked
// folder would then go to no one. So when the main page ends (`page_ended`) a picker it opened
// closes as cancelled, and one it asked for that has not opened yet never opens.
//
// Threads: `pick_folder` and `shut_down` are safe from any thread; `page_ended` belongs to the
// GUI thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include "orvel_launcher/base/ports.h"

namespace orvel_launcher::shell {

class FolderDialogs final : public ports::Dialogs {
 public:
  // `parent` gives the window the dialog belongs to (GUI thread; may answer null).
  explicit FolderDialogs(std::function<QWidget*()> parent);

  std::optional<std::filesystem::path> pick_folder(
      const std::optional<std::string>& title,
      const std::optional<std::filesystem::path>& start) override;

  void shut_down();

  // GUI thread: the main page is gone; the pickers it asked for close unanswered.
  void page_ended();

 private:
  std::optional<std::filesystem::path> show_picker(
      const std::optional<std::string>& title, const std::optional<std::filesystem::path>& start);
  std::uint64_t page() const;

  const std::function<QWidget*()> parent_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ending_ = false;      // under mutex_
  std::uint64_t pages_ = 0;  // under mutex_: the main pages that ended so far
  // GUI thread only: the pickers shown now (a picker's own event loop can show another).
  std::vector<QPointer<QFileDialog>> shown_;
};

}  // namespace orvel_launcher::shell
