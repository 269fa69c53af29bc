// Semantic versions (major.minor.patch, an optional pre-release after "-" and build metadata
// after "+"): the launcher's own version and the versions its update feed offers.
//
// Precedence follows the semantic-versioning rules: numbers compare numerically, a pre-release
// comes before its release, pre-release identifiers compare one by one (numeric ones as numbers
// and below alphanumeric ones, which compare as ASCII text; more identifiers win a tie), and
// build metadata plays no part. Pure functions; safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_launcher::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers; empty for a release
  std::string build;             // the text after "+", kept for display only
};

// The version `text` spells, or none unless it is exactly a semantic version: three numbers
// without leading zeros, pre-release identifiers of [0-9A-Za-z-] (numeric ones without leading
// zeros), build identifiers of [0-9A-Za-z-], no identifier empty, nothing around it.
std::optional<Version> parse(std::string_view text);

// Precedence of `a` against `b`; equal precedence for versions that differ only in build metadata.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace orvel_launcher::semver
