// The news and launcher-content documents as the launcher reads them, past their signatures:
// the input is a document's payload, signed here with the test key.
//
// The first byte picks the document:
//   even: news, turned into the entries the pages show at a fixed time. Every entry's link is a
//         web address, every image is on the content server, and pinned entries come first;
//   odd:  launcher content, stored as the cached look of a game and loaded as the launcher
//         starts, its images turned into media addresses over a media folder that holds one of
//         them. Every address the look yields is one the media scheme answers with that image.
#include <filesystem>
#include <fstream>

#include "fuzz_media.h"
#include "fuzz_signer.h"
#include "orvel/engine.h"
#include "orvel/model_documents.h"
#include "orvel_launcher/content/content_cache.h"
#include "orvel_launcher/content/media_scheme.h"
#include "orvel_launcher/content/news.h"

namespace fs = std::filesystem;
namespace content = orvel_launcher::content;
namespace launcher = orvel_launcher::launcher;
namespace model = orvel_core::model;

namespace {

constexpr std::string_view kGame = "dayhaven";
constexpr std::string_view kImageBase = "https://cdn.example";

void check_news(const orvel_fuzz::TestSigner& signer, std::string_view payload) {
  const auto doc = signer.ring->open<model::NewsDoc>(signer.envelope(payload));
  if (!doc) return;
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14};
  const auto entries = launcher::news_entries(*doc, std::string(kImageBase), now);
  ORVEL_FUZZ_CHECK(entries.size() <= doc->items.size());
  bool unpinned_seen = false;
  for (const launcher::NewsEntry& e : entries) {
    if (e.url) ORVEL_FUZZ_CHECK(e.url->starts_with("https://") || e.url->starts_with("http://"));
    if (e.image_url) ORVEL_FUZZ_CHECK(e.image_url->starts_with(std::string(kImageBase) + "/"));
    ORVEL_FUZZ_CHECK(!(e.pinned && unpinned_seen));
    unpinned_seen = unpinned_seen || !e.pinned;
  }
}

struct Looks {
  fs::path media_dir = orvel_fuzz::media::make_folder();
  fs::path content_dir;
  orvel_core::engine::Client client;
  // The data folder that holds both, as the launcher opens it.
  std::shared_ptr<const orvel_core::fsutil::Tree> data;

  explicit Looks(const orvel_fuzz::TestSigner& signer)
      : content_dir(media_dir.parent_path() / content::kContentFolder),
        client{"linux-x86_64", nullptr, *signer.ring} {
    fs::create_directory(content_dir);
    data = std::make_shared<const orvel_core::fsutil::Tree>(
        orvel_core::fsutil::Tree::open(media_dir.parent_path(), orvel_core::error::IoOp::Open)
            .value());
  }
};

void check_content(const orvel_fuzz::TestSigner& signer, std::string_view payload) {
  static const Looks fixture(signer);
  std::ofstream(fixture.content_dir / (std::string(kGame) + ".json"),
                std::ios::binary | std::ios::trunc)
      << signer.envelope(payload);
  const std::string ids[] = {std::string(kGame)};
  auto stored = content::ContentCache::load_looks(fixture.client, ids, *fixture.data);
  const auto found = stored.looks.find(kGame);
  if (found == stored.looks.end()) return;
  const model::LauncherContent look = found->second;
  const content::ContentCache cache(fixture.data, std::move(stored),
                                    orvel_core::remote::system_clock());
  constexpr std::string_view kPrefix = "orvel-media://localhost/";
  for (const auto* image : {&look.key_art, &look.logo, &look.rail_icon, &look.setup_art}) {
    const auto url = cache.media_url(kGame, *image);
    if (!url) continue;
    ORVEL_FUZZ_CHECK(url->starts_with(kPrefix));
    const auto answer =
        orvel_launcher::main::serve_media(*fixture.data, url->substr(kPrefix.size()));
    ORVEL_FUZZ_CHECK(answer.status == 200 && answer.body == orvel_fuzz::media::kPicture);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return orvel_fuzz::quiet_log();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orvel_fuzz::TestSigner signer;
  if (size < 1) return 0;
  const std::string_view payload = orvel_fuzz::text_of(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    check_news(signer, payload);
  } else {
    check_content(signer, payload);
  }
  return 0;
}
