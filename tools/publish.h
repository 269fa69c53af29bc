// The publishing side of the content server, for the tools, tests and benchmarks: Ed25519 keys,
// and a build cut into chunks and laid out under a content folder exactly as the launcher reads
// it (chunks, manifest, signed channel document and signed history).
//
// Callers: the `orvel-publish` tool and the tools' tests. Functions run on the calling thread and
// keep no state; two publishers must not write the same content folder at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvel/chunker.h"
#include "orvel/error.h"
#include "orvel/model.h"

namespace orvel_tools::publish {

// The chunk sizes when none are given.
inline constexpr orvel_core::chunker::Sizes kDefaultChunking{65536, 262144, 1048576};
inline constexpr std::string_view kDefaultPlatform = "macos-arm64";
inline constexpr std::string_view kDefaultChannel = "live";
// The zstd level chunks and manifests are stored with.
inline constexpr int kCompressionLevel = 3;

// A new Ed25519 key: the 32-byte seed is written as one line of base64 to `key_file`, which is
// created readable by its owner only (an existing file is never overwritten). Returns the public
// key as base64, or `Io` "create"/"write" naming the file.
orvel_core::Result<std::string> keygen(const std::filesystem::path& key_file);

// The public key (base64) of the seed stored in `key_file`, which may be a pipe the user names;
// `Io` "read" (`fsutil::kTooLarge` past a few dozen bytes' worth: a device without end is no key
// file) or `Invalid`.
orvel_core::Result<std::string> public_key(const std::filesystem::path& key_file);

struct BuildOptions {
  std::filesystem::path content;  // the content folder (the server's root)
  std::string game;
  std::string build_id;
  std::string version;
  std::string exe;  // build-relative launch executable
  std::filesystem::path key_file;
  std::string kid;
  std::string platform{kDefaultPlatform};
  std::string channel{kDefaultChannel};
  std::optional<std::string> hidden;  // hidden-folder secret of the channel
  orvel_core::chunker::Sizes chunking = kDefaultChunking;
  std::optional<std::uint64_t> seq;  // else the previous document's + 1, else 1
  bool required = false;
  std::string title;
  std::vector<std::string> args;  // launch arguments
  std::filesystem::path source;   // the folder whose files make the build
};

// What the `orvel-publish` tool refuses before it publishes (`build` itself does not check, so
// tests can publish what they need): a launch executable that is not an executable file of the
// source, a build id the channel's document or history already holds, and a key file whose text
// verifies the channel's current document as a public key (it holds the public key, not the
// seed). Errors: `Invalid` naming what is wrong; the identifier errors of `build`; `Invalid` or
// `Io` for a channel document or history that cannot be read (`Io` "read" with
// `fsutil::kTooLarge` for one past what the launcher fetches of a document).
orvel_core::Status check_release(const BuildOptions& options);

// Publishes the files of `options.source` as a build: stores every chunk not yet in the content
// folder, writes the manifest, signs and writes the channel document and puts the build at the
// front of the channel's history (newest first). Returns the manifest's reference as the channel
// document holds it. Errors: `Invalid` for a bad identifier, path, key or manifest rule; `Io` for
// files that cannot be read or written. Chunks stored before a failure stay (builds share them).
orvel_core::Result<orvel_core::model::FileRef> build(const BuildOptions& options);

// A manifest reference as compact JSON: {"path":…,"size":…,"hash":…}.
std::string file_ref_json(const orvel_core::model::FileRef& ref);

}  // namespace orvel_tools::publish
