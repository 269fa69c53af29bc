// What the pages show about one game: the `GameView` with its `GameState`, and their JSON form.
//
// `Launcher::view` builds a view from the game's configuration, settings, runtime record and
// cached look; it goes out as the payload of "game-changed", in the bootstrap answer and as the
// answer of the commands that change a game. The JSON form is compact, with every key always
// present in a fixed order (absent values as null), tagged unions carrying their tag in "kind"
// first, and maps in ascending byte order of their keys. The back end never reads it back.
//
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "orvel/json.h"
#include "orvel/model.h"
#include "orvel/progress.h"
#include "orvel_launcher/game/page_values.h"
#include "orvel_launcher/game/runtime.h"

namespace orvel_launcher::launcher {

// The single state a game is shown in; see `choose_state` for which one.
struct GameState {
  struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
  };
  struct NotInstalled {
    std::string latest_version;
    std::uint64_t install_bytes = 0;
    std::uint64_t download_bytes = 0;
    friend bool operator==(const NotInstalled&, const NotInstalled&) = default;
  };
  struct UpdateAvailable {
    std::string installed_version;
    std::string latest_version;
    std::uint64_t download_bytes = 0;
    bool required = false;
    friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
  };
  struct Ready {
    std::string installed_version;
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  // A running job that lost its connection waits for it, its progress kept.
  struct Waiting {
    std::uint64_t retry_at = 0;  // when it tries again, in milliseconds since the Unix epoch
    friend bool operator==(const Waiting&, const Waiting&) = default;
  };
  struct Working {
    JobKind job = JobKind::Install;
    std::optional<orvel_core::progress::Progress> progress;
    std::optional<Waiting> waiting;
    friend bool operator==(const Working&, const Working&) = default;
  };
  struct Paused {
    JobKind job = JobKind::Install;
    std::optional<orvel_core::progress::Progress> progress;
    // The last look at the servers (the job's, when it was paused waiting for its connection, or
    // a refresh's since) found none answering.
    bool offline = false;
    friend bool operator==(const Paused&, const Paused&) = default;
  };
  struct Playing {
    std::string started_at;  // empty for a game started outside the launcher
    friend bool operator==(const Playing&, const Playing&) = default;
  };
  struct Maintenance {
    std::string message;
    std::optional<std::string> ends_at;
    std::optional<std::string> installed_version;
    friend bool operator==(const Maintenance&, const Maintenance&) = default;
  };
  struct Offline {
    std::optional<std::string> installed_version;
    friend bool operator==(const Offline&, const Offline&) = default;
  };
  struct Error {
    std::string message;
    std::string code;
    bool retryable = false;
    friend bool operator==(const Error&, const Error&) = default;
  };
  using Value = std::variant<Checking, NotInstalled, UpdateAvailable, Ready, Working, Paused,
                             Playing, Maintenance, Offline, Error>;

  Value value;

  // "checking", "notInstalled", "updateAvailable", "ready", "working", "paused", "playing",
  // "maintenance", "offline", "error".
  std::string_view kind() const;
  // Writes the state as the next value of `w`: "kind" first, then the variant's members.
  void serialize(orvel_core::json::Writer& w) const;

  friend bool operator==(const GameState&, const GameState&) = default;
};

// The state a record is shown in, the first rule that holds winning: a running job (working, and
// waiting while it waits for its connection), a game the launcher started (playing), a game
// running outside it (playing, no start time), a failed job (error), a paused job (paused, and
// offline while the record's failed check was a connection or server failure); with a channel
// document: maintenance,
// notInstalled, ready (the installed build is the document's) or updateAvailable; without one:
// offline for a failed check that was a connection or server failure, error for another failed
// check, else checking. `download_bytes` of updateAvailable is the record's estimate when
// present, else the build's stored size.
GameState choose_state(const GameRuntime& record);

// A build as the QA tools point it out.
struct BuildLabel {
  std::string build_id;
  std::string version;
  std::string title;
  std::string released_at;
  friend bool operator==(const BuildLabel&, const BuildLabel&) = default;
};

// The build the game would install now.
struct LatestBuild {
  std::string build_id;
  std::string version;
  std::string title;
  std::string released_at;
  bool required = false;
  std::uint64_t install_bytes = 0;
  std::uint64_t download_bytes = 0;  // the update estimate when installed and known, else stored
  friend bool operator==(const LatestBuild&, const LatestBuild&) = default;
};

// The game's branding; images as media URLs (null when not cached).
struct ViewContent {
  std::string studio;
  bool hide_studio = false;
  bool hide_tagline = false;
  std::optional<std::string> key_art;
  std::optional<std::string> key_art_focus;
  std::optional<std::string> logo;
  std::optional<std::string> rail_icon;
  std::optional<std::string> setup_art;
  std::string welcome_title;
  std::string welcome_body;
  std::optional<std::string> accent;
  friend bool operator==(const ViewContent&, const ViewContent&) = default;
};

struct GameView {
  std::string id;
  std::string name;
  std::string tagline;
  std::string channel;
  std::optional<std::string> pinned_build;
  std::optional<BuildLabel> qa_newer;
  std::optional<std::string> install_dir;
  std::optional<InstalledBuild> installed;
  std::optional<LatestBuild> latest;
  GameState state;
  std::optional<orvel_core::model::Maintenance> maintenance;
  std::optional<orvel_core::model::Notice> notice;
  std::map<std::string, std::string> links;  // by name, in byte order
  ViewContent content;
  std::uint64_t extra_games = 0;
  // The channel a switch in progress checks before it decides; none without one.
  std::optional<std::string> switching;
  // Higher in a view begun later (`Launcher::view`): a page keeps, per game, the view with the
  // highest, whatever order answers and pushed views arrive in.
  std::uint64_t seq = 0;

  // Writes the view as the next value of `w`.
  void serialize(orvel_core::json::Writer& w) const;
  // The compact JSON text ("game-changed" payload).
  std::string to_json() const;
  // Writes the member "links" of an object being built: one member per entry, in byte order.
  static void write_links(const std::map<std::string, std::string>& links,
                          orvel_core::json::Writer& w);

  friend bool operator==(const GameView&, const GameView&) = default;
};

// What an uninstall answers: the game's view after it, and the mount points below the install
// folder it left in place with everything under them (another disk is mounted there), as paths.
struct Uninstalled : GameView {
  std::vector<std::string> left_in_place;

  // The view's JSON; with something left in place, the member "leftInPlace" (the paths, in the
  // order met) follows the view's own members.
  std::string to_json() const;
};

}  // namespace orvel_launcher::launcher

namespace orvel_core::json {

template <>
struct Encode<orvel_launcher::launcher::GameState> {
  static void write(Writer& w, const orvel_launcher::launcher::GameState& v) { v.serialize(w); }
};

template <>
struct Record<orvel_launcher::launcher::BuildLabel> {
  using T = orvel_launcher::launcher::BuildLabel;
  static constexpr std::string_view name = "BuildLabel";
  static constexpr auto fields =
      std::make_tuple(field("buildId", &T::build_id), field("version", &T::version),
                      field("title", &T::title), field("releasedAt", &T::released_at));
};

template <>
struct Record<orvel_launcher::launcher::LatestBuild> {
  using T = orvel_launcher::launcher::LatestBuild;
  static constexpr std::string_view name = "LatestBuild";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &T::build_id), field("version", &T::version), field("title", &T::title),
      field("releasedAt", &T::released_at), field("required", &T::required),
      field("installBytes", &T::install_bytes), field("downloadBytes", &T::download_bytes));
};

template <>
struct Record<orvel_launcher::launcher::ViewContent> {
  using T = orvel_launcher::launcher::ViewContent;
  static constexpr std::string_view name = "ViewContent";
  static constexpr auto fields =
      std::make_tuple(field("studio", &T::studio), field("hideStudio", &T::hide_studio),
                      field("hideTagline", &T::hide_tagline), field("keyArt", &T::key_art),
                      field("keyArtFocus", &T::key_art_focus), field("logo", &T::logo),
                      field("railIcon", &T::rail_icon), field("setupArt", &T::setup_art),
                      field("welcomeTitle", &T::welcome_title),
                      field("welcomeBody", &T::welcome_body), field("accent", &T::accent));
};

template <>
struct Record<orvel_launcher::launcher::GameState::NotInstalled> {
  using T = orvel_launcher::launcher::GameState::NotInstalled;
  static constexpr std::string_view name = "NotInstalled";
  static constexpr auto fields = std::make_tuple(field("latestVersion", &T::latest_version),
                                                 field("installBytes", &T::install_bytes),
                                                 field("downloadBytes", &T::download_bytes));
};

template <>
struct Record<orvel_launcher::launcher::GameState::UpdateAvailable> {
  using T = orvel_launcher::launcher::GameState::UpdateAvailable;
  static constexpr std::string_view name = "UpdateAvailable";
  static constexpr auto fields = std::make_tuple(
      field("installedVersion", &T::installed_version), field("latestVersion", &T::latest_version),
      field("downloadBytes", &T::download_bytes), field("required", &T::required));
};

template <>
struct Record<orvel_launcher::launcher::GameState::Ready> {
  using T = orvel_launcher::launcher::GameState::Ready;
  static constexpr std::string_view name = "Ready";
  static constexpr auto fields = std::make_tuple(field("installedVersion", &T::installed_version));
};

template <>
struct Record<orvel_launcher::launcher::GameState::Waiting> {
  using T = orvel_launcher::launcher::GameState::Waiting;
  static constexpr std::string_view name = "Waiting";
  static constexpr auto fields = std::make_tuple(field("retryAt", &T::retry_at));
};

template <>
struct Record<orvel_launcher::launcher::GameState::Working> {
  using T = orvel_launcher::launcher::GameState::Working;
  static constexpr std::string_view name = "Working";
  static constexpr auto fields = std::make_tuple(
      field("job", &T::job), field("progress", &T::progress), field("waiting", &T::waiting));
};

template <>
struct Record<orvel_launcher::launcher::GameState::Paused> {
  using T = orvel_launcher::launcher::GameState::Paused;
  static constexpr std::string_view name = "Paused";
  static constexpr auto fields = std::make_tuple(
      field("job", &T::job), field("progress", &T::progress), field("offline", &T::offline));
};

template <>
struct Record<orvel_launcher::launcher::GameState::Playing> {
  using T = orvel_launcher::launcher::GameState::Playing;
  static constexpr std::string_view name = "Playing";
  static constexpr auto fields = std::make_tuple(field("startedAt", &T::started_at));
};

template <>
struct Record<orvel_launcher::launcher::GameState::Maintenance> {
  using T = orvel_launcher::launcher::GameState::Maintenance;
  static constexpr std::string_view name = "Maintenance";
  static constexpr auto fields =
      std::make_tuple(field("message", &T::message), field("endsAt", &T::ends_at),
                      field("installedVersion", &T::installed_version));
};

template <>
struct Record<orvel_launcher::launcher::GameState::Offline> {
  using T = orvel_launcher::launcher::GameState::Offline;
  static constexpr std::string_view name = "Offline";
  static constexpr auto fields = std::make_tuple(field("installedVersion", &T::installed_version));
};

template <>
struct Record<orvel_launcher::launcher::GameState::Error> {
  using T = orvel_launcher::launcher::GameState::Error;
  static constexpr std::string_view name = "Error";
  static constexpr auto fields = std::make_tuple(
      field("message", &T::message), field("code", &T::code), field("retryable", &T::retryable));
};

template <>
struct Record<orvel_launcher::launcher::GameView> {
  using T = orvel_launcher::launcher::GameView;
  static constexpr std::string_view name = "GameView";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("tagline", &T::tagline),
      field("channel", &T::channel), field("pinnedBuild", &T::pinned_build),
      field("qaNewer", &T::qa_newer), field("installDir", &T::install_dir),
      field("installed", &T::installed), field("latest", &T::latest), field("state", &T::state),
      field("maintenance", &T::maintenance), field("notice", &T::notice), field("links", &T::links),
      field("content", &T::content), field("extraGames", &T::extra_games),
      field("switching", &T::switching), field("seq", &T::seq));
};

}  // namespace orvel_core::json
