// Command-line parsing shared by the developer tools: "--name value" options (some repeatable),
// "--flag" switches and positional arguments, with one error text for anything else.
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

struct Parsed {
  std::map<std::string, std::vector<std::string>, std::less<>> options;
  std::set<std::string, std::less<>> flags;
  std::vector<std::string> positional;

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

// Reads `args`: every name in `with_value` takes the next argument as its value, every name in
// `switches` stands alone, anything else starting with "--" is an error, and the rest are
// positional. Returns the error text on failure.
inline std::expected<Parsed, std::string> parse(const std::vector<std::string>& args,
                                                const std::set<std::string_view>& with_value,
                                                const std::set<std::string_view>& switches) {
  Parsed out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.starts_with("--")) {
      const std::string_view name = std::string_view(a).substr(2);
      if (with_value.contains(name)) {
        if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", a));
        out.options[std::string(name)].push_back(args[++i]);
      } else if (switches.contains(name)) {
        out.flags.emplace(name);
      } else {
        return std::unexpected(fmt::format("unknown option {}", a));
      }
    } else {
      out.positional.push_back(a);
    }
  }
  return out;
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
