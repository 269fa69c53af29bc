/*
 * Reads the end of a log for a report and removes secrets from text. log_tail opens the file
 * through the tree and returns it whole when short, or else its last part under a note. redact
 * walks the text once from left to right and replaces what follows a bearer prefix, a hidden-path
 * prefix or a key word with a separator, copying the rest unchanged. value_end decides where
 * bearer and key-word values stop.
 */
#include "orvel_launcher/reports/report_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/platform/file_ops.h"
#include "orvel_launcher/reports/report_common.h"

namespace orvel_launcher::report {

namespace {

// Written in lower case because they are compared with lowered text. The list's order does not
// matter, as a match must cover a whole word.
constexpr std::array<std::string_view, 13> kKeyWords = {
    "authorizedtoken", "authtoken",    "accesstoken", "access_token", "refreshtoken",
    "refresh_token",   "sessiontoken", "token",       "password",     "secret",
    "apikey",          "api_key",      "state"};
// A "state" value this long or shorter is an ordinary word, not a secret.
constexpr std::size_t kShortState = 19;
constexpr std::string_view kBearer = "bearer ";
constexpr std::string_view kHidden = "/hidden/";

// Closes the descriptor it holds.
bool read_at(int fd, std::string& out, std::uint64_t offset, std::uint64_t size) {
  // Uses pread, so the descriptor's own position is neither used nor moved.
  out.resize(size);
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // the file shrank meanwhile: keep what is there
    done += static_cast<std::uint64_t>(n);
  }
  out.resize(done);
  return true;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_hidden_end(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '"' || c == '/';
}

// Continuation bytes, which are below 0xC0, count as length 1, so stray ones are stepped over one
// at a time.
std::size_t utf8_length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// The end of the key-word match that starts at `i` (its value's end), with `value_start` set;
// none when no key word with a separator and a non-empty value stands there.
std::optional<std::size_t> key_word_match(std::string_view text, std::string_view lower,
                                          std::size_t i, std::size_t& value_start) {
  // Requires a word boundary in front, so "token" is not matched inside "mytoken" or "my_token".
  if (i > 0 && is_word_byte(text[i - 1])) return std::nullopt;
  const bool quoted = text[i] == '"';
  const std::size_t k = quoted ? i + 1 : i;
  for (const std::string_view word : kKeyWords) {
    if (lower.substr(k, word.size()) != word) continue;
    std::size_t p = k + word.size();
    // The key word must end here as well: "tokens" is not "token".
    if (p < text.size() && is_word_byte(text[p])) continue;
    if (quoted) {
      if (p >= text.size() || text[p] != '"') continue;
      ++p;
    } else if (p >= text.size()) {
      continue;
    }
    while (p < text.size() && text[p] == ' ')
      ++p;
    // The whole word already matched, so no other key word could fit at this place and the search
    // ends.
    if (p >= text.size() || (text[p] != ':' && text[p] != '=')) return std::nullopt;
    ++p;
    while (p < text.size() && text[p] == ' ')
      ++p;
    if (p < text.size() && text[p] == '"') ++p;
    // For "token": "abc" with its quotes, i is 0, the colon is at 7, the value starts at 10 and
    // ends at 13. The quotes around the value stay outside the match.
    const std::size_t end = value_end(text, p);
    if (end == p || (word == "state" && end - p <= kShortState)) return std::nullopt;
    value_start = p;
    return end;
  }
  return std::nullopt;
}

}  // namespace

namespace {

std::optional<std::string> tail_of(const orvel::platform::FileHandle& file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::nullopt;
  // The size is taken once; lines added to the log after this are not read.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string bytes;
  if (size <= kLogTailBytes) {
    if (!read_at(file.get(), bytes, 0, size)) return std::nullopt;
    return orvel_core::error::utf8_lossy(bytes);
  }
  if (!read_at(file.get(), bytes, size - kLogTailBytes, kLogTailBytes)) return std::nullopt;
  std::string_view tail(bytes);
  // The cut usually falls inside a line, so the first, partial line is dropped. Without a newline
  // the whole tail is kept.
  if (const auto nl = tail.find('\n'); nl != std::string_view::npos) tail.remove_prefix(nl + 1);
  return fmt::format(kTailNote, kLogTailBytes / 1'048'576, size / 1'048'576,
                     orvel_core::error::utf8_lossy(tail));
}

}  // namespace

std::optional<std::string> log_tail(const orvel_core::fsutil::Tree& tree, std::string_view rel) {
  // A planted link, symbolic or hard, must not carry another file into the report.
  auto file = tree.open_report_file(rel);
  if (!file) {
    // A refused file gets a visible note, while one that cannot be opened for another reason gives
    // none.
    if (orvel_core::fsutil::not_own(file.error())) return std::string(kLeftOut);
    return std::nullopt;
  }
  return tail_of(*file);
}

// For "token=abc123&x=1" and start 6 the result is 12, the position of the ampersand. Returns
// start itself for an empty value and the text's length when no delimiter follows.
std::size_t value_end(std::string_view text, std::size_t start) {
  for (std::size_t i = start; i < text.size(); ++i) {
    switch (text[i]) {
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case ' ':
      case '"':
      case '&':
      case '\'':
      case ')':
      case ',':
      case ';':
      case '<':
      case '>':
      case ']':
      case '}':
        return i;
      default:
        break;
    }
  }
  return text.size();
}

std::string redact(std::string_view text) {
  const std::string lower = detail::ascii_lower(text);
  // Positions found here are used in text as well, so lowering must keep each byte in its place.
  const std::string_view low(lower);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (low.substr(i, kBearer.size()) == kBearer) {
      const std::size_t start = i + kBearer.size();
      // Copied from the original text, so the prefix keeps its letter case.
      out.append(text.substr(i, kBearer.size()));
      const std::size_t end = value_end(text, start);
      if (end > start) out += kRemoved;
      i = end;
      continue;
    }
    if (low.substr(i, kHidden.size()) == kHidden) {
      const std::size_t start = i + kHidden.size();
      out += kHidden;
      std::size_t end = start;
      // A slash ends the hidden part, so "/hidden/abc/x.txt" loses abc but keeps "/x.txt".
      while (end < text.size() && !is_hidden_end(text[end]))
        ++end;
      if (end > start) out += kRemoved;
      i = end;
      continue;
    }
    const char c = low[i];
    // A cheap filter ahead of the key-word search: these are the first letters in kKeyWords plus
    // an opening quote. A new key word with another first letter must be added here too, or it is
    // never found.
    if (c == 'a' || c == 'p' || c == 'r' || c == 's' || c == 't' || c == '"') {
      std::size_t value_start = 0;
      if (const auto end = key_word_match(text, low, i, value_start)) {
        out.append(text.substr(i, value_start - i));
        out += kRemoved;
        // Goes on at the delimiter, which is not part of the value and is copied by a later pass.
        i = *end;
        continue;
      }
    }
    // Copies a whole UTF-8 character at a time; the minimum keeps a sequence cut off at the end of
    // the text within bounds.
    const std::size_t n = std::min(utf8_length(text[i]), text.size() - i);
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace orvel_launcher::report
