// orvel-install: installs, updates or repairs a game folder from the command line, the way the
// launcher's job thread does.
//
//   orvel-install --mirror LOCATION --key KID=PUBLICKEY [--key ...] --game ID [--channel C]
//                 [--hidden SECRET] [--kind install|update|repair] [--workers N] [--threads N]
//                 [--limit-kbps N] [--progress] INSTALL_DIR
//
// Prints the job's summary as JSON on standard output; with --progress every progress snapshot
// as one JSON line on standard error. On failure: the error's text on standard error, status 1.
// SIGINT cancels the job: status 130.
//
// Nothing is created before the channel document has been verified. Like the launcher, the tool
// never goes back to an older channel document than one it accepted: it keeps the highest
// sequence number it accepted per game and channel in ".orvel/seen-seq.json" of the install
// folder, beside (not among) the game's files.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli.h"
#include "orvel/engine.h"
#include "orvel/fsutil.h"
#include "orvel/install.h"
#include "orvel/json.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "orvel/progress.h"
#include "orvel/rate_limiter.h"
#include "orvel/remote.h"
#include "publish.h"

namespace {

namespace fs = std::filesystem;
using orvel_core::Error;
using orvel_core::Result;
using orvel_core::error::IoOp;
using orvel_core::error::SystemError;

constexpr std::string_view kUsage =
    "usage: orvel-install --mirror LOCATION --key KID=PUBLICKEY [--key ...] --game ID\n"
    "                     [--channel C] [--hidden SECRET] [--kind install|update|repair]\n"
    "                     [--workers N] [--threads N] [--limit-kbps N] [--progress] INSTALL_DIR\n";
constexpr std::string_view kLockHeld = "another launcher is using this folder";
constexpr std::string_view kSeenFile = "seen-seq.json";
constexpr std::string_view kSeenDamaged = "ignoring damaged {}: {}";
constexpr std::size_t kDefaultWorkers = 8;
constexpr int kInterruptedStatus = 130;

int fail(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
  return 1;
}

// The install folder's lock file, held for as long as the object lives.
class FolderLock {
 public:
  static Result<FolderLock> take(const fs::path& root) {
    const fs::path state = orvel_core::install::Installation(root).state_dir();
    if (auto ok = orvel_core::fsutil::create_folders(state); !ok) {
      const auto* io = ok.error().as<orvel_core::error::Io>();
      return std::unexpected(Error::io(IoOp::Create, state, io ? io->source : SystemError{}));
    }
    const fs::path path = state / orvel_core::install::kLockFile;
    orvel::platform::FileHandle file;
    if (int rc = orvel::platform::open_file(path.c_str(), O_WRONLY | O_CREAT,
                                            orvel_core::fsutil::kFileMode, file)) {
      return std::unexpected(Error::io(IoOp::Open, path, SystemError::from_errno(rc)));
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      return std::unexpected(Error::io(IoOp::Lock, path,
                                       code == EWOULDBLOCK
                                           ? SystemError::custom(std::string(kLockHeld))
                                           : SystemError::from_errno(code)));
    }
    return FolderLock(std::move(file));
  }

 private:
  explicit FolderLock(orvel::platform::FileHandle file) : file_(std::move(file)) {}
  orvel::platform::FileHandle file_;  // closing it releases the lock
};

// Turns SIGINT into a raised cancel flag: the signal is blocked in every thread and taken by a
// thread of its own, which ends with the object. The object ends that thread by sending it one
// more SIGINT, so the process exits without waiting out a polling period.
class InterruptWatch {
 public:
  explicit InterruptWatch(orvel_core::CancelFlag cancel) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this, cancel] {
      int signal = 0;
      while (sigwait(&set_, &signal) == 0 && !done_.load()) {
        interrupted_.store(true);
        cancel.raise();
      }
    });
  }
  ~InterruptWatch() {
    done_.store(true);
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const { return interrupted_.load(); }

 private:
  sigset_t set_;
  std::atomic<bool> done_{false};
  std::atomic<bool> interrupted_{false};
  std::thread thread_;
};

// The highest channel sequence numbers the tool accepted for the install folder, by
// "{game}/{channel}".
class SeenSeq {
 public:
  // What the folder's file holds; nothing when it is missing. A damaged file is reported and
  // read as empty (it only ever raises the bar a document must pass).
  static SeenSeq read(const fs::path& root) {
    SeenSeq seen(orvel_core::install::Installation(root).state_dir() / kSeenFile);
    auto text = orvel_core::fsutil::read_file(seen.path_);
    if (!text) return seen;
    auto values = orvel_core::json::from_json<std::map<std::string, std::uint64_t>>(*text);
    if (!values) {
      orvel_core::log::warn(orvel_core::install::kLogTarget, kSeenDamaged,
                            orvel_core::error::utf8_lossy(seen.path_.native()), values.error());
      return seen;
    }
    seen.values_ = std::move(*values);
    return seen;
  }

  std::uint64_t of(std::string_view game, std::string_view channel) const {
    const auto it = values_.find(key(game, channel));
    return it == values_.end() ? 0 : it->second;
  }

  // Records `seq` as accepted unless a higher one was; writes the file (the state folder exists).
  orvel_core::Status accept(std::string_view game, std::string_view channel, std::uint64_t seq) {
    const auto [it, added] = values_.try_emplace(key(game, channel), seq);
    if (!added && it->second >= seq) return {};
    it->second = seq;
    return orvel_core::fsutil::write_atomic(path_, orvel_core::json::to_json(values_));
  }

 private:
  explicit SeenSeq(fs::path path) : path_(std::move(path)) {}
  static std::string key(std::string_view game, std::string_view channel) {
    return fmt::format("{}/{}", game, channel);
  }

  fs::path path_;
  std::map<std::string, std::uint64_t> values_;
};

std::optional<orvel_core::progress::JobKind> parse_kind(std::string_view word) {
  using orvel_core::progress::JobKind;
  for (const auto kind : {JobKind::Install, JobKind::Update, JobKind::Repair}) {
    if (orvel_core::progress::job_word(kind) == word) return kind;
  }
  return std::nullopt;
}

struct Options {
  std::string mirror;
  std::vector<orvel_core::signing::KeyText> keys;
  std::string game;
  std::string channel{orvel_tools::publish::kDefaultChannel};
  std::optional<std::string> hidden;
  orvel_core::progress::JobKind kind = orvel_core::progress::JobKind::Install;
  std::size_t workers = kDefaultWorkers;
  std::size_t threads = orvel_core::engine::kJobThreads;
  std::uint64_t limit_kbps = 0;
  bool progress = false;
  fs::path root;
};

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
  namespace cli = orvel_tools::cli;
  auto parsed = cli::parse(
      args,
      {"mirror", "key", "game", "channel", "hidden", "kind", "workers", "threads", "limit-kbps"},
      {"progress"});
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->get("mirror") || !parsed->get("game") || parsed->all("key").empty() ||
      parsed->positional.size() != 1) {
    return std::unexpected(std::string(kUsage));
  }
  Options o;
  o.mirror = *parsed->get("mirror");
  o.game = *parsed->get("game");
  for (const auto& key : parsed->all("key")) {
    const auto eq = key.find('=');
    if (eq == std::string::npos) return std::unexpected("--key takes KID=PUBLICKEY");
    o.keys.push_back({key.substr(0, eq), key.substr(eq + 1)});
  }
  if (auto v = parsed->get("channel")) o.channel = *v;
  o.hidden = parsed->get("hidden");
  if (auto v = parsed->get("kind")) {
    auto kind = parse_kind(*v);
    if (!kind) return std::unexpected("--kind takes install, update or repair");
    o.kind = *kind;
  }
  std::uint64_t workers = o.workers, threads = o.threads;
  const std::pair<const char*, std::uint64_t*> numbers[] = {
      {"limit-kbps", &o.limit_kbps}, {"workers", &workers}, {"threads", &threads}};
  for (const auto& [name, out] : numbers) {
    if (auto v = parsed->get(name)) {
      auto n = cli::to_u64(*v);
      if (!n) return std::unexpected(fmt::format("--{} takes a whole number", name));
      *out = *n;
    }
  }
  o.workers = static_cast<std::size_t>(workers);
  o.threads = static_cast<std::size_t>(threads);
  o.progress = parsed->has("progress");
  o.root = parsed->positional[0];
  return o;
}

Result<orvel_core::engine::JobSummary> install(const Options& o,
                                               const orvel_core::CancelFlag& cancel) {
  namespace engine = orvel_core::engine;
  auto keys = orvel_core::signing::KeyRing::create(o.keys);
  if (!keys) return std::unexpected(keys.error());
  auto limiter = std::make_shared<orvel_core::remote::RateLimiter>(
      orvel_core::remote::rate_from_kib_per_second(o.limit_kbps));
  auto remote = orvel_core::remote::open_with_attempts(o.mirror, limiter,
                                                       orvel_core::remote::kDefaultAttempts);
  if (!remote) return std::unexpected(remote.error());
  const engine::Client client{std::string(orvel_tools::publish::kDefaultPlatform), *remote,
                              std::move(*keys)};
  const std::optional<std::string_view> secret =
      o.hidden ? std::optional<std::string_view>(*o.hidden) : std::nullopt;
  auto seen = SeenSeq::read(o.root);
  auto channel =
      client.fetch_channel(o.game, o.channel, secret, seen.of(o.game, o.channel), cancel);
  if (!channel) return std::unexpected(channel.error());
  // Verified: from here on the folder may be created.
  auto lock = FolderLock::take(o.root);
  if (!lock) return std::unexpected(lock.error());
  if (auto ok = seen.accept(o.game, o.channel, channel->seq); !ok) {
    return std::unexpected(ok.error());
  }
  auto manifest = client.fetch_manifest(o.game, channel->build, cancel);
  if (!manifest) return std::unexpected(manifest.error());

  engine::JobOptions options;
  options.channel = o.channel;
  options.download_workers = o.workers;
  options.threads = o.threads;
  options.margin = engine::kJobMargin;
  options.kind = o.kind;
  orvel_core::progress::Callback callback;
  auto print_mutex = std::make_shared<std::mutex>();
  if (o.progress) {
    callback = [print_mutex](const orvel_core::progress::Progress& p) {
      const std::string line = orvel_core::progress::to_json(p) + "\n";
      std::lock_guard lock(*print_mutex);
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    };
  }
  return engine::run_job(orvel_core::install::Installation(o.root), **remote, manifest->manifest,
                         manifest->bytes, options, cancel, std::move(callback));
}

}  // namespace

int main(int argc, char** argv) {
  orvel_tools::cli::log_to_stderr();
  auto options = parse_options({argv + 1, argv + argc});
  if (!options) return fail(options.error());
  orvel_core::CancelFlag cancel;
  InterruptWatch watch(cancel);
  auto summary = install(*options, cancel);
  if (watch.interrupted()) {
    if (!summary) fmt::print(stderr, "{}\n", summary.error().message());
    return kInterruptedStatus;
  }
  if (!summary) return fail(summary.error().message());
  fmt::print("{}\n", orvel_core::json::to_json(*summary));
  return 0;
}
