// Requests to the report service: one multipart POST per call, its JSON reply, and the three
// ways a request fails (`ReportError`).
//
// Every request uses its own HTTP client and holds no shared state, so several may run at once
// from different threads; each call blocks its thread until the reply is read, the time-out
// (which covers connecting, sending and reading) ends it, or its stop flag is raised (seen
// within `orvel_core::remote::kCancelSlice`). Addresses must be https (plain http only to a
// loopback host), redirects are not followed, TLS peers and host names are checked, and a reply
// is read to at most 1 MiB.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvel/cancel.h"
#include "orvel/json.h"
#include "orvel_launcher/reports/multipart.h"

namespace orvel_launcher::report {

inline constexpr std::string_view kReportLogTarget = "orvel_launcher::report";
// The largest reply read; a longer one counts as a reply that is not JSON.
inline constexpr std::size_t kMaxReplyBytes = 1'048'576;

namespace text {
inline constexpr std::string_view kNotFound = "The report server doesn’t know this report";
inline constexpr std::string_view kUnreachable = "Couldn’t reach the report server ({})";
inline constexpr std::string_view kAnsweredWithMessage = "The report server answered {}: {}";
inline constexpr std::string_view kAnswered = "The report server answered {}";
inline constexpr std::string_view kRetry = "report server unreachable ({}), trying once more";
inline constexpr std::string_view kStopped = "the launcher is quitting";
inline constexpr std::string_view kNotHttps =
    "report addresses must begin with https:// ({} is not allowed)";
}  // namespace text

struct ReportError {
  enum class Kind { NotFound, Unreachable, Answered };
  Kind kind;
  std::string detail;        // Unreachable: the client's text; Answered: the message (may be "")
  std::uint16_t status = 0;  // Answered only
  // NotFound only: the 404 came with a JSON object, so the service itself said it.
  bool from_service = false;

  static ReportError not_found(bool from_service) {
    return {Kind::NotFound, {}, 404, from_service};
  }
  static ReportError unreachable(std::string why) {
    return {Kind::Unreachable, std::move(why), 0, false};
  }
  static ReportError answered(std::uint16_t status, std::string message) {
    return {Kind::Answered, std::move(message), status, false};
  }
  // "The report server doesn’t know this report", "Couldn’t reach the report server ({})",
  // "The report server answered {status}: {message}" or "... answered {status}".
  std::string text() const;
};

using Reply = std::expected<orvel_core::json::Value, ReportError>;

// A reply as `post_once` judges it: the HTTP `status` and the bytes read, `cut` when the reply
// was longer than `kMaxReplyBytes` (read as not JSON). Never fails for bytes that are not UTF-8
// or not JSON; they count as a reply without an object.
Reply read_reply(long status, std::string_view body, bool cut);

// True for an id the service may choose for a report: a letter or digit, then up to 63 letters,
// digits, '.', '_' or '-'. Ids become file names, so nothing else is ever used.
bool is_safe_report_id(std::string_view id);

// One POST of `form` to `url`. Succeeds with the whole reply when the status is 2xx and the
// reply is a JSON object whose "error" is the boolean false. A 404 is `NotFound` whatever the
// body; a failure to connect, send or read (the time-out included), or an address that is not
// https (http is allowed to loopback hosts), is `Unreachable`; any other reply is `Answered`
// with its status and its "message" when that is a non-empty string. A raised `stop` ends the
// request as `Unreachable` with "the launcher is quitting".
Reply post_once(std::chrono::milliseconds timeout, std::string_view url, const Form& form,
                const orvel_core::CancelFlag& stop);

// `post_once`, made a second time (after the info line "report server unreachable ({}),
// trying once more") when the first failed with `Unreachable` and `stop` is not raised; the
// second result is final.
Reply post_form(std::chrono::milliseconds timeout, std::string_view url, const Form& form,
                const orvel_core::CancelFlag& stop);

}  // namespace orvel_launcher::report
