/*
 * Both functions go by the application object: its thread is the GUI thread, its event queue takes
 * the work, and without it work is dropped.
 */
#include "gui_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace orvel_launcher::shell {

bool on_gui_thread() {
  const auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void post_to_gui(std::function<void()> work) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace orvel_launcher::shell
