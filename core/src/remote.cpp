/*
 * Holds what the kinds of remote have in common: checking request paths, keeping secrets out of
 * messages and opening a remote from a location string. `open_with_attempts` splits that string at
 * commas and picks an HTTP remote when all entries are HTTP URLs, or a folder remote for a single
 * entry of another sort. `redact` blanks secrets it can recognise by their place in a text, while
 * `secrets_of` collects them from a URL so that the longer `redact` can also find them where that
 * place is lost.
 */
#include <algorithm>

#include "orvel/remote.h"

namespace orvel_core::remote {

namespace {

// Quotes and white space count too, because the text may be a whole message with a URL inside it.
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

// The end of a URL's authority (where its user information may sit).
bool ends_authority(char c) {
  return c == '/' || c == '?' || c == '#' || ends_secret(c);
}

// Calls `fn(start, end)` for the user information of every URL in `s` ("scheme://INFO@host").
template <class Fn>
void for_each_user_info(std::string_view s, Fn&& fn) {
  for (auto at = s.find("://"); at != std::string_view::npos; at = s.find("://", at + 3)) {
    const auto start = at + 3;
    auto end = start;
    while (end < s.size() && !ends_authority(s[end]))
      ++end;
    const auto info_end = s.substr(start, end - start).rfind('@');
    if (info_end != std::string_view::npos) fn(start, start + info_end);
  }
}

std::string redact_user_info(std::string_view s) {
  std::string out;
  std::size_t copied = 0;
  for_each_user_info(s, [&](std::size_t start, std::size_t end) {
    out.append(s.substr(copied, start - copied));
    out.append(text::kRedacted);
    // The '@' and the host after it are not skipped; they are copied with the next piece or with
    // the tail.
    copied = end;
  });
  out.append(s.substr(copied));
  return out;
}

std::string redact_hidden(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (;;) {
    const auto at = s.find(text::kHiddenFolder);
    if (at == std::string_view::npos) break;
    const auto secret_start = at + text::kHiddenFolder.size();
    auto secret_end = secret_start;
    while (secret_end < s.size() && !ends_secret(s[secret_end]))
      ++secret_end;
    // The marker itself stays readable and only what follows it is replaced; an empty secret gets
    // no mark.
    out.append(s.substr(0, secret_start));
    if (secret_end > secret_start) out.append(text::kRedacted);
    // Dropping all that was handled makes the next search start behind this secret.
    s.remove_prefix(secret_end);
  }
  out.append(s);
  return out;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlank);
  // Text that is blank throughout has no last character to look for, so it is answered here. The
  // result is a view into `s` and lives no longer than it.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

bool is_http_url(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://");
}

}  // namespace

Status check_remote_path(std::string_view path) {
  bool bad = path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos;
  // Whole components are compared, so "a/../b" is refused and "a..b" passes. Going on while
  // `start` equals the size also covers an empty last component, and `end + 1` then steps past the
  // size and ends the loop.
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
  return redact_hidden(redact_user_info(s));
}

std::string redact(std::string_view s, const std::vector<std::string>& secrets) {
  std::string out(s);
  for (const auto& secret : secrets) {
    // An empty string is found at every position, which would put marks all through the text.
    if (secret.empty()) continue;
    // The search goes on behind the inserted mark; otherwise a secret that occurs within the mark
    // would be replaced without end. Secrets are taken in the order given, so a longer one must
    // precede any it contains.
    for (auto at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + text::kRedacted.size())) {
      out.replace(at, secret.size(), text::kRedacted);
    }
  }
  return redact(out);
}

std::vector<std::string> secrets_of(std::string_view url) {
  std::vector<std::string> out;
  for (auto at = url.find(text::kHiddenFolder); at != std::string_view::npos;
       at = url.find(text::kHiddenFolder, at + 1)) {
    auto end = at + text::kHiddenFolder.size();
    while (end < url.size() && !ends_secret(url[end]))
      ++end;
    const auto secret =
        url.substr(at + text::kHiddenFolder.size(), end - at - text::kHiddenFolder.size());
    if (!secret.empty()) out.emplace_back(secret);
  }
  for_each_user_info(url, [&](std::size_t start, std::size_t end) {
    const auto info = url.substr(start, end - start);
    if (info.empty()) return;
    out.emplace_back(info);
    // The password is listed on its own as well, since a message may quote it without the user
    // name: "u:pw" yields "u:pw" and "pw".
    if (const auto colon = info.find(':');
        colon != std::string_view::npos && colon + 1 < info.size())
      out.emplace_back(info.substr(colon + 1));
  });
  // The longest first, so a secret that contains another is replaced whole.
  std::ranges::sort(out, [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

Result<std::vector<std::uint8_t>> Remote::get_at_most(std::string_view path, std::uint64_t max_size,
                                                      bool fresh, const CancelFlag& cancel,
                                                      const OnBytes& on_bytes) {
  // The size is tested only once the whole body is in memory; a remote that can stop sooner
  // overrides this method.
  auto body = get(path, fresh, cancel, on_bytes);
  if (body && body->size() > max_size) {
    // Takes back what `get` reported for this body, so a refused download adds nothing to the
    // caller's count.
    if (on_bytes) on_bytes(-static_cast<std::int64_t>(body->size()));
    return std::unexpected(Error::invalid(fmt::format(text::kTooLarge, redact(path), max_size)));
  }
  return body;
}

Result<std::shared_ptr<Remote>> open_with_attempts(std::string_view spec,
                                                   std::shared_ptr<RateLimiter> limiter,
                                                   std::uint32_t attempts, NotFound not_found) {
  std::vector<std::string> entries;
  // Empty entries are dropped, so "a, ,b" gives two and a trailing comma does no harm.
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
    // Raised to at least one, because the HTTP remote answers every request with an error when its
    // attempts are 0.
    options.attempts = std::max<std::uint32_t>(attempts, 1);
    options.not_found = not_found;
    auto remote = HttpRemote::create(std::move(entries), std::move(limiter), std::move(options));
    if (!remote) return std::unexpected(std::move(remote.error()));
    return std::shared_ptr<Remote>(std::move(*remote));
  }
  if (entries.size() == 1) {
    std::string_view root = entries.front();
    if (root.starts_with("file://")) root.remove_prefix(7);
    return std::make_shared<DirRemote>(std::string(root));
  }
  // Reached by several entries of which at least one is not an HTTP URL: a folder cannot serve as
  // one mirror among others.
  return std::unexpected(Error::invalid(std::string(text::kNotAllHttp)));
}

}  // namespace orvel_core::remote
