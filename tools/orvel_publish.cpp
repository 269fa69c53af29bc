// orvel-publish: makes the content a launcher installs from (see kUsage).
//
// Exit status: 0 on success, 1 when the work fails (the error's text on standard error), 2 for a
// usage error (the bad or missing option named).
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli.h"
#include "publish.h"

namespace {

// Turns a command line into calls on the publish functions and their outcome into an exit status.
// main takes the first argument as the command and hands the rest to key_command or build, which
// parse it themselves, so help and version also work after a command. build fills a BuildOptions,
// has check_release vet it, and only then lets publish::build write. Results go to standard output
// and failures to standard error, which lets a script capture the key or the JSON reference alone.
constexpr std::string_view kTool = "orvel-publish";
constexpr std::string_view kUsage =
    R"(usage: orvel-publish keygen KEYFILE
       orvel-publish public-key KEYFILE
       orvel-publish build --content DIR --game ID --build-id B --version V --exe REL
                           --key KEYFILE --kid KID [OPTION]... SOURCE_DIR
       orvel-publish --help | --version

Makes the content a launcher installs from: chunks, manifests, and signed channel documents
and histories laid out under a content folder.

Commands:
  keygen KEYFILE       make an Ed25519 key; its seed goes to KEYFILE (mode 0600, an existing
                       file is never overwritten) and its public key is printed
  public-key KEYFILE   print the public key of the seed in KEYFILE
  build                publish SOURCE_DIR as a build and print the manifest's reference as JSON

Options of build:
  --content DIR            the content folder (the mirror's root)
  --game ID                the game's id
  --build-id B             the build's id; refused when the channel already has it
  --version V              the version shown to players
  --exe REL                the launch executable, relative to SOURCE_DIR; must be executable
  --key KEYFILE            the seed file keygen made (not the public key)
  --kid KID                the key id launchers know the public key by
  --platform P             the platform folder (default macos-arm64)
  --channel C              the channel (default live)
  --hidden SECRET          publish in the channel's hidden folder (16 to 64 lowercase letters
                           and digits)
  --chunking MIN,AVG,MAX   chunk sizes in bytes (default 65536,262144,1048576)
  --seq N                  the channel document's sequence number (default: the previous + 1)
  --required               mark the build as a required update
  --title T                the build's title
  --arg A                  a launch argument (repeatable)

Options may also be written --name=value; "--" ends the options.
Exit status: 0 done, 1 failed, 2 usage error.
)";

// Returns the status as well as printing, so a caller can end with "return fail(...)". It is for
// work that failed; bad arguments go through usage_error instead.
int fail(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
  return 1;
}

int help() {
  fmt::print("{}", kUsage);
  return 0;
}

// Splits on commas and accepts exactly three numbers that each fit 32 bits: "65536,262144,1048576"
// gives min 65536, avg 262144 and max 1048576. Whether the three make sense together is not
// checked here; Cutter::create judges that once the build starts, so such an error exits with 1,
// not 2.
std::optional<orvel_core::chunker::Sizes> parse_chunking(std::string_view text) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const auto comma = text.find(',');
    const auto value = orvel_tools::cli::to_u64(text.substr(0, comma));
    // The upper bound keeps the narrowing casts below from wrapping: 4294967296 would otherwise
    // become 0.
    if (!value || *value > UINT32_MAX) return std::nullopt;
    parts.push_back(*value);
    // With no comma left, substr above has already taken the whole remainder, so this was the last
    // number.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // "1,2" stops here with two parts. A trailing comma, as in "1,2,3,", adds a fourth piece and is
  // refused too.
  if (parts.size() != 3) return std::nullopt;
  return orvel_core::chunker::Sizes{static_cast<std::uint32_t>(parts[0]),
                                    static_cast<std::uint32_t>(parts[1]),
                                    static_cast<std::uint32_t>(parts[2])};
}

// keygen and public-key: one KEYFILE and no options.
int key_command(std::string_view command, const std::vector<std::string>& args) {
  auto parsed = orvel_tools::cli::parse(args, {}, {});
  if (!parsed) return orvel_tools::cli::usage_error(kTool, parsed.error());
  if (parsed->help) return help();
  if (parsed->version) return orvel_tools::cli::print_version(kTool);
  if (parsed->positional.size() != 1) {
    return orvel_tools::cli::usage_error(kTool, fmt::format("{} takes one KEYFILE", command));
  }
  const std::string& file = parsed->positional[0];
  // main sends only these two commands here, so anything but keygen means public-key. keygen
  // creates the file exclusively, so an existing KEYFILE makes it fail with status 1.
  auto pk = command == "keygen" ? orvel_tools::publish::keygen(file)
                                : orvel_tools::publish::public_key(file);
  if (!pk) return fail(pk.error().message());
  fmt::print("{}\n", *pk);
  return 0;
}

int build(const std::vector<std::string>& args) {
  namespace cli = orvel_tools::cli;
  auto parsed = cli::parse(args,
                           {"content", "game", "build-id", "version", "exe", "key", "kid",
                            "platform", "channel", "hidden", "chunking", "seq", "title", "arg"},
                           {"required"});
  if (!parsed) return cli::usage_error(kTool, parsed.error());
  // Help and version are answered before the required options are looked for, so "build --help"
  // works alone.
  if (parsed->help) return help();
  if (parsed->version) return cli::print_version(kTool);
  orvel_tools::publish::BuildOptions o;
  // The assignments below dereference these options unchecked, so each must be known to be present
  // first. The first one missing in this order is the one named.
  for (const char* name : {"content", "game", "build-id", "version", "exe", "key", "kid"}) {
    if (!parsed->get(name)) return cli::usage_error(kTool, fmt::format("missing --{}", name));
  }
  if (parsed->positional.size() != 1) {
    return cli::usage_error(kTool, "build takes one SOURCE_DIR");
  }
  o.content = *parsed->get("content");
  o.game = *parsed->get("game");
  o.build_id = *parsed->get("build-id");
  o.version = *parsed->get("version");
  o.exe = *parsed->get("exe");
  o.key_file = *parsed->get("key");
  o.kid = *parsed->get("kid");
  // An option left out keeps the value BuildOptions starts with.
  if (auto v = parsed->get("platform")) o.platform = *v;
  if (auto v = parsed->get("channel")) o.channel = *v;
  // Copied as an optional: when absent, it stays empty and the channel's ordinary paths are used.
  o.hidden = parsed->get("hidden");
  if (auto v = parsed->get("chunking")) {
    auto sizes = parse_chunking(*v);
    if (!sizes) return cli::usage_error(kTool, "--chunking takes MIN,AVG,MAX");
    o.chunking = *sizes;
  }
  if (auto v = parsed->get("seq")) {
    o.seq = cli::to_u64(*v);
    // An empty seq makes publish::build count on from the previous document, so a mistyped number
    // must stop here rather than quietly turn into the automatic one.
    if (!o.seq) return cli::usage_error(kTool, "--seq takes a whole number");
  }
  o.required = parsed->has("required");
  if (auto v = parsed->get("title")) o.title = *v;
  o.args = parsed->all("arg");
  o.source = parsed->positional[0];

  // Must come before build, which does not itself look for a reused build id, a public key given
  // as the seed, or a launch file that cannot run. This step only reads, so a refusal leaves the
  // content folder untouched.
  if (auto ok = orvel_tools::publish::check_release(o); !ok) return fail(ok.error().message());
  auto ref = orvel_tools::publish::build(o);
  // A failure here can come after chunks or the manifest were written. The channel document is
  // written last, so it does not yet name the new build.
  if (!ref) return fail(ref.error().message());
  fmt::print("{}\n", orvel_tools::publish::file_ref_json(*ref));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvel_tools::cli::log_to_stderr();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return orvel_tools::cli::usage_error(kTool, "missing command");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Only the first argument is looked at here; the same options after a command reach that
  // command's parser.
  if (command == "-h" || command == "--help") return help();
  if (command == "--version") return orvel_tools::cli::print_version(kTool);
  if (command == "keygen" || command == "public-key") return key_command(command, rest);
  if (command == "build") return build(rest);
  // The leading dash only picks the wording: "--foo" is reported as an unknown option, "foo" as an
  // unknown command.
  return orvel_tools::cli::usage_error(kTool, command.starts_with('-')
                                                  ? fmt::format("unknown option {}", command)
                                                  : fmt::format("unknown command {}", command));
}
