#include "door_probe_qt.h"

#include <QIcon>
#include <QImage>
#include <QLibrary>
#include <QProcess>
#include <QSettings>
#include <QString>

namespace orvel_probe::qt {

void keep_settings() {
  QSettings settings;            // planted: settings
  settings.setValue("seen", 1);  // planted: settings
}  // planted: settings

bool save_image(const QString& path) {
  const QImage image(1, 1, QImage::Format_RGB32);
  return image.save(path);  // planted: image
}

bool load_image(const QString& path) {
  QImage image;
  return image.load(path);  // planted: image
}

bool icon_from_file(const QString& path) {
  QIcon icon;
  icon.addFile(path);  // planted: icon
  return !icon.isNull();
}

void log_child_to_file(const QString& path) {
  QProcess process;
  process.setStandardOutputFile(path);  // planted: process
}

void load_plugin(const QString& path) {
  QLibrary library(path);  // planted: library
  library.load();          // planted: library
}  // planted: library

}  // namespace orvel_probe::qt
