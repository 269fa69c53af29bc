// The HTTP remote on libcurl.
//
// Each attempt runs one easy handle on the calling thread, driven through a multi handle polled
// in slices of at most 100 ms, so a raised flag or a silent server is noticed while waiting for
// the response; the limiter waits inside the body callback, on the same thread, between pieces.
// Connections are kept in the multi handles' own caches: a call borrows an idle multi handle from
// the remote's pool and gives it back with its connection, because libcurl cannot share one
// connection cache between threads that use it at the same time. Name lookups and TLS sessions
// are shared through a share handle, which libcurl does support across threads.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <optional>

#include "orvel/log.h"
#include "orvel/remote.h"
#include "orvel/util.h"

namespace orvel_core::remote {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Idle multi handles (each with its cached connections) a remote keeps between calls.
constexpr std::size_t kIdleHandles = 32;
// The buffer reserved up front from the announced length, at most.
constexpr std::uint64_t kMaxReserve = 64 * 1024 * 1024;
constexpr long kMaxRedirects = 10;
// The receive buffer, and so the largest body piece: libcurl's 16 KiB default halves the
// throughput of many parallel downloads on a fast link.
constexpr long kPieceSize = 256 * 1024;
constexpr const char* kWebProtocols = "http,https";
constexpr milliseconds kBackoffBase{400};
constexpr milliseconds kBackoffCap{8'000};
constexpr std::uint64_t kJitterModulus = 250;

// libcurl's global set-up, done once for the process on first use and never undone.
CURLcode curl_global() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// One lock per kind of shared data, as libcurl asks of a share handle.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ShareLocks*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ShareLocks*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

// Idle multi handles, each holding the connections its last transfers left open.
class HandlePool {
 public:
  explicit HandlePool(long connections_per_handle) : per_handle_(connections_per_handle) {}

  MultiPtr take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto m = std::move(idle_.back());
        idle_.pop_back();
        return m;
      }
    }
    MultiPtr m(curl_multi_init());
    if (m) curl_multi_setopt(m.get(), CURLMOPT_MAXCONNECTS, per_handle_);
    return m;
  }

  void give(MultiPtr m) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kIdleHandles) {
        idle_.push_back(std::move(m));
        return;
      }
    }
    // A full pool: the handle and its connections are closed here, outside the lock.
  }

 private:
  long per_handle_;
  std::mutex mutex_;
  std::vector<MultiPtr> idle_;
};

// A borrowed multi handle, given back when the attempt ends.
class Lease {
 public:
  explicit Lease(HandlePool& pool) : pool_(pool), multi_(pool.take()) {}
  ~Lease() {
    if (multi_) pool_.give(std::move(multi_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURLM* get() const { return multi_.get(); }

 private:
  HandlePool& pool_;
  MultiPtr multi_;
};

// The value of a header line when it is the header `name` (lower case, with its colon), without
// the white space around it; none for another line.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
  }
  line.remove_prefix(name.size());
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
    line.remove_prefix(1);
  }
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
    line.remove_suffix(1);
  }
  return line;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One attempt: the state the callbacks share with the polling loop.
struct Attempt {
  Attempt(const std::string& url, RateLimiter& limiter, const CancelFlag& cancel,
          const OnBytes& on_bytes, std::int64_t& counter, std::uint64_t max_body,
          const Clock& clock)
      : url(url),
        secrets(secrets_of(url)),
        limiter(limiter),
        cancel(cancel),
        on_bytes(on_bytes),
        counter(counter),
        max_body(max_body),
        clock(clock) {}

  const std::string& url;                  // as requested; messages show it redacted
  const std::vector<std::string> secrets;  // of the URL, kept out of every message
  RateLimiter& limiter;
  const CancelFlag& cancel;
  const OnBytes& on_bytes;
  std::int64_t& counter;
  std::uint64_t max_body;
  const Clock& clock;

  std::vector<std::uint8_t> body;
  std::uint64_t expected = 0;    // the final response's announced length, 0 when none
  std::optional<Error> failure;  // why a callback stopped the transfer
  std::optional<steady_clock::time_point> last_activity;  // unset until the request is sent

  // The speed window: since when the body is measured, how long the limiter had made the
  // transfer wait by then, and how many bytes had arrived.
  std::optional<steady_clock::time_point> window_start;
  steady_clock::duration limiter_waited{0};
  steady_clock::duration window_waited{0};
  std::size_t window_bytes = 0;

  // The header block being read (a redirect or an interim response starts a new one).
  int status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool has_location = false;

  std::string shown_url() const { return redact(url, secrets); }

  // Fails the attempt when it stayed below `limit` bytes a second for a whole `span` (the
  // limiter's waits not counted), else starts a new window once `span` is over. Answers how long
  // the current window still runs.
  milliseconds check_speed(std::uint64_t limit, milliseconds span) {
    if (!window_start || limit == 0) return milliseconds::max();
    const auto now = clock.now();
    const auto active = now - *window_start - (limiter_waited - window_waited);
    if (active < span) return std::chrono::ceil<milliseconds>(span - active);
    const auto bytes = static_cast<std::uint64_t>(body.size() - window_bytes);
    if (bytes * 1000 < limit * static_cast<std::uint64_t>(span.count())) {
      failure = Error::download(shown_url(),
                                fmt::format("{}: {}", curl_easy_strerror(CURLE_OPERATION_TIMEDOUT),
                                            fmt::format(text::kTooSlow, limit, span.count())));
      return milliseconds::zero();
    }
    window_start = now;
    window_waited = limiter_waited;
    window_bytes = body.size();
    return span;
  }

  size_t on_header(std::string_view line) {
    last_activity = clock.now();
    if (line.starts_with("HTTP/")) {
      status = 0;
      content_length.reset();
      chunked = false;
      has_location = false;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        const auto code = line.substr(space + 1);
        std::from_chars(code.data(), code.data() + std::min<std::size_t>(code.size(), 3), status);
      }
    } else if (const auto length = header_value(line, "content-length:")) {
      std::uint64_t n = 0;
      const auto end = length->data() + length->size();
      const auto [stop, ec] = std::from_chars(length->data(), end, n);
      if (ec == std::errc{} && stop == end) content_length = n;
    } else if (const auto coding = header_value(line, "transfer-encoding:")) {
      chunked = lower(*coding).find("chunked") != std::string::npos;
    } else if (const auto location = header_value(line, "location:")) {
      has_location = !location->empty();
    } else if (line == "\r\n" || line == "\n") {
      return end_of_headers() ? line.size() : 0;
    }
    return line.size();
  }

  // Decides at the end of a header block whether the body is wanted. False stops the transfer.
  bool end_of_headers() {
    if (status >= 100 && status < 200) return true;  // an interim response; the real one follows
    if (status >= 300 && status < 400 && has_location) return true;  // libcurl follows it
    if (status < 200 || status > 299) {
      failure = Error::http_status(static_cast<std::uint16_t>(status), shown_url());
      return false;
    }
    expected = chunked ? 0 : content_length.value_or(0);
    if (expected > max_body) {
      failure = Error::invalid(fmt::format(text::kTooLarge, shown_url(), max_body));
      return false;
    }
    body.reserve(static_cast<std::size_t>(std::min(expected, kMaxReserve)));
    return true;
  }

  size_t on_body(const char* data, size_t n) {
    // Checked before the piece is kept, so the body never holds or reserves more than the cap.
    if (!reserve_within(body, n, static_cast<std::size_t>(max_body))) {
      failure = Error::invalid(fmt::format(text::kTooLarge, shown_url(), max_body));
      return 0;
    }
    const auto before = clock.now();
    auto acquired = limiter.acquire(n, cancel);
    limiter_waited += clock.now() - before;
    if (!acquired) {
      failure = std::move(acquired.error());
      return 0;
    }
    body.insert(body.end(), data, data + n);
    counter += static_cast<std::int64_t>(n);
    if (on_bytes) on_bytes(static_cast<std::int64_t>(n));
    last_activity = clock.now();
    return n;
  }

  static size_t header_cb(char* data, size_t size, size_t n, void* self) {
    return static_cast<Attempt*>(self)->on_header(std::string_view(data, size * n));
  }
  static size_t body_cb(char* data, size_t size, size_t n, void* self) {
    return static_cast<Attempt*>(self)->on_body(data, size * n);
  }
  static int request_cb(void* self, char*, char*, int, int) {
    auto* a = static_cast<Attempt*>(self);
    a->last_activity = a->clock.now();
    if (!a->window_start) a->window_start = a->last_activity;
    return CURL_PREREQFUNC_OK;
  }
};

// The text of a libcurl failure followed by its detail, as "{error}: {detail}", with the
// request's secrets taken out (a redirect may name a host after one).
std::string error_chain_text(CURLcode code, const char* detail,
                             const std::vector<std::string>& secrets) {
  std::string out = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0' && out != detail) {
    out += ": ";
    out += detail;
  }
  return redact(out, secrets);
}

bool retryable(const Error& e, std::uint32_t attempt, std::size_t mirrors) {
  if (is_connection_failure(e)) return true;
  const auto* s = e.as<error::HttpStatus>();
  return s != nullptr && s->status == 404 && attempt + 1 < mirrors;
}

bool is_not_found(const Error& e) {
  const auto* s = e.as<error::HttpStatus>();
  return s != nullptr && s->status == 404;
}

// What the mirrors of one request answered, for `NotFound::EveryMirror`: which of them answered
// 404, and the last failure that was not one.
class Answers {
 public:
  explicit Answers(std::size_t mirrors) : missing_(mirrors, false) {}

  void note(std::size_t mirror, const Error& e) {
    if (!is_not_found(e)) {
      other_ = e;
    } else if (!missing_[mirror]) {
      missing_[mirror] = true;
      ++missing_count_;
    }
  }
  bool all_missing() const { return missing_count_ == missing_.size(); }
  // Nothing but 404s so far, and a mirror not yet asked: one more attempt, whatever the budget.
  bool only_missing_so_far() const { return !other_ && !all_missing(); }
  // The mirror after `mirror` that did not answer 404; `mirror` itself when it is the only one.
  std::size_t next(std::size_t mirror) const {
    for (std::size_t step = 1; step <= missing_.size(); ++step) {
      const std::size_t m = (mirror + step) % missing_.size();
      if (!missing_[m]) return m;
    }
    return mirror;
  }
  Error take_other() { return std::move(*other_); }

 private:
  std::vector<bool> missing_;
  std::size_t missing_count_ = 0;
  std::optional<Error> other_;
};

milliseconds backoff(std::uint32_t attempt, const Clock& clock) {
  const auto base = std::min(
      milliseconds(kBackoffBase.count() << std::min<std::uint32_t>(attempt, 5)), kBackoffCap);
  return base + milliseconds(unix_millis(clock.wall_now()) % kJitterModulus);
}

}  // namespace

bool is_connection_failure(const Error& e) {
  if (e.is<error::Download>()) return true;
  const auto* s = e.as<error::HttpStatus>();
  return s != nullptr && (s->status >= 500 || s->status == 408 || s->status == 429);
}

struct HttpRemote::Impl {
  std::vector<std::string> mirrors;
  std::shared_ptr<RateLimiter> limiter;
  HttpOptions options;
  // Declared before what uses them, so they are released after it.
  std::unique_ptr<ShareLocks> locks = std::make_unique<ShareLocks>();
  SharePtr share;
  HandlePool pool;

  Impl(std::vector<std::string> m, std::shared_ptr<RateLimiter> l, HttpOptions o)
      : mirrors(std::move(m)),
        limiter(std::move(l)),
        options(std::move(o)),
        // Mirrors are usually distinct hosts: one cached connection per mirror and handle keeps
        // at most `kIdleHandles` idle connections per host.
        pool(static_cast<long>(mirrors.size())) {}

  std::string url_for(std::size_t mirror, std::string_view path, bool fresh) const {
    std::string_view base = mirrors[mirror];
    while (base.ends_with('/'))
      base.remove_suffix(1);
    auto url = fmt::format("{}/{}", base, path);
    if (fresh) url += fmt::format("?t={}", unix_millis(options.clock->wall_now()));
    return url;
  }

  Result<std::vector<std::uint8_t>> fetch_once(const std::string& url, std::uint64_t max_body,
                                               bool fresh, const CancelFlag& cancel,
                                               const OnBytes& on_bytes, std::int64_t& counter);
};

Result<std::vector<std::uint8_t>> HttpRemote::Impl::fetch_once(const std::string& url,
                                                               std::uint64_t max_body, bool fresh,
                                                               const CancelFlag& cancel,
                                                               const OnBytes& on_bytes,
                                                               std::int64_t& counter) {
  const Clock& clock = *options.clock;
  Attempt a(url, *limiter, cancel, on_bytes, counter, max_body, clock);
  const auto transport_failure = [&](CURLcode code, const char* detail) {
    return std::unexpected(
        Error::download(a.shown_url(), error_chain_text(code, detail, a.secrets)));
  };

  // The easy handle refers to the error buffer and the header list until it is cleaned up, and
  // must leave the multi handle before that goes back to the pool: declared in that order.
  char detail[CURL_ERROR_SIZE] = {};
  SlistPtr headers;
  if (fresh) {
    headers.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    if (headers) curl_slist_append(headers.get(), "Pragma: no-cache");
  }
  Lease multi(pool);
  EasyPtr easy(curl_easy_init());
  if (!multi.get() || !easy) return transport_failure(CURLE_OUT_OF_MEMORY, nullptr);
  CURL* e = easy.get();
  CURLcode set = CURLE_OK;
  const auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(e, option, value);
  };
  opt(CURLOPT_URL, url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, kWebProtocols);
  opt(CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, kMaxRedirects);
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  opt(CURLOPT_USERAGENT, text::kUserAgent.data());
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_BUFFERSIZE, kPieceSize);
  opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  opt(CURLOPT_SHARE, share.get());
  opt(CURLOPT_ERRORBUFFER, detail);
  opt(CURLOPT_HEADERFUNCTION, &Attempt::header_cb);
  opt(CURLOPT_HEADERDATA, static_cast<void*>(&a));
  opt(CURLOPT_WRITEFUNCTION, &Attempt::body_cb);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&a));
  opt(CURLOPT_PREREQFUNCTION, &Attempt::request_cb);
  opt(CURLOPT_PREREQDATA, static_cast<void*>(&a));
  if (fresh) opt(CURLOPT_HTTPHEADER, headers.get());
  if (set != CURLE_OK || (fresh && !headers)) {
    return transport_failure(set != CURLE_OK ? set : CURLE_OUT_OF_MEMORY, detail);
  }

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return transport_failure(CURLE_OUT_OF_MEMORY, nullptr);
  }
  std::optional<CURLcode> result;
  const auto read_timeout = options.read_timeout;
  while (!result && !a.failure) {
    int running = 0;
    if (const auto mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      a.failure = Error::download(a.shown_url(), curl_multi_strerror(mc));
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
    }
    if (result || a.failure) break;
    if (cancel.is_raised()) {
      a.failure = Error::cancelled();
      break;
    }
    auto slice = std::chrono::duration_cast<milliseconds>(kCancelSlice);
    if (a.last_activity) {
      const auto idle = clock.now() - *a.last_activity;
      if (idle >= read_timeout) {
        a.failure = Error::download(
            a.shown_url(), fmt::format("{}: {}", curl_easy_strerror(CURLE_OPERATION_TIMEDOUT),
                                       fmt::format(text::kNoData, read_timeout.count())));
        break;
      }
      slice = std::min(slice, std::chrono::ceil<milliseconds>(read_timeout - idle));
    }
    slice = std::min(slice, a.check_speed(options.low_speed_limit, options.low_speed_time));
    if (a.failure) break;
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr);
  }
  // Removing an unfinished transfer closes its connection; a finished one goes back to the cache.
  curl_multi_remove_handle(multi.get(), e);

  if (a.failure) return std::unexpected(std::move(*a.failure));
  if (*result == CURLE_PARTIAL_FILE) {
    return std::unexpected(Error::download(a.shown_url(), std::string(text::kClosedEarly)));
  }
  if (*result != CURLE_OK) return transport_failure(*result, detail);
  if (a.expected != 0 && a.body.size() != a.expected) {
    return std::unexpected(Error::download(a.shown_url(), std::string(text::kClosedEarly)));
  }
  return std::move(a.body);
}

Result<std::shared_ptr<HttpRemote>> HttpRemote::create(std::vector<std::string> mirrors,
                                                       std::shared_ptr<RateLimiter> limiter,
                                                       HttpOptions options) {
  if (mirrors.empty()) return std::unexpected(Error::invalid(std::string(text::kNoLocation)));
  if (const auto code = curl_global(); code != CURLE_OK) {
    return std::unexpected(Error::invalid(fmt::format(text::kRuntime, curl_easy_strerror(code))));
  }
  auto impl = std::make_unique<Impl>(std::move(mirrors), std::move(limiter), std::move(options));
  impl->share.reset(curl_share_init());
  CURLSHcode sc = impl->share ? CURLSHE_OK : CURLSHE_NOMEM;
  const auto share_opt = [&](CURLSHoption option, auto value) {
    if (sc == CURLSHE_OK) sc = curl_share_setopt(impl->share.get(), option, value);
  };
  share_opt(CURLSHOPT_LOCKFUNC, &ShareLocks::lock);
  share_opt(CURLSHOPT_UNLOCKFUNC, &ShareLocks::unlock);
  share_opt(CURLSHOPT_USERDATA, static_cast<void*>(impl->locks.get()));
  share_opt(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  share_opt(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (sc != CURLSHE_OK) {
    return std::unexpected(Error::invalid(fmt::format(text::kClient, curl_share_strerror(sc))));
  }
  return std::shared_ptr<HttpRemote>(new HttpRemote(std::move(impl)));
}

HttpRemote::HttpRemote(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpRemote::~HttpRemote() = default;

Result<std::vector<std::uint8_t>> HttpRemote::get(std::string_view path, bool fresh,
                                                  const CancelFlag& cancel,
                                                  const OnBytes& on_bytes) {
  return get_at_most(path, impl_->options.max_body, fresh, cancel, on_bytes);
}

Result<std::vector<std::uint8_t>> HttpRemote::get_at_most(std::string_view path,
                                                          std::uint64_t max_size, bool fresh,
                                                          const CancelFlag& cancel,
                                                          const OnBytes& on_bytes) {
  if (auto ok = check_remote_path(path); !ok) return std::unexpected(std::move(ok.error()));
  const auto& options = impl_->options;
  const std::uint64_t max_body = std::min(max_size, options.max_body);
  if (options.attempts == 0) return std::unexpected(Error::invalid(std::string(text::kNoAttempts)));

  const auto mirror_count = impl_->mirrors.size();
  const bool every_mirror = options.not_found == NotFound::EveryMirror;
  Answers answers(mirror_count);
  std::optional<Error> last;
  std::size_t mirror = 0;
  for (std::uint32_t k = 0;; ++k) {
    if (cancel.is_raised()) return std::unexpected(Error::cancelled());
    const auto url = impl_->url_for(mirror, path, fresh);
    std::int64_t counter = 0;
    auto r = impl_->fetch_once(url, max_body, fresh, cancel, on_bytes, counter);
    if (r) return r;
    if (on_bytes) on_bytes(-counter);

    bool again = k + 1 < options.attempts;
    if (!every_mirror) {
      if (!retryable(r.error(), k, mirror_count)) return r;
    } else {
      if (!is_not_found(r.error()) && !retryable(r.error(), k, mirror_count)) return r;
      answers.note(mirror, r.error());
      if (answers.all_missing()) return r;
      again = again || answers.only_missing_so_far();
    }
    log::warn(text::kLogTarget, text::kAttemptFailed, k + 1, redact(path), r.error().message());
    last = std::move(r.error());
    if (!again) break;
    const auto& clock = *options.clock;
    const auto deadline = clock.now() + backoff(k, clock);
    if (auto waited = wait_until(clock, deadline, cancel); !waited) {
      return std::unexpected(std::move(waited.error()));
    }
    mirror = every_mirror ? answers.next(mirror) : (k + 1) % mirror_count;
  }
  // A mirror that did not answer 404 may well have what the others lack.
  if (every_mirror) return std::unexpected(answers.take_other());
  return std::unexpected(std::move(*last));
}

std::string HttpRemote::describe() const {
  return fmt::format("{}", fmt::join(impl_->mirrors, ", "));
}

std::uint32_t HttpRemote::attempts() const {
  return impl_->options.attempts;
}

const std::vector<std::string>& HttpRemote::mirrors() const {
  return impl_->mirrors;
}

}  // namespace orvel_core::remote
