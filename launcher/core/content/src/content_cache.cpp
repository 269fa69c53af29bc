#include "orvel_launcher/content/content_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel/hash.h"
#include "orvel/layout.h"
#include "orvel/log.h"
#include "orvel/store_file.h"
#include "orvel_launcher/content/media_type.h"

namespace orvel_launcher::content {

namespace {

namespace fsutil = orvel_core::fsutil;
using orvel_core::error::IoOp;

std::string content_file(std::string_view game_id) {
  return fmt::format("{}/{}.json", kContentFolder, game_id);
}

std::string media_file(std::string_view name) {
  return fmt::format("{}/{}", kMediaFolder, name);
}

// The folder `name` of the data folder can be worked in, or is missing; a link or a file in its
// place is the error, which names it.
orvel_core::Status reachable(fsutil::Tree& tree, std::string_view name, IoOp op) {
  auto folder = tree.folder(name, op);
  if (folder) return {};
  const auto* io = folder.error().as<orvel_core::error::Io>();
  if (io != nullptr && io->source.os_code == ENOENT) return {};
  return std::unexpected(std::move(folder.error()));
}

}  // namespace

namespace {

// The game's cached look as its document gives it: none when the file is missing or does not
// open (the warning names why). Errors: the read's, for a file that could not be read.
orvel_core::Result<std::optional<LauncherContent>> stored_look(
    const orvel_core::engine::Client& client, const fsutil::Tree& data, std::string_view id) {
  auto read = orvel_core::store_file::read(data, content_file(id), kCachedFileLimit);
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->found == orvel_core::store_file::Found::Damaged)
    orvel_core::log::warn(text::kLogTarget, text::kIgnoringLook, id, read->damage);
  if (read->found != orvel_core::store_file::Found::Read) return std::nullopt;
  auto look = client.open_content(
      id, {reinterpret_cast<const std::uint8_t*>(read->text.data()), read->text.size()});
  if (!look) {
    orvel_core::log::warn(text::kLogTarget, text::kIgnoringLook, id, look.error());
    return std::nullopt;
  }
  return std::move(*look);
}

}  // namespace

ContentCache::Stored ContentCache::load_looks(const orvel_core::engine::Client& client,
                                              std::span<const std::string> game_ids,
                                              const fsutil::Tree& data) {
  Stored stored;
  for (const std::string& id : game_ids) {
    auto look = stored_look(client, data, id);
    if (!look) {
      orvel_core::log::warn(text::kLogTarget, text::kLookNotRead, id,
                            orvel_core::store_file::reason(look.error()));
      stored.unread.insert(id);
    } else if (*look) {
      stored.looks.insert_or_assign(id, std::move(**look));
    }
  }
  return stored;
}

ContentCache::ContentCache(std::shared_ptr<const fsutil::Tree> data, Stored stored,
                           std::shared_ptr<const ports::Clock> clock)
    : data_(std::move(data)),
      clock_(std::move(clock)),
      looks_(std::move(stored.looks)),
      unread_(std::move(stored.unread)) {}

bool ContentCache::still_unread(const orvel_core::engine::Client& client, fsutil::Tree& tree,
                                std::string_view game_id) {
  {
    std::lock_guard lock(looks_mutex_);
    if (!unread_.contains(game_id)) return false;
  }
  auto look = stored_look(client, tree, game_id);
  if (!look) {
    orvel_core::log::warn(text::kLogTarget, text::kLookNotRead, game_id,
                          orvel_core::store_file::reason(look.error()));
    return true;
  }
  std::lock_guard lock(looks_mutex_);
  if (const auto it = unread_.find(game_id); it != unread_.end()) unread_.erase(it);
  if (*look) {
    looks_.insert_or_assign(std::string(game_id), std::move(**look));
  } else if (const auto it = looks_.find(game_id); it != looks_.end()) {
    looks_.erase(it);
  }
  return false;
}

std::optional<LauncherContent> ContentCache::look(std::string_view game_id) const {
  std::lock_guard lock(looks_mutex_);
  const auto it = looks_.find(game_id);
  if (it == looks_.end()) return std::nullopt;
  return it->second;
}

bool ContentCache::may_check(std::string_view game_id) {
  const auto now = clock_->now();
  std::lock_guard lock(checks_mutex_);
  const auto it = last_checks_.find(game_id);
  if (it != last_checks_.end() && now - it->second < kCheckInterval) return false;
  last_checks_.insert_or_assign(std::string(game_id), now);
  return true;
}

std::optional<std::string> ContentCache::media_file_name(std::string_view game_id,
                                                         std::string_view image) {
  const auto media = orvel_core::layout::parse_media_path(game_id, image);
  if (!media) return std::nullopt;
  return fmt::format("{}.{}", media->first.to_string(), media->second);
}

std::optional<std::string> ContentCache::media_url(std::string_view game_id,
                                                   const std::optional<std::string>& image) const {
  if (!image) return std::nullopt;
  const auto name = media_file_name(game_id, *image);
  if (!name) return std::nullopt;
  // Through the door: the media scheme answers regular files only, never through a link.
  if (!data_->open_file(media_file(*name), O_RDONLY)) return std::nullopt;
  return fmt::format("{}://localhost/{}", kMediaScheme, *name);
}

// The images come first, downloaded through the client's remote when not cached yet, so a look
// never names a picture that is not there; the document and the look are written only when the
// content differs from the cached look, and unused media are swept after that. The look in
// memory is the one the content folder holds: one that could not be written or removed stays
// as it was.
bool ContentCache::refresh(const orvel_core::engine::Client& client, std::string_view game_id,
                           const orvel_core::CancelFlag& cancel) {
  namespace log = orvel_core::log;
  auto fetched = client.fetch_content(game_id, cancel);
  if (!fetched) {
    log::info(text::kLogTarget, text::kCheckFailed, game_id, log::quote(fetched.error().message()));
    return false;
  }
  auto tree = data_->clone();
  if (!tree) {
    log::warn(text::kLogTarget, text::kLookNotCached, game_id, tree.error());
    return false;
  }
  // Whatever the unread document holds stays as it is: only the look in memory follows.
  const bool unread = still_unread(client, *tree, game_id);
  if (!*fetched) {
    if (unread) {
      std::lock_guard lock(looks_mutex_);
      const auto it = looks_.find(game_id);
      if (it == looks_.end()) return false;
      looks_.erase(it);
      return true;
    }
    auto removed = reachable(*tree, kContentFolder, IoOp::Delete);
    if (removed) removed = tree->remove_file(content_file(game_id));
    if (!removed) {
      log::warn(text::kLogTarget, text::kLookNotRemoved, game_id, removed.error());
      return false;
    }
    std::lock_guard lock(looks_mutex_);
    const auto it = looks_.find(game_id);
    if (it == looks_.end()) return false;
    looks_.erase(it);
    return true;
  }
  const LauncherContent& content = (*fetched)->content;

  // The images first, so the look never names a picture that is not there yet.
  bool changed = false;
  std::optional<orvel_core::Status> media_folder;
  for (const auto* image :
       {&content.key_art, &content.logo, &content.rail_icon, &content.setup_art}) {
    if (!*image) continue;
    const auto media = orvel_core::layout::parse_media_path(game_id, **image);
    if (!media) continue;
    const std::string file =
        media_file(fmt::format("{}.{}", media->first.to_string(), media->second));
    // A link in the media folder's place is named once, and no image is fetched for it.
    if (!media_folder) {
      media_folder = reachable(*tree, kMediaFolder, IoOp::CreateFolder);
      if (!*media_folder)
        log::warn(text::kLogTarget, text::kImageNotCached, **image, media_folder->error());
    }
    if (!*media_folder) break;
    if (auto st = tree->status(file); st && *st && S_ISREG((*st)->st_mode)) continue;
    auto bytes = client.remote->get(**image, false, cancel, {});
    if (!bytes) {
      log::info(text::kLogTarget, text::kImageFailed, **image, log::quote(bytes.error().message()));
      continue;
    }
    if (orvel_core::hash::blake3(*bytes) != media->first) {
      log::warn(text::kLogTarget, text::kImageMismatch, **image);
      continue;
    }
    if (auto written = tree->write_atomic(
            file, kCachedFileLimit,
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        !written) {
      log::warn(text::kLogTarget, text::kImageNotCached, **image, written.error());
      continue;
    }
    changed = true;
  }

  {
    std::lock_guard lock(looks_mutex_);
    const auto it = looks_.find(game_id);
    if (it != looks_.end() && it->second == content) return changed;
    if (unread) {
      looks_.insert_or_assign(std::string(game_id), std::move((*fetched)->content));
      return true;
    }
  }
  const auto& bytes = (*fetched)->bytes;
  if (auto written = tree->write_atomic(
          content_file(game_id), kCachedFileLimit,
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      !written) {
    log::warn(text::kLogTarget, text::kLookNotCached, game_id, written.error());
    return changed;
  }
  log::info(text::kLogTarget, text::kNewLook, game_id, content.updated_at);
  {
    std::lock_guard lock(looks_mutex_);
    looks_.insert_or_assign(std::string(game_id), std::move((*fetched)->content));
  }
  clean_media(*tree);
  return true;
}

void ContentCache::clean_media(fsutil::Tree& tree) const {
  std::set<std::string, std::less<>> used;
  {
    std::lock_guard lock(looks_mutex_);
    // A document that could not be read may name any image: none is taken from it.
    if (!unread_.empty()) return;
    for (const auto& [id, look] : looks_) {
      for (const auto* image : {&look.key_art, &look.logo, &look.rail_icon, &look.setup_art}) {
        if (!*image) continue;
        if (auto name = media_file_name(id, **image)) used.insert(std::move(*name));
      }
    }
  }
  auto names = tree.list(kMediaFolder);
  if (!names) {
    const auto* io = names.error().as<orvel_core::error::Io>();
    if (io == nullptr || io->source.os_code != ENOENT)
      orvel_core::log::warn(text::kLogTarget, text::kMediaNotSwept, names.error());
    return;
  }
  for (const std::string& name : *names) {
    if (!media_content_type(name) || used.contains(name)) continue;
    (void)tree.remove_file(media_file(name));  // one that cannot go is tried at the next sweep
  }
}

}  // namespace orvel_launcher::content
