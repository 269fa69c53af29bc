// The launcher's configurations as files a user or another program may have damaged: the
// launcher configuration (config/launcher.json's form) and the application folder's app.json,
// with the self-update's lenient reading of its plug-in settings.
#include "fuzz_check.h"
#include "orvel/json.h"
#include "orvel_launcher/self_update/updater.h"
#include "orvel_launcher/settings/app_config.h"
#include "orvel_launcher/settings/config.h"

namespace config = orvel_launcher::config;
namespace app_config = orvel_launcher::app_config;
namespace updater = orvel_launcher::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvel_fuzz::text_of(data, size);

  if (const auto launcher = config::read(text)) {
    ORVEL_FUZZ_CHECK(config::check(*launcher).has_value());
    const auto again = config::parse(orvel_core::json::to_json(*launcher));
    ORVEL_FUZZ_CHECK(again.has_value());
    ORVEL_FUZZ_CHECK(*again == *launcher);
  } else {
    ORVEL_FUZZ_CHECK(!launcher.error().empty());
  }

  const auto app = app_config::parse(text, "app.json");
  if (!app) return 0;
  // An updater is only ever made with https feed addresses.
  const auto made = updater::launcher_updater(*app, updater::kCheckTimeout);
  if (made) {
    ORVEL_FUZZ_CHECK(!made->endpoints().empty());
    for (const std::string& url : made->endpoints())
      ORVEL_FUZZ_CHECK(orvel_fuzz::is_https(url));
  }
  return 0;
}
