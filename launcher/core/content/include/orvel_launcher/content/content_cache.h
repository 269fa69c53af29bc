// The launcher's content: the cached launcher looks and their images (this file), the
// "orvel-media" scheme that serves them, and what the pages get of the news and the QA builds.
// It may use base and reports (the news reads dates with the ticket store's reader).
//
// The cached launcher looks of the games (branding, texts, images, links) and the folders they
// live in: `<data folder>/content/{gameId}.json` (each game's signed launcher-content document as
// downloaded) and `<data folder>/media/` (the images, named by their BLAKE3 digest).
//
// The `Launcher` builds the cache once, filling it from the stored documents that still verify,
// so the pages show each game's look at once, even offline. Refresh asks `may_check` whether a
// content check is due and then refreshes the cache; the view reads `look` and turns the look's
// images into `media_url`s, which the media scheme's handler (media_scheme.h) answers from the
// media folder only. Both folders are reached through the data folder's door (fsutil::Tree):
// a link where either stands is refused, named in the log, and nothing beyond it is touched.
//
// A cached document that could not be read (store_file.h) is left as it is: it is not written
// over or removed, no image is swept while it is unread (it may name any of them), and each check
// of its game reads it again first; meanwhile the look the server sends is shown.
//
// Concurrency: safe for concurrent use; every refresh works through a door of its own. The looks
// (with the games whose document could not be read) and the last-check times sit under two locks
// of their own, each held only for a map access, never together, and never across a request or a
// file operation.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "orvel/engine.h"
#include "orvel/fsutil.h"
#include "orvel/model.h"
#include "orvel/remote.h"
#include "orvel_launcher/base/ports.h"

namespace orvel_launcher::content {

using orvel_core::model::LauncherContent;

// Fixed texts of this module.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_launcher::content";
inline constexpr std::string_view kIgnoringLook = "ignoring the cached look of {}: {}";
inline constexpr std::string_view kCheckFailed = "could not check the launcher look of {}: {}";
inline constexpr std::string_view kImageFailed = "could not download {}: {}";
inline constexpr std::string_view kImageMismatch = "image {} does not match its hash; not used";
inline constexpr std::string_view kImageNotCached = "could not cache {}: {}";
inline constexpr std::string_view kLookNotCached = "could not cache the look of {}: {}";
inline constexpr std::string_view kNewLook = "new launcher look for {} ({})";
inline constexpr std::string_view kLookNotRemoved = "could not remove the cached look of {}: {}";
inline constexpr std::string_view kMediaNotSwept = "could not sweep the unused images: {}";
inline constexpr std::string_view kLookNotRead =
    "could not read the cached look of {}: {}; it is left as it is and read again at the next "
    "check";
}  // namespace text

// The URI scheme the pages load cached images from: "orvel-media://localhost/{file name}".
inline constexpr std::string_view kMediaScheme = "orvel-media";
// The cache's folders in the data folder.
inline constexpr std::string_view kContentFolder = "content";
inline constexpr std::string_view kMediaFolder = "media";

// The least time between two content checks of one game.
inline constexpr std::chrono::seconds kCheckInterval{60};
// The most a cached document or image can hold; a larger one is damaged. Each is cached exactly as
// it was fetched, and no fetch takes more than `remote::kMaxBody`.
inline constexpr std::size_t kCachedFileLimit = orvel_core::remote::kMaxBody;

class ContentCache {
 public:
  using Looks = std::map<std::string, LauncherContent, std::less<>>;
  using Ids = std::set<std::string, std::less<>>;
  // What the content folder gave: the looks, and the games whose document could not be read.
  struct Stored {
    Looks looks;
    Ids unread;
  };

  // The looks stored in the content folder of the data folder `data` for `game_ids`, in order:
  // each "{id}.json" that was read is opened with `client` (signature, game id, sanitising); a
  // missing file is skipped silently, one that does not open or is larger than
  // `kCachedFileLimit` is skipped with the warning "ignoring the cached look of {}: {}" and stays
  // on disk, and one that could not be read is named in `unread` (warned "could not read the
  // cached look of {}: {}; ...").
  static Stored load_looks(const orvel_core::engine::Client& client,
                           std::span<const std::string> game_ids,
                           const orvel_core::fsutil::Tree& data);

  // The cache in the data folder whose door is `data`.
  ContentCache(std::shared_ptr<const orvel_core::fsutil::Tree> data, Stored stored,
               std::shared_ptr<const ports::Clock> clock);
  ContentCache(const ContentCache&) = delete;
  ContentCache& operator=(const ContentCache&) = delete;

  // The data folder's door, which the media scheme's handler reads through.
  const orvel_core::fsutil::Tree& data() const { return *data_; }

  // A copy of the game's cached look, or none.
  std::optional<LauncherContent> look(std::string_view game_id) const;

  // True at most once per `kCheckInterval` per game, on the monotonic clock; the time is recorded
  // when it answers true, so a failed check is retried at the earliest a minute later.
  bool may_check(std::string_view game_id);

  // Fetches the game's launcher content through `client` and caches the signed document as
  // "{id}.json", its look and the images it references (each kept only when its BLAKE3 digest
  // matches its name); media files no look refers to any more are deleted. Content the server no
  // longer has (404) removes the file and the look. A document that could not be read is read
  // again first; while it still cannot be, it stays as it is (neither written nor removed), the
  // fetched look is kept in memory only and nothing is swept. Returns true when something the pages
  // show changed (a look replaced or removed, an image newly cached). Never fails: a failed fetch
  // keeps everything and is logged ("could not check the launcher look of {}: {}"), as are failed
  // images and writes, and a link where the content or the media folder stands, which is named and
  // left alone with all it leads to. `cancel` ends the requests.
  bool refresh(const orvel_core::engine::Client& client, std::string_view game_id,
               const orvel_core::CancelFlag& cancel = {});

  // "orvel-media://localhost/{digest}.{extension}" when `image` is a media path of `game_id` and
  // its file is in the media folder as a regular file (not a link, nor below one); none
  // otherwise. Tests the file's existence only.
  std::optional<std::string> media_url(std::string_view game_id,
                                       const std::optional<std::string>& image) const;

 private:
  const std::shared_ptr<const orvel_core::fsutil::Tree> data_;
  // The cached file name of `image` when it is a media path of `game_id`.
  static std::optional<std::string> media_file_name(std::string_view game_id,
                                                    std::string_view image);
  // Deletes media files that no cached look refers to, through `tree`; none while a cached
  // document could not be read.
  void clean_media(orvel_core::fsutil::Tree& tree) const;
  // Reads the game's document again when it could not be read before: a look it gives replaces
  // the one in memory, a missing or damaged file leaves none there (so the fetched look is
  // written). Answers whether it still cannot be read.
  bool still_unread(const orvel_core::engine::Client& client, orvel_core::fsutil::Tree& tree,
                    std::string_view game_id);

  const std::shared_ptr<const ports::Clock> clock_;
  mutable std::mutex looks_mutex_;
  Looks looks_;  // under looks_mutex_
  Ids unread_;   // under looks_mutex_: games whose cached document could not be read
  std::mutex checks_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>
      last_checks_;  // under checks_mutex_
};

}  // namespace orvel_launcher::content
