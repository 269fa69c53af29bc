/*
 * Keeps the look of each game, meaning its content document and the pictures that document names,
 * in memory and on disk. load_looks builds the starting map from the stored documents, look and
 * media_url answer from what is cached, and refresh brings in newer content through the client.
 * Documents are stored as one JSON file per game, pictures under the hash of their bytes in a
 * separate folder. looks_mutex_ guards the map and checks_mutex_ the check times; downloads and
 * file writes run with neither held.
 */
#include "orvel_launcher/content_cache.h"

#include <fmt/format.h>

#include <set>

#include "orvel/fsutil.h"
#include "orvel/hash.h"
#include "orvel/layout.h"
#include "orvel/log.h"
#include "orvel_launcher/media_type.h"

namespace orvel_launcher::content {

// A game whose document cannot be read or opened is left out of the result, and the others still
// load. The stored bytes go through client.open_content again, so a file on disk is used only if
// the client accepts it.
ContentCache::Looks ContentCache::load_looks(const orvel_core::engine::Client& client,
                                             std::span<const std::string> game_ids,
                                             const std::filesystem::path& content_dir) {
  Looks looks;
  for (const std::string& id : game_ids) {
    const auto bytes =
        orvel_core::fsutil::read_file(content_dir / fmt::format("{}.json", id), kCachedFileLimit);
    if (!bytes) {
      // Other read errors, a missing file among them, pass without a log line, since a game that
      // was not refreshed yet has no file.
      if (orvel_core::fsutil::is_too_large(bytes.error()))
        orvel_core::log::warn(text::kLogTarget, text::kIgnoringLook, id, bytes.error());
      continue;
    }
    auto look = client.open_content(
        id, {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    if (!look) {
      orvel_core::log::warn(text::kLogTarget, text::kIgnoringLook, id, look.error());
      continue;
    }
    looks.insert_or_assign(id, std::move(*look));
  }
  return looks;
}

ContentCache::ContentCache(std::filesystem::path content_dir, std::filesystem::path media_dir,
                           Looks looks, std::shared_ptr<const ports::Clock> clock)
    : content_dir_(std::move(content_dir)),
      media_dir_(std::move(media_dir)),
      clock_(std::move(clock)),
      looks_(std::move(looks)) {}

// The look is copied while the lock is held, so the caller can keep using it while a refresh
// replaces the entry.
std::optional<LauncherContent> ContentCache::look(std::string_view game_id) const {
  std::lock_guard lock(looks_mutex_);
  const auto it = looks_.find(game_id);
  if (it == looks_.end()) return std::nullopt;
  return it->second;
}

// Asking and recording happen under one lock, so of two threads asking at the same moment one gets
// true. A refused call leaves the recorded time alone, so frequent asking does not push the next
// check further away.
bool ContentCache::may_check(std::string_view game_id) {
  const auto now = clock_->now();
  std::lock_guard lock(checks_mutex_);
  const auto it = last_checks_.find(game_id);
  // A game without an entry may be checked at once, and so may one whose last check is exactly
  // kCheckInterval ago.
  if (it != last_checks_.end() && now - it->second < kCheckInterval) return false;
  last_checks_.insert_or_assign(std::string(game_id), now);
  return true;
}

// The name is the hash and the extension without the game id, so two games with the same picture
// share one file. An image path that does not parse gives none.
std::optional<std::string> ContentCache::media_file_name(std::string_view game_id,
                                                         std::string_view image) {
  const auto media = orvel_core::layout::parse_media_path(game_id, image);
  if (!media) return std::nullopt;
  return fmt::format("{}.{}", media->first.to_string(), media->second);
}

// Gives none for an unset image, a path that does not parse and a picture that is not on disk, so
// a page is not sent a URL for a file that failed to download.
std::optional<std::string> ContentCache::media_url(std::string_view game_id,
                                                   const std::optional<std::string>& image) const {
  if (!image) return std::nullopt;
  const auto name = media_file_name(game_id, *image);
  if (!name) return std::nullopt;
  // Not through a link: the media scheme answers regular files only.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(media_dir_ / *name, ec))) {
    return std::nullopt;
  }
  return fmt::format("{}://localhost/{}", kMediaScheme, *name);
}

// The images come first, downloaded through the client's remote when not cached yet, so a look
// never names a picture that is not there; the document and the look are written only when the
// content differs from the cached look, and unused media are swept after that.
bool ContentCache::refresh(const orvel_core::engine::Client& client, std::string_view game_id,
                           const orvel_core::CancelFlag& cancel) {
  namespace log = orvel_core::log;
  // Three outcomes follow: an error keeps the cached look as it is, an empty result means the game
  // has no content and drops the look, and a document is compared with the cached one.
  auto fetched = client.fetch_content(game_id, cancel);
  if (!fetched) {
    log::info(text::kLogTarget, text::kCheckFailed, game_id, fetched.error());
    return false;
  }
  std::error_code ec;
  if (!*fetched) {
    std::filesystem::remove(content_dir_ / fmt::format("{}.json", game_id), ec);
    std::lock_guard lock(looks_mutex_);
    const auto it = looks_.find(game_id);
    // The return value tells whether something changed, so dropping a look that was not cached
    // counts as no change.
    if (it == looks_.end()) return false;
    looks_.erase(it);
    return true;
  }
  const LauncherContent& content = (*fetched)->content;

  // The images first, so the look never names a picture that is not there yet.
  bool changed = false;
  for (const auto* image :
       {&content.key_art, &content.logo, &content.rail_icon, &content.setup_art}) {
    if (!*image) continue;
    const auto media = orvel_core::layout::parse_media_path(game_id, **image);
    if (!media) continue;
    const auto file = media_dir_ / fmt::format("{}.{}", media->first.to_string(), media->second);
    // Being there is enough: the file name holds the hash, so a changed picture has another name
    // and is downloaded.
    if (std::filesystem::is_regular_file(file, ec)) continue;
    auto bytes = client.remote->get(**image, false, cancel, {});
    if (!bytes) {
      log::info(text::kLogTarget, text::kImageFailed, **image, bytes.error());
      // A failed picture skips only itself. The look is still stored below, media_url gives none
      // for that picture, and the next refresh tries it again.
      continue;
    }
    // The bytes must match the hash in their path before they are written, because later refreshes
    // trust the file name and do not hash the file again.
    if (orvel_core::hash::blake3(*bytes) != media->first) {
      log::warn(text::kLogTarget, text::kImageMismatch, **image);
      continue;
    }
    (void)orvel_core::fsutil::create_folders(media_dir_);
    if (auto written = orvel_core::fsutil::write_atomic(file, kCachedFileLimit, *bytes); !written) {
      log::warn(text::kLogTarget, text::kImageNotCached, **image, written.error());
      continue;
    }
    changed = true;
  }

  {
    std::lock_guard lock(looks_mutex_);
    const auto it = looks_.find(game_id);
    // With an unchanged document the result can still be true: a picture that failed last time and
    // arrived now sets changed.
    if (it != looks_.end() && it->second == content) return changed;
  }
  (void)orvel_core::fsutil::create_folders(content_dir_);
  // The bytes are stored as fetched because load_looks hands them to open_content again. If the
  // write fails, the new look is still used in memory for this run.
  if (auto written = orvel_core::fsutil::write_atomic(
          content_dir_ / fmt::format("{}.json", game_id), kCachedFileLimit, (*fetched)->bytes);
      !written) {
    log::warn(text::kLogTarget, text::kLookNotCached, game_id, written.error());
  }
  log::info(text::kLogTarget, text::kNewLook, game_id, content.updated_at);
  {
    std::lock_guard lock(looks_mutex_);
    // content refers to the object moved from here, so it must not be read after this line; the
    // log line above uses it first.
    looks_.insert_or_assign(std::string(game_id), std::move((*fetched)->content));
  }
  // clean_media takes looks_mutex_ itself, so the block above has to release it before this call.
  clean_media();
  return true;
}

// Names are gathered over all games before a file is removed, since a picture one game dropped may
// still be used by another.
void ContentCache::clean_media() const {
  std::set<std::string, std::less<>> used;
  {
    std::lock_guard lock(looks_mutex_);
    for (const auto& [id, look] : looks_) {
      for (const auto* image : {&look.key_art, &look.logo, &look.rail_icon, &look.setup_art}) {
        if (!*image) continue;
        if (auto name = media_file_name(id, **image)) used.insert(std::move(*name));
      }
    }
  }
  std::error_code ec;
  // A media folder that does not exist sets ec, and the loop does not run.
  for (auto it = std::filesystem::directory_iterator(media_dir_, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = orvel_core::error::utf8_lossy(it->path().filename().native());
    // Files whose names are not media names are left alone.
    if (!media_content_type(name) || used.contains(name)) continue;
    // A separate error code keeps a file that cannot be removed from ending the loop through ec.
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace orvel_launcher::content
