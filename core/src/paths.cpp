/*
 * Decides which relative paths are acceptable and joins such a path to a root folder. validate_rel
 * first checks the length and shape of the whole path, then splits it at slashes and passes each
 * component to component_fault, which names the first rule broken. The rules cover names Windows
 * treats specially as well as steps out of the root such as "..". Joining checks nothing, so a
 * path has to pass validate_rel before it reaches to_native.
 */
#include "orvel/paths.h"

#include <array>
#include <cstdint>
#include <optional>

namespace orvel_core::paths {

namespace {

// Slash, backslash and colon are missing here because validate_rel deals with them before any
// component is looked at.
bool is_forbidden_ascii(char32_t c) {
  return c < 0x20 || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|';
}

// Decodes the UTF-8 scalar value at `s[i]` and advances `i`; none for an ill-formed sequence.
std::optional<char32_t> next_scalar(std::string_view s, std::size_t& i) {
  // The caller must ensure that i is below s.size().
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII
  // characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F;
    // Below 0xA0 the value would fit in two bytes, so the sequence would be overlong; the 0xF0
    // case does the same for four.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return std::nullopt;
  }
  if (s.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the first continuation byte has the narrowed range; later ones may be anything from
    // 0x80 to 0xBF.
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return std::nullopt;
    // Each byte adds six bits: for C3 A9, c starts as 0x03 and becomes 0x03 << 6 | 0x29 = 0xE9.
    c = c << 6 | (b & 0x3F);
  }
  i += len;
  return c;
}

// An ill-formed UTF-8 sequence is no character at all, so it counts as a forbidden one.
bool has_forbidden_char(std::string_view component) {
  for (std::size_t i = 0; i < component.size();) {
    const std::optional<char32_t> c = next_scalar(component, i);
    if (!c || is_forbidden_ascii(*c)) return true;
  }
  return false;
}

// Windows reserves these names with an extension too, so only the part before the first dot
// counts: "nul.txt" matches, "console" does not.
bool is_device_name(std::string_view component) {
  static constexpr std::array<std::string_view, 22> kNames = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  const std::string_view stem = component.substr(0, component.find('.'));
  // All the names have three or four characters, and this limit also keeps the loop inside the
  // four-element array.
  if (stem.size() < 3 || stem.size() > 4) return false;
  std::array<char, 4> upper{};
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view key(upper.data(), stem.size());
  for (const std::string_view name : kNames) {
    if (key == name) return true;
  }
  return false;
}

std::optional<std::string_view> component_fault(std::string_view c) {
  // The empty case has to come first, since back() on an empty view is undefined.
  if (c.empty() || c == "." || c == "..") return text::kDotComponent;
  // Windows drops trailing dots and spaces, so "a." and "a" would end up as the same file there.
  if (c.back() == '.' || c.back() == ' ') return text::kTrailingDot;
  if (has_forbidden_char(c)) return text::kForbiddenChar;
  if (is_device_name(c)) return text::kDeviceName;
  return std::nullopt;
}

}  // namespace

Error unsafe_path(std::string_view path, std::string_view reason) {
  return Error::invalid(fmt::format(text::kUnsafePath, path, reason));
}

// Folds only the component's ASCII capitals, so kStateFolder itself has to be in lower case to
// match.
bool is_state_folder_name(std::string_view component) {
  if (component.size() != kStateFolder.size()) return false;
  for (std::size_t i = 0; i < component.size(); ++i) {
    char c = component[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kStateFolder[i]) return false;
  }
  return true;
}

Status validate_rel(std::string_view path) {
  if (path.empty() || path.size() > kMaxRelLength) {
    return std::unexpected(unsafe_path(path, text::kLength));
  }
  // Backslash and colon are refused anywhere, as Windows reads them as a separator and as a drive
  // or stream mark.
  if (path.front() == '/' || path.find_first_of("\\:") != std::string_view::npos) {
    return std::unexpected(unsafe_path(path, text::kNotRelative));
  }
  std::string_view first;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view component =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (start == 0) first = component;
    // Doubled and trailing slashes are caught here, because "a//b" and "a/" both yield an empty
    // component.
    if (const auto reason = component_fault(component)) {
      return std::unexpected(unsafe_path(path, *reason));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Only the first component counts: the same name deeper in the path is an ordinary folder.
  if (is_state_folder_name(first)) {
    return std::unexpected(unsafe_path(path, text::kStateFolderReason));
  }
  return {};
}

std::filesystem::path to_native(const std::filesystem::path& root, std::string_view rel) {
  std::string out = root.native();
  for (std::size_t start = 0;;) {
    const std::size_t end = rel.find('/', start);
    // The slash is added only where it is needed, so the roots "/g" and "/g/" both turn "a/b" into
    // "/g/a/b".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(
        rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace orvel_core::paths
