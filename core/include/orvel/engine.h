// The engine's entry points: the document client, the launcher's one reader of the content
// server's documents.
//
// `Client` fetches a game's news, launcher content, channel documents, channel histories and
// build manifests through a `Remote`, and hands out nothing it has not checked: documents carry
// a valid signature of a trusted key and belong to the game and channel asked for, a channel
// document is not older than what the caller has seen, and a manifest has exactly the size and
// BLAKE3 digest a signed document recorded for it. Callers: the launcher's refresh, its jobs and
// its commands share one client built at start-up.
//
// Concurrency: a `Client` never changes after it is built; any number of threads may run its
// operations at once. Each fetch makes exactly one `Remote::get` call and blocks until it
// returns; cancellation works through the `CancelFlag` handed to the remote.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/error.h"
#include "orvel/model.h"
#include "orvel/remote.h"
#include "orvel/signing.h"

namespace orvel_core::engine {

// Fixed texts of the document client.
namespace text {
inline constexpr std::string_view kNewsOtherGame = "news document is for another game";
inline constexpr std::string_view kHistoryOtherChannel =
    "history document is for another game or channel";
inline constexpr std::string_view kContentOtherGame = "content document is for another game";
inline constexpr std::string_view kOlderChannel =
    "received an older channel document (seq {} < {}); try again in a minute";
inline constexpr std::string_view kManifestMismatch = "manifest does not match the channel";
}  // namespace text

// A fetched build manifest: the decoded manifest and the exact (compressed) bytes it was decoded
// from, both shared so a job and its plan hold them without copying.
struct FetchedManifest {
  std::shared_ptr<const model::Manifest> manifest;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// Fetched launcher content (sanitised) and the signed document's bytes as received, which the
// caller may store and open again later with `Client::open_content`.
struct FetchedContent {
  model::LauncherContent content;
  std::vector<std::uint8_t> bytes;
};

struct Client {
  std::string platform;  // part of channel, history and manifest paths ("macos-arm64")
  std::shared_ptr<remote::Remote> remote;
  signing::KeyRing keys;

  // The game's news ("resource/{game}/news.json", fetched fresh). Returns empty news (schema 1,
  // the game, no items) when the server has none (404). Fails with the remote's other errors,
  // the key ring's, or `Verification` "news document is for another game".
  Result<model::NewsDoc> fetch_news(std::string_view game, const CancelFlag& cancel) const;

  // The channel document, from the hidden folder when `secret` is given, fetched fresh. Checks
  // the game id, then the channel (`layout::validate_id`), then the secret
  // (`layout::validate_secret`) before any request; then the signature, `ChannelDoc::validate`,
  // and that `seq` is at least `min_seq` (else `Verification` "received an older channel
  // document (seq {} < {}); try again in a minute"). A 404 is returned like every remote error.
  Result<model::ChannelDoc> fetch_channel(std::string_view game, std::string_view channel,
                                          std::optional<std::string_view> secret,
                                          std::uint64_t min_seq, const CancelFlag& cancel) const;

  // The channel's history, checked before any request like `fetch_channel`. Returns an empty
  // history (schema 1, the game and channel, no entries) when the server has none (404). Fails
  // with the remote's other errors, the key ring's, or `Verification` "history document is for
  // another game or channel".
  Result<model::HistoryDoc> fetch_history(std::string_view game, std::string_view channel,
                                          std::optional<std::string_view> secret,
                                          const CancelFlag& cancel) const;

  // The game's launcher content ("resource/{game}/content.json", fetched fresh), or none when the
  // server has none (404). Fails with the remote's other errors or those of `open_content`.
  Result<std::optional<FetchedContent>> fetch_content(std::string_view game,
                                                      const CancelFlag& cancel) const;

  // Opens stored launcher-content bytes: the signature, then the game (else `Verification`
  // "content document is for another game"). Returns the sanitised content. No input or output.
  Result<model::LauncherContent> open_content(std::string_view game,
                                              std::span<const std::uint8_t> bytes) const;

  // The manifest `build` names, fetched from its path exactly as the signed document gives it
  // (not fresh). Fails with the remote's errors; `Integrity` with the manifest path when the size
  // differs (the digest is then not computed) or the BLAKE3 digest differs (before decoding);
  // the error of `Manifest::decode`; `Integrity` "manifest does not match the channel" when its
  // game, build id or platform differs from the game, `build` and this client.
  Result<FetchedManifest> fetch_manifest(std::string_view game, const model::ChannelBuild& build,
                                         const CancelFlag& cancel) const;
};

}  // namespace orvel_core::engine
