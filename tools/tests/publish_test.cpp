// The publisher's output read back through the launcher's own readers.
#include "publish.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "orvel/compress.h"
#include "orvel/layout.h"
#include "orvel/model.h"
#include "orvel/signing.h"
#include "temp_dir.h"

namespace orvel_tools::publish {
namespace {

namespace fs = std::filesystem;
using orvel_test::read_file;
using orvel_test::TempDir;
using orvel_test::write_file;

// The span only points into the string, so pass a string that outlives its use, as the named
// locals below do, and not a temporary.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Publish, WritesABuildTheLaunchersReadersAccept) {
  TempDir dir;
  write_file(dir / "src/Game.app/run", "#!/bin/sh\n");
  ::chmod((dir / "src/Game.app/run").c_str(), 0755);
  std::string big(700'000, '\0');
  // A fixed pattern, the same in every run: byte 1 is 7919 >> 3 = 989, whose low eight bits are
  // 221. It repeats every 2048 bytes, as 2048 * 7919 >> 3 is a multiple of 256.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>((i * 7919) >> 3);
  write_file(dir / "src/data/big.bin", big);
  write_file(dir / "src/data/empty.bin", "");
  fs::create_directories(dir / "src/saves/slot");
  auto pk = keygen(dir / "key");
  ASSERT_TRUE(pk) << pk.error().message();
  EXPECT_EQ(pk->size(), 44u);
  // Compares the whole permission set, so any bit for group or others fails, not just a missing
  // owner bit.
  EXPECT_EQ(fs::status(dir / "key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(keygen(dir / "key")) << "an existing key is never overwritten";

  BuildOptions o;
  o.content = dir / "content";
  o.game = "demo";
  o.build_id = "b1";
  o.version = "1.0";
  o.exe = "Game.app/run";
  o.key_file = dir / "key";
  o.kid = "k1";
  // Small sizes split the 700,000-byte file into many chunks, which gives the loop over the
  // manifest plenty to check.
  o.chunking = {64, 256, 1024};
  o.args = {"--fast"};
  o.source = dir / "src";
  auto ref = build(o);
  ASSERT_TRUE(ref) << ref.error().message();

  // The ring holds the public key under the same id that `o.kid` signs with; `open` needs that
  // match to verify and decode a document.
  auto ring =
      orvel_core::signing::KeyRing::create(std::vector<orvel_core::signing::KeyText>{{"k1", *pk}});
  ASSERT_TRUE(ring);
  const std::string channel_path =
      orvel_core::layout::channel_path_in("demo", "macos-arm64", "live", std::nullopt);
  auto channel = ring->open<orvel_core::model::ChannelDoc>(read_file(o.content / channel_path));
  ASSERT_TRUE(channel) << channel.error().message();
  // The options set neither platform nor channel, so this also checks their defaults.
  EXPECT_TRUE(channel->validate("demo", "macos-arm64", "live"));
  EXPECT_EQ(channel->seq, 1u);
  EXPECT_EQ(channel->build.manifest, *ref);

  const std::string raw = read_file(o.content / ref->path);
  // Size and hash in the reference describe the manifest file as stored, so they are checked on
  // the raw bytes before decoding.
  EXPECT_EQ(raw.size(), ref->size);
  EXPECT_EQ(orvel_core::hash::blake3(raw), ref->hash);
  auto manifest = orvel_core::model::Manifest::decode(bytes_of(raw));
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->launch.args, std::vector<std::string>{"--fast"});
  // Only the empty folder is listed. "data" and "Game.app" follow from the files in them, and
  // "saves" from its subfolder.
  EXPECT_EQ(manifest->dirs, std::vector<std::string>{"saves/slot"});
  std::uint64_t stored = 0;
  // Each chunk has two sizes: `stored` is the length of the compressed file, `size` that of the
  // plain bytes. The id is the hash of the plain bytes, so it can be checked only after
  // decompressing.
  for (const auto& c : manifest->chunks) {
    const std::string body = read_file(o.content / orvel_core::layout::chunk_path("demo", c.id));
    ASSERT_EQ(body.size(), c.stored);
    auto plain = orvel_core::compress::decompress_exact(bytes_of(body), c.size);
    ASSERT_TRUE(plain);
    EXPECT_EQ(orvel_core::hash::blake3(*plain), c.id);
    stored += c.stored;
  }
  // The channel's total is the sum of the compressed chunks alone; the manifest's own size is not
  // part of it.
  EXPECT_EQ(channel->build.stored_size, stored);
  const auto* run = manifest->find_file("Game.app/run");
  ASSERT_NE(run, nullptr);
  EXPECT_TRUE(run->x);
  EXPECT_FALSE(manifest->find_file("data/big.bin")->x);

  // A second build continues the sequence and heads the history: readers take the first entry
  // as the newest build.
  o.build_id = "b2";
  o.version = "1.1";
  ASSERT_TRUE(build(o));
  channel = ring->open<orvel_core::model::ChannelDoc>(read_file(o.content / channel_path));
  ASSERT_TRUE(channel);
  // `o.seq` is still unset, so the publisher must have read the existing document and counted on
  // from 1.
  EXPECT_EQ(channel->seq, 2u);
  auto history = ring->open<orvel_core::model::HistoryDoc>(
      read_file(o.content /
                orvel_core::layout::history_path_in("demo", "macos-arm64", "live", std::nullopt)));
  ASSERT_TRUE(history) << history.error().message();
  ASSERT_EQ(history->entries.size(), 2u);
  EXPECT_EQ(history->entries[0].build_id, "b2");
  EXPECT_EQ(history->entries[0].version, "1.1");
  EXPECT_EQ(history->entries[1].build_id, "b1");
  // An explicit number replaces the next one in line, here 10 instead of 3. The build id is still
  // "b2", so publishing the same id again is accepted too.
  o.seq = 10;
  ASSERT_TRUE(build(o));
  channel = ring->open<orvel_core::model::ChannelDoc>(read_file(o.content / channel_path));
  EXPECT_EQ(channel->seq, 10u);
}

}  // namespace
}  // namespace orvel_tools::publish
