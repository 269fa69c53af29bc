/*
 * Chooses the one state a game is shown in and writes views as JSON. `choose_state` reduces the
 * facts in a `GameRuntime` to one alternative of the state variant; `GameState::serialize` then
 * writes its kind, followed by the members listed in that alternative's `json::Record` table.
 */
#include "orvel_launcher/game/game_view.h"

#include <type_traits>

namespace orvel_launcher::launcher {

namespace json = orvel_core::json;

namespace {

// The members of a state variant after its "kind", in their table's order.
template <class T, std::size_t... I>
void write_members(json::Writer& w, const T& v, std::index_sequence<I...>) {
  (
      [&] {
        constexpr auto f = std::get<I>(json::Record<T>::fields);
        using M = typename decltype(f)::member_type;
        w.key(f.key);
        json::Encode<M>::write(w, v.*(f.member));
      }(),
      ...);
}

}  // namespace

std::string_view GameState::kind() const {
  // Indexed by the variant's position, so the names must follow the order of its alternatives. The
  // assertion below catches a missing name, but not two swapped ones.
  static constexpr std::string_view kKinds[] = {
      "checking", "notInstalled", "updateAvailable", "ready",   "working",
      "paused",   "playing",      "maintenance",     "offline", "error"};
  static_assert(std::size(kKinds) == std::variant_size_v<Value>);
  return kKinds[value.index()];
}

void GameState::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("kind");
  w.write_string(kind());
  std::visit(
      [&](const auto& state) {
        using T = std::decay_t<decltype(state)>;
        // A checking state is written with its kind alone, and needs no field table because this
        // branch is discarded for it.
        if constexpr (!std::is_same_v<T, Checking>) {
          write_members(
              w, state,
              std::make_index_sequence<std::tuple_size_v<decltype(json::Record<T>::fields)>>{});
        }
      },
      value);
  w.end_object();
}

// The first match wins, so the order of the tests is the precedence: a running job hides an older
// job error, and a job error hides a paused job. Moving a test changes what the user sees.
GameState choose_state(const GameRuntime& r) {
  using S = GameState;
  const auto installed_version = [&]() -> std::optional<std::string> {
    if (!r.installed) return std::nullopt;
    return r.installed->version;
  };
  if (r.job) {
    std::optional<S::Waiting> waiting;
    if (r.job->retry_at) waiting = S::Waiting{*r.job->retry_at};
    return {S::Working{r.job->kind, r.progress, waiting}};
  }
  if (r.running_since) return {S::Playing{*r.running_since}};
  // In use, but with no known start time, so the state carries none.
  if (r.exe_in_use) return {S::Playing{}};
  if (r.job_error)
    return {S::Error{r.job_error->message, r.job_error->code, r.job_error->retryable}};
  if (r.paused_kind) {
    return {S::Paused{*r.paused_kind, r.progress, r.check_error && r.check_error->offline}};
  }
  // A known channel document outranks a failed check: with both present, the state still comes
  // from the document.
  if (r.channel_doc) {
    const auto& doc = *r.channel_doc;
    if (doc.maintenance) {
      return {
          S::Maintenance{doc.maintenance->message, doc.maintenance->ends_at, installed_version()}};
    }
    if (!r.installed) {
      return {S::NotInstalled{doc.build.version, doc.build.total_size, doc.build.stored_size}};
    }
    // Builds are compared by id, not version: a new build under the same version number still
    // counts as an update.
    if (r.installed->build_id == doc.build.build_id) return {S::Ready{r.installed->version}};
    // Without an estimate for this update, the full stored size of the build stands in.
    return {S::UpdateAvailable{r.installed->version, doc.build.version,
                               r.download_estimate.value_or(doc.build.stored_size), doc.required}};
  }
  if (r.check_error && r.check_error->offline) return {S::Offline{installed_version()}};
  if (r.check_error) {
    return {S::Error{r.check_error->message, r.check_error->code, r.check_error->retryable}};
  }
  return {S::Checking{}};
}

void GameView::serialize(json::Writer& w) const {
  json::Encode<GameView>::write(w, *this);
}

std::string GameView::to_json() const {
  return json::to_json(*this);
}

std::string Uninstalled::to_json() const {
  std::string text = GameView::to_json();
  if (left_in_place.empty()) return text;
  // The view is one object: its closing brace gives way to the member, then comes back.
  text.pop_back();
  // For example, {"a":1} with "x" left behind becomes {"a":1,"leftInPlace":["x"]}. The leading
  // comma relies on the view having written at least one member.
  return text + R"(,"leftInPlace":)" + json::to_json(left_in_place) + "}";
}

// Writes a key with its value, not a whole document, so `w` must be inside an open object.
void GameView::write_links(const std::map<std::string, std::string>& links, json::Writer& w) {
  w.key("links");
  json::Encode<std::map<std::string, std::string>>::write(w, links);
}

}  // namespace orvel_launcher::launcher
