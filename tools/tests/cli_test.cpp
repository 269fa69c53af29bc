// The tools as a new user meets them: help, version, usage errors that name the option, the
// "--name=value" and "--" forms, plain errors for a wrong mirror, game or channel, the progress
// outputs, and orvel-publish's refusals.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "orvel/json.h"
#include "orvel/layout.h"
#include "orvel/remote.h"
#include "progress_line.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace orvel_tools {
namespace {

namespace fs = std::filesystem;
using orvel_test::lines_of;
using orvel_test::noise;
using orvel_test::Publisher;
using orvel_test::read_file;
using orvel_test::run_tool;
using orvel_test::TempDir;
using orvel_test::tree_of;
using orvel_test::write_file;

// A published build "b1" of the game "demo" and an empty place to install it.
struct PublishedDemo {
  TempDir dir;
  Publisher publisher{dir / "pub"};
  fs::path root = dir / "game";

  PublishedDemo() {
    write_file(dir / "v1/game", "#!/bin/sh\n");
    fs::permissions(dir / "v1/game", fs::perms::owner_all, fs::perm_options::add);
    write_file(dir / "v1/data/a.bin", noise(50'000, 1));
    publisher.publish(dir / "v1", "b1");
  }

  // orvel-publish's arguments for the folder "v2" as `build_id`, launched by `exe`, signed with
  // the seed in `key`.
  std::vector<std::string> build_args(const std::string& build_id, const std::string& exe,
                                      const fs::path& key) const {
    return {ORVEL_PUBLISH_TOOL,
            "build",
            "--content",
            publisher.content.string(),
            "--game",
            "demo",
            "--build-id",
            build_id,
            "--version",
            "v",
            "--exe",
            exe,
            "--key",
            key.string(),
            "--kid",
            "k1",
            (dir / "v2").string()};
  }
};

TEST(ToolUsage, HelpVersionAndUsageErrorsFollowTheCommonConventions) {
  TempDir dir;
  const std::string install = ORVEL_INSTALL_TOOL;
  const std::string publish = ORVEL_PUBLISH_TOOL;
  const std::vector<std::string> good_install{
      install, "--mirror", "m", "--key", "k1=" + std::string(43, 'A') + "=", "--game", "g"};
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out_prefix;  // of standard output
    std::string err_line;    // the first line of standard error
  };
  auto with = [](std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const Case cases[] = {
      {{install, "--help"}, 0, "usage: orvel-install --mirror LOCATION", ""},
      {{install, "-h"}, 0, "usage: orvel-install --mirror LOCATION", ""},
      {{install, "--version"}, 0, "orvel-install ", ""},
      {{publish, "--help"}, 0, "usage: orvel-publish keygen KEYFILE", ""},
      {{publish, "build", "-h"}, 0, "usage: orvel-publish keygen KEYFILE", ""},
      {{publish, "--version"}, 0, "orvel-publish ", ""},
      {{install, "--bogus"}, 2, "", "orvel-install: unknown option --bogus"},
      {{install, "-x"}, 2, "", "orvel-install: unknown option -x"},
      {with(good_install, {"dir", "--workers"}), 2, "",
       "orvel-install: option --workers needs a value"},
      {with(good_install, {"--progress=yes", "dir"}), 2, "",
       "orvel-install: option --progress takes no value"},
      {with(good_install, {"--workers=many", "dir"}), 2, "",
       "orvel-install: --workers takes a whole number"},
      {with(good_install, {"--kind", "reinstall", "dir"}), 2, "",
       "orvel-install: --kind takes install, update or repair"},
      {{install, "--mirror", "m", "--key", "k1=x", "dir"}, 2, "", "orvel-install: missing --game"},
      {with(good_install, {}), 2, "", "orvel-install: missing INSTALL_DIR"},
      {{install, "--mirror", "m", "--game", "g", "--key", "abc", "dir"},
       2,
       "",
       "orvel-install: --key abc has no KID= before the public key"},
      {{install, "--mirror", "m", "--game", "g", "--key", "k1=abc", "dir"},
       2,
       "",
       "orvel-install: --key k1: 'abc' is not an Ed25519 public key in base64 (32 bytes)"},
      {{publish}, 2, "", "orvel-publish: missing command"},
      {{publish, "frob"}, 2, "", "orvel-publish: unknown command frob"},
      {{publish, "keygen", "--force"}, 2, "", "orvel-publish: unknown option --force"},
      {{publish, "keygen"}, 2, "", "orvel-publish: keygen takes one KEYFILE"},
      {{publish, "build", "--game", "g"}, 2, "", "orvel-publish: missing --content"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.argv)
      shown += a + " ";
    SCOPED_TRACE(shown);
    const auto r = run_tool(c.argv, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out_prefix)) << r.out;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      const auto err = lines_of(r.err);
      ASSERT_EQ(err.size(), 2u) << r.err;
      EXPECT_EQ(err[0], c.err_line);
      EXPECT_EQ(err[1], "Try '" + fs::path(c.argv[0]).filename().string() +
                            " --help' for more information.");
    }
  }
  // The help of keygen is help, never a key file named "--help".
  EXPECT_EQ(run_tool({publish, "keygen", "--help"}, dir.path()).status, 0);
  EXPECT_FALSE(fs::exists("--help"));
  EXPECT_FALSE(fs::exists("--force"));
}

TEST(ToolUsage, OptionsTakeTheEqualsFormAndDoubleDashEndsThem) {
  PublishedDemo env;
  // An install folder whose name starts with a dash, after "--".
  const fs::path root = env.dir / "-game";
  const auto r = run_tool({ORVEL_INSTALL_TOOL, "--mirror=" + env.publisher.content.string(),
                           "--key=k1=" + env.publisher.public_key, "--game=demo", "--kind=install",
                           "--workers=2", "--", root.string()},
                          env.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_of(root), tree_of(env.dir / "v1"));
}

TEST(InstallTool, AWrongMirrorGameOrChannelIsSaidPlainly) {
  PublishedDemo env;
  const std::string content = env.publisher.content.string();
  struct Case {
    std::vector<std::string> extra;
    std::string err_prefix;
  };
  const Case cases[] = {
      {{"--mirror", (env.dir / "nowhere").string()},
       "mirror folder " + (env.dir / "nowhere").string() + " does not exist\n"},
      {{"--game", "other"}, "game other has no channel live on " + content + " ("},
      {{"--channel", "beta"}, "game demo has no channel beta on " + content + " ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err_prefix);
    const auto r =
        run_tool(env.publisher.install_args(env.root, "install", c.extra), env.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(env.root));
  }
}

// With --progress standard output holds JSON lines only (the snapshots, then the summary) and a
// warning goes to standard error; without it and off a terminal there is no progress at all.
TEST(InstallTool, ProgressIsJsonOnStandardOutputAndWarningsStayOnStandardError) {
  PublishedDemo env;
  write_file(env.root / ".orvel/seen-seq.json", "not json");
  const auto r =
      run_tool(env.publisher.install_args(env.root, "install", {"--progress"}), env.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines_of(r.out);
  ASSERT_GE(out.size(), 2u);
  for (const auto& line : out)
    EXPECT_TRUE(orvel_core::json::from_json<orvel_core::json::Value>(line)) << line;
  EXPECT_TRUE(out[out.size() - 2].starts_with(R"({"job":"install","phase":"done",)"));
  EXPECT_TRUE(out.back().starts_with(R"({"buildId":"b1",)")) << out.back();
  EXPECT_TRUE(r.err.starts_with("warning orvel_core::install: ignoring damaged ")) << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;

  fs::remove_all(env.root);
  const auto quiet = run_tool(env.publisher.install_args(env.root, "install"), env.dir.path());
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(lines_of(quiet.out).size(), 1u);
  EXPECT_EQ(quiet.err, "");
}

// The file of accepted sequence numbers never holds more than a few names: one claiming a
// terabyte is damaged, ignored as one that does not parse, and replaced.
TEST(InstallTool, ASeenSequenceFilePastItsLimitIsIgnoredAsADamagedOne) {
  for (const bool huge : {false, true}) {
    SCOPED_TRACE(huge ? "huge" : "malformed");
    PublishedDemo env;
    const fs::path seen = env.root / ".orvel/seen-seq.json";
    if (huge) {
      orvel_test::make_sparse_file(seen);
    } else {
      write_file(seen, "not json");
    }
    const auto r = run_tool(env.publisher.install_args(env.root, "install"), env.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning =
        "warning orvel_core::install: ignoring damaged " + seen.string() + ": ";
    EXPECT_TRUE(r.err.starts_with(warning)) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(read_file(seen), R"({"demo/live":1})");
  }
}

// Nor is it ever written past that limit: it would be ignored at the next run, and with it every
// sequence number it guards. Such a write is refused with its reason before anything is
// installed, and the file stays as it was.
TEST(InstallTool, ASeenSequenceFileIsNeverWrittenPastItsLimit) {
  constexpr std::size_t kLimit = 1024 * 1024;  // the tool's
  PublishedDemo env;
  const fs::path seen = env.root / ".orvel/seen-seq.json";
  // Other channels the tool was used with, in the form it writes, one byte short of the limit:
  // one more entry does not fit.
  std::string others = "{";
  for (int n = 0; others.size() < kLimit - 64; ++n)
    others += fmt::format(R"("other/c{:07}":1,)", n);
  others += R"("other/last":1})";
  others.insert(others.size() - 4, kLimit - 1 - others.size(), 'x');
  ASSERT_EQ(others.size(), kLimit - 1);
  write_file(seen, others);

  const auto r = run_tool(env.publisher.install_args(env.root, "install"), env.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "could not write " + seen.string() + ": larger than the most it may hold\n");
  EXPECT_TRUE(read_file(seen) == others) << "seen-seq.json changed";
  EXPECT_FALSE(fs::exists(env.root / "game"));
}

TEST(ProgressLine, ShowsPhasePercentSpeedAndTimeLeftOnceKnown) {
  using orvel_core::progress::Phase;
  using orvel_core::progress::Progress;
  struct Case {
    Phase phase;
    double percent;
    double speed;
    std::optional<std::uint64_t> eta;
    std::string line;
  };
  const Case cases[] = {
      {Phase::Preparing, 0, 0, std::nullopt, "preparing     0.0%"},
      {Phase::Downloading, 42, 3.4 * 1024 * 1024, 65, "downloading  42.0%  3.4 MiB/s  1:05 left"},
      {Phase::Downloading, 99.96, 512, 3725, "downloading 100.0%  512 B/s  1:02:05 left"},
      {Phase::Verifying, 7.5, 2048, std::nullopt, "verifying     7.5%  2.0 KiB/s"},
  };
  for (const auto& c : cases) {
    Progress p;
    p.phase = c.phase;
    p.percent = c.percent;
    p.bytes_per_second = c.speed;
    p.eta_seconds = c.eta;
    EXPECT_EQ(progress_line::render(p), c.line);
  }
}

TEST(PublishTool, RefusesARepeatedBuildIdAPublicKeyAsSeedAndAnExeThatCannotRun) {
  PublishedDemo env;
  write_file(env.dir / "v2/game", "#!/bin/sh\n");
  fs::permissions(env.dir / "v2/game", fs::perms::owner_all, fs::perm_options::add);
  write_file(env.dir / "v2/readme.txt", "not a program");
  write_file(env.dir / "public.key", env.publisher.public_key + "\n");
  struct Case {
    std::vector<std::string> argv;
    std::string err;
  };
  const Case cases[] = {
      {env.build_args("b1", "game", env.publisher.key),
       "build b1 is already published on channel live\n"},
      {env.build_args("b2", "game", env.dir / "public.key"),
       (env.dir / "public.key").string() +
           " holds a public key, not a key seed (use the file keygen wrote)\n"},
      {env.build_args("b2", "readme.txt", env.publisher.key),
       "launch executable readme.txt is not an executable file of " + (env.dir / "v2").string() +
           "\n"},
      {env.build_args("b2", "missing", env.publisher.key),
       "launch executable missing is not an executable file of " + (env.dir / "v2").string() +
           "\n"},
  };
  const auto before = tree_of(env.publisher.content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const auto r = run_tool(c.argv, env.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "invalid data: " + c.err);
    EXPECT_EQ(tree_of(env.publisher.content), before) << "nothing was published";
  }
  const auto ok = run_tool(env.build_args("b2", "game", env.publisher.key), env.dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// What the publisher reads has a bound that fits its kind: a key file is a few dozen bytes, an
// earlier signed document no more than the launcher fetches of one. Past it the tool says so and
// fails, without trying to hold it all (/dev/zero never ends; the documents are sparse).
TEST(PublishTool, AKeyFileOrAnEarlierDocumentPastItsBoundIsRefusedPlainly) {
  PublishedDemo env;
  write_file(env.dir / "v2/game", "#!/bin/sh\n");
  fs::permissions(env.dir / "v2/game", fs::perms::owner_all, fs::perm_options::add);
  const fs::path big_key = env.dir / "big.key";
  write_file(big_key, read_file(env.publisher.key) + std::string(2048, '\n'));
  namespace layout = orvel_core::layout;
  const fs::path channel =
      env.publisher.content / layout::channel_path_in("demo", "macos-arm64", "live", std::nullopt);
  const fs::path history =
      env.publisher.content / layout::history_path_in("demo", "macos-arm64", "live", std::nullopt);
  const auto build = [&](const fs::path& key) { return env.build_args("b2", "game", key); };
  // The content folder's files and sizes (the grown documents are not read).
  const auto listing = [&] {
    std::map<std::string, std::uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(env.publisher.content)) {
      if (e.is_regular_file()) out[e.path().string()] = e.file_size();
    }
    return out;
  };
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    fs::path too_large;  // the file named in the error; a document here is grown past its bound
  };
  const Case cases[] = {
      {"public-key of a device without end",
       {ORVEL_PUBLISH_TOOL, "public-key", "/dev/zero"},
       "/dev/zero"},
      {"a key file of kilobytes", build(big_key), big_key},
      {"a channel document past the bound", build(env.publisher.key), channel},
      {"a history past the bound", build(env.publisher.key), history},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool document = c.too_large == channel || c.too_large == history;
    const std::string text = document ? read_file(c.too_large) : std::string();
    if (document) fs::resize_file(c.too_large, orvel_core::remote::kMaxBody + 1);
    const auto before = listing();
    const auto r = run_tool(c.argv, env.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "could not read " + c.too_large.string() + ": larger than the most it may hold\n");
    EXPECT_EQ(listing(), before) << "nothing was published";
    if (document) write_file(c.too_large, text);
  }
}

TEST(PublishTool, PrintsThePublicKeyOfASeed) {
  TempDir dir;
  const Publisher publisher(dir.path());
  const auto r = run_tool({ORVEL_PUBLISH_TOOL, "public-key", publisher.key.string()}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, publisher.public_key + "\n");
}

}  // namespace
}  // namespace orvel_tools
