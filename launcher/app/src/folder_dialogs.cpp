#include "folder_dialogs.h"

#include <memory>

#include <QFileDialog>

#include "gui_thread.h"

namespace orvel_launcher::shell {

FolderDialogs::FolderDialogs(std::function<QWidget*()> parent) : parent_(std::move(parent)) {}

std::optional<std::filesystem::path> FolderDialogs::show_picker(
    const std::optional<std::string>& title) {
  QFileDialog dialog(parent_ ? parent_() : nullptr);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (title) dialog.setWindowTitle(QString::fromStdString(*title));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QList<QUrl> chosen = dialog.selectedUrls();
  if (chosen.isEmpty() || !chosen.front().isLocalFile()) return std::nullopt;
  return std::filesystem::path(chosen.front().toLocalFile().toStdString());
}

std::optional<std::filesystem::path> FolderDialogs::pick_folder(
    const std::optional<std::string>& title) {
  if (on_gui_thread()) return show_picker(title);
  struct Pick {
    bool done = false;
    std::optional<std::filesystem::path> folder;
  };
  auto pick = std::make_shared<Pick>();
  {
    std::lock_guard lock(mutex_);
    if (ending_) return std::nullopt;
  }
  post_to_gui([this, pick, title] {
    auto folder = show_picker(title);
    std::lock_guard lock(mutex_);
    pick->folder = std::move(folder);
    pick->done = true;
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pick->done || ending_; });
  return pick->done ? std::move(pick->folder) : std::nullopt;
}

void FolderDialogs::shut_down() {
  std::lock_guard lock(mutex_);
  ending_ = true;
  changed_.notify_all();
}

}  // namespace orvel_launcher::shell
