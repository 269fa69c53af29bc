// One HTTPS GET for the updater, on libcurl, run on the calling thread: the feed requests and the
// update file's download. Only https is spoken, redirects included, and certificates are always
// verified (against the system's CA bundle or an explicit one).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvel/cancel.h"

namespace orvel_launcher::updater::http {

struct Request {
  std::string url;
  std::string accept;  // the Accept header's value
  std::string user_agent;
  std::filesystem::path ca_bundle;  // empty: the system's
  // The whole request's time limit; none: the transfer instead fails once it stays below
  // `low_speed_bytes` per second for `low_speed_time`.
  std::optional<std::chrono::milliseconds> timeout;
  std::uint64_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  std::uint64_t max_body = 0;
  std::string_view body_name = "the update file";  // names the body when it is too large
  const orvel_core::CancelFlag* cancel = nullptr;
  // After each body piece: the bytes received so far and the announced total.
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> on_piece;
};

struct Response {
  int status = 0;
  std::vector<std::uint8_t> body;
};

struct Failure {
  int status = 0;  // the response's status when it was outside 200-299, else 0
  std::string text;
};

// The final response when its status is 200-299. Fails with the status, or with a text for a
// transport failure, a time-out, a stall, a body over `max_body` (a larger announced length
// fails before any piece is delivered) or cancellation.
std::expected<Response, Failure> get(const Request& request);

}  // namespace orvel_launcher::updater::http
