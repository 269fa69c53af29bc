// The dialogs port: the folder picker as a native Qt file dialog over the main window.
//
// `pick_folder` is called from command threads; it posts the dialog to the GUI thread and waits
// for the user. At quit `shut_down` wakes every waiting caller with "cancelled" and makes later
// calls answer so at once, so no command waits for a dialog that will never come.
//
// Threads: `pick_folder` and `shut_down` are safe from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include <QWidget>

#include "orvel_launcher/ports.h"

namespace orvel_launcher::shell {

class FolderDialogs final : public ports::Dialogs {
 public:
  // `parent` gives the window the dialog belongs to (GUI thread; may answer null).
  explicit FolderDialogs(std::function<QWidget*()> parent);

  std::optional<std::filesystem::path> pick_folder(
      const std::optional<std::string>& title) override;

  void shut_down();

 private:
  std::optional<std::filesystem::path> show_picker(const std::optional<std::string>& title);

  const std::function<QWidget*()> parent_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ending_ = false;  // under mutex_
};

}  // namespace orvel_launcher::shell
