// Build-relative paths: the rules a path named by a manifest or a commit journal must pass before
// it touches the install folder, and the one way such a path becomes a path on disk.
//
// A path that passes `validate_rel` cannot leave the install folder, cannot reach the launcher's
// state folder `.orvel`, and uses no name or character Windows reserves. Callers: the manifest
// check, the commit journal's apply step, the folder remote. Pure functions: safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "orvel/error.h"

namespace orvel_core::paths {

// The install folder's own state folder, directly inside the install root.
inline constexpr std::string_view kStateFolder = ".orvel";

// Fixed texts: the message and the reason for each rule, in the order the rules apply.
namespace text {
inline constexpr std::string_view kUnsafePath = "unsafe path '{}': {}";
inline constexpr std::string_view kLength = "empty or too long";
inline constexpr std::string_view kNotRelative = "must be relative, use '/' and contain no ':'";
inline constexpr std::string_view kDotComponent = "empty, '.' or '..' component";
inline constexpr std::string_view kTrailingDot = "component ends with '.' or space";
inline constexpr std::string_view kForbiddenChar = "forbidden character";
inline constexpr std::string_view kDeviceName = "reserved Windows device name";
inline constexpr std::string_view kStateFolderReason = "the launcher's own state folder";
}  // namespace text

// The longest build-relative path, in bytes of UTF-8.
inline constexpr std::size_t kMaxRelLength = 1024;

// Checks a build-relative path ("/"-separated components). Returns success, or the `Invalid`
// error of `unsafe_path` with the reason of the first rule that fails.
Status validate_rel(std::string_view path);

// The `Invalid` error "unsafe path '{}': {}" for `path` as given and `reason`.
Error unsafe_path(std::string_view path, std::string_view reason);

// True when `component` is exactly six bytes equal to `.orvel` ignoring ASCII case.
bool is_state_folder_name(std::string_view component);

// `root` joined with the components of `rel`, "/" between them (none added while the path built
// so far is empty or already ends in "/"). Nothing is resolved, normalised or checked: `rel` must
// have passed `validate_rel`.
std::filesystem::path to_native(const std::filesystem::path& root, std::string_view rel);

// The full Unicode lower case of `text` (root locale, so the final-sigma rule applies), the form
// in which build-relative paths are compared: two paths that differ only in letter case are one
// file to the launcher. An ill-formed UTF-8 sequence becomes U+FFFD first.
std::string lower_case(std::string_view text);

}  // namespace orvel_core::paths
