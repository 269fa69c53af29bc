// update_settings, complete_setup, read_settings_again and the start at login.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "orvel/layout.h"
#include "orvel/log.h"
#include "orvel_launcher/commands/commands_app.h"
#include "orvel_launcher/commands/commands_args.h"

namespace orvel_launcher::commands {

namespace {

constexpr std::array<std::string_view, 3> kOnGameStartWords = {"tray", "keep", "close"};
constexpr std::uint64_t kMinConnections = 1;
constexpr std::uint64_t kMaxConnections = 32;

}  // namespace

std::expected<void, std::string> set_autostart(const Context& ctx, bool on) {
  const auto failed = [](std::string_view why) -> std::expected<void, std::string> {
    orvel_core::log::warn(text::kLogTarget, text::kAutostartFailed, why);
    return std::unexpected(fmt::format(text::kAutostartFailed, why));
  };
  if (!ctx.ports.autostart) return failed("start at login is not available");
  const auto changed = on ? ctx.ports.autostart->enable() : ctx.ports.autostart->disable();
  if (!changed) return failed(changed.error());
  return {};
}

namespace {

// The settings after `change`, with the start at login set to `start_with_windows` first when
// one is given: a login registration that fails stores nothing, and one whose setting could not
// be stored is put back as the stored setting says (when that fails too, the answer says what is
// true now). Settings that could not be read are read again before the login entry is touched.
// Answers the compact settings or the error.
Answer change_with_autostart(const Context& ctx, launcher::Launcher& l,
                             std::optional<bool> start_with_windows,
                             const std::function<void(settings::Settings&)>& change) {
  if (start_with_windows && l.settings_unread()) {
    // What the stored setting says is unknown until the file is read: nothing to put back to.
    if (auto read = l.read_settings_again(); !read)
      return std::unexpected(read.error().not_saved());
  }
  if (start_with_windows) {
    if (auto registered = set_autostart(ctx, *start_with_windows); !registered)
      return std::unexpected(std::move(registered.error()));
  }
  auto changed = l.change_settings(change);
  if (!changed) {
    if (start_with_windows) {
      const bool stored =
          l.read_settings([](const settings::Settings& s) { return s.start_with_windows; });
      // A failure is logged there; the answer tells both.
      if (stored != *start_with_windows) {
        if (auto back = set_autostart(ctx, stored); !back) {
          return std::unexpected(
              fmt::format(fmt::runtime(stored ? text::kAutostartLeftOff : text::kAutostartLeftOn),
                          changed.error(), back.error()));
        }
      }
    }
    return std::unexpected(std::move(changed.error()));
  }
  return changed->to_json();
}

}  // namespace

void register_settings_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("update_settings", Runs::AtOnce, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    auto patch = arg<settings::SettingsPatch>(call, "patch");
    if (!patch) return std::unexpected(patch.error());
    if (patch->language) {
      if (auto ok = within(call, "patch", "language", *patch->language, kMaxLanguageBytes); !ok)
        return std::unexpected(ok.error());
    }
    // The panel hands back a build id it was shown; anything else is no build and is not kept.
    if (patch->qa_notice_later) {
      if (auto ok = orvel_core::layout::validate_build_id(*patch->qa_notice_later); !ok)
        return std::unexpected(ok.error().message());
    }
    if (patch->on_game_start && std::find(kOnGameStartWords.begin(), kOnGameStartWords.end(),
                                          *patch->on_game_start) == kOnGameStartWords.end())
      return std::unexpected(std::string(text::kBadOnGameStart));
    if (patch->connections)
      patch->connections = std::clamp(*patch->connections, kMinConnections, kMaxConnections);
    return change_with_autostart(*ctx, **l, patch->start_with_windows,
                                 [&](settings::Settings& s) { patch->apply_to(s); });
  });
  // The pages' "Try again" while settings.json could not be read.
  registry.add("read_settings_again", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    auto read = (*l)->read_settings_again();
    if (!read) return std::unexpected(read.error().sentence());
    return read->to_json();
  });
  registry.add("complete_setup", Runs::AtOnce, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    auto start_with_windows = arg<bool>(call, "startWithWindows");
    if (!start_with_windows) return std::unexpected(start_with_windows.error());
    return change_with_autostart(*ctx, **l, *start_with_windows, [&](settings::Settings& s) {
      s.setup_done = true;
      s.start_with_windows = *start_with_windows;
    });
  });
}

}  // namespace orvel_launcher::commands
