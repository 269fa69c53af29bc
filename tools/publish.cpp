#include "publish.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel/hash.h"
#include "orvel/json.h"
#include "orvel/layout.h"
#include "orvel/paths.h"
#include "orvel/platform/file_ops.h"
#include "orvel/remote.h"
#include "orvel/signing.h"
#include "orvel/util.h"

namespace orvel_tools::publish {

namespace fs = std::filesystem;
using orvel_core::Error;
using orvel_core::Hash32;
using orvel_core::Result;
using orvel_core::Status;
using orvel_core::error::IoOp;
using orvel_core::error::SystemError;
namespace model = orvel_core::model;
namespace json = orvel_core::json;

namespace {

namespace platform = orvel::platform;

using Seed = std::array<std::uint8_t, crypto_sign_SEEDBYTES>;

// The most a key file holds: one line of base64 for a 32-byte seed is 44 characters; the rest is
// room for line ends. A larger one (a device without end) is not a key file.
constexpr std::size_t kKeyFileLimit = 1024;
// The most a document or manifest this tool serves may hold, written now or read back from an
// earlier build: what the launcher fetches of one, so one larger would never reach it.
constexpr std::size_t kServedLimit = orvel_core::remote::kMaxBody;

struct KeyPair {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  ~KeyPair() { sodium_memzero(sk.data(), sk.size()); }
};

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Status sodium_ready() {
  if (sodium_init() < 0) return std::unexpected(Error::invalid("libsodium could not be set up"));
  return {};
}

Error os_error(IoOp op, const fs::path& path, int code) {
  return Error::io(op, path, SystemError::from_errno(code));
}

// Writes all of `bytes` to the open file `fd`, shown as `path`.
Status write_whole(int fd, std::span<const std::uint8_t> bytes, const fs::path& path) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (int rc = platform::write_some(fd, bytes.data(), bytes.size(), written)) {
      return std::unexpected(os_error(IoOp::Write, path, rc));
    }
    if (written == 0) return std::unexpected(os_error(IoOp::Write, path, EIO));
    bytes = bytes.subspan(written);
  }
  return {};
}

// The key file's text without its line end. The file is the one the user names, so it may be a
// pipe (`<(…)`); a device that never ends is held to the limit.
Result<std::string> key_text(const fs::path& key_file) {
  auto text = orvel_core::fsutil::read_named_file(key_file, kKeyFileLimit);
  if (!text) return std::unexpected(text.error());
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
    text->pop_back();
  return text;
}

Result<KeyPair> load_key(const fs::path& key_file) {
  if (auto ready = sodium_ready(); !ready) return std::unexpected(ready.error());
  auto text = key_text(key_file);
  if (!text) return std::unexpected(text.error());
  const std::string_view line = *text;
  const auto seed = orvel_core::signing::decode_base64(line);
  if (!seed || seed->size() != crypto_sign_SEEDBYTES) {
    return std::unexpected(Error::invalid(
        fmt::format("{} does not hold a 32-byte key seed in base64", key_file.string())));
  }
  KeyPair key;
  crypto_sign_seed_keypair(key.pk.data(), key.sk.data(), seed->data());
  return key;
}

// {"kid","sig","payload"} around `payload`, signed by `key`.
std::string envelope(const KeyPair& key, std::string_view kid, std::string_view payload) {
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, bytes_of(payload).data(), payload.size(),
                       key.sk.data());
  json::Writer w;
  w.begin_object();
  w.key("kid");
  w.write_string(kid);
  w.key("sig");
  w.write_string(base64(sig));
  w.key("payload");
  w.write_string(payload);
  w.end_object();
  return w.take();
}

Result<std::vector<std::uint8_t>> zstd_compress(std::span<const std::uint8_t> plain) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(plain.size()));
  const std::size_t n =
      ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), kCompressionLevel);
  if (ZSTD_isError(n)) {
    return std::unexpected(Error::invalid(fmt::format("zstd: {}", ZSTD_getErrorName(n))));
  }
  out.resize(n);
  return out;
}

// Writes `bytes` next to `path` and renames it into place, so a reader never sees half a chunk.
// Chunks are content-addressed and can be made again, so they are not flushed one by one. Kept
// out of line: the standing check of the objects names the function that writes by path, also
// in a build without the debug information that tells an inlined copy's own function.
[[gnu::noinline]] Status store(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The content folder is the operator's own, links in it included: it is reached by path.
  if (auto made = orvel_core::fsutil::create_folders(path.parent_path()); !made) return made;
  const fs::path temp = orvel_core::fsutil::temp_path_for(path);
  {
    platform::FileHandle out;
    if (int rc = platform::open_file(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     orvel_core::fsutil::kFileMode, out)) {
      return std::unexpected(os_error(IoOp::Create, temp, rc));
    }
    if (auto ok = write_whole(out.get(), bytes, temp); !ok) return ok;
    if (int rc = out.close()) return std::unexpected(os_error(IoOp::Write, temp, rc));
  }
  return orvel_core::fsutil::rename_replace(temp, path);
}

// The files and empty folders of the source, by build-relative path in byte order.
struct SourceTree {
  std::vector<std::string> files;
  std::vector<std::string> empty_dirs;
};

Status walk(const fs::path& root, const std::string& rel, SourceTree& tree) {
  const fs::path dir = rel.empty() ? root : orvel_core::paths::to_native(root, rel);
  auto listed = orvel_core::fsutil::list_folder(dir);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<std::string> names = std::move(*listed);
  std::sort(names.begin(), names.end());
  std::error_code ec;
  if (names.empty() && !rel.empty()) tree.empty_dirs.push_back(rel);
  for (const auto& name : names) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    if (auto ok = orvel_core::paths::validate_rel(child); !ok) return ok;
    const fs::path native = orvel_core::paths::to_native(root, child);
    const fs::file_status st = fs::status(native, ec);
    if (fs::is_directory(st)) {
      if (auto ok = walk(root, child, tree); !ok) return ok;
    } else if (fs::is_regular_file(st)) {
      tree.files.push_back(child);
    } else {
      return std::unexpected(Error::invalid(fmt::format("{} is not a file or folder", child)));
    }
  }
  return {};
}

struct Chunked {
  model::Manifest manifest;
  std::uint64_t stored_size = 0;  // of the build's distinct chunks
};

Result<Chunked> chunk_build(const BuildOptions& o, const SourceTree& tree) {
  auto cutter = orvel_core::chunker::Cutter::create(o.chunking);
  if (!cutter) return std::unexpected(cutter.error());
  Chunked out;
  model::Manifest& m = out.manifest;
  m.schema = model::kManifestSchema;
  m.game_id = o.game;
  m.build_id = o.build_id;
  m.version = o.version;
  m.platform = o.platform;
  m.created_at = orvel_core::now_rfc3339();
  m.launch = {o.exe, o.args};
  m.chunking = {std::string(model::kChunkingAlgo), o.chunking.min, o.chunking.avg, o.chunking.max};
  m.dirs = tree.empty_dirs;
  std::unordered_map<Hash32, std::uint32_t> index;
  for (const auto& rel : tree.files) {
    const fs::path native = orvel_core::paths::to_native(o.source, rel);
    platform::FileHandle in;
    if (int rc = platform::open_file(native.c_str(), O_RDONLY, 0, in)) {
      return std::unexpected(os_error(IoOp::Open, native, rc));
    }
    orvel_core::chunker::Stream stream(
        *cutter, [&](std::span<std::uint8_t> into) -> Result<std::size_t> {
          for (;;) {
            const ssize_t n = ::read(in.get(), into.data(), into.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(Error::io_errno(IoOp::Read, native));
          }
        });
    model::ManifestFile file;
    file.path = rel;
    struct stat st;
    file.x = ::stat(native.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
    orvel_core::hash::Hasher whole;
    for (;;) {
      auto next = stream.next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      const auto bytes = (*next)->bytes;
      whole.update(bytes);
      file.size += bytes.size();
      const Hash32 id = orvel_core::hash::blake3(bytes);
      auto [it, fresh] = index.try_emplace(id, static_cast<std::uint32_t>(m.chunks.size()));
      if (fresh) {
        const fs::path path = o.content / orvel_core::layout::chunk_path(o.game, id);
        std::uint64_t stored = 0;
        std::error_code ec;
        if (const auto size = fs::file_size(path, ec); !ec) {
          stored = size;  // an earlier build stored it already
        } else {
          auto packed = zstd_compress(bytes);
          if (!packed) return std::unexpected(packed.error());
          if (auto ok = store(path, *packed); !ok) return std::unexpected(ok.error());
          stored = packed->size();
        }
        m.chunks.push_back(
            {id, static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(stored)});
        out.stored_size += stored;
      }
      file.chunks.push_back(it->second);
    }
    file.hash = whole.finalize();
    m.total_size += file.size;
    m.files.push_back(std::move(file));
  }
  return out;
}

// The payload of the signed document at `path` read as a `T`; none when the file does not exist.
// The publisher reads back its own folder, so the signature is not checked here.
template <class T>
Result<std::optional<T>> read_previous(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  auto bytes = orvel_core::fsutil::read_file(path, kServedLimit);
  if (!bytes) return std::unexpected(bytes.error());
  auto env = json::from_json<orvel_core::signing::Envelope>(*bytes);
  if (!env) {
    return std::unexpected(Error::invalid(fmt::format("{}: {}", path.string(), env.error())));
  }
  auto doc = json::from_json<T>(env->payload);
  if (!doc) {
    return std::unexpected(Error::invalid(fmt::format("{}: {}", path.string(), doc.error())));
  }
  return std::optional<T>(std::move(*doc));
}

// A public key and a seed look alike (32 bytes of base64). When the channel already has a signed
// document, a key file whose text verifies that document's signature as a public key holds the
// public key, and signing with it as a seed would make documents no launcher accepts.
Status check_not_public_key(const fs::path& key_file, const fs::path& signed_doc) {
  std::error_code ec;
  if (!fs::exists(signed_doc, ec)) return {};
  auto bytes = orvel_core::fsutil::read_file(signed_doc, kServedLimit);
  auto text = key_text(key_file);
  if (!bytes || !text) return {};  // reported by the steps that need them
  auto env = json::from_json<orvel_core::signing::Envelope>(*bytes);
  if (!env) return {};
  const orvel_core::signing::KeyText as_public[] = {{env->kid, *text}};
  auto ring = orvel_core::signing::KeyRing::create(as_public);
  if (ring && ring->verify(*env)) {
    return std::unexpected(Error::invalid(fmt::format(
        "{} holds a public key, not a key seed (use the file keygen wrote)", key_file.string())));
  }
  return {};
}

// The launch executable must be a file of the build that can be run.
Status check_exe(const BuildOptions& o) {
  if (auto ok = orvel_core::paths::validate_rel(o.exe); !ok) return ok;
  struct stat st;
  const fs::path native = orvel_core::paths::to_native(o.source, o.exe);
  if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return std::unexpected(Error::invalid(fmt::format(
        "launch executable {} is not an executable file of {}", o.exe, o.source.string())));
  }
  return {};
}

Status check_ids(const BuildOptions& o) {
  namespace layout = orvel_core::layout;
  if (auto ok = layout::validate_id(layout::kGameIdLabel, o.game); !ok) return ok;
  if (auto ok = layout::validate_id(layout::kChannelLabel, o.channel); !ok) return ok;
  if (auto ok = layout::validate_id("platform", o.platform); !ok) return ok;
  if (auto ok = layout::validate_build_id(o.build_id); !ok) return ok;
  if (o.hidden) {
    if (auto ok = layout::validate_secret(*o.hidden); !ok) return ok;
  }
  return {};
}

}  // namespace

Result<std::string> keygen(const fs::path& key_file) {
  if (auto ready = sodium_ready(); !ready) return std::unexpected(ready.error());
  Seed seed{};
  randombytes_buf(seed.data(), seed.size());
  const std::string line = base64(seed) + "\n";
  KeyPair key;
  crypto_sign_seed_keypair(key.pk.data(), key.sk.data(), seed.data());
  sodium_memzero(seed.data(), seed.size());
  platform::FileHandle file;
  if (int rc = platform::open_file(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                                   orvel_core::fsutil::kPrivateFileMode, file)) {
    return std::unexpected(os_error(IoOp::Create, key_file, rc));
  }
  if (auto ok = write_whole(file.get(), bytes_of(line), key_file); !ok) {
    return std::unexpected(ok.error());
  }
  if (int rc = file.close()) return std::unexpected(os_error(IoOp::Write, key_file, rc));
  return base64(key.pk);
}

Result<std::string> public_key(const fs::path& key_file) {
  auto key = load_key(key_file);
  if (!key) return std::unexpected(key.error());
  return base64(key->pk);
}

Status check_release(const BuildOptions& o) {
  namespace layout = orvel_core::layout;
  if (auto ok = check_ids(o); !ok) return ok;
  const std::optional<std::string_view> secret =
      o.hidden ? std::optional<std::string_view>(*o.hidden) : std::nullopt;
  const fs::path channel_path =
      o.content / layout::channel_path_in(o.game, o.platform, o.channel, secret);
  if (auto ok = check_not_public_key(o.key_file, channel_path); !ok) return ok;
  if (auto ok = check_exe(o); !ok) return ok;
  auto previous = read_previous<model::ChannelDoc>(channel_path);
  if (!previous) return std::unexpected(previous.error());
  auto history = read_previous<model::HistoryDoc>(
      o.content / layout::history_path_in(o.game, o.platform, o.channel, secret));
  if (!history) return std::unexpected(history.error());
  // A build id names one build for good: a launcher that installed it would never see another.
  const bool published =
      (*previous && (*previous)->build.build_id == o.build_id) ||
      (*history && std::ranges::any_of((*history)->entries, [&](const model::HistoryEntry& e) {
        return e.build_id == o.build_id;
      }));
  if (published) {
    return std::unexpected(Error::invalid(
        fmt::format("build {} is already published on channel {}", o.build_id, o.channel)));
  }
  return {};
}

Result<model::FileRef> build(const BuildOptions& o) {
  namespace layout = orvel_core::layout;
  if (auto ok = check_ids(o); !ok) return std::unexpected(ok.error());
  auto key = load_key(o.key_file);
  if (!key) return std::unexpected(key.error());
  SourceTree tree;
  if (auto ok = walk(o.source, "", tree); !ok) return std::unexpected(ok.error());
  auto chunked = chunk_build(o, tree);
  if (!chunked) return std::unexpected(chunked.error());
  if (auto ok = chunked->manifest.validate(); !ok) return std::unexpected(ok.error());

  json::Writer mw;
  model::write_json(mw, chunked->manifest);
  const std::string text = mw.take();
  auto packed = zstd_compress(bytes_of(text));
  if (!packed) return std::unexpected(packed.error());
  // What the launcher will read must decode to the same build.
  if (auto check = model::Manifest::decode(*packed); !check) {
    return std::unexpected(check.error());
  }
  model::FileRef ref{layout::manifest_path(o.game, o.platform, o.build_id), packed->size(),
                     orvel_core::hash::blake3(*packed)};
  if (auto ok = orvel_core::fsutil::write_atomic(o.content / ref.path, kServedLimit, *packed);
      !ok) {
    return std::unexpected(ok.error());
  }

  const std::optional<std::string_view> secret =
      o.hidden ? std::optional<std::string_view>(*o.hidden) : std::nullopt;
  const fs::path channel_path =
      o.content / layout::channel_path_in(o.game, o.platform, o.channel, secret);
  const fs::path history_path =
      o.content / layout::history_path_in(o.game, o.platform, o.channel, secret);
  auto previous = read_previous<model::ChannelDoc>(channel_path);
  if (!previous) return std::unexpected(previous.error());
  auto history = read_previous<model::HistoryDoc>(history_path);
  if (!history) return std::unexpected(history.error());

  const std::string now = orvel_core::now_rfc3339();
  model::ChannelDoc doc;
  doc.schema = model::kChannelSchema;
  doc.game_id = o.game;
  doc.channel = o.channel;
  doc.seq = o.seq ? *o.seq : (*previous ? (*previous)->seq + 1 : 1);
  doc.updated_at = now;
  doc.build = {o.build_id,           o.version, o.title, ref, chunked->manifest.total_size,
               chunked->stored_size, now};
  doc.required = o.required;

  model::HistoryDoc hist = *history ? std::move(**history) : model::HistoryDoc{};
  hist.schema = 1;
  hist.game_id = o.game;
  hist.channel = o.channel;
  // Newest first: the launcher and its pages read the first entry as the newest build (the
  // home screen's note, the patch notes' first pick, the QA build list's order).
  hist.entries.insert(hist.entries.begin(),
                      {o.build_id, o.version, o.title, now, o.required, "", ref});
  json::Writer hw;
  model::write_json(hw, hist);

  if (auto ok = orvel_core::fsutil::write_atomic(history_path, kServedLimit,
                                                 envelope(*key, o.kid, hw.text()));
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = orvel_core::fsutil::write_atomic(channel_path, kServedLimit,
                                                 envelope(*key, o.kid, json::to_json(doc)));
      !ok) {
    return std::unexpected(ok.error());
  }
  return ref;
}

std::string file_ref_json(const model::FileRef& ref) {
  return json::to_json(ref);
}

}  // namespace orvel_tools::publish
