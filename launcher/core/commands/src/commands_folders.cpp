// suggest_install_dir, check_install_dir, pick_folder, choose_install_dir.
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "orvel/cancel.h"
#include "orvel/error.h"
#include "orvel_launcher/commands/commands_args.h"
#include "orvel_launcher/commands/commands_game.h"
#include "orvel_launcher/game/folder_check.h"

namespace orvel_launcher::commands {
namespace {

// The name of a page's field whose checks supersede one another: a few dozen characters.
constexpr std::size_t kMaxFieldBytes = 64;

// The checks a page still waits for, one per window and field. The page checks its folder field
// as the user types; a newer check of the same field from the same window supersedes the one
// before it, which then stops waiting at once (its folder may never answer), and a page that
// ends supersedes all of its own. Safe for concurrent use.
class FieldChecks {
 public:
  // One check of a field, registered for as long as it lives.
  class Check {
   public:
    Check(FieldChecks& owner, std::string window, std::string field)
        : owner_(owner), key_(std::move(window), std::move(field)) {
      std::lock_guard lock(owner_.mutex_);
      if (const auto [it, added] = owner_.latest_.try_emplace(key_, superseded_); !added) {
        it->second.raise();
        it->second = superseded_;
      }
    }
    ~Check() {
      std::lock_guard lock(owner_.mutex_);
      if (const auto it = owner_.latest_.find(key_);
          it != owner_.latest_.end() && it->second.same_as(superseded_))
        owner_.latest_.erase(it);
    }
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    // Raised once a newer check of the field, or the end of the page, supersedes this one.
    const orvel_core::CancelFlag& superseded() const { return superseded_; }

   private:
    FieldChecks& owner_;
    const std::pair<std::string, std::string> key_;
    const orvel_core::CancelFlag superseded_;
  };

  void page_ended(std::string_view window) {
    std::lock_guard lock(mutex_);
    for (auto it = latest_.begin(); it != latest_.end();) {
      if (it->first.first == window) {
        it->second.raise();
        it = latest_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, orvel_core::CancelFlag> latest_;  // under mutex_
};

}  // namespace

void register_folder_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  auto checks = std::make_shared<FieldChecks>();
  registry.on_page_end([checks](std::string_view window) { checks->page_ended(window); });
  registry.add("suggest_install_dir", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      auto folder = l->suggest_install_dir(game);
      if (!folder) return std::unexpected(std::move(folder.error()));
      return json_string(*folder);
    });
  });
  registry.add("check_install_dir", Runs::InBackground, [ctx, checks](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      auto path = arg<std::string>(call, "path");
      if (!path) return std::unexpected(std::move(path.error()));
      if (auto ok = within(call, "path", "path", *path, kMaxPathBytes); !ok)
        return std::unexpected(std::move(ok.error()));
      // The page's field the check is for: a newer check of it supersedes this one.
      auto field = arg<std::optional<std::string>>(call, "field");
      if (!field) return std::unexpected(std::move(field.error()));
      if (*field) {
        if (auto ok = within(call, "field", "field", **field, kMaxFieldBytes); !ok)
          return std::unexpected(std::move(ok.error()));
      }
      std::optional<FieldChecks::Check> pending;
      launcher::FolderAsk ask;
      if (*field) {
        pending.emplace(*checks, call.window, **field);
        ask.superseded = pending->superseded();
      }
      auto checked = l->check_install_dir(game, *path, ask);
      if (!checked) return std::unexpected(std::move(checked.error()));
      return orvel_core::json::to_json(*checked);
    });
  });
  registry.add("pick_folder", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto dialogs = need_port(ctx->ports.dialogs, "folder picker", call);
    if (!dialogs) return std::unexpected(dialogs.error());
    auto title = arg<std::optional<std::string>>(call, "title");
    if (!title) return std::unexpected(title.error());
    // The folder the page has (the one typed so far): the picker opens there or near it, not in
    // the launcher's working folder.
    auto start = arg<std::optional<std::string>>(call, "start");
    if (!start) return std::unexpected(start.error());
    if (*start) {
      if (auto ok = within(call, "start", "start", **start, kMaxPathBytes); !ok)
        return std::unexpected(std::move(ok.error()));
    }
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    const char* home = std::getenv("HOME");
    // Looking for the folder may meet a mount that stopped answering: then the picker opens
    // where it would by itself.
    const auto opens_at = (*l)->folder_threads().run<std::optional<std::filesystem::path>>(
        [typed = start->value_or(""), home = home ? std::optional<std::string>(home)
                                                  : std::nullopt](const orvel_core::CancelFlag&) {
          return launcher::picker_start(typed, home);
        },
        {.limit = launcher::kFolderAnswerLimit, .ends = {(*l)->threads().stop_flag()}});
    const auto folder = (*dialogs)->pick_folder(*title, opens_at ? *opens_at : std::nullopt);
    if (!folder) return std::string(kNull);
    return json_string(orvel_core::error::utf8_lossy(folder->native()));
  });
  registry.add("choose_install_dir", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      auto in = args<std::string, bool>(call, {"path", "start"});
      if (!in) return std::unexpected(std::move(in.error()));
      const auto& [path, start] = *in;
      if (auto ok = within(call, "path", "path", path, kMaxPathBytes); !ok)
        return std::unexpected(std::move(ok.error()));
      return as_json(l->choose_install_dir(game, path, start));
    });
  });
}

}  // namespace orvel_launcher::commands
