// orvel-install: installs, updates or repairs a game folder from the command line, the way the
// launcher's job thread does (see kUsage for the options and the exit statuses).
//
// Nothing is created before the channel document has been verified. Like the launcher, the tool
// never goes back to an older channel document than one it accepted: it keeps the highest
// sequence number it accepted per game and channel in ".orvel/seen-seq.json" of the install
// folder, beside (not among) the game's files.
#include <fcntl.h>
#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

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
#include "orvel/store_file.h"
#include "progress_line.h"
#include "publish.h"

namespace {

namespace fs = std::filesystem;
using orvel_core::Error;
using orvel_core::Result;
using orvel_core::error::IoOp;
using orvel_core::error::SystemError;

constexpr std::string_view kTool = "orvel-install";
constexpr std::string_view kUsage =
    R"(usage: orvel-install --mirror LOCATION --key KID=PUBLICKEY [--key ...] --game ID
                     [OPTION]... INSTALL_DIR
       orvel-install --help | --version

Installs, updates or repairs INSTALL_DIR from a mirror the way the launcher does: verifies the
signed channel document and manifest, fetches only the chunks the folder lacks, and commits the
build so that an interruption leaves the old or the new build. Run it again to resume.

Options:
  --mirror LOCATION   a content folder, or http(s) URLs separated by commas
  --key KID=PUBLICKEY a trusted publishing key (repeatable); PUBLICKEY is what
                      "orvel-publish keygen" printed
  --game ID           the game's id
  --channel C         the channel (default live)
  --hidden SECRET     the channel's hidden-folder secret
  --platform P        the platform folder (default macos-arm64)
  --kind KIND         install, update or repair (default install); repair reads every file
  --workers N         parallel downloads (default 8)
  --threads N         threads that check and copy files (default 4)
  --limit-kbps N      download limit in KiB/s (default 0: none)
  --progress          write each progress snapshot as a JSON line on standard output
                      (without it a terminal shows one progress line on standard error)

Options may also be written --name=value; "--" ends the options.
Prints the job's summary as JSON on standard output (the last line with --progress); warnings
and errors go to standard error.
Exit status: 0 done, 1 failed, 2 usage error, 130 interrupted (Ctrl-C).
)";
constexpr std::string_view kInterrupted = "interrupted; run again to resume";
constexpr std::string_view kNoMirrorFolder = "mirror folder {} does not exist";
constexpr std::string_view kNoChannel = "game {} has no channel {} on {} ({})";
constexpr std::string_view kSeenFile = "seen-seq.json";
constexpr std::string_view kSeenRel = ".orvel/seen-seq.json";
constexpr std::string_view kSeenDamaged = "ignoring damaged {}: {}";
// The most the file can hold; a larger one is damaged, and none is written. It keeps one number
// per channel the tool was used with.
constexpr std::size_t kSeenFileLimit = 1024 * 1024;
constexpr std::size_t kDefaultWorkers = 8;
constexpr int kInterruptedStatus = 130;

int fail(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
  return 1;
}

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
// "{game}/{channel}" ("{channel}" ending in "#hidden" for a hidden folder's documents).
class SeenSeq {
 public:
  // What the folder's file holds; nothing when it is missing. A damaged file is reported and
  // read as empty (it only ever raises the bar a document must pass). Errors: the read's, for a
  // file that could not be read: its numbers are unknown, so nothing may be accepted over them.
  static orvel_core::Result<SeenSeq> read(const fs::path& root) {
    const orvel_core::install::Installation installation(root);
    SeenSeq seen(installation.state_dir() / kSeenFile);
    auto tree = installation.open(IoOp::Read);
    if (!tree) {
      // No folder yet: nothing was accepted there.
      const auto* io = tree.error().as<orvel_core::error::Io>();
      if (io != nullptr && io->source.os_code == ENOENT) return seen;
      return std::unexpected(std::move(tree.error()));
    }
    auto read = orvel_core::store_file::load<std::map<std::string, std::uint64_t>>(
        *tree, kSeenRel, kSeenFileLimit, [](std::string_view text) {
          return orvel_core::json::from_json<std::map<std::string, std::uint64_t>>(text);
        });
    if (!read) return std::unexpected(std::move(read.error()));
    if (read->found == orvel_core::store_file::Found::Damaged) {
      orvel_core::log::warn(orvel_core::install::kLogTarget, kSeenDamaged,
                            orvel_core::error::utf8_lossy(seen.path_.native()), read->damage);
    }
    if (read->value) seen.values_ = std::move(*read->value);
    return seen;
  }

  std::uint64_t of(std::string_view game, std::string_view channel) const {
    const auto it = values_.find(key(game, channel));
    return it == values_.end() ? 0 : it->second;
  }

  // Records `seq` as accepted unless a higher one was; writes the file durably in the state
  // folder of `installation` (which exists), never through a link.
  orvel_core::Status accept(const orvel_core::install::Installation& installation,
                            std::string_view game, std::string_view channel, std::uint64_t seq) {
    const auto [it, added] = values_.try_emplace(key(game, channel), seq);
    if (!added && it->second >= seq) return {};
    it->second = seq;
    auto tree = installation.open(IoOp::Write);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return tree->write_atomic(kSeenRel, kSeenFileLimit, orvel_core::json::to_json(values_));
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
  std::string platform{orvel_tools::publish::kDefaultPlatform};
  std::optional<std::string> hidden;
  orvel_core::progress::JobKind kind = orvel_core::progress::JobKind::Install;
  std::size_t workers = kDefaultWorkers;
  std::size_t threads = orvel_core::engine::kJobThreads;
  std::uint64_t limit_kbps = 0;
  bool progress = false;
  fs::path root;
};

// What the command line asks for: the options of a job, or the help or the version.
struct Request {
  std::optional<Options> job;
  bool help = false;
  bool version = false;
};

std::expected<Request, std::string> parse_options(const std::vector<std::string>& args) {
  namespace cli = orvel_tools::cli;
  auto parsed = cli::parse(args,
                           {"mirror", "key", "game", "channel", "hidden", "platform", "kind",
                            "workers", "threads", "limit-kbps"},
                           {"progress"});
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->help) return Request{.job = std::nullopt, .help = true};
  if (parsed->version) return Request{.job = std::nullopt, .help = false, .version = true};
  for (const char* name : {"mirror", "key", "game"}) {
    if (!parsed->get(name)) return std::unexpected(fmt::format("missing --{}", name));
  }
  if (parsed->positional.size() != 1) {
    return std::unexpected(parsed->positional.empty() ? "missing INSTALL_DIR"
                                                      : "only one INSTALL_DIR may be given");
  }
  Options o;
  o.mirror = *parsed->get("mirror");
  o.game = *parsed->get("game");
  for (const auto& key : parsed->all("key")) {
    const auto eq = key.find('=');
    if (eq == std::string::npos || eq == 0) {
      return std::unexpected(fmt::format("--key {} has no KID= before the public key", key));
    }
    const orvel_core::signing::KeyText entry{key.substr(0, eq), key.substr(eq + 1)};
    if (!orvel_core::signing::KeyRing::create({&entry, 1})) {
      return std::unexpected(
          fmt::format("--key {}: '{}' is not an Ed25519 public key in base64 (32 bytes)", entry.kid,
                      entry.public_key));
    }
    o.keys.push_back(entry);
  }
  if (auto v = parsed->get("channel")) o.channel = *v;
  if (auto v = parsed->get("platform")) o.platform = *v;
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
  return Request{.job = std::move(o)};
}

// Where progress goes: JSON lines on standard output (--progress), one line redrawn on a terminal,
// or nowhere. Log records pass through here too, so that a warning never lands inside the JSON
// stream or in the middle of the progress line.
class ProgressOutput {
 public:
  explicit ProgressOutput(bool json) : json_(json), terminal_(!json && ::isatty(STDERR_FILENO)) {
    orvel_core::log::set_sink([this](const orvel_core::log::Record& r) {
      static constexpr std::string_view kWords[] = {"error", "warning", "info", "debug", "trace"};
      std::lock_guard lock(mutex_);
      clear_line();
      fmt::print(stderr, "{} {}: {}\n", kWords[static_cast<int>(r.level)], r.target, r.message);
    });
  }
  ~ProgressOutput() {
    orvel_tools::cli::log_to_stderr();
    std::lock_guard lock(mutex_);
    clear_line();
  }
  ProgressOutput(const ProgressOutput&) = delete;
  ProgressOutput& operator=(const ProgressOutput&) = delete;

  orvel_core::progress::Callback callback() {
    if (!json_ && !terminal_) return {};
    return [this](const orvel_core::progress::Progress& p) {
      std::lock_guard lock(mutex_);
      if (json_) {
        fmt::print("{}\n", orvel_core::progress::to_json(p));
        std::fflush(stdout);
      } else {
        fmt::print(stderr, "\r{}\x1b[K", orvel_tools::progress_line::render(p));
        std::fflush(stderr);
        line_shown_ = true;
      }
    };
  }

 private:
  void clear_line() {
    if (!line_shown_) return;
    fmt::print(stderr, "\r\x1b[K");
    line_shown_ = false;
  }

  const bool json_;
  const bool terminal_;
  std::mutex mutex_;
  bool line_shown_ = false;  // under mutex_
};

bool is_http(std::string_view mirror) {
  return mirror.starts_with("http://") || mirror.starts_with("https://");
}

// The job's summary, or the text of what stopped it.
std::expected<orvel_core::engine::JobSummary, std::string> install(
    const Options& o, const orvel_core::CancelFlag& cancel,
    orvel_core::progress::Callback callback) {
  namespace engine = orvel_core::engine;
  auto keys = orvel_core::signing::KeyRing::create(o.keys);
  if (!keys) return std::unexpected(keys.error().message());
  if (!is_http(o.mirror)) {
    std::string_view folder = o.mirror;
    if (folder.starts_with("file://")) folder.remove_prefix(7);
    struct stat st;
    if (!folder.empty() && folder.find(',') == std::string_view::npos &&
        ::stat(std::string(folder).c_str(), &st) != 0) {
      return std::unexpected(fmt::format(kNoMirrorFolder, folder));
    }
  }
  auto limiter = std::make_shared<orvel_core::remote::RateLimiter>(
      orvel_core::remote::rate_from_kib_per_second(o.limit_kbps));
  auto remote = orvel_core::remote::open_with_attempts(o.mirror, limiter,
                                                       orvel_core::remote::kDefaultAttempts);
  if (!remote) return std::unexpected(remote.error().message());
  const engine::Client client{o.platform, *remote, std::move(*keys)};
  const std::optional<std::string_view> secret =
      o.hidden ? std::optional<std::string_view>(*o.hidden) : std::nullopt;
  auto read_seen = SeenSeq::read(o.root);
  if (!read_seen) return std::unexpected(read_seen.error().message());
  SeenSeq& seen = *read_seen;
  // A hidden folder's documents count their own sequence, as the launcher keeps them apart.
  const std::string seen_channel = o.hidden ? o.channel + "#hidden" : o.channel;
  auto channel =
      client.fetch_channel(o.game, o.channel, secret, seen.of(o.game, seen_channel), cancel);
  if (!channel) {
    const auto* status = channel.error().as<orvel_core::error::HttpStatus>();
    if (status != nullptr && status->status == 404) {
      return std::unexpected(
          fmt::format(kNoChannel, o.game, o.channel, o.mirror, channel.error().message()));
    }
    return std::unexpected(channel.error().message());
  }
  // Verified: from here on the folder may be created. It is opened once: the lock, the floor and
  // the job all reach the folder locked.
  auto installation = orvel_core::install::Installation::hold(o.root);
  if (!installation) return std::unexpected(installation.error().message());
  auto lock = installation->lock();
  if (!lock) return std::unexpected(lock.error().message());
  if (auto ok = seen.accept(*installation, o.game, seen_channel, channel->seq); !ok) {
    return std::unexpected(ok.error().message());
  }
  auto manifest = client.fetch_manifest(o.game, channel->build, cancel);
  if (!manifest) return std::unexpected(manifest.error().message());

  engine::JobOptions options;
  options.channel = o.channel;
  options.download_workers = o.workers;
  options.threads = o.threads;
  options.margin = engine::kJobMargin;
  options.kind = o.kind;
  auto summary = engine::run_job(*installation, **remote, manifest->manifest, manifest->bytes,
                                 options, cancel, std::move(callback));
  if (!summary) return std::unexpected(summary.error().message());
  return std::move(*summary);
}

}  // namespace

int main(int argc, char** argv) {
  orvel_tools::cli::log_to_stderr();
  auto request = parse_options({argv + 1, argv + argc});
  if (!request) return orvel_tools::cli::usage_error(kTool, request.error());
  if (request->help) {
    fmt::print("{}", kUsage);
    return 0;
  }
  if (request->version) return orvel_tools::cli::print_version(kTool);
  const Options& options = *request->job;
  orvel_core::CancelFlag cancel;
  InterruptWatch watch(cancel);
  auto summary = [&] {
    ProgressOutput output(options.progress);
    return install(options, cancel, output.callback());
  }();
  if (watch.interrupted()) {
    fmt::print(stderr, "{}\n", kInterrupted);
    return kInterruptedStatus;
  }
  if (!summary) return fail(summary.error());
  fmt::print("{}\n", orvel_core::json::to_json(*summary));
  return 0;
}
