// update_settings, complete_setup and the start at login.
#include <algorithm>
#include <array>

#include "orvel/log.h"
#include "orvel_launcher/commands_app.h"
#include "orvel_launcher/commands_args.h"

namespace orvel_launcher::commands {

namespace {

// The match in update_settings is exact, so "Tray" or an empty word is refused with
// kBadOnGameStart.
constexpr std::array<std::string_view, 3> kOnGameStartWords = {"tray", "keep", "close"};
// Connection counts outside this range are moved to the nearer end, not refused: 0 is stored as 1
// and 100 as 32.
constexpr std::uint64_t kMinConnections = 1;
constexpr std::uint64_t kMaxConnections = 32;

}  // namespace

// Returns nothing on purpose to its callers: a missing port or a failed enable or disable ends as
// a warning in the log, and both commands go on to store the setting.
void set_autostart(const Context& ctx, bool on) {
  if (!ctx.ports.autostart) {
    orvel_core::log::warn(text::kLogTarget, text::kAutostartFailed,
                          "start at login is not available");
    return;
  }
  const auto changed = on ? ctx.ports.autostart->enable() : ctx.ports.autostart->disable();
  if (!changed) orvel_core::log::warn(text::kLogTarget, text::kAutostartFailed, changed.error());
}

void register_settings_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("update_settings", Runs::AtOnce, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    auto patch = arg<settings::SettingsPatch>(call, "patch");
    if (!patch) return std::unexpected(patch.error());
    // Both checks that can refuse the patch come before set_autostart, so a refused patch changes
    // neither the start at login nor the stored settings.
    if (patch->language) {
      if (auto ok = within(call, "patch", "language", *patch->language, kMaxLanguageBytes); !ok)
        return std::unexpected(ok.error());
    }
    if (patch->on_game_start && std::find(kOnGameStartWords.begin(), kOnGameStartWords.end(),
                                          *patch->on_game_start) == kOnGameStartWords.end())
      return std::unexpected(std::string(text::kBadOnGameStart));
    if (patch->start_with_windows) set_autostart(*ctx, *patch->start_with_windows);
    if (patch->connections)
      patch->connections = std::clamp(*patch->connections, kMinConnections, kMaxConnections);
    // The patch is applied inside change_settings with the clamped connection count, and the
    // answer is the JSON of what that call returns.
    return (*l)->change_settings([&](settings::Settings& s) { patch->apply_to(s); }).to_json();
  });
  registry.add("complete_setup", Runs::AtOnce, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    auto start_with_windows = arg<bool>(call, "startWithWindows");
    // A missing or mistyped argument returns here, before setup_done is set, so the setup stays
    // open.
    if (!start_with_windows) return std::unexpected(start_with_windows.error());
    set_autostart(*ctx, *start_with_windows);
    // Both fields are set in one change, so the settings are not stored with the setup done but
    // the login choice left out.
    return (*l)
        ->change_settings([&](settings::Settings& s) {
          s.setup_done = true;
          s.start_with_windows = *start_with_windows;
        })
        .to_json();
  });
}

}  // namespace orvel_launcher::commands
