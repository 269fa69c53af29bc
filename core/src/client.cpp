/*
 * Fetches a game's documents from the download server and hands back typed values, with failures
 * returned rather than thrown. Each signed-style fetch follows one path: build the path, get the
 * bytes, open them with `keys`, then compare what the document says about itself with what was
 * asked for. The manifest goes another way: the build's reference gives its size and hash, and the
 * bytes are decoded only once both match. A missing news, history or content document is an
 * ordinary answer, while a missing channel or manifest is an error.
 */
#include "orvel/engine.h"
#include "orvel/hash.h"
#include "orvel/layout.h"

namespace orvel_core::engine {

namespace {

// Documents are read as a whole; nobody watches their bytes arrive.
const remote::OnBytes kNoProgress = [](std::int64_t) {};

// True only for an HTTP answer of 404. A failure without a status, or another status such as 500,
// gives false, so an outage is not taken for a document that does not exist.
bool is_not_found(const Error& e) {
  const auto* s = e.as<error::HttpStatus>();
  return s != nullptr && s->status == 404;
}

// Game id, then channel, then the secret: every part of a channel folder's path is checked
// before a request is made, so no identifier can change what the request asks for.
Status check_channel_request(std::string_view game, std::string_view channel,
                             std::optional<std::string_view> secret) {
  if (auto ok = layout::validate_id(layout::kGameIdLabel, game); !ok) return ok;
  if (auto ok = layout::validate_id(layout::kChannelLabel, channel); !ok) return ok;
  if (secret) return layout::validate_secret(*secret);
  return {};
}

}  // namespace

Result<model::NewsDoc> Client::fetch_news(std::string_view game, const CancelFlag& cancel) const {
  auto bytes = remote->get(layout::news_path(game), true, cancel, kNoProgress);
  if (!bytes) {
    if (!is_not_found(bytes.error())) return std::unexpected(std::move(bytes.error()));
    return model::NewsDoc{1, std::string(game), "", {}};
  }
  auto doc = keys.open<model::NewsDoc>(std::span<const std::uint8_t>(*bytes));
  if (!doc) return doc;
  // A document can open correctly and still belong to another game; its own id decides, not the
  // path it came from.
  if (doc->game_id != game) {
    return std::unexpected(Error::verification(std::string(text::kNewsOtherGame)));
  }
  return doc;
}

Result<model::ChannelDoc> Client::fetch_channel(std::string_view game, std::string_view channel,
                                                std::optional<std::string_view> secret,
                                                std::uint64_t min_seq,
                                                const CancelFlag& cancel) const {
  if (auto ok = check_channel_request(game, channel, secret); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto bytes = remote->get(layout::channel_path_in(game, platform, channel, secret), true, cancel,
                           kNoProgress);
  // No 404 fallback here: without a channel document there is nothing to stand in for it, so the
  // caller gets the error.
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto doc = keys.open<model::ChannelDoc>(std::span<const std::uint8_t>(*bytes));
  if (!doc) return doc;
  if (auto ok = doc->validate(game, platform, channel); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Refuses a return to an older document that would still open. An equal number passes, so
  // fetching the same document twice works: with `min_seq` 7, 6 is refused while 7 and 8 are
  // accepted, and 0 refuses nothing.
  if (doc->seq < min_seq) {
    return std::unexpected(
        Error::verification(fmt::format(text::kOlderChannel, doc->seq, min_seq)));
  }
  return doc;
}

Result<model::HistoryDoc> Client::fetch_history(std::string_view game, std::string_view channel,
                                                std::optional<std::string_view> secret,
                                                const CancelFlag& cancel) const {
  if (auto ok = check_channel_request(game, channel, secret); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto bytes = remote->get(layout::history_path_in(game, platform, channel, secret), true, cancel,
                           kNoProgress);
  if (!bytes) {
    if (!is_not_found(bytes.error())) return std::unexpected(std::move(bytes.error()));
    return model::HistoryDoc{1, std::string(game), std::string(channel), {}};
  }
  auto doc = keys.open<model::HistoryDoc>(std::span<const std::uint8_t>(*bytes));
  if (!doc) return doc;
  // Both names are compared, since one game's channels have separate histories.
  if (doc->game_id != game || doc->channel != channel) {
    return std::unexpected(Error::verification(std::string(text::kHistoryOtherChannel)));
  }
  return doc;
}

// Three outcomes: an error, `nullopt` when the server has no content for the game, or the content
// together with the bytes it was read from.
Result<std::optional<FetchedContent>> Client::fetch_content(std::string_view game,
                                                            const CancelFlag& cancel) const {
  auto bytes = remote->get(layout::content_path(game), true, cancel, kNoProgress);
  if (!bytes) {
    if (!is_not_found(bytes.error())) return std::unexpected(std::move(bytes.error()));
    return std::nullopt;
  }
  auto content = open_content(game, *bytes);
  if (!content) return std::unexpected(std::move(content.error()));
  // The bytes are moved only after `open_content` has read them; a caller that keeps them can pass
  // them to `open_content` again.
  return FetchedContent{std::move(*content), std::move(*bytes)};
}

// Makes no request, so bytes obtained earlier go through the same checks as freshly fetched ones.
Result<model::LauncherContent> Client::open_content(std::string_view game,
                                                    std::span<const std::uint8_t> bytes) const {
  auto content = keys.open<model::LauncherContent>(bytes);
  if (!content) return content;
  if (content->game_id != game) {
    return std::unexpected(Error::verification(std::string(text::kContentOtherGame)));
  }
  return std::move(*content).sanitized(game);
}

Result<FetchedManifest> Client::fetch_manifest(std::string_view game,
                                               const model::ChannelBuild& build,
                                               const CancelFlag& cancel) const {
  const auto& ref = build.manifest;
  // The reference's size also caps the download, so a longer answer is not read without bound.
  auto bytes = remote->get_at_most(ref.path, ref.size, false, cancel, kNoProgress);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The length is compared first, which spares hashing bytes of the wrong size. This must stay
  // ahead of `decode`, so that the decoder only sees the bytes the build names.
  if (bytes->size() != ref.size || hash::blake3(*bytes) != ref.hash) {
    return std::unexpected(Error::integrity(remote::redact(ref.path)));
  }
  auto manifest = model::Manifest::decode(*bytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // The hash shows these are the bytes the build refers to, not that they describe this game,
  // build and platform, so the manifest's own fields are compared too.
  if (manifest->game_id != game || manifest->build_id != build.build_id ||
      manifest->platform != platform) {
    return std::unexpected(Error::integrity(std::string(text::kManifestMismatch)));
  }
  return FetchedManifest{std::make_shared<const model::Manifest>(std::move(*manifest)),
                         std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes))};
}

}  // namespace orvel_core::engine
