/*
 * Keeps report tickets and their keys in one JSON file and merges status replies into them.
 * Loading trims or leaves out tickets too large for their share of the file, by the same measure
 * that a merge must pass. Saving first prunes the store in memory, then moves a damaged file
 * aside, then writes the new text atomically. The status request and the merge are separate steps,
 * and neither writes the file, so a merged ticket lasts only once its store is saved.
 */
#include "orvel_launcher/reports/tickets.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel/store_file.h"
#include "orvel_launcher/reports/report_common.h"

namespace orvel_launcher::tickets {

namespace fs = std::filesystem;
namespace json = orvel_core::json;

namespace {

constexpr auto kStatusTimeout = std::chrono::seconds(20);

// For messages only: the conversion may lose bytes that are not UTF-8, so the result must not be
// used to open a file.
std::string shown(const fs::path& p) {
  return orvel_core::error::utf8_lossy(p.native());
}

bool exists(orvel_core::fsutil::Tree& data, const std::string& name) {
  auto st = data.status(name);
  return !st || *st;  // one that cannot be looked at is taken
}

// The damaged file's new name: "tickets.json.unreadable", or with "-2", "-3", ... when taken
// (a folder that answers every name as taken gets the last one tried, which the move replaces).
std::string aside_name(orvel_core::fsutil::Tree& data) {
  constexpr int kMostNames = 1000;
  std::string candidate = std::string(kFileName) + std::string(kUnreadableSuffix);
  // Each round looks up the current candidate before building the next, so the last name, ending
  // in "-1000", is returned without being looked up itself.
  for (int n = 2; n <= kMostNames && exists(data, candidate); ++n)
    candidate = fmt::format("{}{}-{}", kFileName, kUnreadableSuffix, n);
  return candidate;
}

// The file as it stands now, read through the store's door: missing, damaged (then its text
// does not matter) or read. Errors: `store_file::read`'s.
orvel_core::Result<orvel_core::store_file::Loaded<Store>> read_store(
    const orvel_core::fsutil::Tree& data) {
  return orvel_core::store_file::load<Store>(
      data, kFileName, kFileLimit,
      [](std::string_view text) { return json::from_json<Store>(text); });
}

// Moves a damaged tickets file out of the way, so a save never replaces the only copy of tickets
// the user still has; one that could not be read stops the save, whatever it holds.
std::expected<void, std::string> set_aside_damaged(orvel_core::fsutil::Tree& data) {
  const std::string file(kFileName);
  auto read = read_store(data);
  if (!read) {
    return std::unexpected(fmt::format(text::kCantSave, shown(data.shown(file)),
                                       orvel_core::store_file::reason(read.error())));
  }
  // A missing or readable file needs no rescue, so the save may go on and replace it.
  if (read->found != orvel_core::store_file::Found::Damaged) return {};
  const std::string aside = aside_name(data);
  // The move comes before the write, so if the write then fails, the damaged text still exists
  // under its new name.
  if (auto moved = data.move(data, file, aside); !moved) {
    return std::unexpected(fmt::format(text::kCantSave, shown(data.shown(file)),
                                       report::detail::system_reason(moved.error())));
  }
  orvel_core::log::warn(kLogTarget, text::kMovedAside, shown(data.shown(file)),
                        shown(data.shown(aside)));
  return {};
}

// Holds every ticket of a store as read to its share of the file, so that what loads can always
// be saved: a file from before the share may hold a ticket of many megabytes. Its oldest
// messages go first, as few as make it fit; one that does not fit even without any is left out.
void cut_to_fit(Store& store, const std::string& path) {
  // The iterator advances by hand because `erase` already returns the next ticket; another
  // increment there would skip one.
  for (auto it = store.tickets.begin(); it != store.tickets.end();) {
    if (store.fits(*it)) {
      ++it;
      continue;
    }
    const std::size_t size = store.written_size(*it);
    // Works on a copy, so the ticket in the store stays whole while different cuts are tried.
    const auto without_oldest = [&](std::size_t n) {
      Ticket cut = *it;
      cut.messages.erase(cut.messages.begin(),
                         cut.messages.begin() + static_cast<std::ptrdiff_t>(n));
      return cut;
    };
    // Fewer messages never take more room: the least that fit is found by halving.
    std::size_t low = 0;
    // Dropping `low` messages is known not to fit, and dropping `high` is known to fit once the
    // check below has passed. A ticket without messages has `high` 0, fails that check and is left
    // out.
    std::size_t high = it->messages.size();
    if (!store.fits(without_oldest(high))) {
      orvel_core::log::warn(kLogTarget, text::kLeftOut, it->id, size, path, kTicketLimit);
      it = store.tickets.erase(it);
      continue;
    }
    // Ends when the two bounds are neighbours, with `high` the smallest cut that fits. With 8
    // messages of which 3 must go, `high` becomes 4, `low` becomes 2, then `high` becomes 3.
    while (low + 1 < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (store.fits(without_oldest(mid))) {
        high = mid;
      } else {
        low = mid;
      }
    }
    orvel_core::log::warn(kLogTarget, text::kCut, it->id, size, path, kTicketLimit, high);
    *it = without_oldest(high);
    ++it;
  }
}

// Reads exactly `n` ASCII digits, with no sign or space accepted. After a failure `out` may be
// unset or hold part of the number, so callers must not use it.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Any sender other than "player" counts as the team, an empty one included.
std::size_t team_messages(const std::vector<Message>& messages) {
  return static_cast<std::size_t>(std::count_if(
      messages.begin(), messages.end(), [](const Message& m) { return m.from != "player"; }));
}

// A missing member and one that is not a string both come back as empty text, so callers cannot
// tell them apart.
std::string text_member(const json::Object& o, std::string_view key) {
  const auto it = o.find(key);
  if (it == o.end()) return {};
  const auto* s = it->second.get<std::string>();
  return s ? *s : std::string();
}

}  // namespace

std::string Ticket::serialize() const {
  return json::to_json(*this);
}

std::string write_tickets(const std::vector<Ticket>& tickets) {
  return json::to_json(tickets);
}

std::string write_messages(const std::vector<Message>& messages) {
  return json::to_json(messages);
}

std::expected<Store, std::string> Store::load(const orvel_core::fsutil::Tree& data) {
  auto read = read_store(data);
  if (!read) {
    std::string failed = fmt::format(text::kCantRead, shown(data.shown(kFileName)),
                                     orvel_core::store_file::reason(read.error()));
    orvel_core::log::warn(kLogTarget, "{}", failed);
    return std::unexpected(std::move(failed));
  }
  if (read->found == orvel_core::store_file::Found::Damaged) {
    // Damage is only logged here and the file stays where it is; `save` is what moves it aside.
    orvel_core::log::warn(kLogTarget, text::kUnreadable, shown(data.shown(kFileName)),
                          orvel_core::log::quote(read->damage));
  }
  if (!read->value) return Store{};
  Store store = std::move(*read->value);
  // Changes only the store in memory; the file keeps its longer tickets until the next save.
  cut_to_fit(store, shown(data.shown(kFileName)));
  return store;
}

// `written_size` counts the indents and line ends of this pretty style, so the two must change
// together.
std::string Store::to_file_text() const {
  return json::to_json(*this, json::Style::Pretty);
}

// Where a ticket stands in the file every line of its pretty form is indented by four more
// spaces, and each entry ends with ",\n" (the last one's "\n" standing for the comma).
std::size_t Store::written_size(const Ticket& ticket) const {
  constexpr std::size_t kTicketIndent = 4;
  constexpr std::size_t kSeparator = 2;
  const std::string form = json::to_json(ticket, json::Style::Pretty);
  // The last line of the form has no line end of its own, hence the extra one. A form of 50 bytes
  // on 3 lines counts as 50 + 4 * 3 + 2 = 64.
  const auto lines = static_cast<std::size_t>(std::count(form.begin(), form.end(), '\n')) + 1;
  std::size_t size = form.size() + kTicketIndent * lines + kSeparator;
  // The key shares the file with its ticket, so it counts towards the ticket's size. Id `ab` with
  // key `xyz` adds 4 + 4 + 2 + 5 + 2 = 17 bytes, quotes included.
  if (const auto key = keys.find(ticket.id); key != keys.end()) {
    // `    "{id}": "{key}",\n`
    size += kTicketIndent + json::to_json(key->first).size() + 2 +
            json::to_json(key->second).size() + kSeparator;
  }
  return size;
}

std::expected<void, std::string> Store::fits(const Ticket& ticket) const {
  const std::size_t size = written_size(ticket);
  if (size <= kTicketLimit) return {};
  return std::unexpected(fmt::format(text::kTooLarge, ticket.id, size, kTicketLimit));
}

std::expected<bool, std::string> Store::merge_status(Ticket& ticket,
                                                     const json::Value& reply) const {
  // The reply goes into a copy first, so a ticket that would grow past its limit is refused with
  // the caller's ticket unchanged.
  Ticket merged = ticket;
  const bool changed = apply_status(merged, reply);
  if (auto kept = fits(merged); !kept) return std::unexpected(std::move(kept.error()));
  ticket = std::move(merged);
  return changed;
}

std::expected<void, std::string> Store::save(orvel_core::fsutil::Tree& data) {
  return save(data, std::chrono::system_clock::now());
}

// The pruning below changes this store even when the write later fails.
std::expected<void, std::string> Store::save(orvel_core::fsutil::Tree& data,
                                             std::chrono::system_clock::time_point now) {
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Only closed or fixed tickets age out, from exactly `kAgeOutSeconds` on. One whose date cannot
  // be read or lies in the future is kept.
  std::erase_if(tickets, [now_s](const Ticket& t) {
    if (t.status != "closed" && t.status != "fixed") return false;
    const auto updated = parse_rfc3339(t.updated_at);
    return updated && *updated <= now_s && now_s - *updated >= kAgeOutSeconds;
  });
  // Dates are compared as text, which puts the newest first when they share one form. The sort
  // must precede the `resize`, which drops from the end.
  std::stable_sort(tickets.begin(), tickets.end(),
                   [](const Ticket& a, const Ticket& b) { return a.created_at > b.created_at; });
  if (tickets.size() > kMaxTickets) tickets.resize(kMaxTickets);
  // The set holds views into the tickets' own ids, so `tickets` must not change until the keys
  // have been filtered.
  std::set<std::string_view> kept;
  for (const Ticket& t : tickets)
    kept.insert(t.id);
  // Runs after both the ageing and the cap, so keys of tickets dropped by either go too.
  std::erase_if(keys, [&kept](const auto& entry) { return !kept.contains(entry.first); });

  if (auto aside = set_aside_damaged(data); !aside) return aside;
  if (auto written = data.write_atomic(kFileName, kFileLimit, to_file_text(),
                                       orvel_core::fsutil::kPrivateFileMode);
      !written) {
    return std::unexpected(fmt::format(text::kCantSave, shown(data.shown(kFileName)),
                                       report::detail::system_reason(written.error())));
  }
  return {};
}

std::expected<std::vector<Ticket>, std::string> TicketsState::list() {
  // Held until the function returns, because `Store::load` takes no lock itself. Every call reads
  // the file afresh.
  const Guard guard = lock();
  auto store = Store::load(data_);
  if (!store) return std::unexpected(std::move(store.error()));
  return std::move(store->tickets);
}

bool apply_status(Ticket& ticket, const json::Value& reply) {
  static const json::Object kEmpty;
  const auto* o = reply.get<json::Object>();
  // A reply that is not an object is treated as one without members.
  const json::Object& members = o ? *o : kEmpty;
  std::optional<std::string> status;
  if (auto s = text_member(members, "status"); !s.empty()) status = std::move(s);
  std::string fixed_in = text_member(members, "fixedIn");
  std::string updated_at = text_member(members, "updatedAt");
  std::vector<Message> messages;
  if (const auto m = members.find("messages"); m != members.end()) {
    if (auto read = json::from_value<std::vector<Message>>(m->second)) messages = std::move(*read);
  }

  // Must be worked out before the assignments below overwrite the old values. Going from 2 team
  // messages to 3 counts as a change; a new player message or a new `updated_at` alone does not.
  const bool changed = (status && *status != ticket.status) || fixed_in != ticket.fixed_in ||
                       team_messages(messages) > team_messages(ticket.messages);
  // Only the status survives being absent from the reply; the other members are replaced, by empty
  // values if need be.
  if (status) ticket.status = std::move(*status);
  ticket.fixed_in = std::move(fixed_in);
  ticket.updated_at = std::move(updated_at);
  ticket.messages = std::move(messages);
  return changed;
}

report::Reply fetch_status(const config::ReportApi& api, std::string_view report_id,
                           std::string_view key, const orvel_core::CancelFlag& stop) {
  const report::Form form =
      report::Multipart::create().text("reportId", report_id).text("key", key).finish();
  return report::post_form(kStatusTimeout, api.status, form, stop);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length check must come before the fixed positions are indexed; `digits` checks its own
  // range.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t i = 19;
  // A fraction needs at least one digit after the point; its value is dropped, so the result is in
  // whole seconds.
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset is how far local time is ahead of UTC, so it is subtracted at the end: "+02:00"
    // gives 7200, "-05:30" gives -19800.
    offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // `ok` refuses dates such as 30 February. Second 60 is let through for leap seconds and counts
  // as the first second of the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = sys_days(date).time_since_epoch().count();
  // "1970-01-02T01:00:00+01:00" gives 1 * 86400 + 3600 - 3600 = 86400. Dates before 1970 come out
  // negative.
  return days * 86'400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace orvel_launcher::tickets
