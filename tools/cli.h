// Command-line conventions shared by the developer tools: "--name value" and "--name=value"
// options (some repeatable), "--flag" switches, "--" ending the options, "-h"/"--help" and
// "--version", and one way to report a usage error (the bad option named, exit status 2).
#pragma once

#include <charconv>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orvel/log.h"

namespace orvel_tools::cli {

// The exit status of a usage error, as common command-line tools use it.
inline constexpr int kUsageStatus = 2;

struct Parsed {
  std::map<std::string, std::vector<std::string>, std::less<>> options;
  std::set<std::string, std::less<>> flags;
  std::vector<std::string> positional;
  bool help = false;     // -h or --help anywhere before "--"
  bool version = false;  // --version anywhere before "--", when it is not an option with a value

  // The last value given for `name`, or none.
  std::optional<std::string> get(std::string_view name) const {
    auto it = options.find(name);
    if (it == options.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  }
  std::vector<std::string> all(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? std::vector<std::string>{} : it->second;
  }
  bool has(std::string_view flag) const { return flags.contains(flag); }
};

// Reads `args`: every name in `with_value` takes a value ("--name value" or "--name=value"),
// every name in `switches` stands alone, "-h"/"--help" and "--version" (unless "version" takes a
// value, as in orvel-publish build) are noted, and after "--"
// every argument is positional (a lone "-" is positional too). Anything else that starts with
// "-" is an error. Returns the error text, naming the option, on failure.
inline std::expected<Parsed, std::string> parse(const std::vector<std::string>& args,
                                                const std::set<std::string_view>& with_value,
                                                const std::set<std::string_view>& switches) {
  Parsed out;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_ended || a == "-" || !a.starts_with('-')) {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      out.help = true;
      continue;
    }
    if (a == "--version" && !with_value.contains("version")) {
      out.version = true;
      continue;
    }
    if (!a.starts_with("--")) return std::unexpected(fmt::format("unknown option {}", a));
    std::string_view name = std::string_view(a).substr(2);
    std::optional<std::string> inline_value;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      inline_value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    if (with_value.contains(name)) {
      if (inline_value) {
        out.options[std::string(name)].push_back(std::move(*inline_value));
      } else if (i + 1 < args.size()) {
        out.options[std::string(name)].push_back(args[++i]);
      } else {
        return std::unexpected(fmt::format("option --{} needs a value", name));
      }
    } else if (switches.contains(name)) {
      if (inline_value) return std::unexpected(fmt::format("option --{} takes no value", name));
      out.flags.emplace(name);
    } else {
      return std::unexpected(fmt::format("unknown option --{}", name));
    }
  }
  return out;
}

// Reports a usage error: "{tool}: {text}" and a pointer to the help on standard error. Returns
// the usage-error exit status.
inline int usage_error(std::string_view tool, std::string_view text) {
  fmt::print(stderr, "{}: {}\nTry '{} --help' for more information.\n", tool, text, tool);
  return kUsageStatus;
}

// Prints "{tool} {version}" on standard output. Returns 0.
inline int print_version(std::string_view tool) {
  fmt::print("{} {}\n", tool, ORVEL_TOOLS_VERSION);
  return 0;
}

// Sends the core's log records to standard error ("warning orvel_core::applier: ..."), so that
// standard output carries only the tool's result.
inline void log_to_stderr() {
  orvel_core::log::set_sink([](const orvel_core::log::Record& r) {
    static constexpr std::string_view kWords[] = {"error", "warning", "info", "debug", "trace"};
    fmt::print(stderr, "{} {}: {}\n", kWords[static_cast<int>(r.level)], r.target, r.message);
  });
}

// A whole decimal number without sign, or none.
inline std::optional<std::uint64_t> to_u64(std::string_view text) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace orvel_tools::cli
