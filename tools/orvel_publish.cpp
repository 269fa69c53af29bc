// orvel-publish: makes the content a launcher installs from.
//
//   orvel-publish keygen KEYFILE
//   orvel-publish build --content DIR --game ID --build-id B --version V --exe REL --key KEYFILE
//                       --kid KID [--platform P] [--channel C] [--hidden SECRET]
//                       [--chunking MIN,AVG,MAX] [--seq N] [--required] [--title T] [--arg A]...
//                       SOURCE_DIR
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli.h"
#include "publish.h"

namespace {

constexpr std::string_view kUsage =
    "usage: orvel-publish keygen KEYFILE\n"
    "       orvel-publish build --content DIR --game ID --build-id B --version V --exe REL\n"
    "                           --key KEYFILE --kid KID [--platform P] [--channel C]\n"
    "                           [--hidden SECRET] [--chunking MIN,AVG,MAX] [--seq N]\n"
    "                           [--required] [--title T] [--arg A]... SOURCE_DIR\n";

int fail(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
  return 1;
}

std::optional<orvel_core::chunker::Sizes> parse_chunking(std::string_view text) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const auto comma = text.find(',');
    const auto value = orvel_tools::cli::to_u64(text.substr(0, comma));
    if (!value || *value > UINT32_MAX) return std::nullopt;
    parts.push_back(*value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (parts.size() != 3) return std::nullopt;
  return orvel_core::chunker::Sizes{static_cast<std::uint32_t>(parts[0]),
                                    static_cast<std::uint32_t>(parts[1]),
                                    static_cast<std::uint32_t>(parts[2])};
}

int build(const std::vector<std::string>& args) {
  namespace cli = orvel_tools::cli;
  auto parsed = cli::parse(args,
                           {"content", "game", "build-id", "version", "exe", "key", "kid",
                            "platform", "channel", "hidden", "chunking", "seq", "title", "arg"},
                           {"required"});
  if (!parsed) return fail(parsed.error());
  orvel_tools::publish::BuildOptions o;
  for (const char* name : {"content", "game", "build-id", "version", "exe", "key", "kid"}) {
    if (!parsed->get(name)) return fail(fmt::format("--{} is required\n{}", name, kUsage));
  }
  if (parsed->positional.size() != 1) return fail(kUsage);
  o.content = *parsed->get("content");
  o.game = *parsed->get("game");
  o.build_id = *parsed->get("build-id");
  o.version = *parsed->get("version");
  o.exe = *parsed->get("exe");
  o.key_file = *parsed->get("key");
  o.kid = *parsed->get("kid");
  if (auto v = parsed->get("platform")) o.platform = *v;
  if (auto v = parsed->get("channel")) o.channel = *v;
  o.hidden = parsed->get("hidden");
  if (auto v = parsed->get("chunking")) {
    auto sizes = parse_chunking(*v);
    if (!sizes) return fail("--chunking takes MIN,AVG,MAX");
    o.chunking = *sizes;
  }
  if (auto v = parsed->get("seq")) {
    o.seq = cli::to_u64(*v);
    if (!o.seq) return fail("--seq takes a whole number");
  }
  o.required = parsed->has("required");
  if (auto v = parsed->get("title")) o.title = *v;
  o.args = parsed->all("arg");
  o.source = parsed->positional[0];

  auto ref = orvel_tools::publish::build(o);
  if (!ref) return fail(ref.error().message());
  fmt::print("{}\n", orvel_tools::publish::file_ref_json(*ref));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvel_tools::cli::log_to_stderr();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "keygen") {
    auto pk = orvel_tools::publish::keygen(args[1]);
    if (!pk) return fail(pk.error().message());
    fmt::print("{}\n", *pk);
    return 0;
  }
  if (!args.empty() && args[0] == "build") return build({args.begin() + 1, args.end()});
  return fail(kUsage);
}
