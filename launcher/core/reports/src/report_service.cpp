/*
 * Posts a report form over HTTP with libcurl and turns the outcome into a JSON reply or a
 * ReportError. post_form calls post_once and repeats it a single time when no usable answer came
 * back. post_once checks the address, sets up the transfer, lets perform run it so that it can be
 * cancelled, and passes the status and the collected body to read_reply. The body is held to
 * kMaxReplyBytes, and one that was cut off is judged by its status alone.
 */
#include "orvel_launcher/reports/report_service.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/log.h"
#include "orvel_launcher/reports/report_common.h"

namespace orvel_launcher::report {

namespace {

struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct PartFree {
  void operator()(char* p) const { curl_free(p); }
};

// The function-local static runs the global initialisation once, even with several threads
// calling, and a failure is remembered for later calls.
CURLcode curl_ready() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// None when the address may be used; else why not.
std::optional<std::string> refuse_address(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  const std::string text(url);
  if (const auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return std::string(curl_url_strerror(rc));
  }
  char* raw = nullptr;
  // A part that cannot be read leaves raw null, so the pointer below is empty and the checks treat
  // it as missing.
  curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0);
  const std::unique_ptr<char, PartFree> scheme(raw);
  raw = nullptr;
  curl_url_get(u.get(), CURLUPART_HOST, &raw, 0);
  const std::unique_ptr<char, PartFree> host(raw);
  const std::string s = scheme ? detail::ascii_lower(scheme.get()) : std::string();
  if (s == "https") return std::nullopt;
  // Plain http passes for a loopback host only, compared in lower case since host names ignore
  // case.
  if (s == "http" && host && is_loopback(detail::ascii_lower(host.get()))) return std::nullopt;
  return fmt::format(text::kNotHttps, s.empty() ? text : s + "://");
}

// What on_body has collected: the bytes kept so far, never more than kMaxReplyBytes, and whether
// the reply was longer than that.
struct Body {
  std::string bytes;
  bool cut = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  // Cannot wrap around, because the stored size never passes the limit. With 10 bytes of room and
  // 25 arriving, 10 are kept and cut is set.
  const std::size_t room = kMaxReplyBytes - body->bytes.size();
  if (n > room) {
    body->bytes.append(data, room);
    body->cut = true;
    return 0;  // stops the transfer
  }
  body->bytes.append(data, n);
  return n;
}

orvel_core::json::Value parse_reply(std::string_view body, bool cut) {
  // Half a document is not worth parsing; judge then finds no object and goes by the status.
  if (cut) return nullptr;
  auto value =
      orvel_core::json::from_json<orvel_core::json::Value>(orvel_core::error::utf8_lossy(body));
  return value ? std::move(*value) : orvel_core::json::Value();
}

// Success takes a 2xx status, a JSON object and an "error" member that is exactly false; a missing
// member counts as failure. Status 200 with {"error": true, "message": "full"} becomes an Answered
// error with status 200 and "full".
Reply judge(long status, const orvel_core::json::Value& reply) {
  const auto* object = reply.get<orvel_core::json::Object>();
  // Tested before all else; the flag records whether the 404 came with a JSON object.
  if (status == 404) return std::unexpected(ReportError::not_found(object != nullptr));
  if (status >= 200 && status <= 299 && object) {
    const auto error = object->find("error");
    if (error != object->end() && error->second == orvel_core::json::Value(false)) return reply;
  }
  std::string message;
  if (object) {
    const auto m = object->find("message");
    if (m != object->end()) {
      if (const auto* s = m->second.get<std::string>()) message = *s;
    }
  }
  return std::unexpected(ReportError::answered(static_cast<std::uint16_t>(status), message));
}

// Runs the transfer of `e` in slices of `kCancelSlice`, so that a raised `stop` ends it within
// one. The transfer's own result, or why it did not get one.
std::expected<CURLcode, std::string> perform(CURL* e, const orvel_core::CancelFlag& stop) {
  const std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!multi) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  if (const auto mc = curl_multi_add_handle(multi.get(), e); mc != CURLM_OK)
    return std::unexpected(std::string(curl_multi_strerror(mc)));
  // An empty error text stands for "no result yet"; the check after the loop relies on it.
  std::expected<CURLcode, std::string> result = std::unexpected(std::string());
  for (;;) {
    int running = 0;
    if (const auto mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      result = std::unexpected(std::string(curl_multi_strerror(mc)));
      break;
    }
    int left = 0;
    while (const CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    // Comes before the stop check, so a transfer that has already finished keeps its result even
    // when stop was raised meanwhile.
    if (result || running == 0) break;
    if (stop.is_raised()) {
      result = std::unexpected(std::string(text::kStopped));
      break;
    }
    const auto slice =
        std::chrono::duration_cast<std::chrono::milliseconds>(orvel_core::remote::kCancelSlice);
    // Returns early when there is activity on the connection, so the slice limits only how long an
    // idle transfer takes to notice stop.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr);
  }
  // The easy handle belongs to the caller and must leave the multi handle before that one is
  // cleaned up on return.
  curl_multi_remove_handle(multi.get(), e);
  // The transfer ended without a completion message, so a general receive error stands in for the
  // missing text.
  if (!result && result.error().empty())
    result = std::unexpected(std::string(curl_easy_strerror(CURLE_RECV_ERROR)));
  return result;
}

}  // namespace

std::string ReportError::text() const {
  switch (kind) {
    case Kind::NotFound:
      return std::string(text::kNotFound);
    case Kind::Unreachable:
      return fmt::format(text::kUnreachable, detail);
    case Kind::Answered:
      return detail.empty() ? fmt::format(text::kAnswered, status)
                            : fmt::format(text::kAnsweredWithMessage, status, detail);
  }
  return {};
}

Reply read_reply(long status, std::string_view body, bool cut) {
  return judge(status, parse_reply(body, cut));
}

// Accepts 1 to 64 characters that begin with a letter or digit. That rules out spaces, slashes and
// names such as "..", so an id can be part of a file name; is_report_archive counts on this.
bool is_safe_report_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || !is_word(id.front())) return false;
  for (const char c : id)
    if (!is_word(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

Reply post_once(std::chrono::milliseconds timeout, std::string_view url, const Form& form,
                const orvel_core::CancelFlag& stop) {
  if (auto why = refuse_address(url)) return std::unexpected(ReportError::unreachable(*why));
  if (const auto code = curl_ready(); code != CURLE_OK) {
    return std::unexpected(ReportError::unreachable(curl_easy_strerror(code)));
  }
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) {
    return std::unexpected(ReportError::unreachable(curl_easy_strerror(CURLE_FAILED_INIT)));
  }
  CURL* e = easy.get();
  const std::string address(url);
  const std::string content_type = "Content-Type: " + form.content_type;
  // Curl does not copy the header list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, content_type.c_str()));
  // The whole body goes at once; waiting for "100 Continue" would only add a pause.
  if (headers) curl_slist_append(headers.get(), "Expect:");
  Body body;
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURLcode set = CURLE_OK;
  // Applies options until one fails; later calls then do nothing, and set keeps the first error
  // for the check below.
  const auto option = [&](CURLoption o, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(e, o, value);
  };
  option(CURLOPT_URL, address.c_str());
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so the address passed by refuse_address is the only one contacted;
  // a 3xx answer ends up as an Answered error.
  option(CURLOPT_FOLLOWLOCATION, 0L);
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its timeouts, which would not suit a program with several
  // threads.
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  option(CURLOPT_HTTPHEADER, headers.get());
  option(CURLOPT_POST, 1L);
  // Curl keeps only this pointer, so form must stay unchanged until perform returns. The explicit
  // size lets the body contain zero bytes.
  option(CURLOPT_POSTFIELDS, form.body.data());
  option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.body.size()));
  option(CURLOPT_WRITEFUNCTION, &on_body);
  option(CURLOPT_WRITEDATA, &body);
  option(CURLOPT_ERRORBUFFER, error_buffer);
  if (set != CURLE_OK || !headers) {
    return std::unexpected(
        ReportError::unreachable(curl_easy_strerror(set != CURLE_OK ? set : CURLE_OUT_OF_MEMORY)));
  }

  const auto performed = perform(e, stop);
  if (!performed) return std::unexpected(ReportError::unreachable(performed.error()));
  const CURLcode rc = *performed;
  // When on_body stops an overlong reply, curl reports a write error. The status has arrived by
  // then, so this case goes on to read_reply; any other failure means there was no usable answer.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.cut)) {
    std::string why = curl_easy_strerror(rc);
    if (error_buffer[0] != '\0') why = fmt::format("{}: {}", why, error_buffer);
    return std::unexpected(ReportError::unreachable(std::move(why)));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return read_reply(status, body.bytes, body.cut);
}

Reply post_form(std::chrono::milliseconds timeout, std::string_view url, const Form& form,
                const orvel_core::CancelFlag& stop) {
  Reply first = post_once(timeout, url, form, stop);
  // An answer from the server, good or bad, is final; only an unreachable one is tried again, and
  // not once the user has asked to stop. Each attempt has the full timeout, so the call may take
  // twice that long.
  if (first || first.error().kind != ReportError::Kind::Unreachable || stop.is_raised())
    return first;
  orvel_core::log::info(kReportLogTarget, text::kRetry, first.error().detail);
  return post_once(timeout, url, form, stop);
}

}  // namespace orvel_launcher::report
