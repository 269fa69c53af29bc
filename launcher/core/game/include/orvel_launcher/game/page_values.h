// Values the pages see instead of the engine's: an error as a page shows it (`UiError`), the
// answer to "start the game" (`PlayOutcome`) and the words that name a job kind.
//
// The pages never see an `orvel_core::Error`: a background failure of a game (a job, a refresh)
// is stored in its runtime record as a `UiError` and shown by the game view as the state `error`
// or `offline`. Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "orvel/error.h"
#include "orvel/json.h"
#include "orvel/progress.h"

namespace orvel_launcher::launcher {

using orvel_core::progress::JobKind;

// Fixed texts of the page values.
namespace text {
inline constexpr std::string_view kFolderLocked =
    "Another Orvel Launcher is updating this game folder right now. Try again when it has "
    "finished.";
inline constexpr std::string_view kFileMissing =
    "A file is missing on the download server. Please try again in a few minutes.";
inline constexpr std::string_view kNoDiskSpace = "Not enough disk space: {} needed, {} free.";
inline constexpr std::string_view kNotPublished = "This game is not available on this channel yet.";
}  // namespace text

// A failure as a page shows it. `offline` never reaches a page: it marks a connection failure or
// a server-side HTTP error, which the view shows as the state offline and which lets play start
// the installed build without the channel checks.
struct UiError {
  std::string code;  // io, network, http, integrity, signature, invalid, diskSpace, fileInUse,
                     // cancelled, notPublished
  std::string message;
  bool retryable = false;
  bool offline = false;

  // The page value of a core error: the code and both flags by the error's kind, the message a
  // fixed sentence for a held folder lock, an HTTP 404 and a lack of disk space, else the error's
  // own display text.
  static UiError from_core(const orvel_core::Error& error);
  // What a refresh records for a channel that does not exist on the server (HTTP 404).
  static UiError not_published();

  friend bool operator==(const UiError&, const UiError&) = default;
};

// The answer to starting the game; its JSON form is an object tagged by `kind`.
struct PlayOutcome {
  struct Launched {
    friend bool operator==(const Launched&, const Launched&) = default;
  };
  struct AlreadyRunning {
    friend bool operator==(const AlreadyRunning&, const AlreadyRunning&) = default;
  };
  struct Busy {
    friend bool operator==(const Busy&, const Busy&) = default;
  };
  struct NotInstalled {
    friend bool operator==(const NotInstalled&, const NotInstalled&) = default;
  };
  struct UpdateRequired {
    std::string version;  // the version that must be installed
    std::uint64_t download_bytes = 0;
    friend bool operator==(const UpdateRequired&, const UpdateRequired&) = default;
  };
  struct Maintenance {
    std::string message;
    std::optional<std::string> ends_at;
    friend bool operator==(const Maintenance&, const Maintenance&) = default;
  };
  struct RepairNeeded {
    std::uint64_t files = 0;  // missing or of the wrong size
    friend bool operator==(const RepairNeeded&, const RepairNeeded&) = default;
  };
  using Value = std::variant<Launched, AlreadyRunning, Busy, NotInstalled, UpdateRequired,
                             Maintenance, RepairNeeded>;

  Value value;

  // "launched", "alreadyRunning", "busy", "notInstalled", "updateRequired", "maintenance",
  // "repairNeeded".
  std::string_view kind() const;
  // Writes the object as the next value of `w`: "kind" first, then the variant's fields in
  // camelCase ({"kind":"maintenance","message":"…","endsAt":null}).
  void serialize(orvel_core::json::Writer& w) const;
  // The compact JSON text; `play` answers it unchanged.
  std::string to_json() const;

  friend bool operator==(const PlayOutcome&, const PlayOutcome&) = default;
};

// The page word of a job kind: "install", "update", "repair", "move"; a value outside the enum
// gives "install".
std::string_view job_kind_value(JobKind kind);
// The word logs use: "Install", "Update", "Repair", "Move".
std::string_view job_kind_log_word(JobKind kind);

}  // namespace orvel_launcher::launcher

namespace orvel_core::json {

// The pages' form: `code`, `message`, `retryable`; `offline` stays in the back end.
template <>
struct Record<orvel_launcher::launcher::UiError> {
  using T = orvel_launcher::launcher::UiError;
  static constexpr std::string_view name = "UiError";
  static constexpr auto fields = std::make_tuple(
      field("code", &T::code), field("message", &T::message), field("retryable", &T::retryable));
};

}  // namespace orvel_core::json
