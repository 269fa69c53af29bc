#include <algorithm>

#include "orvel/remote.h"

namespace orvel_core::remote {

namespace {

bool ends_secret(char c) {
  switch (c) {
    case '/':
    case '?':
    case '#':
    case '\'':
    case '"':
    case ' ':
    case '\t':
    case '\r':
    case '\n':
      return true;
    default:
      return false;
  }
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

bool is_http_url(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://");
}

}  // namespace

Status check_remote_path(std::string_view path) {
  bool bad = path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos;
  for (std::size_t start = 0; !bad && start <= path.size();) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto component = path.substr(start, end - start);
    bad = component == "." || component == "..";
    start = end + 1;
  }
  if (bad) return std::unexpected(Error::invalid(fmt::format(text::kBadPath, redact(path))));
  return {};
}

std::string redact(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (;;) {
    const auto at = s.find(text::kHiddenFolder);
    if (at == std::string_view::npos) break;
    const auto secret_start = at + text::kHiddenFolder.size();
    auto secret_end = secret_start;
    while (secret_end < s.size() && !ends_secret(s[secret_end]))
      ++secret_end;
    out.append(s.substr(0, secret_start));
    if (secret_end > secret_start) out.append(text::kRedacted);
    s.remove_prefix(secret_end);
  }
  out.append(s);
  return out;
}

Result<std::shared_ptr<Remote>> open_with_attempts(std::string_view spec,
                                                   std::shared_ptr<RateLimiter> limiter,
                                                   std::uint32_t attempts) {
  std::vector<std::string> entries;
  for (std::size_t start = 0; start <= spec.size();) {
    const auto end = std::min(spec.find(',', start), spec.size());
    if (const auto entry = trim(spec.substr(start, end - start)); !entry.empty()) {
      entries.emplace_back(entry);
    }
    start = end + 1;
  }
  if (entries.empty()) return std::unexpected(Error::invalid(std::string(text::kNoLocation)));

  if (std::all_of(entries.begin(), entries.end(), [](const auto& e) { return is_http_url(e); })) {
    HttpOptions options;
    options.attempts = std::max<std::uint32_t>(attempts, 1);
    auto remote = HttpRemote::create(std::move(entries), std::move(limiter), std::move(options));
    if (!remote) return std::unexpected(std::move(remote.error()));
    return std::shared_ptr<Remote>(std::move(*remote));
  }
  if (entries.size() == 1) {
    std::string_view root = entries.front();
    if (root.starts_with("file://")) root.remove_prefix(7);
    return std::make_shared<DirRemote>(std::string(root));
  }
  return std::unexpected(Error::invalid(std::string(text::kNotAllHttp)));
}

}  // namespace orvel_core::remote
