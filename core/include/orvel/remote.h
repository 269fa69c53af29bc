// Where the launcher reads the content server from: a list of HTTP(S) mirrors or a local folder
// laid out like the server, behind one `Remote` interface that hands back the whole body of a
// server path ("games/{}/chunks/{}/{}.zst").
//
// Callers: the document client fetches signed documents and manifests, staging fetches every
// chunk; the launcher opens two remotes with `open_with_attempts` (documents, jobs).
//
// A hidden channel's secret is part of some request paths, and a mirror URL may carry a user
// name and password: wherever this module turns a URL, a path or a transport error into text
// (log lines, error messages) the segment after "hidden/", the secret's text wherever else it
// shows up, and a URL's user information read "<redacted>".
//
// Concurrency: every `Remote` is safe for concurrent use; `get` blocks the calling thread and
// runs its transfer there, and no call waits for another call's body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/error.h"
#include "orvel/rate_limiter.h"

namespace orvel_core::remote {

// Fixed texts of this module, shared with the tests.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_core::remote";
inline constexpr std::string_view kBadPath = "bad remote path '{}'";
inline constexpr std::string_view kNoAttempts = "no download attempts made";
inline constexpr std::string_view kAttemptFailed = "attempt {} for {} failed: {}";
inline constexpr std::string_view kTooLarge = "{} is larger than {} bytes";
inline constexpr std::string_view kClosedEarly = "connection closed early";
inline constexpr std::string_view kNoData = "no data received for {} ms";
inline constexpr std::string_view kTooSlow = "less than {} bytes a second for {} ms";
inline constexpr std::string_view kRuntime = "HTTP runtime: {}";
inline constexpr std::string_view kClient = "HTTP client: {}";
inline constexpr std::string_view kNoLocation = "no download location configured";
inline constexpr std::string_view kNotAllHttp = "mirrors must all be http(s) URLs";
inline constexpr std::string_view kUserAgent = "OrvelLauncher/0.1.0";
inline constexpr std::string_view kHiddenFolder = "hidden/";
inline constexpr std::string_view kRedacted = "<redacted>";
}  // namespace text

// The largest body a fetch accepts: 512 MiB (exactly that many bytes still pass).
inline constexpr std::uint64_t kMaxBody = 536'870'912;
// Attempts per `get` of an `HttpRemote` unless the opener says otherwise.
inline constexpr std::uint32_t kDefaultAttempts = 6;

// Receives signed byte deltas on the calling thread: +n for every body piece as it arrives, and
// after an attempt that fails minus everything that attempt reported. The calls of one `get` sum
// to the returned body's length, or to 0 when it fails.
using OnBytes = std::function<void(std::int64_t)>;

class Remote {
 public:
  virtual ~Remote() = default;

  // The whole body of the server path `path`. `fresh` asks for a copy no cache in between may
  // serve. Fails with `Invalid` "bad remote path '{}'" (before touching anything) when
  // `check_remote_path` refuses the path, `Cancelled` when the flag is raised, and otherwise as
  // the implementation says.
  virtual Result<std::vector<std::uint8_t>> get(std::string_view path, bool fresh,
                                                const CancelFlag& cancel,
                                                const OnBytes& on_bytes) = 0;

  // The same, for a body whose size the caller knows at most (from a signed document): fails with
  // `Invalid` "{} is larger than {} bytes" (naming the request and `max_size`), without retry,
  // as soon as the body is known to exceed `max_size`. The remotes of this module stop the
  // transfer at that point and never hold more than `max_size` bytes; this fallback for other
  // remotes checks the whole body `get` returned.
  virtual Result<std::vector<std::uint8_t>> get_at_most(std::string_view path,
                                                        std::uint64_t max_size, bool fresh,
                                                        const CancelFlag& cancel,
                                                        const OnBytes& on_bytes);

  // One line naming the source.
  virtual std::string describe() const = 0;
};

// True for a failure that lies in the connection or the server rather than in the request, which
// a later try may mend: a transport failure (`Download`: no connection, a time-out, a body cut
// short) or an HTTP status of 500 and above, 408 or 429. The HTTP remote retries exactly these
// (and a 404 while a mirror not yet asked remains); a job waits for its connection on them.
bool is_connection_failure(const Error& e);

// Refuses an empty path, one beginning with "/", one holding a backslash, and one with a
// "/"-separated component that is exactly "." or "..": `Invalid` "bad remote path '{}'" quoting
// the path (redacted). Empty components and components that merely contain dots pass.
Status check_remote_path(std::string_view path);

// `text` with every segment that follows "hidden/" (up to the next "/", "?", "#", quote or white
// space) and the user information of every URL ("https://user:password@host" becomes
// "https://<redacted>@host") replaced by "<redacted>". The one form in which request paths and
// URLs become text.
std::string redact(std::string_view text);

// `redact(text)` with, besides, every occurrence of each non-empty text of `secrets` replaced by
// "<redacted>": for texts that may quote a secret outside a path, such as a transport error about
// a host named after it.
std::string redact(std::string_view text, const std::vector<std::string>& secrets);

// The secrets a request URL or path carries: the segments that follow "hidden/", and the user
// information of a URL with its password on its own.
std::vector<std::string> secrets_of(std::string_view url);

// When a request over several mirrors counts as missing, its answer HTTP 404.
enum class NotFound : std::uint8_t {
  // The 404 of the mirror asked last, once every mirror has been asked (chunk downloads).
  LastAsked,
  // Only when every mirror answered 404 (documents: a mirror that has not synced yet answers 404
  // for a document the others have, and a mirror that failed otherwise said nothing of it). A
  // mirror that answered 404 is not asked again; while every answer so far was a 404, the mirrors
  // not yet asked are asked even past `attempts`. When attempts run out, the answer is the last
  // failure that was not a 404.
  EveryMirror,
};

// Settings of an `HttpRemote`; the defaults are the launcher's. Tests shorten the time-outs and
// the cap and inject a clock.
struct HttpOptions {
  std::uint32_t attempts = kDefaultAttempts;
  NotFound not_found = NotFound::LastAsked;
  std::chrono::milliseconds connect_timeout{6'000};
  // The longest wait for the response after the request is sent, and for each later piece of
  // it; restarts whenever a piece arrives.
  std::chrono::milliseconds read_timeout{20'000};
  // An attempt that receives fewer than `low_speed_limit` bytes a second over any stretch of
  // `low_speed_time` from the request on (time spent waiting for the rate limiter not counted)
  // fails like a time-out, so that the next mirror is tried.
  std::uint64_t low_speed_limit = 1'024;
  std::chrono::milliseconds low_speed_time{30'000};
  std::uint64_t max_body = kMaxBody;
  std::shared_ptr<const Clock> clock = system_clock();
};

// A remote over HTTP(S) mirrors on libcurl. Every call starts with the first mirror and makes at
// most `attempts` attempts with back-off, moving to the next mirror after each failure and giving
// up on one that stays silent or crawls; a `fresh` request busts caches in between. Bodies are
// capped at `max_body` (or at the size the caller knows from a signed document), every body piece
// is charged to the shared `RateLimiter`, and a raised `CancelFlag` is noticed within about
// 100 ms, also while waiting for a response, for the limiter or during back-off. Connections are
// kept for reuse between calls (up to 32 idle ones per mirror host). Starts no threads of its own.
class HttpRemote final : public Remote {
 public:
  // An `HttpRemote` over `mirrors` (base URLs in order, spelled as configured) charging every body
  // piece to `limiter`. Fails with `Invalid` "HTTP runtime: {}" when libcurl cannot be set up,
  // "HTTP client: {}" when its connection sharing cannot, and "no download location configured"
  // for an empty list.
  static Result<std::shared_ptr<HttpRemote>> create(std::vector<std::string> mirrors,
                                                    std::shared_ptr<RateLimiter> limiter,
                                                    HttpOptions options = {});
  ~HttpRemote() override;
  HttpRemote(const HttpRemote&) = delete;
  HttpRemote& operator=(const HttpRemote&) = delete;

  // Besides the `Remote` failures: `Invalid` "no download attempts made" when `attempts` is 0;
  // otherwise the last attempt's error (with `NotFound::EveryMirror`, as it says). An attempt
  // fails with `Download` (transport failure, time-out, a mirror below the lowest speed,
  // "connection closed early"), `HttpStatus` (a status outside 200-299; the body is not read),
  // `Invalid` "{} is larger than {} bytes" or `Cancelled`. Transport failures, statuses of 500
  // and above, 408 and 429 are retried after a back-off, 404 only while a mirror not yet asked
  // remains (`LastAsked`) or a mirror remains that has not answered 404 (`EveryMirror`);
  // everything else is returned at once. Each retried failure is logged as a warning.
  Result<std::vector<std::uint8_t>> get(std::string_view path, bool fresh, const CancelFlag& cancel,
                                        const OnBytes& on_bytes) override;
  // The same with the body capped at `max_size` (and at the remote's own cap): an announced
  // length above it ends the attempt before the body is read, a body that grows past it as soon
  // as it does.
  Result<std::vector<std::uint8_t>> get_at_most(std::string_view path, std::uint64_t max_size,
                                                bool fresh, const CancelFlag& cancel,
                                                const OnBytes& on_bytes) override;

  // The mirrors joined with ", ".
  std::string describe() const override;

  std::uint32_t attempts() const;
  const std::vector<std::string>& mirrors() const;

 private:
  struct Impl;
  explicit HttpRemote(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A remote over a local folder laid out like the server. Holds only its root; no retries, no rate
// limit, and `fresh` is ignored. Only regular files are read, and at most 512 MiB of one.
class DirRemote final : public Remote {
 public:
  // `root` exactly as configured: not decoded and not checked to exist.
  explicit DirRemote(std::string root);

  // The bytes of the file at `path` under the root; `on_bytes` is called once with its length.
  // Fails with `HttpStatus` 404 naming the full path when the file does not exist (a missing file
  // reads like a missing file on a mirror), `Io` "read" for any other read failure (a folder, or
  // "not a regular file" for a device, a pipe or a socket, which are never read), `Invalid` "{}
  // is larger than {} bytes" for a file over 512 MiB, and `Cancelled` when the flag is raised
  // before the read.
  Result<std::vector<std::uint8_t>> get(std::string_view path, bool fresh, const CancelFlag& cancel,
                                        const OnBytes& on_bytes) override;
  // The same with the file capped at `max_size` bytes (checked before the read).
  Result<std::vector<std::uint8_t>> get_at_most(std::string_view path, std::uint64_t max_size,
                                                bool fresh, const CancelFlag& cancel,
                                                const OnBytes& on_bytes) override;

  // The root as text.
  std::string describe() const override;

 private:
  std::string root_;
};

// One remote for the configured content-server list `spec` (entries separated by commas; white
// space around entries and empty entries are dropped): an `HttpRemote` with max(`attempts`, 1)
// attempts and `not_found` when every entry begins with "http://" or "https://", else a `DirRemote`
// for a single entry (without a leading "file://"). Fails with `Invalid` "no download location
// configured" for an empty list, "mirrors must all be http(s) URLs" for several entries not all
// HTTP(S), or the error of `HttpRemote::create`. The limiter is used only by an `HttpRemote`.
Result<std::shared_ptr<Remote>> open_with_attempts(std::string_view spec,
                                                   std::shared_ptr<RateLimiter> limiter,
                                                   std::uint32_t attempts,
                                                   NotFound not_found = NotFound::LastAsked);

}  // namespace orvel_core::remote
