// The launcher's settings and configuration: the user's settings (this file), the launcher
// configuration, the packaged application configuration, the start-up rules that find them and
// the data folder, and the QA channels' secrets. It may use base.
//
// The user's settings: one `Settings` record, its file settings.json in the data folder, and the
// compact JSON form the pages receive.
//
// The `Launcher` loads the file at start (`load`), keeps the record under its settings lock and
// saves the whole file after every change (`save`), while still holding the lock. The file is
// pretty-printed with a two-space indent, every key always present in a fixed order, maps in
// ascending byte order of their keys, no line break after the final brace; the compact form has
// the same keys without any white space. Reading is lenient about missing and unknown keys and
// strict about everything else: a damaged file gives the defaults with a warning and stays on
// disk until the next save replaces it. A file that could not be read gives no settings at all:
// the `Launcher` saves nothing until a later read succeeds, and the pages say why.
//
// The file is reached through the data folder's door (fsutil::Tree), never through a link below
// it. Plain values and free functions; safe from any thread (two threads must not `save` into
// one folder at once: the `Launcher` serialises saves with its settings lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/json.h"

namespace orvel_launcher::settings {

// Fixed texts and the log target of this module.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_launcher::settings";
inline constexpr std::string_view kDamaged = "settings file damaged ({}); starting with defaults";
inline constexpr std::string_view kCannotSave = "could not save settings: {}";
inline constexpr std::string_view kNotRead =
    "could not read {}: {}; nothing is saved over it until it can be read";
// The pages' notice, and the answer of a change refused while the file cannot be read.
inline constexpr std::string_view kCantRead = "The launcher can’t read its settings file {}: {}";
inline constexpr std::string_view kNotSaved =
    "Nothing was saved: the launcher can’t read its settings file {}: {}";
}  // namespace text

inline constexpr std::string_view kFileName = "settings.json";
// The most settings.json can hold; a larger file is damaged. The launcher writes a few kilobytes:
// a few names and two folders for each configured game, and the channels it has seen.
inline constexpr std::size_t kFileLimit = 16 * 1024 * 1024;

// One game's choices; every value may be absent (null in JSON).
struct GameSettings {
  std::optional<std::string> install_dir;   // the install folder the user chose
  std::optional<std::string> channel;       // absent: the game's default channel
  std::optional<std::string> pinned_build;  // a build id pinned on a QA channel
  std::optional<std::string> moving_from;   // the previous folder while a move is pending
  friend bool operator==(const GameSettings&, const GameSettings&) = default;
};

// Everything the user chose. The default value is the default settings.
struct Settings {
  bool setup_done = false;
  std::map<std::string, GameSettings> games;  // by game id
  std::uint64_t download_limit_kbps = 0;      // KiB per second; 0: no limit
  std::uint64_t connections = 8;              // jobs clamp it to 1..32
  std::string on_game_start = "tray";         // "keep", "close", anything else hides the window
  bool close_to_tray = true;
  bool start_with_windows = false;
  std::string language = "en";
  std::map<std::string, std::uint64_t> seen_seq;  // "{game}/{channel}[#hidden]" → highest seq
  // The pages' own choices that outlive a run, kept here so that the pages store nothing of
  // their own on disk: the QA tools panel left open, and the build whose QA notice was put off.
  bool qa_panel_open = false;
  std::optional<std::string> qa_notice_later;

  // The game's entry, created with every value absent when it has none.
  GameSettings& game(std::string_view id);
  // The compact JSON form, written as the next value of `w` (bootstrap and settings answers).
  void serialize(orvel_core::json::Writer& w) const;
  // The compact JSON form as text.
  std::string to_json() const;
  // The pretty form of settings.json.
  std::string to_file_text() const;
  // Writes settings.json in the data folder `data`, replacing the file atomically (readable by
  // the user only); settings whose file would be larger than `kFileLimit` are not written. On
  // failure the old file stays whole, the failure is logged at error level as "could not save
  // settings: {}" and returned (the write's `Io` error, "write" with `fsutil::kTooLarge` for
  // settings too large): the caller must not keep in memory what the file does not hold.
  [[nodiscard]] orvel_core::Status save(orvel_core::fsutil::Tree& data) const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// What the settings page sends: each present value replaces the setting; absent and null leave it.
struct SettingsPatch {
  std::optional<std::uint64_t> download_limit_kbps;
  std::optional<std::uint64_t> connections;
  std::optional<std::string> on_game_start;
  std::optional<bool> close_to_tray;
  std::optional<bool> start_with_windows;
  std::optional<std::string> language;
  std::optional<bool> qa_panel_open;
  std::optional<std::string> qa_notice_later;

  void apply_to(Settings& settings) const;
  friend bool operator==(const SettingsPatch&, const SettingsPatch&) = default;
};

// Reads settings.json's text: an object or the array form, white space around it. Missing keys
// take their defaults, unknown keys are skipped; a repeated key, a value of the wrong type (null
// at the top level included, but for `qaNoticeLater`, where it means none) or anything after the
// value fails with the reader's message, which
// names the record `Settings` or `GameSettings`. Values are taken as read, unclamped. A game id
// given twice in `games` keeps its later entry.
std::expected<Settings, std::string> parse(std::string_view text);

// Why settings.json could not be read: the file as errors show it, and the system's words.
struct ReadFailure {
  std::string path;
  std::string reason;
  // "The launcher can’t read its settings file {path}: {reason}"
  std::string sentence() const;
  // "Nothing was saved: the launcher can’t read its settings file {path}: {reason}"
  std::string not_saved() const;
  friend bool operator==(const ReadFailure&, const ReadFailure&) = default;
};

// The settings stored in the data folder `data` (store_file.h): the defaults, silently, when the
// file is missing; the defaults and the warning "settings file damaged ({}); starting with
// defaults" when it does not parse or is larger than `kFileLimit` (`fsutil::kTooLarge`); the
// failure, logged ("could not read {}: {}; nothing is saved over it until it can be read"), when
// it could not be read (a link or a folder in its place included). Never writes the file.
std::expected<Settings, ReadFailure> load(const orvel_core::fsutil::Tree& data);

// The `seen_seq` key of a game's channel: "{}/{}", with "#hidden" appended when the channel is
// read from its hidden folder.
std::string seen_seq_label(std::string_view game_id, std::string_view channel, bool hidden);

}  // namespace orvel_launcher::settings

namespace orvel_core::json {

template <>
struct Record<orvel_launcher::settings::GameSettings> {
  using T = orvel_launcher::settings::GameSettings;
  static constexpr std::string_view name = "GameSettings";
  static constexpr auto fields = std::make_tuple(
      defaulted("installDir", &T::install_dir), defaulted("channel", &T::channel),
      defaulted("pinnedBuild", &T::pinned_build), defaulted("movingFrom", &T::moving_from));
};

template <>
struct Record<orvel_launcher::settings::Settings> {
  using T = orvel_launcher::settings::Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::make_tuple(
      defaulted("setupDone", &T::setup_done), defaulted("games", &T::games),
      defaulted("downloadLimitKbps", &T::download_limit_kbps),
      defaulted("connections", &T::connections), defaulted("onGameStart", &T::on_game_start),
      defaulted("closeToTray", &T::close_to_tray),
      defaulted("startWithWindows", &T::start_with_windows), defaulted("language", &T::language),
      defaulted("seenSeq", &T::seen_seq), defaulted("qaPanelOpen", &T::qa_panel_open),
      defaulted("qaNoticeLater", &T::qa_notice_later));
};

template <>
struct Record<orvel_launcher::settings::SettingsPatch> {
  using T = orvel_launcher::settings::SettingsPatch;
  static constexpr std::string_view name = "SettingsPatch";
  static constexpr auto fields = std::make_tuple(
      defaulted("downloadLimitKbps", &T::download_limit_kbps),
      defaulted("connections", &T::connections), defaulted("onGameStart", &T::on_game_start),
      defaulted("closeToTray", &T::close_to_tray),
      defaulted("startWithWindows", &T::start_with_windows), defaulted("language", &T::language),
      defaulted("qaPanelOpen", &T::qa_panel_open), defaulted("qaNoticeLater", &T::qa_notice_later));
};

}  // namespace orvel_core::json
