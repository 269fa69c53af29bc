// The self-update feed as any server on the update addresses may answer it, read for each
// platform against a few running versions, and the signature it offers read as the download
// would read it.
#include "fuzz_check.h"
#include "orvel_launcher/base/semver.h"
#include "orvel_launcher/self_update/minisign.h"
#include "orvel_launcher/self_update/updater.h"

namespace updater = orvel_launcher::updater;
namespace semver = orvel_launcher::semver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = orvel_fuzz::text_of(data, size);
  for (const std::string current : {"0.1.0", "1.0.0-rc.1", "2.3.4+build.5"}) {
    for (const std::string_view target : {"linux-x86_64", "darwin-aarch64"}) {
      auto read = updater::parse_feed(body, target, current);
      if (!read) {
        ORVEL_FUZZ_CHECK(!read.error().empty());
        continue;
      }
      if (!*read) continue;
      // An offered update is newer than the running launcher, so a feed can never take it back,
      // and everything the download needs is there, over https only.
      const updater::Update& update = **read;
      const auto offered = semver::parse(update.version);
      ORVEL_FUZZ_CHECK(offered.has_value());
      ORVEL_FUZZ_CHECK(semver::compare(*offered, *semver::parse(current)) > 0);
      ORVEL_FUZZ_CHECK(orvel_fuzz::is_https(update.url));
      ORVEL_FUZZ_CHECK(!update.signature.empty());
      (void)orvel_launcher::minisign::parse_signature(update.signature);
    }
  }
  return 0;
}
