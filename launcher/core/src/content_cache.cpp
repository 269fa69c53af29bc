#include "orvel_launcher/content_cache.h"

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel/log.h"

namespace orvel_launcher::content {

ContentCache::Looks ContentCache::load_looks(const orvel_core::engine::Client& client,
                                             std::span<const std::string> game_ids,
                                             const std::filesystem::path& content_dir) {
  Looks looks;
  for (const std::string& id : game_ids) {
    const auto bytes = orvel_core::fsutil::read_file(content_dir / fmt::format("{}.json", id));
    if (!bytes) continue;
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

}  // namespace orvel_launcher::content
