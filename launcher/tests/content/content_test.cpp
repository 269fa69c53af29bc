// The cached launcher looks: their refresh from the content server, their images, and the media
// scheme that serves them to the pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "door.h"
#include "fault_hooks.h"
#include "launcher_env.h"
#include "orvel/hash.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "orvel_launcher/content/media_scheme.h"

namespace orvel_launcher::content {
namespace {

namespace fs = std::filesystem;
using orvel_test::Env;
using orvel_test::read_file;
using orvel_test::write_file;

// An image on the server under its digest; returns its media path.
std::string put_image(Env& env, const std::string& game, const std::string& bytes,
                      const std::string& ext = "png") {
  const std::string path =
      fmt::format("resource/{}/media/{}.{}", game, orvel_core::hash::blake3(bytes), ext);
  write_file(env.content.root / path, bytes);
  return path;
}
std::string file_name(const std::string& media_path) {
  return media_path.substr(media_path.rfind('/') + 1);
}

void put_look(Env& env, const std::string& name, const std::string& logo,
              const std::string& key_art) {
  write_file(env.content.root / "resource/dayhaven/content.json",
             env.content.sign(
                 fmt::format(R"({{"schema":1,"gameId":"dayhaven","updatedAt":"{}","name":"{}",)"
                             R"("logo":"{}","keyArt":"{}"}})",
                             name == "Day Haven" ? "2026-01-01T00:00:00Z" : "2026-02-01T00:00:00Z",
                             name, logo, key_art)));
}

TEST(ContentCache, CachesVerifiedLooksWithTheirImages) {
  Env env;
  auto& l = env.start();
  auto& cache = l.content_cache();
  const std::string logo = put_image(env, "dayhaven", "logo bytes");
  // Stored under a digest that is not its own.
  const std::string forged =
      fmt::format("resource/dayhaven/media/{}.jpg", orvel_core::hash::blake3("other"));
  write_file(env.content.root / forged, "forged bytes");
  put_look(env, "Day Haven", logo, forged);
  write_file(env.data() / "media/unrelated.txt", "stays");

  {
    orvel_core::log::ScopedCapture log;
    EXPECT_TRUE(cache.refresh(l.client(), "dayhaven"));
    EXPECT_TRUE(log.contains(fmt::format("image {} does not match its hash; not used", forged)));
    EXPECT_TRUE(log.contains("new launcher look for dayhaven (2026-01-01T00:00:00Z)"));
  }
  EXPECT_EQ(cache.look("dayhaven")->name, "Day Haven");
  EXPECT_EQ(read_file(env.data() / "media" / file_name(logo)), "logo bytes");
  EXPECT_FALSE(fs::exists(env.data() / "media" / file_name(forged)));
  EXPECT_EQ(cache.media_url("dayhaven", logo), "orvel-media://localhost/" + file_name(logo));
  EXPECT_EQ(cache.media_url("dayhaven", forged), std::nullopt);
  EXPECT_EQ(cache.media_url("other", logo), std::nullopt) << "another game's path";
  EXPECT_TRUE(fs::exists(env.data() / "content/dayhaven.json"));

  // The same content again: nothing to do. A cached image deleted meanwhile comes back.
  EXPECT_FALSE(cache.refresh(l.client(), "dayhaven"));
  fs::remove(env.data() / "media" / file_name(logo));
  EXPECT_TRUE(cache.refresh(l.client(), "dayhaven"));
  EXPECT_TRUE(fs::exists(env.data() / "media" / file_name(logo)));

  // New images: the old one no look names is deleted, other files stay.
  const std::string logo2 = put_image(env, "dayhaven", "new logo", "webp");
  put_look(env, "Day Haven 2", logo2, logo2);
  EXPECT_TRUE(cache.refresh(l.client(), "dayhaven"));
  EXPECT_FALSE(fs::exists(env.data() / "media" / file_name(logo)));
  EXPECT_TRUE(fs::exists(env.data() / "media" / file_name(logo2)));
  EXPECT_TRUE(fs::exists(env.data() / "media/unrelated.txt"));

  // The server has no content any more: the look and its file go, once.
  fs::remove(env.content.root / "resource/dayhaven/content.json");
  EXPECT_TRUE(cache.refresh(l.client(), "dayhaven"));
  EXPECT_FALSE(cache.look("dayhaven"));
  EXPECT_FALSE(fs::exists(env.data() / "content/dayhaven.json"));
  EXPECT_FALSE(cache.refresh(l.client(), "dayhaven"));

  // A failed check keeps what is cached.
  put_look(env, "Day Haven", logo, logo);
  ASSERT_TRUE(cache.refresh(l.client(), "dayhaven"));
  write_file(env.content.root / "resource/dayhaven/content.json", "garbage");
  orvel_core::log::ScopedCapture log;
  EXPECT_FALSE(cache.refresh(l.client(), "dayhaven"));
  EXPECT_TRUE(log.contains("could not check the launcher look of dayhaven: "));
  EXPECT_EQ(cache.look("dayhaven")->name, "Day Haven");
}

// A link where the media or the content folder stands leads out of the data folder: the cache
// refuses it and names it in the log, and touches nothing beyond it: no image is made there, and
// a file of the cached look's name there is neither replaced nor deleted.
TEST(ContentCache, ALinkWhereItsFoldersStandIsRefusedNamedAndNeverFollowed) {
  for (const std::string folder : {"media", "content"}) {
    SCOPED_TRACE(folder);
    Env env;
    auto& l = env.start();
    const fs::path outside = env.dir / "elsewhere";
    write_file(outside / "dayhaven.json", "another program's");
    fs::create_directory_symlink(outside, env.data() / folder);
    put_look(env, "Day Haven", put_image(env, "dayhaven", "logo bytes"), "");
    const std::string refused = (env.data() / folder).string() + ": Not a directory (os error 20)";
    {
      orvel_core::log::ScopedCapture log;
      (void)l.content_cache().refresh(l.client(), "dayhaven");
      EXPECT_TRUE(log.contains(refused));
    }
    // The server drops the look: nothing beyond the link is removed either.
    fs::remove(env.content.root / "resource/dayhaven/content.json");
    {
      orvel_core::log::ScopedCapture log;
      (void)l.content_cache().refresh(l.client(), "dayhaven");
      if (folder == "content") {
        EXPECT_TRUE(log.contains("could not remove the cached look of dayhaven: could not delete " +
                                 refused));
      }
    }
    EXPECT_EQ(orvel_test::names_in(outside), std::vector<std::string>{"dayhaven.json"});
    EXPECT_EQ(read_file(outside / "dayhaven.json"), "another program's");
  }
}

#ifdef ORVEL_FAULT_INJECTION
// A cached look that could not be read (a disk error at start, a FIFO in its place) is no
// missing one: it is neither written over nor removed, no image is swept while it is unread (it
// may name any of them), and the look the server sends is shown meanwhile. Each check reads it
// again; once it can be read, the cache goes on from what it holds.
TEST(ContentCache, ACachedLookThatCouldNotBeReadIsLeftAsItIsAndReadAgain) {
  struct Row {
    std::string what;
    std::string cause;
  };
  for (const Row& row : {Row{"a disk error", "Input/output error (os error 5)"},
                         Row{"a FIFO in its place", "not a regular file"}}) {
    SCOPED_TRACE(row.what);
    Env env;
    const std::string logo = put_image(env, "dayhaven", "logo bytes");
    put_look(env, "Day Haven", logo, logo);
    {
      auto& first = env.start();
      ASSERT_TRUE(first.content_cache().refresh(first.client(), "dayhaven"));
    }
    const fs::path cached = env.data() / "content/dayhaven.json";
    const std::string before = read_file(cached);
    std::optional<orvel::platform::fault::ScopedFailure> failing;
    if (row.what == "a disk error") {
      failing.emplace(orvel::platform::fault::Op::Open, "content/dayhaven.json", EIO);
    } else {
      fs::remove(cached);
      ASSERT_EQ(::mkfifo(cached.c_str(), 0600), 0);
    }
    const auto left_alone = [&] {
      if (row.what == "a disk error") {
        failing.reset();
        EXPECT_EQ(read_file(cached), before);
        failing.emplace(orvel::platform::fault::Op::Open, "content/dayhaven.json", EIO);
      } else {
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(cached)));
      }
    };

    orvel_core::log::ScopedCapture log;
    auto& l = env.start();
    auto& cache = l.content_cache();
    EXPECT_TRUE(log.contains("could not read the cached look of dayhaven: " + row.cause +
                             "; it is left as it is and read again at the next check"));
    EXPECT_FALSE(cache.look("dayhaven"));

    // A new look is shown, and neither it nor anything else is written or swept.
    const std::string logo2 = put_image(env, "dayhaven", "new logo", "webp");
    put_look(env, "Day Haven 2", logo2, logo2);
    EXPECT_TRUE(cache.refresh(l.client(), "dayhaven"));
    EXPECT_EQ(cache.look("dayhaven")->name, "Day Haven 2");
    EXPECT_TRUE(fs::exists(env.data() / "media" / file_name(logo)));
    EXPECT_TRUE(fs::exists(env.data() / "media" / file_name(logo2)));
    left_alone();
    // Gone from the server: gone from the view, and the file is not removed.
    fs::remove(env.content.root / "resource/dayhaven/content.json");
    EXPECT_TRUE(cache.refresh(l.client(), "dayhaven"));
    EXPECT_FALSE(cache.look("dayhaven"));
    left_alone();

    // Readable again: what it holds is the look, and the server's newer one replaces it.
    failing.reset();
    if (row.what != "a disk error") {
      fs::remove(cached);
      write_file(cached, before);
    }
    put_look(env, "Day Haven 2", logo2, logo2);
    EXPECT_TRUE(cache.refresh(l.client(), "dayhaven"));
    EXPECT_EQ(cache.look("dayhaven")->name, "Day Haven 2");
    EXPECT_NE(read_file(cached), before);
    EXPECT_FALSE(fs::exists(env.data() / "media" / file_name(logo)));
    EXPECT_TRUE(fs::exists(env.data() / "media" / file_name(logo2)));
  }
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(ContentCache,
                                  ACachedLookThatCouldNotBeReadIsLeftAsItIsAndReadAgain)
#endif

TEST(ContentCache, RefreshChecksTheLookAtOnceThenAtMostOnceAMinute) {
  Env env;
  env.content.publish("dayhaven", "b1", orvel_test::game_files(1));
  put_look(env, "Day Haven", put_image(env, "dayhaven", "logo"), "");
  Env::Options o;
  o.http = true;
  auto& l = env.start(o);
  const auto content_requests = [&] {
    return env.mirror->count("/resource/dayhaven/content.json");
  };

  // No look yet: checked on the refreshing thread, so the first view shows it.
  l.refresh("dayhaven");
  EXPECT_EQ(content_requests(), 1u);
  EXPECT_EQ(l.view("dayhaven").name, "Day Haven");
  EXPECT_EQ(env.changes().size(), 2u) << "once for the record, once for the look";

  l.refresh("dayhaven");
  EXPECT_EQ(content_requests(), 1u);
  // A minute on, the check runs on a thread of its own.
  put_look(env, "Day Haven Again", put_image(env, "dayhaven", "logo"), "");
  env.fakes.clock->advance(std::chrono::seconds(60));
  l.refresh("dayhaven");
  ASSERT_TRUE(orvel_test::wait_until([&] { return l.view("dayhaven").name == "Day Haven Again"; }));
  EXPECT_EQ(content_requests(), 2u);
}

TEST(MediaScheme, ServesOnlyCachedMediaFilesByTheirNames) {
  orvel_test::TempDir dir;
  const std::string hex(64, 'a');
  const fs::path media = dir / "media";
  write_file(media / (hex + ".png"), "png bytes");
  write_file(media / (hex + ".jpeg"), "jpeg bytes");
  write_file(media / "sub" / (hex + ".png"), "nested");
  fs::create_directories(media / (std::string(64, 'b') + ".gif"));
  const auto data = orvel_test::door(dir.path());
  struct Row {
    std::string path;
    int status;
    std::string type;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"/" + hex + ".png", 200, "image/png", "png bytes"},
      {"///" + hex + ".jpeg", 200, "image/jpeg", "jpeg bytes"},
      {hex + ".png", 200, "image/png", "png bytes"},
      {"/" + hex + ".PNG", 404, "", ""},
      {"/" + std::string(64, 'A') + ".png", 404, "", ""},
      {"/../" + hex + ".png", 404, "", ""},
      {"/sub/" + hex + ".png", 404, "", ""},
      {"/" + std::string(64, 'c') + ".png", 404, "", ""},
      {"/" + std::string(64, 'b') + ".gif", 404, "", ""},
      {"/", 404, "", ""},
  };
  for (const auto& row : rows) {
    const auto r = main::serve_media(data, row.path);
    EXPECT_EQ(r.status, row.status) << row.path;
    EXPECT_EQ(r.content_type, row.type) << row.path;
    EXPECT_EQ(r.body, row.body) << row.path;
    EXPECT_EQ(r.cache_control, row.status == 200 ? "public, max-age=31536000, immutable" : "")
        << row.path;
  }
}

// The folder may hold what another program put there under a media file name: only a regular
// file in the folder itself is named to the pages or answered, never a link (wherever it leads)
// and never a FIFO, whose opening would wait for a writer.
TEST(MediaScheme, NamesAndAnswersNoLinkAndNoSpecialFile) {
  orvel_test::TempDir dir;
  const fs::path media = dir / "media";
  const auto name = [](char c, std::string_view ext) {
    return std::string(64, c) + "." + std::string(ext);
  };
  write_file(media / name('a', "png"), "png bytes");
  write_file(dir / "secret.png", "outside the media folder");
  fs::create_symlink("../secret.png", media / name('b', "png"));
  fs::create_symlink(dir / "secret.png", media / name('c', "png"));
  fs::create_symlink(name('a', "png"), media / name('d', "png"));
  ASSERT_EQ(::mkfifo((media / name('e', "gif")).c_str(), 0600), 0);
  const ContentCache cache(orvel_test::shared_door(dir.path()), {},
                           orvel_core::remote::system_clock());
  const auto media_path = [&](const std::string& file) {
    return std::optional<std::string>("resource/dayhaven/media/" + file);
  };
  for (const std::string& file :
       {name('b', "png"), name('c', "png"), name('d', "png"), name('e', "gif")}) {
    const auto r = main::serve_media(cache.data(), "/" + file);
    EXPECT_EQ(r.status, 404) << file;
    EXPECT_EQ(r.body, "") << file;
    EXPECT_EQ(cache.media_url("dayhaven", media_path(file)), std::nullopt) << file;
  }
  EXPECT_EQ(main::serve_media(cache.data(), "/" + name('a', "png")).body, "png bytes");
  EXPECT_EQ(cache.media_url("dayhaven", media_path(name('a', "png"))),
            "orvel-media://localhost/" + name('a', "png"));
}

}  // namespace
}  // namespace orvel_launcher::content
