/*
 * Puts an icon with a tooltip and a context menu on the tray and hands clicks to the owner's
 * handlers. `show` fills the icon and then raises `shown_`, the flag the port calls test before
 * they queue their work with `post_to_gui`. Both `show` and a queued `set_menu` build the menu
 * through `apply_menu`.
 */
#include "tray_icon.h"

#include <QPointer>

#include <fmt/format.h>

#include "gui_thread.h"

namespace orvel_launcher::shell {

namespace {
constexpr std::string_view kNoIcon = "no menu-bar icon {}";
}

TrayIcon::TrayIcon(Handlers handlers) : handlers_(std::move(handlers)) {
  QObject::connect(&icon_, &QSystemTrayIcon::activated, this,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger && handlers_.on_left_click)
                       handlers_.on_left_click();
                   });
}

void TrayIcon::show(const QIcon& image, const std::string& tooltip,
                    const std::vector<ports::MenuItem>& items) {
  icon_.setIcon(image);
  icon_.setToolTip(QString::fromStdString(tooltip));
  apply_menu(items);
  icon_.show();
  // Raised last, so `has_icon` answers true only once the image, tooltip and menu are in place.
  shown_ = true;
}

TrayIcon::~TrayIcon() {
  // `menu_` is declared after `icon_` and so destroyed before it; detaching first keeps the icon
  // from pointing at a deleted menu.
  icon_.setContextMenu(nullptr);
}

bool TrayIcon::has_icon(std::string_view icon) const {
  return shown_ && icon == ports::kTrayIcon;
}

ports::PortResult TrayIcon::set_menu(std::string_view icon, std::vector<ports::MenuItem> items) {
  if (!has_icon(icon)) return std::unexpected(fmt::format(kNoIcon, icon));
  post_to_gui([self = QPointer<TrayIcon>(this), items = std::move(items)] {
    // Checked again because `remove` or the destructor may have run since the call was queued; the
    // caller already got its success then.
    if (self && self->shown_) self->apply_menu(items);
  });
  return {};
}

ports::PortResult TrayIcon::set_tooltip(std::string_view icon, std::string text) {
  if (!has_icon(icon)) return std::unexpected(fmt::format(kNoIcon, icon));
  post_to_gui([self = QPointer<TrayIcon>(this), text = std::move(text)] {
    if (self && self->shown_) self->icon_.setToolTip(QString::fromStdString(text));
  });
  return {};
}

void TrayIcon::remove() {
  shown_ = false;
  icon_.hide();
}

void TrayIcon::apply_menu(const std::vector<ports::MenuItem>& items) {
  auto menu = std::make_unique<QMenu>();
  for (const auto& item : items) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    action->setData(QString::fromStdString(item.id));
    // The id is copied since the action outlives `items`.
    QObject::connect(action, &QAction::triggered, this, [this, id = item.id] {
      if (handlers_.on_item) handlers_.on_item(id);
    });
  }
  icon_.setContextMenu(menu.get());
  // The old menu may be the one whose item is being handled right now.
  if (menu_) menu_.release()->deleteLater();
  menu_ = std::move(menu);
}

}  // namespace orvel_launcher::shell
