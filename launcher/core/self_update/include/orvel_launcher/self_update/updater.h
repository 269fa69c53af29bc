// The launcher's self-update: the feed and the download (this file), the minisign check and the
// swap of the application folder. It may use base and settings.
//
// The launcher's self-update: reads the signed update feed of the launcher's own release channel,
// tells whether a newer launcher is published, downloads it with progress, checks its minisign
// signature and has it installed in place of the running launcher (updater_install.h).
//
// Callers: the command layer's `launcher_check_update` runs `check_for_update`;
// `launcher_install_update` runs `install_update`, emits each `UpdateProgress` as the event
// "launcher-update-progress", and after a success hands the `RestartRequest` to the application,
// which quits as "Quit" does and then starts `RestartRequest::executable` with its own arguments.
// Everything the updater needs comes from the packaged application configuration (app_config.h):
// the feed addresses, the public key, the version to compare with, and an optional CA bundle.
//
// Network: https only (feed, redirects, update file), certificates always verified. Feed
// addresses are tried in order until one answers usably; HTTP 204 or a version that is not newer
// (semantic-version precedence) means no update, so a feed can never take the launcher back.
//
// Concurrency: all functions block the calling thread for their network and disk work and start
// no threads; progress callbacks run on the calling thread. An `Updater` may be used by one thread
// at a time; the free functions are safe from any thread. Only one installation runs at a time
// (a second one fails with "An update is already being installed.").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/json.h"
#include "orvel/rate_limiter.h"
#include "orvel_launcher/self_update/updater_install.h"
#include "orvel_launcher/settings/app_config.h"

namespace orvel_launcher::updater {

namespace http {
struct Request;
}

// Fixed texts of this module.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_launcher::updater";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoEndpoints = "No update feed address is configured.";
inline constexpr std::string_view kNoPublicKey =
    "The application configuration has no public key for updates.";
inline constexpr std::string_view kFeedUnusable = "The update feed {} could not be used: {}";
inline constexpr std::string_view kFeedStatus = "it answered with status {}";
inline constexpr std::string_view kFeedVersion = "its version '{}' is not a semantic version";
inline constexpr std::string_view kFeedNoTarget = "it offers no update for {}";
inline constexpr std::string_view kFeedNoUrl = "it gives no address for the update";
inline constexpr std::string_view kFeedNoSignature = "it gives no signature for the update";
inline constexpr std::string_view kDownloadStatus = "Download request failed with status: {}";
inline constexpr std::string_view kDownloadFailed = "Could not download the update {}: {}";
inline constexpr std::string_view kTooLarge = "{} is larger than {} bytes";
inline constexpr std::string_view kTimedOut = "no complete answer within {} seconds";
inline constexpr std::string_view kStalled =
    "the transfer stayed below {} bytes per second for {} seconds";
inline constexpr std::string_view kClosedEarly = "the connection closed before the whole file";
inline constexpr std::string_view kCancelled = "the download was cancelled";
inline constexpr std::string_view kInstalled = "launcher {} installed in {}";
}  // namespace text

// The launcher's own release channel; the feed is read from its folder.
inline constexpr std::string_view kFlavor = "live";
// The time limit of each feed request made by a check.
inline constexpr std::chrono::milliseconds kCheckTimeout{8'000};
// The largest update file accepted (it is held in memory until verified).
inline constexpr std::uint64_t kMaxUpdateSize = 512ull * 1024 * 1024;
// The largest feed accepted: a few lines of JSON, so anything near this is not a feed.
inline constexpr std::uint64_t kMaxFeedSize = 1024 * 1024;
// A transfer without a time limit fails once it stays below this speed for this long.
inline constexpr std::uint64_t kLowSpeedBytes = 1024;
inline constexpr std::chrono::seconds kLowSpeedTime{30};

// The answer of `launcher_check_update` when an update is offered.
struct LauncherUpdate {
  std::string version;
  std::string notes;  // empty when the feed gives none
};

// The payload of "launcher-update-progress".
struct UpdateProgress {
  std::uint64_t downloaded = 0;  // bytes of the update file received so far
  std::optional<std::uint64_t>
      total;  // the announced Content-Length, none when absent or unreadable
};
using OnProgress = std::function<void(const UpdateProgress&)>;

// An offered update with what its download needs.
struct Update {
  std::string version;
  std::string notes;
  std::string url;        // the update file (a compressed tar of the application folder)
  std::string signature;  // its minisign signature file, as the feed gives it
};

// The platform's name that fills `{{target}}` in feed addresses: "linux-x86_64",
// "linux-aarch64", "darwin-aarch64" or "darwin-x86_64".
std::string_view current_target();

// One configured feed address made ready for use, or none when the entry is skipped: an entry
// that is not a text is skipped; every "/updates/" is replaced by `replacement` (left to right,
// without overlap); "?t={timestamp}" is appended; a result that does not parse as an absolute URL
// is skipped.
std::optional<std::string> updater_endpoint(const orvel_core::json::Value& entry,
                                            std::string_view replacement, std::uint64_t timestamp);

// The feed document `body` read for `target` against the running version `current`: none when
// its version is not newer, else the update from the feed's `platforms` entry for `target` or, when
// the feed has no `platforms`, from its top-level `url` and `signature`. Fails with the reader's
// message or one of `kFeedVersion`, `kFeedNoTarget`, `kFeedNoUrl`, `kFeedNoSignature`,
// `kInsecureEndpoint` (a file address that is not https).
std::expected<std::optional<Update>, std::string> parse_feed(std::string_view body,
                                                             std::string_view target,
                                                             const std::string& current);

// The Content-Length header's value read as the announced total: an unsigned decimal number of
// visible ASCII characters with an optional leading "+"; none for anything else.
std::optional<std::uint64_t> announced_total(std::string_view value);

// An HTTP status with its standard reason phrase ("404 Not Found"); the number alone for a status
// without one.
std::string status_text(int status);

// What the launcher sets besides the configuration; tests shorten the limits and inject a clock.
struct Tuning {
  std::shared_ptr<const orvel_core::remote::Clock> clock = orvel_core::remote::system_clock();
  std::string target = std::string(current_target());
  std::uint64_t max_body = kMaxUpdateSize;
  std::uint64_t low_speed_bytes = kLowSpeedBytes;
  std::chrono::seconds low_speed_time = kLowSpeedTime;
};

class Updater {
 public:
  // The feed addresses in the order they are tried, `{{target}}` not yet filled.
  const std::vector<std::string>& endpoints() const { return endpoints_; }

  // Asks the feed addresses in order: none when no newer launcher is offered, else the update.
  // Fails with `kFeedUnusable` for the last address when none answered usably; a raised `cancel`
  // ends the request in flight and the check.
  std::expected<std::optional<Update>, std::string> check(
      const orvel_core::CancelFlag& cancel) const;

  // The update file, with `on_progress` after every received piece. Fails with `kDownloadStatus`
  // for a status outside 200-299, else `kDownloadFailed`.
  std::expected<std::vector<std::uint8_t>, std::string> download(
      const Update& update, const OnProgress& on_progress,
      const orvel_core::CancelFlag& cancel) const;

  // Checks the file's minisign signature from the feed against the configured public key.
  std::expected<void, std::string> verify(const Update& update,
                                          std::span<const std::uint8_t> file) const;

 private:
  friend std::expected<Updater, std::string> launcher_updater(
      const app_config::AppConfig&, std::optional<std::chrono::milliseconds>, const Tuning&);
  Updater() = default;
  http::Request request(std::string url, std::string_view accept) const;

  std::vector<std::string> endpoints_;
  std::string current_version_;
  std::string pubkey_;
  std::filesystem::path ca_bundle_;
  std::optional<std::chrono::milliseconds> timeout_;
  Tuning tuning_;
};

// An updater for the running launcher: the configured feed addresses (plugins.updater.endpoints)
// each made ready by `updater_endpoint` with "/updates/live/" and the current time in
// milliseconds (0 before 1970); when none results, the configured text entries as they are. The
// `timeout` limits each feed request. Fails with `kInsecureEndpoint` for an address that is not
// https, or `kNoEndpoints`.
std::expected<Updater, std::string> launcher_updater(
    const app_config::AppConfig& config, std::optional<std::chrono::milliseconds> timeout,
    const Tuning& tuning = {});

// `launcher_check_update`'s work: an updater with `kCheckTimeout`, then its check, ended by a
// raised `cancel`. None when no update is offered; fails with the first failure's text.
std::expected<std::optional<LauncherUpdate>, std::string> check_for_update(
    const app_config::AppConfig& config, const orvel_core::CancelFlag& cancel,
    const Tuning& tuning = {});

// Proof that a new launcher is installed, and what the application starts after quitting. It
// keeps the installation lock until the process ends or is replaced, so no second update can
// start in between.
class RestartRequest {
 public:
  RestartRequest(std::filesystem::path executable, InstallLock lock)
      : executable_(std::move(executable)), lock_(std::move(lock)) {}
  // The new launcher's executable: the same path as the running one.
  const std::filesystem::path& executable() const { return executable_; }

 private:
  std::filesystem::path executable_;
  InstallLock lock_;
};

// `launcher_install_update`'s work for the launcher installed in `app_folder` (the folder of its
// executable): refuses at once when the configuration is not an installed one (`kNotInstalled`)
// or another installation runs (`kAlreadyInstalling`); then an updater without a time limit,
// its check (none: nothing is downloaded or changed), the download with `on_progress`, the
// signature check, and `install_archive`. Any failure leaves the installed launcher as it was.
std::expected<std::optional<RestartRequest>, std::string> install_update(
    const app_config::AppConfig& config, const std::filesystem::path& app_folder,
    const OnProgress& on_progress, const orvel_core::CancelFlag& cancel, const Tuning& tuning = {});

}  // namespace orvel_launcher::updater

template <>
struct orvel_core::json::Record<orvel_launcher::updater::LauncherUpdate> {
  using T = orvel_launcher::updater::LauncherUpdate;
  static constexpr std::string_view name = "LauncherUpdate";
  static constexpr auto fields =
      std::make_tuple(field("version", &T::version), field("notes", &T::notes));
};

template <>
struct orvel_core::json::Record<orvel_launcher::updater::UpdateProgress> {
  using T = orvel_launcher::updater::UpdateProgress;
  static constexpr std::string_view name = "UpdateProgress";
  static constexpr auto fields =
      std::make_tuple(field("downloaded", &T::downloaded), defaulted("total", &T::total));
};
