/*
 * Runs one blocking https GET with libcurl and gathers the body in memory. get sets up the handle
 * and performs the transfer, while libcurl calls back into a Transfer on the same thread: header
 * lines decide whether a response is accepted, body pieces are counted against the limits and the
 * progress callback watches for cancellation. A callback that stops the transfer stores its reason
 * in `failure` first, and get prefers that to libcurl's own code.
 */
#include "updater_http.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "orvel/util.h"
#include "orvel_launcher/self_update/updater.h"

namespace orvel_launcher::updater::http {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kPieceSize = 64 * 1024;

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

CURLcode curl_global() {
  // The static makes the initialization run once, even with several threads, and keeps its result:
  // after a failure every later call reports the same code.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

// The value of header line `line` when it is the header `name` (lower case, with its colon).
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
  }
  // For "Content-Length: 42\r\n" and the name "content-length:" the trimming leaves "42".
  line.remove_prefix(name.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
    line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                           line.back() == '\n')) {
    line.remove_suffix(1);
  }
  return line;
}

// The state of one get call. `body` and `received` grow over the transfer, while `status`, `total`
// and `has_location` describe the latest header block only. It holds the request by reference, so
// the request must outlive it.
struct Transfer {
  explicit Transfer(const Request& r) : request(r) {}

  const Request& request;
  std::vector<std::uint8_t> body;
  std::uint64_t received = 0;
  std::optional<Failure> failure;
  // The header block being read; a redirect or an interim response starts a new one.
  int status = 0;
  std::optional<std::uint64_t> total;
  bool has_location = false;

  bool cancelled() const { return request.cancel != nullptr && request.cancel->is_raised(); }

  // Returning the line's size lets libcurl go on; 0 makes it abort the transfer.
  std::size_t on_header(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // Cleared so that the length or location of a redirect is not applied to the response after
      // it.
      status = 0;
      total.reset();
      has_location = false;
      if (const auto space = line.find(' '); space != std::string_view::npos) {
        // "HTTP/1.1 404 Not Found" gives 404. If no number can be read, the status stays 0 and
        // end_of_headers refuses the response.
        const auto code = line.substr(space + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), status);
      }
    } else if (const auto length = header_value(line, "content-length:")) {
      total = announced_total(*length);
    } else if (const auto location = header_value(line, "location:")) {
      has_location = !location->empty();
    } else if (line == "\r\n" || line == "\n") {
      return end_of_headers() ? line.size() : 0;
    }
    return line.size();
  }

  // False stops the transfer before any body piece.
  bool end_of_headers() {
    // An interim response is followed by another header block, which is judged in its turn.
    if (status >= 100 && status < 200) return true;
    if (status >= 300 && status < 400 && has_location) return true;  // followed by libcurl
    // A 3xx without a location also ends here, since there is nothing to follow.
    if (status < 200 || status > 299) {
      failure = Failure{status, {}};
      return false;
    }
    // Reached only by a 2xx response, so the length of a redirect's own body does not count.
    if (total && *total > request.max_body) {
      failure = Failure{0, fmt::format(text::kTooLarge, request.body_name, request.max_body)};
      return false;
    }
    return true;
  }

  std::size_t on_body(const char* data, std::size_t n) {
    if (cancelled()) {
      failure = Failure{0, std::string(text::kCancelled)};
      // Returning less than was offered makes libcurl stop with a write error; get reports
      // `failure` instead.
      return 0;
    }
    received += n;
    // Catches a body without an announced length and one longer than announced: with 40 announced
    // and 30 received, a piece of 20 fails before it is stored.
    if (received > request.max_body || (total && received > *total)) {
      failure = Failure{
          0, fmt::format(text::kTooLarge, request.body_name, total.value_or(request.max_body))};
      return 0;
    }
    // Within the limit by the test above; this keeps what is reserved within it too.
    (void)orvel_core::reserve_within(body, n, static_cast<std::size_t>(request.max_body));
    body.insert(body.end(), data, data + n);
    // Called after the piece is stored and from within the transfer, so a slow callback holds up
    // the download.
    if (request.on_piece) request.on_piece(received, total);
    return n;
  }

  // libcurl takes plain function pointers, so these static functions turn the user pointer set in
  // get back into the Transfer.
  static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* self) {
    return static_cast<Transfer*>(self)->on_header(std::string_view(data, size * n));
  }
  static std::size_t body_cb(char* data, std::size_t size, std::size_t n, void* self) {
    return static_cast<Transfer*>(self)->on_body(data, size * n);
  }
  static int progress_cb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl also calls this while no data arrives, so cancellation works during a stall; a
    // nonzero result aborts the transfer.
    return static_cast<Transfer*>(self)->cancelled() ? 1 : 0;
  }
};

std::string transport_text(CURLcode code, const char* detail) {
  std::string out = curl_easy_strerror(code);
  // The detail is left out when it is empty or would only repeat the general text.
  if (detail != nullptr && *detail != '\0' && out != detail) out += fmt::format(": {}", detail);
  return out;
}

}  // namespace

std::expected<Response, Failure> get(const Request& request) {
  if (const auto code = curl_global(); code != CURLE_OK) {
    return std::unexpected(Failure{0, transport_text(code, nullptr)});
  }
  Transfer t(request);
  // libcurl writes to this buffer and reads the header list without copying them, so both are
  // declared before the handle and outlive it.
  char detail[CURL_ERROR_SIZE] = {};
  const std::string accept = fmt::format("Accept: {}", request.accept);
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept.c_str()));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!headers || !easy)
    return std::unexpected(Failure{0, transport_text(CURLE_OUT_OF_MEMORY, {})});
  CURL* e = easy.get();
  CURLcode set = CURLE_OK;
  // Keeps the first error and skips the options after it, so a single test before the transfer
  // covers them all. Numbers must be passed as long, because curl_easy_setopt is variadic and
  // converts nothing.
  const auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(e, option, value);
  };
  opt(CURLOPT_URL, request.url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, "https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, kMaxRedirects);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_BUFFERSIZE, kPieceSize);
  opt(CURLOPT_USERAGENT, request.user_agent.c_str());
  opt(CURLOPT_HTTPHEADER, headers.get());
  opt(CURLOPT_ERRORBUFFER, detail);
  opt(CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
  opt(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  opt(CURLOPT_WRITEFUNCTION, &Transfer::body_cb);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  // Progress is off by default, and without this progress_cb would never run.
  opt(CURLOPT_NOPROGRESS, 0L);
  opt(CURLOPT_XFERINFOFUNCTION, &Transfer::progress_cb);
  opt(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  if (!request.ca_bundle.empty()) opt(CURLOPT_CAINFO, request.ca_bundle.c_str());
  if (request.timeout) {
    opt(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  } else if (request.low_speed_time.count() > 0) {
    opt(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
    opt(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    // The stall time also serves as the limit for connecting.
    opt(CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.low_speed_time.count()));
  }
  if (set != CURLE_OK) return std::unexpected(Failure{0, transport_text(set, detail)});

  const CURLcode result = curl_easy_perform(e);
  // Comes first because a stop by on_header or on_body reaches `result` only as a general write
  // error.
  if (t.failure) return std::unexpected(std::move(*t.failure));
  if (result == CURLE_OPERATION_TIMEDOUT) {
    // libcurl has one code for the total, connect and low-speed limits; which of them was set
    // decides the text.
    if (request.timeout) {
      return std::unexpected(Failure{
          0,
          fmt::format(text::kTimedOut,
                      std::chrono::duration_cast<std::chrono::seconds>(*request.timeout).count())});
    }
    return std::unexpected(Failure{
        0, fmt::format(text::kStalled, request.low_speed_bytes, request.low_speed_time.count())});
  }
  if (result == CURLE_PARTIAL_FILE)
    return std::unexpected(Failure{0, std::string(text::kClosedEarly)});
  // Cancellation seen by progress_cb arrives here, and one seen by on_body through `failure`; both
  // give the same text.
  if (result == CURLE_ABORTED_BY_CALLBACK)
    return std::unexpected(Failure{0, std::string(text::kCancelled)});
  if (result != CURLE_OK) return std::unexpected(Failure{0, transport_text(result, detail)});
  // A last comparison with the announced length, so that a short body is not passed on as
  // complete.
  if (t.total && t.received != *t.total) {
    return std::unexpected(Failure{0, std::string(text::kClosedEarly)});
  }
  return Response{t.status, std::move(t.body)};
}

}  // namespace orvel_launcher::updater::http
