/*
 * Reads version text into a `Version` and ranks two of them. `parse` peels the text from its end,
 * build first, then pre-release, then the three numbers, and one bad piece refuses the whole.
 * `compare` relies on numeric identifiers having no leading zeros, which `parse` ensures.
 */
#include "orvel_launcher/base/semver.h"

#include <algorithm>
#include <charconv>

namespace orvel_launcher::semver {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// A number without a leading zero ("0" itself is fine) that fits 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  // A value past 64 bits sets `ec`, so 18446744073709551616 is refused, not wrapped.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Empty pieces are kept, so "1..2" yields an empty middle one for the callers' checks to refuse.
// The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
  Version v;
  // Build is cut first because it may hold a dash: in "1.0.0+a-b" that dash must not start a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    for (const auto id : split_dots(v.build)) {
      if (!identifier_chars(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto id : split_dots(text.substr(dash + 1))) {
      if (!identifier_chars(id) || (all_digits(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  // The operands are swapped because having no pre-release ranks higher: 1.0.0 against 1.0.0-rc
  // gives 1 <=> 0, greater. Two releases come out equal.
  if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    if (an) {
      // Numeric identifiers have no leading zeros: the longer one is the larger number.
      if (const auto c = a.pre[i].size() <=> b.pre[i].size(); c != 0) return c;
    }
    // Numbers reaching this line have equal length, so text order is also their numeric order.
    if (const auto c = a.pre[i].compare(b.pre[i]) <=> 0; c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

}  // namespace orvel_launcher::semver
