#include "orvel_launcher/commands/report_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel/util.h"
#include "orvel_launcher/commands/commands_args.h"
#include "orvel_launcher/reports/multipart.h"
#include "orvel_launcher/reports/report_common.h"
#include "orvel_launcher/reports/report_files.h"
#include "orvel_launcher/reports/report_service.h"

namespace orvel_launcher::commands {

namespace fs = std::filesystem;
namespace fsutil = orvel_core::fsutil;
namespace json = orvel_core::json;
using tickets::Ticket;

namespace {

constexpr auto kPostTimeout = std::chrono::seconds(120);
// Unforced refreshes ask the service at most once per this time.
constexpr auto kRefreshGap = std::chrono::seconds(60);
constexpr std::size_t kKeyBytes = 16;
constexpr std::string_view kOs = "macos";

std::string in_reports(std::string_view name) {
  return fmt::format("{}/{}", kReportsFolder, name);
}

// Moves the archive `name` of the reports folder into the user's `folder` (created with its
// parents, a link at it or above followed: it is the user's own); answers its new path, or none
// when it stayed where it was. The new place is answered only once its name is durable: when the
// user's folder cannot be flushed, the archive goes back to the reports folder, where it was
// saved durably.
std::optional<fs::path> move_into(fsutil::Tree& data, const std::string& name,
                                  const fs::path& folder) {
  auto user = fsutil::Tree::open_creating(folder, orvel_core::error::IoOp::Open);
  if (!user) return std::nullopt;
  if (!user->move(data, in_reports(name), name)) return std::nullopt;
  // A copy across volumes whose original could not be deleted leaves the original named.
  if (auto st = data.status(in_reports(name)); !st || *st) return std::nullopt;
  if (auto flushed = user->flush(""); !flushed) {
    orvel_core::log::warn(kLogTarget, "{}", flushed.error());
    if (data.move(*user, name, in_reports(name))) return std::nullopt;
  }
  return user->shown(name);
}

// A door of its own onto `shared`, for this command's thread.
std::expected<fsutil::Tree, std::string> own(const std::shared_ptr<const fsutil::Tree>& shared) {
  auto tree = shared->clone();
  if (!tree) return std::unexpected(tree.error().message());
  return std::move(*tree);
}

// The number of Unicode scalar values of well-formed UTF-8.
std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Ticket* find_ticket(std::vector<Ticket>& list, std::string_view id) {
  const auto it =
      std::find_if(list.begin(), list.end(), [id](const Ticket& t) { return t.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Whether `now` is `before` but for `unread`, the one member a merge leaves to the user.
bool unchanged_but_unread(const Ticket& now, const Ticket& before) {
  if (now.unread == before.unread) return now == before;
  Ticket seen = now;
  seen.unread = before.unread;
  return seen == before;
}

// The id the service filed the report under, when it gave one the launcher can use.
std::string filed_id(const report::BuiltReport& built, const json::Value& reply) {
  const auto* o = reply.get<json::Object>();
  const auto it = o ? o->find("reportId") : json::Object::const_iterator();
  const auto* s = o && it != o->end() ? it->second.get<std::string>() : nullptr;
  if (s == nullptr || s->empty() || *s == built.id) return built.id;
  if (!report::is_safe_report_id(*s)) {
    orvel_core::log::warn(kLogTarget, text::kUnusableId, built.id,
                          orvel_core::log::quote(json::debug_string(*s)));
    return built.id;
  }
  orvel_core::log::info(kLogTarget, text::kRenumbered, built.id, *s);
  return *s;
}

// The save's error text when the ticket could not be stored (logged "ticket {} not kept: {}").
[[nodiscard]] std::expected<void, std::string> keep_ticket(tickets::TicketsState& tickets,
                                                           Ticket ticket, const std::string& key) {
  auto guard = tickets.lock();
  auto loaded = tickets::Store::load(guard.data());
  if (!loaded) {
    orvel_core::log::warn(kLogTarget, text::kNotKept, ticket.id, loaded.error());
    return std::unexpected(std::move(loaded.error()));
  }
  tickets::Store& store = *loaded;
  std::erase_if(store.tickets, [&](const Ticket& t) { return t.id == ticket.id; });
  store.keys[ticket.id] = key;
  const std::string id = ticket.id;
  if (auto fits = store.fits(ticket); !fits) {
    orvel_core::log::warn(kLogTarget, text::kNotKept, id, fits.error());
    return fits;
  }
  store.tickets.push_back(std::move(ticket));
  auto saved = store.save(guard.data());
  if (!saved) orvel_core::log::warn(kLogTarget, text::kNotKept, id, saved.error());
  return saved;
}

}  // namespace

UserFolders UserFolders::from_home() {
  const auto home = report::detail::home_folder();
  if (!home) return {};
  return {*home / "Desktop", *home / "Downloads"};
}

std::expected<report::BuiltReport, std::string> report_problem(const report::ReportSource& launcher,
                                                               const main::Folders& doors,
                                                               tickets::TicketsState& tickets,
                                                               const UserFolders& folders,
                                                               std::string_view game_id,
                                                               const report::ReportInput& input) {
  const std::optional<config::ReportApi> api = launcher.config().report_api;
  const std::optional<fs::path> user = folders.desktop ? folders.desktop : folders.downloads;
  auto data = own(doors.data);
  if (!data) return std::unexpected(data.error());
  auto logs = own(doors.logs);
  if (!logs) return std::unexpected(logs.error());

  if (!api && user) {
    // Unsent from the start: built where the user sees it.
    auto user_tree = fsutil::Tree::open_creating(*user, orvel_core::error::IoOp::Open);
    if (!user_tree) {
      const auto* io = user_tree.error().as<orvel_core::error::Io>();
      return std::unexpected(fmt::format(report::text::kCantCreate, io ? io->path : user->string(),
                                         report::detail::system_reason(user_tree.error())));
    }
    return report::report_zip_job(launcher, std::string(game_id), input, *logs, {*user_tree, ""});
  }
  auto built =
      report::report_zip_job(launcher, std::string(game_id), input, *logs, {*data, kReportsFolder});
  if (!built || !api) return built;
  report::BuiltReport outcome = std::move(*built);

  auto key = orvel_core::random_hex(kKeyBytes);
  if (!key) return std::unexpected(key.error().message());

  std::string failure;
  if (auto zip = data->read_file(in_reports(outcome.file_name), report::kMaxArchiveBytes); !zip) {
    failure = report::detail::system_reason(zip.error());
  } else {
    const report::Form form = report::Multipart::create()
                                  .text("reportId", outcome.id)
                                  .text("key", *key)
                                  .text("category", outcome.category)
                                  .text("categoryLabel", outcome.category_label)
                                  .text("description", outcome.description)
                                  .text("contact", outcome.contact)
                                  .text("game", outcome.game)
                                  .text("gameVersion", outcome.game_version)
                                  .text("channel", outcome.channel)
                                  .text("launcherVersion", outcome.launcher_version)
                                  .text("os", kOs)
                                  .text("osVersion", outcome.os_version)
                                  .file(fmt::format("{}.zip", outcome.id), std::move(*zip))
                                  .finish();
    auto reply = report::post_form(kPostTimeout, api->upload, form, launcher.stop_flag());
    if (reply) {
      outcome.id = filed_id(outcome, *reply);
      outcome.sent = true;
      Ticket ticket;
      ticket.id = outcome.id;
      ticket.game_id = std::string(game_id);
      ticket.category = outcome.category;
      ticket.category_label = outcome.category_label;
      ticket.description = outcome.description;
      ticket.created_at = orvel_core::now_rfc3339();
      ticket.status = "new";
      ticket.updated_at = orvel_core::now_rfc3339();
      // Accepted by the service whatever happens here: a ticket that cannot be kept is told, with
      // the number, so that the report is never lost to the user.
      if (auto kept = keep_ticket(tickets, std::move(ticket), *key); !kept)
        outcome.keep_error = std::move(kept.error());
      orvel_core::log::info(kLogTarget, text::kSent, outcome.id);
      report::prune_reports(*data, kReportsFolder);
      return outcome;
    }
    failure = reply.error().text();
  }

  orvel_core::log::warn(kLogTarget, text::kNotSent, outcome.id, orvel_core::log::quote(failure));
  outcome.send_error = failure;
  if (!user) return outcome;
  if (auto moved = move_into(*data, outcome.file_name, *user)) {
    outcome.path = orvel_core::error::utf8_lossy(moved->native());
  }
  return outcome;
}

std::string outcome_json(const report::BuiltReport& outcome) {
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.write_string(outcome.id);
  w.key("path");
  w.write_string(outcome.path);
  w.key("bytes");
  w.write_u64(outcome.bytes);
  w.key("sent");
  w.write_bool(outcome.sent);
  for (const auto& [key, text] :
       {std::pair{"sendError", &outcome.send_error}, std::pair{"keepError", &outcome.keep_error}}) {
    w.key(key);
    if (*text) {
      w.write_string(**text);
    } else {
      w.write_null();
    }
  }
  w.key("files");
  w.begin_array();
  for (const auto& f : outcome.files)
    w.write_string(f);
  w.end_array();
  w.end_object();
  return w.take();
}

std::expected<std::vector<Ticket>, std::string> report_tickets(tickets::TicketsState& tickets) {
  return tickets.list();
}

std::string TicketsRefresh::to_json() const {
  return fmt::format("{{\"tickets\":{},\"changed\":{}}}", tickets::write_tickets(tickets),
                     json::to_json(changed));
}

// The lock is let go while the service is asked: what to ask is read first, and what came back is
// merged into the store as it is then. A ticket another command changed meanwhile (an answer, a
// refresh of its own) keeps that change: its reply is older than what it holds now, and the next
// refresh asks again; `unread` alone may have changed (marked seen), and a merge leaves it.
std::expected<TicketsRefresh, std::string> refresh_tickets(const report::ReportSource& launcher,
                                                           tickets::TicketsState& tickets,
                                                           bool force) {
  const std::optional<config::ReportApi> api = launcher.config().report_api;
  if (!api) {
    auto listed = tickets.list();
    if (!listed) return std::unexpected(std::move(listed.error()));
    return TicketsRefresh{std::move(*listed), {}};
  }

  struct Asked {
    Ticket before;
    std::string key;
    std::optional<json::Value> reply;  // none: the service says it does not know the report
  };
  std::vector<Asked> asking;
  {
    auto guard = tickets.lock();
    auto store = tickets::Store::load(guard.data());
    if (!store) return std::unexpected(std::move(store.error()));
    const auto now = launcher.clock().now();
    auto& last = guard.last_refresh();
    if (!force && last && (now < *last || now - *last < kRefreshGap)) {
      return TicketsRefresh{std::move(store->tickets), {}};
    }
    last = now;
    for (const Ticket& ticket : store->tickets) {
      if (ticket.status == "closed") continue;
      const auto key = store->keys.find(ticket.id);
      if (key == store->keys.end()) continue;
      asking.push_back({ticket, key->second, std::nullopt});
    }
  }

  std::vector<Asked> answered;
  for (Asked& asked : asking) {
    auto reply = tickets::fetch_status(*api, asked.before.id, asked.key, launcher.stop_flag());
    if (reply) {
      asked.reply = std::move(*reply);
      answered.push_back(std::move(asked));
      continue;
    }
    const report::ReportError& error = reply.error();
    // Only the service's own answer forgets a report: a bare 404 from something in between
    // (a moved address, a proxy) must not cost the user every key.
    if (error.kind == report::ReportError::Kind::NotFound && error.from_service) {
      answered.push_back(std::move(asked));
      continue;
    }
    orvel_core::log::info(tickets::kLogTarget, text::kTicketFailed, asked.before.id,
                          orvel_core::log::quote(error.text()));
    if (error.kind == report::ReportError::Kind::Unreachable) break;
  }

  auto guard = tickets.lock();
  auto loaded = tickets::Store::load(guard.data());
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  tickets::Store& store = *loaded;
  TicketsRefresh out;
  std::vector<std::string> forgotten;
  for (const Asked& asked : answered) {
    const std::string& id = asked.before.id;
    Ticket* ticket = find_ticket(store.tickets, id);
    const auto key = store.keys.find(id);
    if (ticket == nullptr || key == store.keys.end() || key->second != asked.key ||
        !unchanged_but_unread(*ticket, asked.before)) {
      continue;
    }
    if (!asked.reply) {
      forgotten.push_back(id);
      continue;
    }
    // Checked as it would be written, now: what is accepted can always be saved.
    auto merged = store.merge_status(*ticket, *asked.reply);
    if (!merged) {
      orvel_core::log::warn(tickets::kLogTarget, text::kAnswerRefused, merged.error());
    } else if (*merged) {
      ticket->unread = true;
      out.changed.push_back(id);
    }
  }
  if (!forgotten.empty()) {
    orvel_core::log::info(tickets::kLogTarget, text::kForgotten, fmt::join(forgotten, ", "));
    std::erase_if(store.tickets, [&](const Ticket& t) {
      return std::find(forgotten.begin(), forgotten.end(), t.id) != forgotten.end();
    });
  }
  // What could not be stored is no news: told as the error, never announced as changed, so that
  // the next refresh does not announce it again.
  if (auto saved = store.save(guard.data()); !saved) {
    orvel_core::log::warn(tickets::kLogTarget, "{}", saved.error());
    return std::unexpected(std::move(saved.error()));
  }
  out.tickets = std::move(store.tickets);
  return out;
}

std::expected<Ticket, std::string> answer_ticket(const report::ReportSource& launcher,
                                                 const main::Folders& doors,
                                                 tickets::TicketsState& tickets,
                                                 std::string_view ticket_id, std::string_view text,
                                                 bool attach_logs) {
  const std::optional<config::ReportApi> api = launcher.config().report_api;
  if (!api) return std::unexpected(std::string(text::kCantAnswer));
  auto listed = tickets.list();
  if (!listed) return std::unexpected(std::move(listed.error()));
  const Ticket* listed_ticket = find_ticket(*listed, ticket_id);
  if (listed_ticket == nullptr) return std::unexpected(std::string(text::kNotHere));
  const std::string trimmed(orvel_core::fsutil::trim_unicode_space(text));
  if (trimmed.empty() && !attach_logs) return std::unexpected(std::string(text::kWriteFirst));

  std::optional<std::string> archive;
  if (attach_logs) {
    auto data = own(doors.data);
    if (!data) return std::unexpected(data.error());
    auto logs = own(doors.logs);
    if (!logs) return std::unexpected(logs.error());
    auto built =
        report::answer_zip_job(launcher, listed_ticket->game_id,
                               report::ReportInput{listed_ticket->category, std::string(text), ""},
                               listed_ticket->id, *logs, {*data, kReportsFolder});
    if (!built) return std::unexpected(built.error());
    auto bytes = data->read_file(in_reports(built->file_name), report::kMaxArchiveBytes);
    if (!bytes) return std::unexpected(report::detail::system_reason(bytes.error()));
    archive = std::move(*bytes);
    report::prune_reports(*data, kReportsFolder);
  }

  // The key is read under the lock, which is let go before the service is asked.
  std::string key;
  {
    auto guard = tickets.lock();
    auto store = tickets::Store::load(guard.data());
    if (!store) return std::unexpected(std::move(store.error()));
    const auto found = store->keys.find(std::string(ticket_id));
    if (found == store->keys.end() || find_ticket(store->tickets, ticket_id) == nullptr)
      return std::unexpected(std::string(text::kNotHere));
    key = found->second;
  }
  report::Multipart form = report::Multipart::create()
                               .text("reportId", ticket_id)
                               .text("key", key)
                               .text("text", trimmed);
  if (archive)
    form = std::move(form).file(fmt::format("{}-answer.zip", ticket_id), std::move(*archive));
  if (auto posted = report::post_form(kPostTimeout, api->answer, std::move(form).finish(),
                                      launcher.stop_flag());
      !posted) {
    return std::unexpected(posted.error().text());
  }
  orvel_core::log::info(tickets::kLogTarget, text::kAnswered, ticket_id, characters(trimmed),
                        archive ? text::kWithLogs : std::string_view());
  auto reply = tickets::fetch_status(*api, ticket_id, key, launcher.stop_flag());

  // Merged into the ticket as it is now: the reply was read after the answer, so it is at least
  // as new as anything another command stored meanwhile, and it leaves `unread` alone.
  auto guard = tickets.lock();
  auto loaded = tickets::Store::load(guard.data());
  if (!loaded) return std::unexpected(fmt::format(text::kAnswerNotKept, loaded.error()));
  tickets::Store& store = *loaded;
  Ticket* ticket = find_ticket(store.tickets, ticket_id);
  if (ticket == nullptr) return std::unexpected(fmt::format(text::kAnswerNotKept, text::kNotHere));
  std::optional<std::string> not_merged;
  if (!reply) {
    not_merged = reply.error().text();
  } else if (auto merged = store.merge_status(*ticket, *reply); !merged) {
    orvel_core::log::warn(tickets::kLogTarget, text::kAnswerRefused, merged.error());
    not_merged = std::move(merged.error());
  }
  if (not_merged) {
    orvel_core::log::info(tickets::kLogTarget, text::kAfterAnswer, ticket_id,
                          orvel_core::log::quote(*not_merged));
    tickets::Ticket with_answer = *ticket;
    with_answer.messages.push_back({"player", "", trimmed, orvel_core::now_rfc3339()});
    // Delivered, but the ticket cannot take it: told, and nothing is stored.
    if (auto fits = store.fits(with_answer); !fits)
      return std::unexpected(fmt::format(text::kAnswerNotKept, fits.error()));
    *ticket = std::move(with_answer);
  }
  Ticket answered = *ticket;
  // The service has the answer either way: told so, lest it be sent again.
  if (auto saved = store.save(guard.data()); !saved)
    return std::unexpected(fmt::format(text::kAnswerNotKept, saved.error()));
  return answered;
}

std::expected<std::vector<Ticket>, std::string> mark_tickets_seen(
    tickets::TicketsState& tickets, const std::vector<std::string>& ids) {
  auto guard = tickets.lock();
  auto loaded = tickets::Store::load(guard.data());
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  tickets::Store& store = *loaded;
  for (Ticket& t : store.tickets) {
    if (!t.unread || std::find(ids.begin(), ids.end(), t.id) == ids.end()) continue;
    // Held to its share like every other change ("false" is a byte longer than "true").
    Ticket seen = t;
    seen.unread = false;
    if (auto fits = store.fits(seen); !fits) {
      orvel_core::log::warn(tickets::kLogTarget, text::kAnswerRefused, fits.error());
      continue;
    }
    t = std::move(seen);
  }
  if (auto saved = store.save(guard.data()); !saved) return std::unexpected(saved.error());
  return std::move(store.tickets);
}

orvel_core::json::Value LauncherReportSource::game_view(std::string_view game_id) const {
  auto view = json::from_json<json::Value>(launcher_->view(game_id).to_json());
  return view ? std::move(*view) : json::Value();
}

std::optional<launcher::GameRun> LauncherReportSource::last_session(
    std::string_view game_id) const {
  return launcher_->runtime().read(game_id, [](const launcher::GameRuntime* record) {
    return record ? record->last_run : std::nullopt;
  });
}

namespace {

std::expected<std::shared_ptr<tickets::TicketsState>, std::string> need_tickets(const Context& ctx,
                                                                                const Call& call) {
  if (!ctx.tickets) return std::unexpected(fmt::format(text::kNoState, "tickets", call.command));
  return ctx.tickets;
}

// The report form's input: its object form, or an array of one to three texts.
std::expected<report::ReportInput, std::string> input_arg(const Call& call) {
  auto value = arg<json::Value>(call, "input");
  if (!value) return std::unexpected(value.error());
  if (const auto* array = value->get<json::Array>(); array && array->size() > 3) {
    return std::unexpected(fmt::format(text::kInvalidArgs, "input", call.command,
                                       fmt::format(text::kFewerElements, array->size())));
  }
  auto input = json::from_value<report::ReportInput>(*value);
  if (!input) {
    return std::unexpected(fmt::format(text::kInvalidArgs, "input", call.command, input.error()));
  }
  if (auto ok = within(call, "input", "description", input->description, kMaxReportTextBytes); !ok)
    return std::unexpected(std::move(ok.error()));
  if (auto ok = within(call, "input", "contact", input->contact, kMaxContactBytes); !ok)
    return std::unexpected(std::move(ok.error()));
  return std::move(*input);
}

}  // namespace

void register_report_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("report_problem", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    auto folders = need_folders(*ctx, call);
    if (!folders) return std::unexpected(folders.error());
    auto tickets = need_tickets(*ctx, call);
    if (!tickets) return std::unexpected(tickets.error());
    auto game_id = arg<std::string>(call, "gameId");
    if (!game_id) return std::unexpected(game_id.error());
    auto input = input_arg(call);
    if (!input) return std::unexpected(input.error());
    const LauncherReportSource source(*l, ctx->launcher_version);
    auto outcome =
        report_problem(source, *folders, **tickets, UserFolders::from_home(), *game_id, *input);
    if (!outcome) return std::unexpected(outcome.error());
    return outcome_json(*outcome);
  });
  registry.add("report_tickets", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto tickets = need_tickets(*ctx, call);
    if (!tickets) return std::unexpected(tickets.error());
    auto listed = report_tickets(**tickets);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return tickets::write_tickets(*listed);
  });
  registry.add("refresh_tickets", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    auto tickets = need_tickets(*ctx, call);
    if (!tickets) return std::unexpected(tickets.error());
    auto force = arg<bool>(call, "force");
    if (!force) return std::unexpected(force.error());
    const LauncherReportSource source(*l, ctx->launcher_version);
    return as_json(refresh_tickets(source, **tickets, *force));
  });
  registry.add("answer_ticket", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    auto folders = need_folders(*ctx, call);
    if (!folders) return std::unexpected(folders.error());
    auto tickets = need_tickets(*ctx, call);
    if (!tickets) return std::unexpected(tickets.error());
    auto decoded = args<std::string, std::string, bool>(call, {"ticketId", "text", "attachLogs"});
    if (!decoded) return std::unexpected(decoded.error());
    const auto& [ticket_id, answer, attach_logs] = *decoded;
    if (auto ok = within(call, "text", "text", answer, kMaxReportTextBytes); !ok)
      return std::unexpected(std::move(ok.error()));
    const LauncherReportSource source(*l, ctx->launcher_version);
    auto answered = answer_ticket(source, *folders, **tickets, ticket_id, answer, attach_logs);
    if (!answered) return std::unexpected(answered.error());
    return answered->serialize();
  });
  registry.add("mark_tickets_seen", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto tickets = need_tickets(*ctx, call);
    if (!tickets) return std::unexpected(tickets.error());
    auto ids = arg<std::vector<std::string>>(call, "ids");
    if (!ids) return std::unexpected(ids.error());
    auto seen = mark_tickets_seen(**tickets, *ids);
    if (!seen) return std::unexpected(seen.error());
    return tickets::write_tickets(*seen);
  });
}

}  // namespace orvel_launcher::commands
