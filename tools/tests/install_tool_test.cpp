// orvel-publish and orvel-install end to end: byte-exact installs, updates that reuse local
// chunks, refused chunks, the folder lock and SIGINT.
#include <httplib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "build_fixture.h"
#include "io_error.h"
#include "orvel/engine.h"
#include "orvel/install.h"
#include "orvel/json.h"
#include "orvel/layout.h"
#include "orvel/model.h"
#include "serving_thread.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace orvel_tools {
namespace {

namespace fs = std::filesystem;
using orvel_test::noise;
using orvel_test::Publisher;
using orvel_test::read_file;
using orvel_test::run_tool;
using orvel_test::TempDir;
using orvel_test::tree_of;
using orvel_test::write_file;

using Summary = orvel_core::engine::JobSummary;

// The summary as the tool printed it: one line, keys in declared order.
Summary summary_of(const std::string& out) {
  // A parse failure is recorded without stopping, and the caller gets a default Summary, so its
  // own checks on build id and counts fail as well. The function returns a value, which rules out
  // the ASSERT macros here.
  auto s = orvel_core::json::from_json<Summary>(out);
  EXPECT_TRUE(s) << out;
  if (!s) return {};
  // Serializing the parsed value again must give the very same text, so reordered keys, extra
  // spaces, an unknown key or a missing final newline all fail here.
  EXPECT_EQ(out, orvel_core::json::to_json(*s) + "\n");
  return *s;
}

// Member order matters: `publisher` and `root` are built from `dir`, so `dir` has to be declared
// first, and it is destroyed last. Tool output is captured in `dir` itself, beside `root` rather
// than inside it, so the capture files never show up in a comparison of the installed tree. `root`
// is only a path here; nothing creates it, which lets a test check that a refused install left it
// absent.
struct Env {
  TempDir dir;
  Publisher publisher{dir.path()};
  fs::path root = dir / "game";
  fs::path out = dir.path();

  // Writes ten files (the program, eight packs, the notes) and one empty folder. Tests count on
  // these numbers: a fresh install must report 10 rebuilt files, so adding a file here means
  // changing that check.
  void source_v1(const fs::path& src) {
    write_file(src / "game", "#!/bin/sh\necho game\n");
    fs::permissions(src / "game", fs::perms::owner_all, fs::perm_options::add);
    // The loop index seeds each pack's content. Together they hold 8 * 300,000 = 2,400,000 bytes,
    // the volume the interrupt test needs to keep its download running.
    for (int i = 0; i < 8; ++i)
      write_file(src / ("data/pack" + std::to_string(i) + ".bin"), noise(300'000, i));
    write_file(src / "data/notes.txt", "patch notes\n");
    fs::create_directories(src / "saves");
  }
};

TEST(InstallTool, InstallsAPublishedBuildByteForByte) {
  Env env;
  env.source_v1(env.dir / "v1");
  env.publisher.publish(env.dir / "v1", "b1");
  auto r = run_tool(env.publisher.install_args(env.root, "install", {"--progress"}), env.out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_of(env.root), tree_of(env.dir / "v1"));
  // The empty folder has no file to stand for it, so it gets its own check beside the tree
  // comparison.
  EXPECT_TRUE(fs::is_directory(env.root / "saves"));
  EXPECT_NE(fs::status(env.root / "game").permissions() & fs::perms::owner_exec, fs::perms::none);
  // Every progress line is one JSON object; the last says "done"; the summary follows.
  std::string last;
  // Walks the output line by line and keeps the last line before the summary. For "A\nB\nS\n" (6
  // characters) `start` becomes 2, then 4, with `last` set to A and then B; at the third newline
  // it becomes 6, the size, and the loop stops with B kept.
  std::size_t start = 0;
  for (auto nl = r.out.find('\n'); nl != std::string::npos; nl = r.out.find('\n', start)) {
    const std::string line = r.out.substr(start, nl - start);
    start = nl + 1;
    if (start == r.out.size()) break;  // the summary
    last = line;
    EXPECT_TRUE(orvel_core::json::from_json<orvel_core::json::Value>(last)) << last;
  }
  EXPECT_TRUE(last.starts_with(R"({"job":"install","phase":"done",)")) << last;
  // Searching back from size - 2 skips the final newline and finds the one before the summary. In
  // "A\nB\nS\n" that is index 3, so the text from 4 on is "S\n", with the newline that summary_of
  // expects. If there were no earlier newline, npos + 1 wraps to 0 and the whole output is taken.
  const Summary s = summary_of(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1));
  EXPECT_EQ(s.build_id, "b1");
  EXPECT_EQ(s.files_rebuilt, 10u);
  EXPECT_EQ(s.downloaded_bytes, s.planned_download_bytes);
  auto state = orvel_core::install::Installation(env.root).read_state();
  // Two layers are checked: that the state could be read, and that there is one. Both must hold
  // before the next line dereferences them.
  ASSERT_TRUE(state && *state);
  // Neither the publish call nor the install call names a channel, so this also pins the default
  // that both tools share.
  EXPECT_EQ((*state)->channel, "live");
}

TEST(InstallTool, AnUpdateDownloadsOnlyTheChangedChunks) {
  Env env;
  env.source_v1(env.dir / "v1");
  // Both builds must be cut with the same settings. Chunks are identified by their content, so
  // pack3's unchanged parts can only be found in the installed copy if v2 is cut at matching
  // places.
  const std::vector<std::string> small_chunks{"--chunking", "4096,16384,65536"};
  env.publisher.publish(env.dir / "v1", "b1", small_chunks);
  ASSERT_EQ(run_tool(env.publisher.install_args(env.root, "install"), env.out).status, 0);
  // v2: one pack edited in the middle, one gone, one new file.
  fs::copy(env.dir / "v1", env.dir / "v2", fs::copy_options::recursive);
  std::string pack = read_file(env.dir / "v2/data/pack3.bin");
  // Replaces 1000 bytes with 1000 others, so the file keeps its length and only bytes 150,000 to
  // 150,999 differ.
  pack.replace(150'000, 1000, noise(1000, 99));
  write_file(env.dir / "v2/data/pack3.bin", pack);
  fs::remove(env.dir / "v2/data/pack5.bin");
  write_file(env.dir / "v2/data/new.bin", noise(50'000, 77));
  env.publisher.publish(env.dir / "v2", "b2", small_chunks);
  auto r = run_tool(env.publisher.install_args(env.root, "update"), env.out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_of(env.root), tree_of(env.dir / "v2"));
  const Summary s = summary_of(r.out);
  EXPECT_EQ(s.build_id, "b2");
  // Only pack3.bin and new.bin are rebuilt. Of the ten files in v1, eight are the same in v2 and
  // must not be counted, and pack5.bin is the one deletion.
  EXPECT_EQ(s.files_rebuilt, 2u);
  EXPECT_EQ(s.files_deleted, 1u);
  // The bounds leave room for where the chunk borders fall. Of pack3's 300,000 bytes 299,000 are
  // unchanged, and over 200,000 must come from disk; new.bin takes about 50,000 of the download
  // limit, leaving under 100,000 for the chunks around the edit.
  EXPECT_GT(s.reused_bytes, 200'000u) << "pack3's unchanged chunks are copied";
  EXPECT_LT(s.downloaded_bytes, 150'000u) << "the new file and pack3's changed region";
  EXPECT_EQ(s.downloaded_bytes, s.planned_download_bytes);
}

TEST(InstallTool, RefusesATamperedChunkAndInstallsNothing) {
  Env env;
  env.source_v1(env.dir / "v1");
  // The publish tool prints a reference to the manifest as JSON. The test follows it from the
  // content folder to the manifest, and from there to the stored file of one chunk.
  const std::string ref = env.publisher.publish(env.dir / "v1", "b1");
  const auto file_ref = orvel_core::json::from_json<orvel_core::model::FileRef>(ref);
  ASSERT_TRUE(file_ref);
  const std::string raw = read_file(env.publisher.content / file_ref->path);
  auto manifest = orvel_core::model::Manifest::decode(
      {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
  ASSERT_TRUE(manifest);
  // The stored chunk now decodes to other bytes of the same size.
  const auto& chunk = manifest->chunks[3];
  // The size has to stay the same: a chunk that decoded to another length could be refused for
  // that alone, and the comparison with its hash would go untested.
  const std::string other = noise(chunk.size, 1234);
  // The buffer starts at the largest size the compressed data can take and is then cut to what
  // ZSTD_compress returned, so no padding ends up in the stored file.
  std::string packed(ZSTD_compressBound(other.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), other.data(), other.size(), 3));
  write_file(env.publisher.content / orvel_core::layout::chunk_path("demo", chunk.id), packed);
  auto r = run_tool(env.publisher.install_args(env.root, "install"), env.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string retry = "warning orvel_core::applier: chunk " + chunk.id.to_string() +
                            " failed verification, downloading again\n";
  // Two warnings and then the error mean three downloads of the chunk: the first try and two
  // retries, each of which gets the same wrong bytes.
  EXPECT_EQ(r.err, retry + retry + "downloaded data failed its integrity check (chunk " +
                       chunk.id.to_string() + ")\n");
  EXPECT_TRUE(tree_of(env.root).empty());
}

TEST(InstallTool, NeverGoesBackToAnOlderChannelDocumentThanItAccepted) {
  Env env;
  env.source_v1(env.dir / "v1");
  env.publisher.publish(env.dir / "v1", "b1");
  const fs::path channel_doc = env.publisher.content / "games/demo/macos-arm64/channels/live.json";
  // Kept now because the next publish writes its own document to this path.
  const std::string seq1 = read_file(channel_doc);
  ASSERT_EQ(run_tool(env.publisher.install_args(env.root, "install"), env.out).status, 0);
  fs::copy(env.dir / "v1", env.dir / "v2", fs::copy_options::recursive);
  write_file(env.dir / "v2/data/new.bin", noise(5000, 3));
  env.publisher.publish(env.dir / "v2", "b2");
  // Accepting this document raises the recorded number to 2, which is what the replay below is
  // measured against.
  ASSERT_EQ(run_tool(env.publisher.install_args(env.root, "update"), env.out).status, 0);
  // A mirror serves the validly signed document of seq 1 again.
  write_file(channel_doc, seq1);
  auto r = run_tool(env.publisher.install_args(env.root, "update"), env.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "update information could not be verified: received an older channel document "
            "(seq 1 < 2); try again in a minute\n");
  EXPECT_TRUE(tree_of(env.root) == tree_of(env.dir / "v2")) << "still build 2";
  // The record stays at 2: a refused document must not lower it, or a second replay would be
  // accepted.
  EXPECT_EQ(read_file(env.root / ".orvel/seen-seq.json"), R"({"demo/live":2})");
}

// The documents of a channel's hidden folder are numbered on their own: a higher number seen in
// the public folder must not block them.
TEST(InstallTool, AHiddenFolderKeepsItsOwnSequence) {
  Env env;
  env.source_v1(env.dir / "v1");
  const std::string secret = "0123456789abcdefghij";
  // Two publishes bring the public folder of "qa" to number 2, while the hidden folder's first
  // document gets number 1. With one shared record the update below would be refused, since 1 < 2.
  env.publisher.publish(env.dir / "v1", "b1", {"--channel", "qa"});
  env.publisher.publish(env.dir / "v1", "b2", {"--channel", "qa"});
  env.publisher.publish(env.dir / "v1", "b3", {"--channel", "qa", "--hidden", secret});
  ASSERT_EQ(run_tool(env.publisher.install_args(env.root, "install", {"--channel", "qa"}), env.out)
                .status,
            0);
  auto r = run_tool(
      env.publisher.install_args(env.root, "update", {"--channel", "qa", "--hidden", secret}),
      env.out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(summary_of(r.out).build_id, "b3");
  // The hidden folder has an entry of its own, and its key carries a fixed suffix instead of the
  // secret.
  EXPECT_EQ(read_file(env.root / ".orvel/seen-seq.json"), R"({"demo/qa":2,"demo/qa#hidden":1})");
}

TEST(InstallTool, ARefusedFreshInstallCreatesNothing) {
  Env env;
  env.source_v1(env.dir / "v1");
  env.publisher.publish(env.dir / "v1", "b1");
  // Constructing a Publisher generates a key pair in its own folder; only the public half is used.
  const Publisher stranger(env.dir / "stranger");
  // The value after "--key" is swapped but keeps the id "k1" that the documents are signed under.
  // The key is therefore found by its id and the signature check itself has to fail.
  auto args = env.publisher.install_args(env.root, "install");
  *(std::find(args.begin(), args.end(), "--key") + 1) = "k1=" + stranger.public_key;
  auto r = run_tool(args, env.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("signature"), std::string::npos) << r.err;
  // Not even the state folder may be left, so the documents have to be verified before anything is
  // created.
  EXPECT_FALSE(fs::exists(env.root));
}

TEST(InstallTool, ASecondInstallerOnTheSameFolderIsRefused) {
  Env env;
  env.source_v1(env.dir / "v1");
  env.publisher.publish(env.dir / "v1", "b1");
  const fs::path lock = env.root / ".orvel/launcher.lock";
  write_file(lock, "");
  // flock ties the lock to this open file, so the installer's own open of the same path conflicts
  // with it until `fd` is closed. LOCK_NB makes the test fail rather than hang if the lock is
  // already taken.
  const int fd = ::open(lock.c_str(), O_WRONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto r = run_tool(env.publisher.install_args(env.root, "install"), env.out);
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "could not lock " + lock.string() + ": another launcher is using this folder\n");
  // The lock file written above still exists under `root`, so this holds only because tree_of
  // leaves the `.orvel` state folder out.
  EXPECT_TRUE(tree_of(env.root).empty());
}

// A FIFO at the lock file's name: the tool fails at once instead of waiting in its open for a
// reader that never comes.
TEST(InstallTool, AFifoAtTheLockFileFailsItAtOnce) {
  Env env;
  env.source_v1(env.dir / "v1");
  env.publisher.publish(env.dir / "v1", "b1");
  const fs::path lock = env.root / ".orvel/launcher.lock";
  fs::create_directories(lock.parent_path());
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  // Started directly because run_tool waits without a limit, and a blocked installer would hang
  // the whole test run. wait_for gives up after 60 seconds with an empty result.
  orvel_test::Tool tool(env.publisher.install_args(env.root, "install"), env.out);
  const auto status = tool.wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the installer waited for a peer of the FIFO";
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(tool.err(), "could not open " + lock.string() + ": not a regular file\n");
  EXPECT_TRUE(tree_of(env.root).empty());
}

// A link where the target's state folder belongs: the tool refuses it, naming it, and neither its
// lock file nor its record of accepted documents lands in the folder the link leads to.
TEST(InstallTool, ALinkAtTheStateFolderIsRefusedAndNothingLandsBehindIt) {
  Env env;
  env.source_v1(env.dir / "v1");
  env.publisher.publish(env.dir / "v1", "b1");
  // This file shows whether the link was followed: the comparison of the whole folder at the end
  // fails if it is changed or removed, and also if anything is added beside it.
  write_file(env.dir / "elsewhere/staging/b0/precious.txt", "the user's");
  fs::create_directories(env.root);
  fs::create_directory_symlink(env.dir / "elsewhere", env.root / ".orvel");
  auto r = run_tool(env.publisher.install_args(env.root, "install"), env.out);
  EXPECT_EQ(r.status, 1);
  // Its record of accepted documents cannot be read through it: refused before anything else.
  EXPECT_EQ(r.err, "could not read " + (env.root / ".orvel").string() + ": " +
                       orvel_test::os_text(ENOTDIR) + "\n");
  EXPECT_EQ(tree_of(env.dir / "elsewhere"),
            (std::map<std::string, std::string>{{"staging/b0/precious.txt", "the user's"}}));
}

TEST(InstallTool, SigintCancelsTheJobSaysHowToResumeAndExitsWith130) {
  Env env;
  env.source_v1(env.dir / "v1");
  env.publisher.publish(env.dir / "v1", "b1");
  httplib::Server server;
  ASSERT_TRUE(server.set_mount_point("/", env.publisher.content.string()));
  {
    // The inner block sets the order of the shutdown: `tool` is declared after `serving`, so the
    // child process is gone before the server stops, and `server` outlives both.
    orvel_test::ServingThread serving(server);
    // 32 KiB/s for 2.4 MB: the job cannot finish before the signal.
    orvel_test::Tool tool(
        env.publisher.install_args(
            env.root, "install", {"--progress", "--limit-kbps", "32", "--mirror", serving.base()}),
        env.out);
    // The signal has to arrive while the download is under way, so the test polls the captured
    // progress lines for that phase. After 20 seconds it goes on regardless, and the checks below
    // decide.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tool.out().find("\"downloading\"") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(tool.pid(), SIGINT);
    const auto sent = std::chrono::steady_clock::now();
    const int status = tool.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 130 is 128 plus SIGINT's number 2, the shell convention. The tool has to exit with it by
    // itself; death by the signal would already fail the WIFEXITED check.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // At 32 KiB/s the 2.4 MB would take over 70 seconds, so ending within 5 shows that the job was
    // cut short, not finished.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
    // Progress lines are on standard output already, so it cannot be compared with an empty
    // string; the summary's key is looked for instead.
    EXPECT_EQ(tool.out().find("buildId"), std::string::npos) << "no summary";
    EXPECT_EQ(tool.err(), "interrupted; run again to resume\n");
  }
  EXPECT_TRUE(tree_of(env.root).empty());
}

}  // namespace
}  // namespace orvel_tools
