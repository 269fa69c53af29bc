// The ticket store: every problem report the report service accepted, its status and its
// conversation, kept in tickets.json in the data folder together with each report's key.
//
// tickets.json changes only under the `TicketsState` lock: take it, load, change, save, release;
// never held across a request to the report service (a command that asks the service loads,
// lets go, asks, then takes the lock again, loads again and merges what came back into what is
// there now). `Store::load` and `Store::save` take no lock themselves. The file and its temporary
// copy are written 0600 because they hold the keys; the keys are never logged and never sent to
// a page. A read has three answers (store_file.h): a missing file is an empty store; a damaged
// one (it does not parse, or is past `kFileLimit`) is an empty store too, and is moved aside
// ("tickets.json.unreadable") before a save could replace it, never overwritten; one that could
// not be read is an error, and nothing is saved over it. The file is reached through the data
// folder's door (fsutil::Tree): a link in its place is never followed.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/fsutil.h"
#include "orvel/json.h"
#include "orvel_launcher/reports/report_service.h"
#include "orvel_launcher/settings/config.h"

namespace orvel_launcher::tickets {

inline constexpr std::string_view kLogTarget = "orvel_launcher::tickets";
inline constexpr std::string_view kFileName = "tickets.json";
inline constexpr std::string_view kUnreadableSuffix = ".unreadable";
// At most this many tickets stay after a save.
inline constexpr std::size_t kMaxTickets = 20;
// A closed or fixed ticket ages out this long after its last update.
inline constexpr std::int64_t kAgeOutSeconds = 2'592'000;
// The most one ticket may take of tickets.json: its form as written where it stands in the file
// (indented, every member spelled out), its key's entry and their separators. A status reply is
// at most `report::kMaxReplyBytes`, but the reader fills every member it leaves out, so a reply
// of short messages grows many times over once written: each change is checked against this
// written form when it is accepted (`Store::fits`), never assumed from the reply's size.
inline constexpr std::size_t kTicketLimit = 3 * report::kMaxReplyBytes;
// The store's own brackets, member names and line breaks around its tickets and keys.
inline constexpr std::size_t kStoreRoom = 4096;
// The most tickets.json can hold; a larger file is unreadable. Twenty tickets that each fit
// `kTicketLimit` always make a file within it, so a store of accepted tickets can always be saved.
inline constexpr std::size_t kFileLimit = kMaxTickets * kTicketLimit + kStoreRoom;

namespace text {
inline constexpr std::string_view kUnreadable = "{} unreadable ({}), starting a new one";
inline constexpr std::string_view kMovedAside = "kept the unreadable {} as {}";
inline constexpr std::string_view kCantSave = "Can’t save {}: {}";
inline constexpr std::string_view kCantRead = "Can’t read {}: {}";
inline constexpr std::string_view kCut =
    "ticket {} took {} bytes of {}, more than the {} one report may take; its {} oldest messages "
    "were left out";
inline constexpr std::string_view kLeftOut =
    "ticket {} took {} bytes of {}, more than the {} one report may take even without its "
    "messages; it was left out";
inline constexpr std::string_view kTooLarge =
    "ticket {} would take {} bytes of tickets.json, more than the {} one report may take";
}  // namespace text

struct Message {
  std::string from;  // "player" for the user's own messages
  std::string name;
  std::string text;
  std::string at;
  friend bool operator==(const Message&, const Message&) = default;
};

struct Ticket {
  std::string id;
  std::string game_id;
  std::string category;
  std::string category_label;
  std::string description;
  std::string created_at;
  std::string status;
  std::string fixed_in;
  std::string updated_at;
  std::vector<Message> messages;
  bool unread = false;
  friend bool operator==(const Ticket&, const Ticket&) = default;

  // The compact JSON form the pages receive (members in declaration order).
  std::string serialize() const;
};

// The compact JSON list of tickets the pages receive.
std::string write_tickets(const std::vector<Ticket>& tickets);
// The compact JSON list of messages.
std::string write_messages(const std::vector<Message>& messages);

struct Store {
  std::vector<Ticket> tickets;
  std::map<std::string, std::string> keys;  // report id → key

  // The store in tickets.json of the data folder `data`: empty when the file is missing, and
  // also (logged "{path} unreadable ({why}), starting a new one") when it is damaged. Each ticket
  // is held to `kTicketLimit`: one past it loses its oldest messages, as few as make it fit (one
  // that does not fit without any is left out), said in the log, so a store that loads can
  // always be saved. Errors (logged too): "Can’t read {path}: {reason}" when the file could not
  // be read (a link or a folder in its place included).
  [[nodiscard]] static std::expected<Store, std::string> load(const orvel_core::fsutil::Tree& data);

  // Ages out closed and fixed tickets last updated 30 days or more before `now`, orders the
  // rest by `createdAt`, newest first (stable, compared as text), keeps 20, drops keys without
  // a ticket, then writes the file crash-safely with mode 0600 (after moving a damaged file
  // aside). A file that could not be read is left as it is and nothing is written. A file form
  // larger than `kFileLimit` is not written (the reason is `fsutil::kTooLarge`), and the file
  // stays as it was. The store holds what was written also when writing fails. Fails with
  // "Can’t save {path}: {reason}".
  [[nodiscard]] std::expected<void, std::string> save(orvel_core::fsutil::Tree& data);
  [[nodiscard]] std::expected<void, std::string> save(orvel_core::fsutil::Tree& data,
                                                      std::chrono::system_clock::time_point now);

  // The pretty file form (two-space indent, no final line break).
  std::string to_file_text() const;

  // The bytes `ticket` would take of the file as this store would write it, with its key's entry
  // when the store holds a key for its id, and the separators of both.
  std::size_t written_size(const Ticket& ticket) const;
  // Whether `ticket` (new, or one of `tickets` as it would be changed) may be kept: it takes at
  // most `kTicketLimit` bytes written. Errors: "ticket {} would take {} bytes of tickets.json,
  // more than the {} one report may take".
  [[nodiscard]] std::expected<void, std::string> fits(const Ticket& ticket) const;
  // Merges a status reply into `ticket`, one of `tickets`, as `apply_status` does, only when the
  // ticket as merged `fits`: then answers whether the user should notice. A reply that does not
  // fit changes nothing (the ticket keeps its earlier status) and answers `fits`'s error.
  [[nodiscard]] std::expected<bool, std::string> merge_status(
      Ticket& ticket, const orvel_core::json::Value& reply) const;
};

// The report list's shared state: the door to the data folder that holds tickets.json and the
// lock around every load–change–save of it, with the time of this run's last status refresh. A
// std::mutex held for the whole read–modify–write stands in for an asynchronous lock: callers block
// their own thread while another command holds it (waiters are not served strictly in arrival
// order).
class TicketsState {
 public:
  using Clock = std::chrono::steady_clock;

  // The store in the data folder whose door is `data` (a door of its own: only its holder walks
  // it).
  explicit TicketsState(orvel_core::fsutil::Tree data) : data_(std::move(data)) {}
  TicketsState(const TicketsState&) = delete;
  TicketsState& operator=(const TicketsState&) = delete;

  // Held from a load to the end of its save; gives access to the refresh time.
  class Guard {
   public:
    explicit Guard(TicketsState& state) : state_(state), lock_(state.mutex_) {}
    // The data folder, to load from and save to while the lock is held.
    orvel_core::fsutil::Tree& data() const { return state_.data_; }
    std::optional<Clock::time_point>& last_refresh() { return state_.last_refresh_; }

   private:
    TicketsState& state_;
    std::unique_lock<std::mutex> lock_;
  };

  Guard lock() { return Guard(*this); }
  // tickets.json as logs and errors show it.
  std::filesystem::path path() const { return data_.shown(kFileName); }

  // The stored tickets in file order, read under the lock; keys are not returned.
  // Errors: `Store::load`'s.
  [[nodiscard]] std::expected<std::vector<Ticket>, std::string> list();

 private:
  orvel_core::fsutil::Tree data_;  // walked under mutex_
  std::mutex mutex_;
  std::optional<Clock::time_point> last_refresh_;
};

// Merges a status reply into `ticket`: a non-empty "status" text replaces the status;
// "fixedIn", "updatedAt" (texts, else "") and "messages" (else, or when any message is
// unreadable, none) always replace theirs. True when the user should notice: a new status,
// another fix version, or more messages from the team than before. `unread` is not touched.
bool apply_status(Ticket& ticket, const orvel_core::json::Value& reply);

// Asks the service's `status` address about one report (fields "reportId" and "key", 20 s
// time-out, one more try when it cannot be reached), ended by a raised `stop`.
report::Reply fetch_status(const config::ReportApi& api, std::string_view report_id,
                           std::string_view key, const orvel_core::CancelFlag& stop);

// Seconds since the Unix epoch of an RFC 3339 time with any offset ("2025-03-14T09:30:00Z",
// "...T09:30:00.5+01:00"); none when the text is not one.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace orvel_launcher::tickets

template <>
struct orvel_core::json::Record<orvel_launcher::tickets::Message> {
  using T = orvel_launcher::tickets::Message;
  static constexpr std::string_view name = "Message";
  static constexpr auto fields =
      std::make_tuple(json::field("from", &T::from), json::defaulted("name", &T::name),
                      json::defaulted("text", &T::text), json::defaulted("at", &T::at));
};

template <>
struct orvel_core::json::Record<orvel_launcher::tickets::Ticket> {
  using T = orvel_launcher::tickets::Ticket;
  static constexpr std::string_view name = "Ticket";
  static constexpr auto fields = std::make_tuple(
      json::field("id", &T::id), json::field("gameId", &T::game_id),
      json::field("category", &T::category), json::field("categoryLabel", &T::category_label),
      json::defaulted("description", &T::description), json::field("createdAt", &T::created_at),
      json::defaulted("status", &T::status), json::defaulted("fixedIn", &T::fixed_in),
      json::defaulted("updatedAt", &T::updated_at), json::defaulted("messages", &T::messages),
      json::defaulted("unread", &T::unread));
};

template <>
struct orvel_core::json::Record<orvel_launcher::tickets::Store> {
  using T = orvel_launcher::tickets::Store;
  static constexpr std::string_view name = "Store";
  static constexpr auto fields =
      std::make_tuple(json::defaulted("tickets", &T::tickets), json::defaulted("keys", &T::keys));
};
