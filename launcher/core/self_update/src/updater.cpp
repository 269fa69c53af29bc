/*
 * Finds, downloads, verifies and installs a newer launcher. launcher_updater turns the
 * configuration's "updater" settings into an Updater; its check asks the endpoints in order for a
 * feed, download fetches the offered file into memory and verify tests it against the configured
 * public key. check_for_update stops after the check, while install_update runs the whole chain
 * under the install lock. Errors travel as text in std::expected, and an empty optional inside a
 * success means that there is nothing newer.
 */
#include "orvel_launcher/self_update/updater.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "orvel/log.h"
#include "orvel_launcher/base/semver.h"
#include "orvel_launcher/self_update/minisign.h"
#include "updater_http.h"

namespace orvel_launcher::updater {

namespace {

namespace json = orvel_core::json;

// Both parts are optional here so that parse_feed can name the one that is missing.
struct FeedEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// A feed comes in two shapes: one url and signature at the top level, or a `platforms` map with an
// entry for each target. When the map is present, parse_feed ignores the top-level pair.
struct Feed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, FeedEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

}  // namespace
}  // namespace orvel_launcher::updater

// The specializations stand outside the updater namespace because they belong to orvel_core::json,
// and they must come before parse_feed, whose from_json<Feed> uses them.
template <>
struct orvel_core::json::Record<orvel_launcher::updater::FeedEntry> {
  using T = orvel_launcher::updater::FeedEntry;
  static constexpr std::string_view name = "FeedEntry";
  static constexpr auto fields =
      std::make_tuple(defaulted("url", &T::url), defaulted("signature", &T::signature));
};

template <>
struct orvel_core::json::Record<orvel_launcher::updater::Feed> {
  using T = orvel_launcher::updater::Feed;
  static constexpr std::string_view name = "Feed";
  // The url and signature are not demanded at this stage; parse_feed asks for them only once the
  // version proves newer.
  static constexpr auto fields =
      std::make_tuple(field("version", &T::version), defaulted("notes", &T::notes),
                      defaulted("pub_date", &T::pub_date), defaulted("platforms", &T::platforms),
                      defaulted("url", &T::url), defaulted("signature", &T::signature));
};

namespace orvel_launcher::updater {

namespace {

constexpr std::string_view kUpdatesPath = "/updates/";
constexpr std::string_view kTargetPlaceholder = "{{target}}";

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The scheme of an absolute URL in lower case, or none when the text is not one.
std::optional<std::string> scheme_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  // The flag lets libcurl parse schemes it cannot transfer, so such an address still yields its
  // scheme and is_https can refuse it. Text without a scheme fails here.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  // Copied first, because the string from curl_url_get has to be released with curl_free.
  std::string out(scheme);
  curl_free(scheme);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_https(const std::string& url) {
  // An empty optional never equals the text, so an address that does not parse counts as not
  // https.
  return scheme_of(url) == "https";
}

// Makes one pass from left to right and never searches the inserted text again, so a replacement
// may contain `what`, as "/updates/" does in "/updates/x/". `what` must not be empty: it would
// match at 0 each time and the loop would not end.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  for (;;) {
    const auto hit = text.find(what);
    // Without a further hit, substr takes all that remains and the next line returns.
    out.append(text.substr(0, hit));
    if (hit == std::string_view::npos) return out;
    out.append(with);
    text.remove_prefix(hit + what.size());
  }
}

// The entry "updater" of the configuration's plug-in settings, when it is an object.
const json::Object* updater_settings(const app_config::AppConfig& config) {
  const auto* plugins = config.plugins.get<json::Object>();
  if (!plugins) return nullptr;
  const auto it = plugins->find("updater");
  return it == plugins->end() ? nullptr : it->second.get<json::Object>();
}

const json::Value* setting(const json::Object* settings, std::string_view key) {
  // A null `settings` is accepted, so callers can pass on the result of updater_settings untested.
  if (!settings) return nullptr;
  const auto it = settings->find(key);
  return it == settings->end() ? nullptr : &it->second;
}

// A missing key and a value that is not a string both read as empty text. For "pubkey" that makes
// verify refuse the file; for "caBundle" it leaves the system's certificates in use.
std::string text_setting(const json::Object* settings, std::string_view key) {
  const json::Value* v = setting(settings, key);
  const auto* s = v ? v->get<std::string>() : nullptr;
  return s ? *s : std::string();
}

// The view borrows the bytes, so the vector must outlive it and stay unchanged.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string_view reason_phrase(int status) {
  static const std::map<int, std::string_view> phrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  const auto it = phrases.find(status);
  // An unlisted status gives an empty phrase, which status_text takes as the sign to print the
  // number alone.
  return it == phrases.end() ? std::string_view() : it->second;
}

}  // namespace

// The name is chosen at compile time, so a platform without one stops the build rather than
// failing at run time.
std::string_view current_target() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__APPLE__) && defined(__aarch64__)
  return "darwin-aarch64";
#elif defined(__APPLE__) && defined(__x86_64__)
  return "darwin-x86_64";
#else
#error "no update target is defined for this platform"
#endif
}

// Gives no address for an entry that is not a string or does not become an absolute URL. With the
// replacement "/updates/x/" and the timestamp 5, a path "/updates/feed.json" becomes
// "/updates/x/feed.json?t=5". A "{{target}}" in the text is left for Updater::check to fill in.
std::optional<std::string> updater_endpoint(const json::Value& entry, std::string_view replacement,
                                            std::uint64_t timestamp) {
  const auto* text = entry.get<std::string>();
  if (!text) return std::nullopt;
  std::string url =
      fmt::format("{}?t={}", replace_all(*text, kUpdatesPath, replacement), timestamp);
  if (!scheme_of(url)) return std::nullopt;
  return url;
}

// Gives the update, an empty optional when the feed offers nothing newer, or an error that makes
// Updater::check go on to its next endpoint.
std::expected<std::optional<Update>, std::string> parse_feed(std::string_view body,
                                                             std::string_view target,
                                                             const std::string& current) {
  auto feed = json::from_json<Feed>(body);
  if (!feed) return std::unexpected(std::move(feed.error()));
  const auto offered = semver::parse(feed->version);
  if (!offered) return std::unexpected(fmt::format(text::kFeedVersion, feed->version));
  const auto running = semver::parse(current);
  if (!running) return std::unexpected(fmt::format(app_config::text::kBadVersion, current));
  // An equal or older version ends here, before the url and signature are looked at: running
  // 1.2.0, an offer of 1.2.0 or 1.1.9 gives no update even if the feed lacks this target.
  if (semver::compare(*offered, *running) <= 0) return std::nullopt;

  FeedEntry entry{feed->url, feed->signature};
  if (feed->platforms) {
    const auto it = feed->platforms->find(std::string(target));
    // A map without this target is an error; the top-level pair is not used as a fallback.
    if (it == feed->platforms->end())
      return std::unexpected(fmt::format(text::kFeedNoTarget, target));
    entry = it->second;
  }
  if (!entry.url || entry.url->empty()) return std::unexpected(std::string(text::kFeedNoUrl));
  if (!entry.signature || entry.signature->empty()) {
    return std::unexpected(std::string(text::kFeedNoSignature));
  }
  // The file's address comes from the feed, so the https test that launcher_updater made on the
  // endpoints does not cover it.
  if (!is_https(*entry.url)) return std::unexpected(std::string(text::kInsecureEndpoint));
  return Update{std::move(feed->version), feed->notes.value_or(""), std::move(*entry.url),
                std::move(*entry.signature)};
}

// Reads a Content-Length value strictly; whatever is not a plain number that fits 64 bits counts
// as no announced length. The transfer is then bounded by the body limit alone.
std::optional<std::uint64_t> announced_total(std::string_view value) {
  // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, so
  // below 0x21, or above 0x7E.
  if (std::ranges::any_of(value, [](char c) { return c < 0x21 || c > 0x7E; })) return std::nullopt;
  // std::from_chars accepts no plus sign, so one is removed: "+12" reads as 12, while "++12" fails
  // the digit test below.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Overflow lands here: 18446744073709551616, one more than the largest 64-bit value, gives none.
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return n;
}

// 404 becomes "404 Not Found"; a status without a phrase, such as 599, becomes "599".
std::string status_text(int status) {
  const auto phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

// Builds an Updater that has at least one endpoint, all of them https. The public key is not
// tested here, so a check works without one and only verify fails.
std::expected<Updater, std::string> launcher_updater(
    const app_config::AppConfig& config, std::optional<std::chrono::milliseconds> timeout,
    const Tuning& tuning) {
  const json::Object* settings = updater_settings(config);
  const json::Value* listed = setting(settings, "endpoints");
  const json::Array* entries = listed ? listed->get<json::Array>() : nullptr;
  const std::string replacement = fmt::format("/updates/{}/", kFlavor);
  // Read once, so the endpoints of one updater all carry the same time.
  const std::uint64_t timestamp = orvel_core::remote::unix_millis(tuning.clock->wall_now());

  Updater u;
  if (entries) {
    for (const auto& entry : *entries) {
      // Entries that give no address are passed over as long as at least one other does.
      if (auto url = updater_endpoint(entry, replacement, timestamp)) u.endpoints_.push_back(*url);
    }
    // When no entry gave an address, the raw strings are kept so that the https test below reports
    // them. A list holding only "feed.json" thus fails as insecure, while an empty list or one
    // without strings fails as having no endpoints.
    if (u.endpoints_.empty()) {
      for (const auto& entry : *entries) {
        if (const auto* text = entry.get<std::string>()) u.endpoints_.push_back(*text);
      }
    }
  }
  if (u.endpoints_.empty()) return std::unexpected(std::string(text::kNoEndpoints));
  // One address that is not https refuses the whole configuration, even if the others are fine.
  if (!std::ranges::all_of(u.endpoints_, is_https)) {
    return std::unexpected(std::string(text::kInsecureEndpoint));
  }
  u.current_version_ = config.version;
  u.pubkey_ = text_setting(settings, "pubkey");
  u.ca_bundle_ = text_setting(settings, "caBundle");
  u.timeout_ = timeout;
  u.tuning_ = tuning;
  return u;
}

// Holds what feed and file requests have in common; the callers add the cancel flag and, where
// they need them, a body name, a smaller limit or a progress callback.
http::Request Updater::request(std::string url, std::string_view accept) const {
  http::Request r;
  r.url = std::move(url);
  r.accept = accept;
  r.user_agent = fmt::format("OrvelLauncher/{}", current_version_);
  r.ca_bundle = ca_bundle_;
  r.timeout = timeout_;
  r.low_speed_bytes = tuning_.low_speed_bytes;
  r.low_speed_time = tuning_.low_speed_time;
  r.max_body = tuning_.max_body;
  return r;
}

// Asks the endpoints in order and stops at the first usable answer, whether or not it offers an
// update. Each failure is logged, and only the last one is returned; launcher_updater leaves at
// least one endpoint, so there is one to return when the loop ends.
std::expected<std::optional<Update>, std::string> Updater::check(
    const orvel_core::CancelFlag& cancel) const {
  std::string last;
  for (const auto& endpoint : endpoints_) {
    const std::string url = replace_all(endpoint, kTargetPlaceholder, tuning_.target);
    auto feed_request = request(url, "application/json");
    // The feed gets the smaller of the two limits, so a tuning below kMaxFeedSize still holds.
    feed_request.max_body = std::min(feed_request.max_body, kMaxFeedSize);
    feed_request.body_name = "the feed";
    feed_request.cancel = &cancel;
    const auto answer = http::get(feed_request);
    // A stopped check asks no further address.
    if (!answer && cancel.is_raised()) return std::unexpected(answer.error().text);
    std::expected<std::optional<Update>, std::string> update;
    if (!answer) {
      update =
          std::unexpected(answer.error().status != 0
                              ? fmt::format(text::kFeedStatus, status_text(answer.error().status))
                              : answer.error().text);
    } else if (answer->status == 204) {
      // No Content is the server's way to say that there is no update, so the remaining endpoints
      // are not asked.
      return std::nullopt;
    } else {
      update = parse_feed(as_text(answer->body), tuning_.target, current_version_);
    }
    // Tests the expected, not the optional inside it: a valid feed with nothing newer also ends
    // the search.
    if (update) return update;
    last = fmt::format(text::kFeedUnusable, url, update.error());
    orvel_core::log::warn(text::kLogTarget, "{}", last);
  }
  return std::unexpected(std::move(last));
}

// Returns the whole file in memory, not yet verified; callers must pass it to verify before using
// it.
std::expected<std::vector<std::uint8_t>, std::string> Updater::download(
    const Update& update, const OnProgress& on_progress,
    const orvel_core::CancelFlag& cancel) const {
  http::Request r = request(update.url, "application/octet-stream");
  r.cancel = &cancel;
  r.on_piece = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    // An empty std::function would throw when called, so a caller may leave the progress callback
    // out.
    if (on_progress) on_progress(UpdateProgress{downloaded, total});
  };
  auto answer = http::get(r);
  if (!answer) {
    // A nonzero status means that the server answered with a refusal; 0 means that the transfer
    // itself failed and the text says why.
    if (answer.error().status != 0) {
      return std::unexpected(
          fmt::format(text::kDownloadStatus, status_text(answer.error().status)));
    }
    return std::unexpected(fmt::format(text::kDownloadFailed, update.url, answer.error().text));
  }
  return std::move(answer->body);
}

// The signature comes from the feed but the key from the configuration, so a feed cannot vouch for
// its own file. An empty key is an error, not a reason to skip the test.
std::expected<void, std::string> Updater::verify(const Update& update,
                                                 std::span<const std::uint8_t> file) const {
  if (pubkey_.empty()) return std::unexpected(std::string(text::kNoPublicKey));
  const auto key = minisign::parse_public_key(pubkey_);
  if (!key) return std::unexpected(key.error());
  const auto signature = minisign::parse_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());
  return minisign::verify(*key, *signature, file);
}

std::expected<std::optional<LauncherUpdate>, std::string> check_for_update(
    const app_config::AppConfig& config, const orvel_core::CancelFlag& cancel,
    const Tuning& tuning) {
  // The time limit applies to each request, so with three endpoints that do not answer the check
  // can last three times kCheckTimeout.
  const auto updater = launcher_updater(config, kCheckTimeout, tuning);
  if (!updater) return std::unexpected(updater.error());
  auto offered = updater->check(cancel);
  if (!offered) return std::unexpected(std::move(offered.error()));
  if (!*offered) return std::nullopt;
  // Only the version and notes leave here; install_update reads the feed again for the address and
  // signature.
  return LauncherUpdate{std::move((*offered)->version), std::move((*offered)->notes)};
}

std::expected<std::optional<RestartRequest>, std::string> install_update(
    const app_config::AppConfig& config, const std::filesystem::path& app_folder,
    const OnProgress& on_progress, const orvel_core::CancelFlag& cancel, const Tuning& tuning) {
  if (!config.installed) return std::unexpected(std::string(text::kNotInstalled));
  // Taken before any request, so a launcher that cannot get the lock downloads nothing.
  auto lock = InstallLock::try_acquire(app_folder);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Without a total time limit a large file may take as long as it needs; the low-speed limits of
  // the tuning apply instead, to the feed request as well.
  const auto updater = launcher_updater(config, std::nullopt, tuning);
  if (!updater) return std::unexpected(updater.error());
  const auto offered = updater->check(cancel);
  if (!offered) return std::unexpected(offered.error());
  if (!*offered) return std::nullopt;
  const Update& update = **offered;
  const auto file = updater->download(update, on_progress, cancel);
  if (!file) return std::unexpected(file.error());
  // Must stay ahead of install_archive, which is handed the same bytes that were verified here.
  if (auto ok = updater->verify(update, *file); !ok) return std::unexpected(ok.error());
  if (auto ok = install_archive(*file, app_folder, config.executable_name, *lock); !ok) {
    return std::unexpected(ok.error());
  }
  orvel_core::log::info(text::kLogTarget, text::kInstalled, update.version, app_folder.string());
  // The lock moves into the request, so it outlives this function; it goes last because
  // install_archive still needs it.
  return RestartRequest(app_folder / config.executable_name, std::move(*lock));
}

}  // namespace orvel_launcher::updater
