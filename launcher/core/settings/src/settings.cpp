/*
 * Carries the settings record between memory, settings.json and the pages. The JSON forms all come
 * from the one `Record` description, so the file and the pages share their keys; `save` writes the
 * pretty form and `load` reads it back through `parse`. `SettingsPatch` changes only the record in
 * memory, so a caller has to `save` afterwards to keep the change.
 */
#include "orvel_launcher/settings/settings.h"

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel/store_file.h"

namespace orvel_launcher::settings {

namespace json = orvel_core::json;

// The reference stays valid while other games are added, since map entries do not move.
GameSettings& Settings::game(std::string_view id) {
  const auto it = games.find(std::string(id));
  if (it != games.end()) return it->second;
  return games.emplace(std::string(id), GameSettings{}).first->second;
}

void Settings::serialize(json::Writer& w) const {
  json::Encode<Settings>::write(w, *this);
}

std::string Settings::to_json() const {
  return json::to_json(*this, json::Style::Compact);
}

std::string Settings::to_file_text() const {
  return json::to_json(*this, json::Style::Pretty);
}

orvel_core::Status Settings::save(orvel_core::fsutil::Tree& data) const {
  const std::string body = to_file_text();
  // The limit is the one `load` reads with, so a saved file is never later taken as damaged for
  // its size.
  auto written =
      data.write_atomic(kFileName, kFileLimit, body, orvel_core::fsutil::kPrivateFileMode);
  if (!written) orvel_core::log::error(text::kLogTarget, text::kCannotSave, written.error());
  return written;
}

void SettingsPatch::apply_to(Settings& settings) const {
  // Presence decides, not the value: a sent 0 is stored and lifts the limit, and `false` switches
  // a setting off.
  if (download_limit_kbps) settings.download_limit_kbps = *download_limit_kbps;
  if (connections) settings.connections = *connections;
  if (on_game_start) settings.on_game_start = *on_game_start;
  if (close_to_tray) settings.close_to_tray = *close_to_tray;
  if (start_with_windows) settings.start_with_windows = *start_with_windows;
  if (language) settings.language = *language;
  if (qa_panel_open) settings.qa_panel_open = *qa_panel_open;
  // A patch can replace the put-off build but not clear it, because an absent value leaves the old
  // one.
  if (qa_notice_later) settings.qa_notice_later = *qa_notice_later;
}

std::expected<Settings, std::string> parse(std::string_view text) {
  return json::from_json<Settings>(text);
}

std::string ReadFailure::sentence() const {
  return fmt::format(text::kCantRead, path, reason);
}

std::string ReadFailure::not_saved() const {
  return fmt::format(text::kNotSaved, path, reason);
}

std::expected<Settings, ReadFailure> load(const orvel_core::fsutil::Tree& data) {
  auto read = orvel_core::store_file::load<Settings>(data, kFileName, kFileLimit, parse);
  // Kept apart from damage: giving defaults here would let the next save replace choices that are
  // still on disk.
  if (!read) {
    ReadFailure failure{orvel_core::error::utf8_lossy(data.shown(kFileName).native()),
                        orvel_core::store_file::reason(read.error())};
    orvel_core::log::warn(text::kLogTarget, text::kNotRead, failure.path, failure.reason);
    return std::unexpected(std::move(failure));
  }
  if (read->found == orvel_core::store_file::Found::Damaged) {
    orvel_core::log::warn(text::kLogTarget, text::kDamaged, orvel_core::log::quote(read->damage));
    return Settings{};
  }
  // No value and no damage means that the file is missing.
  return read->value ? std::move(*read->value) : Settings{};
}

// For game "demo" and channel "beta" this gives "demo/beta", or "demo/beta#hidden", so the two
// sequences are tracked apart.
std::string seen_seq_label(std::string_view game_id, std::string_view channel, bool hidden) {
  return hidden ? fmt::format("{}/{}#hidden", game_id, channel)
                : fmt::format("{}/{}", game_id, channel);
}

}  // namespace orvel_launcher::settings
