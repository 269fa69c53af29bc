/*
 * A pick from a command thread becomes a lambda queued to the GUI thread, which runs the modal
 * dialog, stores the result in a shared record and signals changed_. The lock on mutex_ covers
 * that record, ending_ and pages_, but is not held while a dialog runs, so shut_down and
 * page_ended can still take it. The page count noted when asking is compared again before showing.
 */
#include "folder_dialogs.h"

#include <memory>

#include "gui_thread.h"

namespace orvel_launcher::shell {

FolderDialogs::FolderDialogs(std::function<QWidget*()> parent) : parent_(std::move(parent)) {}

std::optional<std::filesystem::path> FolderDialogs::show_picker(
    const std::optional<std::string>& title, const std::optional<std::filesystem::path>& start) {
  QFileDialog dialog(parent_ ? parent_() : nullptr);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (title) dialog.setWindowTitle(QString::fromStdString(*title));
  if (start) dialog.setDirectory(QString::fromStdString(start->string()));
  shown_.emplace_back(&dialog);
  const int result = dialog.exec();
  std::erase_if(shown_, [&](const QPointer<QFileDialog>& d) { return d == &dialog || !d; });
  if (result != QDialog::Accepted) return std::nullopt;
  const QList<QUrl> chosen = dialog.selectedUrls();
  if (chosen.isEmpty() || !chosen.front().isLocalFile()) return std::nullopt;
  return std::filesystem::path(chosen.front().toLocalFile().toStdString());
}

std::uint64_t FolderDialogs::page() const {
  std::lock_guard lock(mutex_);
  return pages_;
}

std::optional<std::filesystem::path> FolderDialogs::pick_folder(
    const std::optional<std::string>& title, const std::optional<std::filesystem::path>& start) {
  // Waiting here would block the very event loop that has to show the dialog.
  if (on_gui_thread()) return show_picker(title, start);
  struct Pick {
    bool done = false;
    std::optional<std::filesystem::path> folder;
  };
  // Shared with the posted lambda, because shut_down can make this caller return before the lambda
  // has run.
  auto pick = std::make_shared<Pick>();
  std::uint64_t asked_by = 0;
  {
    std::lock_guard lock(mutex_);
    if (ending_) return std::nullopt;
    asked_by = pages_;
  }
  post_to_gui([this, pick, title, start, asked_by] {
    // The page that asked may have ended while this waited for the GUI thread.
    std::optional<std::filesystem::path> folder;
    if (page() == asked_by) folder = show_picker(title, start);
    std::lock_guard lock(mutex_);
    pick->folder = std::move(folder);
    pick->done = true;
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pick->done || ending_; });
  // An answer stored before this caller wakes wins over ending_.
  return pick->done ? std::move(pick->folder) : std::nullopt;
}

void FolderDialogs::shut_down() {
  std::lock_guard lock(mutex_);
  ending_ = true;
  changed_.notify_all();
}

void FolderDialogs::page_ended() {
  {
    std::lock_guard lock(mutex_);
    // Counted before the rejects: a request queued when the count was 3 then finds 4 and opens
    // nothing.
    ++pages_;
  }
  // Each hides now and returns from its `exec` once the event loop is back there.
  for (const QPointer<QFileDialog>& dialog : shown_) {
    if (dialog) dialog->reject();
  }
}

}  // namespace orvel_launcher::shell
