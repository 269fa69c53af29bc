// The probe's Qt functions (door_probe_qt.cpp, compiled where the shell is): each keeps, writes,
// reads or redirects to a file by its name through a Qt class that is no file class.
#pragma once

class QString;

namespace orvel_probe::qt {

void keep_settings();
bool save_image(const QString& path);
bool load_image(const QString& path);
bool icon_from_file(const QString& path);
void log_child_to_file(const QString& path);
void load_plugin(const QString& path);

}  // namespace orvel_probe::qt
