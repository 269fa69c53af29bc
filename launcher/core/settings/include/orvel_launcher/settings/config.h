// The launcher configuration: the content servers, the keys that may sign their documents, the
// games served, the launcher's links and the problem-report service.
//
// It is a JSON text: the built-in one compiled into the program (config/launcher.json), or a file
// named at start-up (see main.h). Every record reads from a JSON object or from an array of its
// fields in declaration order; unknown keys are skipped, repeated keys refused, and the reader's
// messages name the record ("missing field `cdn` at line 1 column 2"). Only the three lists are
// checked here; the entries themselves are checked where they are used (the remotes and the key
// ring refuse bad ones when the launcher is built).
//
// Plain values that nothing changes after start-up; the functions are pure and safe from any
// thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvel/json.h"

namespace orvel_launcher::config {

// Fixed texts of this module.
namespace text {
inline constexpr std::string_view kParse = "launcher config: {}";
inline constexpr std::string_view kNeedsEntries =
    "launcher config needs cdn, trustedKeys and games";
}  // namespace text

inline constexpr std::string_view kDefaultChannel = "live";

// Where a game writes its player log: the folder named by the company and the product.
struct PlayerLog {
  std::string company;
  std::string product;
  friend bool operator==(const PlayerLog&, const PlayerLog&) = default;
};

// The problem-report service's addresses.
struct ReportApi {
  std::string upload;  // receives new problem reports
  std::string status;  // answers ticket status requests
  std::string answer;  // receives the user's answers to a ticket
  friend bool operator==(const ReportApi&, const ReportApi&) = default;
};

// A key that may sign the content server's documents: its id and the Ed25519 public key as
// standard base64 of its 32 bytes (JSON key "public").
struct TrustedKey {
  std::string kid;
  std::string public_key;
  friend bool operator==(const TrustedKey&, const TrustedKey&) = default;
};

struct GameConfig {
  std::string id;
  std::string name;
  std::string tagline;
  std::string default_channel{kDefaultChannel};
  std::string folder_name;
  std::map<std::string, std::string> links;  // by name, in byte order
  std::optional<PlayerLog> player_log;
  friend bool operator==(const GameConfig&, const GameConfig&) = default;
};

struct LauncherConfig {
  std::vector<std::string> cdn;  // HTTP(S) mirrors in order of preference, or one local folder
  std::vector<TrustedKey> trusted_keys;
  std::vector<GameConfig> games;  // the first one is the game the menu bar shows
  std::map<std::string, std::string> links;
  std::optional<ReportApi> report_api;
  friend bool operator==(const LauncherConfig&, const LauncherConfig&) = default;
};

// The built-in configuration's text, exactly as config/launcher.json holds it.
std::string_view builtin_text();

// Reads `text` as a `LauncherConfig`. Failure: the JSON reader's message, which ends with
// " at line {} column {}".
std::expected<LauncherConfig, std::string> parse(std::string_view text);

// Accepts a configuration whose `cdn`, `trustedKeys` and `games` each hold an entry; otherwise
// "launcher config needs cdn, trustedKeys and games".
std::expected<void, std::string> check(const LauncherConfig& config);

// `parse` then `check`, as start-up reports them: a reader failure as "launcher config: {}",
// a failed check with its own text.
std::expected<LauncherConfig, std::string> read(std::string_view text);

}  // namespace orvel_launcher::config

namespace orvel_core::json {

template <>
struct Record<orvel_launcher::config::PlayerLog> {
  using T = orvel_launcher::config::PlayerLog;
  static constexpr std::string_view name = "PlayerLog";
  static constexpr auto fields =
      std::make_tuple(field("company", &T::company), field("product", &T::product));
};

template <>
struct Record<orvel_launcher::config::ReportApi> {
  using T = orvel_launcher::config::ReportApi;
  static constexpr std::string_view name = "ReportApi";
  static constexpr auto fields = std::make_tuple(
      field("upload", &T::upload), field("status", &T::status), field("answer", &T::answer));
};

template <>
struct Record<orvel_launcher::config::TrustedKey> {
  using T = orvel_launcher::config::TrustedKey;
  static constexpr std::string_view name = "TrustedKey";
  static constexpr auto fields =
      std::make_tuple(field("kid", &T::kid), field("public", &T::public_key));
};

template <>
struct Record<orvel_launcher::config::GameConfig> {
  using T = orvel_launcher::config::GameConfig;
  static constexpr std::string_view name = "GameConfig";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), defaulted("tagline", &T::tagline),
      defaulted("defaultChannel", &T::default_channel), field("folderName", &T::folder_name),
      defaulted("links", &T::links), defaulted("playerLog", &T::player_log));
};

template <>
struct Record<orvel_launcher::config::LauncherConfig> {
  using T = orvel_launcher::config::LauncherConfig;
  static constexpr std::string_view name = "LauncherConfig";
  static constexpr auto fields = std::make_tuple(
      field("cdn", &T::cdn), field("trustedKeys", &T::trusted_keys), field("games", &T::games),
      defaulted("links", &T::links), defaulted("reportApi", &T::report_api));
};

}  // namespace orvel_core::json
