// The menu-bar icon ("main") on the desktop's system tray: the tray port over a
// QSystemTrayIcon and its context menu.
//
// The launcher core decides the menu's items and the tooltip (tray.h); this class shows them and
// reports clicks: a menu item's id to `on_item`, a left click on the icon to `on_left_click`. The
// menu opens on a right click only.
//
// Threads: the port members are safe from any thread and post their work to the GUI thread; the
// constructor, `menu` and the handlers belong to the GUI thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "orvel_launcher/base/ports.h"

namespace orvel_launcher::shell {

class TrayIcon final : public QObject, public ports::TrayPort {
 public:
  struct Handlers {
    std::function<void(const std::string& item)> on_item;
    std::function<void()> on_left_click;
  };

  // The port exists before the icon: until `show` the icon counts as missing.
  explicit TrayIcon(Handlers handlers);
  ~TrayIcon() override;

  // GUI thread: gives the icon its image, `tooltip` and the menu `items`, and puts it on the tray.
  void show(const QIcon& image, const std::string& tooltip,
            const std::vector<ports::MenuItem>& items);

  bool has_icon(std::string_view icon) const override;
  ports::PortResult set_menu(std::string_view icon, std::vector<ports::MenuItem> items) override;
  ports::PortResult set_tooltip(std::string_view icon, std::string text) override;

  // GUI thread: the menu as the user would see it, and the icon itself.
  QMenu* menu() const { return icon_.contextMenu(); }
  const QSystemTrayIcon& icon() const { return icon_; }

  // Takes the icon off the tray (at quit); later port calls are ignored.
  void remove();

 private:
  void apply_menu(const std::vector<ports::MenuItem>& items);

  Handlers handlers_;
  QSystemTrayIcon icon_;
  std::unique_ptr<QMenu> menu_;
  std::atomic<bool> shown_{false};
};

}  // namespace orvel_launcher::shell
