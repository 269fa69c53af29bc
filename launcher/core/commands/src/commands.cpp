#include "orvel_launcher/commands/commands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "orvel/log.h"
#include "orvel_launcher/base/ports.h"

namespace orvel_launcher::commands {

namespace json = orvel_core::json;

namespace {

// Holds a call's reply until it is answered; answers "command {} was cancelled" when it is
// destroyed unanswered (a queued job dropped at shutdown), so every call gets exactly one answer.
class Responder {
 public:
  Responder(std::string command, Reply reply)
      : command_(std::move(command)), reply_(std::move(reply)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { answer_now(std::unexpected(fmt::format(text::kCancelled, command_))); }

  // Releases the reply without answering: the call stays unanswered for good.
  void withhold() noexcept {
    if (answered_.exchange(true)) return;
    reply_ = nullptr;
  }

  void answer(std::optional<Answer> answer) noexcept {
    if (!answer) return withhold();
    answer_now(std::move(*answer));
  }

  void answer_now(Answer answer) noexcept {
    if (answered_.exchange(true)) return;
    // The pages show a failure as a sentence of its kind; its whole text is kept here for support.
    // A record the log cannot take (no memory for it) never costs the page its answer.
    if (!answer) {
      try {
        orvel_core::log::warn(text::kLogTarget, text::kAnsweredError,
                              orvel_core::log::quote(command_), answer.error());
      } catch (...) {
      }
    }
    try {
      reply_(std::move(answer));
    } catch (const std::exception& e) {
      orvel_core::log::error(text::kLogTarget, "the answer to {} could not be delivered: {}",
                             orvel_core::log::quote(command_), e.what());
    } catch (...) {
      orvel_core::log::error(text::kLogTarget, "the answer to {} could not be delivered",
                             orvel_core::log::quote(command_));
    }
  }

 private:
  std::string command_;
  Reply reply_;
  std::atomic<bool> answered_{false};
};

// The argument object of `args_json`: an empty object for an empty text, null or a value that is
// not an object.
std::expected<json::Object, std::string> read_args(std::string_view command,
                                                   std::string_view args_json) {
  if (std::all_of(args_json.begin(), args_json.end(),
                  [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }))
    return json::Object{};
  auto value = json::from_json<json::Value>(args_json);
  if (!value) return std::unexpected(fmt::format(text::kUnreadableArgs, command, value.error()));
  if (auto* object = value->get<json::Object>()) return std::move(*object);
  return json::Object{};
}

// Reads the arguments and runs the work; a thrown fault becomes the answer.
std::optional<Answer> run(const Command& command, std::string window, std::string name,
                          std::string_view args_json) noexcept {
  try {
    auto args = read_args(name, args_json);
    if (!args) return std::unexpected(std::move(args.error()));
    const Call call{std::move(window), name, std::move(*args)};
    return command.work(call);
  } catch (const std::exception& e) {
    orvel_core::log::error(text::kLogTarget, text::kFault, name, e.what());
    return std::unexpected(fmt::format(text::kFault, name, e.what()));
  } catch (...) {
    orvel_core::log::error(text::kLogTarget, text::kFault, name, text::kUnknownFault);
    return std::unexpected(fmt::format(text::kFault, name, text::kUnknownFault));
  }
}

}  // namespace

void Registry::add(std::string name, Runs runs, Work work) {
  add_withholding(std::move(name), runs, std::move(work));
}

void Registry::add_withholding(std::string name, Runs runs, WithholdingWork work) {
  const auto [it, added] = commands_.try_emplace(std::move(name), Command{runs, std::move(work)});
  if (!added) orvel_core::log::error(text::kLogTarget, text::kDuplicate, it->first);
}

const Command* Registry::find(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_)
    out.push_back(name);
  return out;
}

void Registry::on_page_end(PageEnd end) {
  page_ends_.push_back(std::move(end));
}

bool window_may_call(std::string_view window, std::string_view command) {
  if (window == ports::kMainWindow) return true;
  if (window == ports::kPetWindow)
    return std::find(kPetWindowCommands.begin(), kPetWindowCommands.end(), command) !=
           kPetWindowCommands.end();
  return false;
}

void Dispatcher::page_ended(std::string_view window) {
  for (const PageEnd& end : registry_->page_ends())
    end(window);
}

void Dispatcher::stop() {
  pool_.stop();
}

std::size_t Dispatcher::finish(std::chrono::steady_clock::time_point deadline) {
  return pool_.finish(deadline);
}

Dispatcher::Dispatcher(Registry registry, BackgroundPool::Options pool)
    : registry_(std::make_shared<const Registry>(std::move(registry))), pool_(std::move(pool)) {}

// In this order: the window's right to the command, the name, then the work at once or on the
// elastic background pool. A background command's arguments are read on its pool thread, so the
// calling thread (often the GUI thread) never parses them.
void Dispatcher::invoke(std::string_view window, std::string_view command,
                        std::string_view args_json, Reply reply) {
  auto responder = std::make_shared<Responder>(std::string(command), std::move(reply));
  if (!window_may_call(window, command)) {
    // The name is the page's: quoted, never logged whole.
    orvel_core::log::warn(text::kLogTarget, text::kRefused, orvel_core::log::quote(command),
                          orvel_core::log::quote(window));
    responder->answer(std::unexpected(fmt::format(text::kNotAllowed, window, command)));
    return;
  }
  const Command* found = registry_->find(command);
  if (!found) {
    responder->answer(std::unexpected(fmt::format(text::kNotFound, command)));
    return;
  }
  if (found->runs == Runs::AtOnce) {
    responder->answer(run(*found, std::string(window), std::string(command), args_json));
    return;
  }
  // The table goes with the job: one left running at quit outlives the dispatcher.
  BackgroundPool::Job job = [registry = registry_, found, responder, window = std::string(window),
                             name = std::string(command), args = std::string(args_json)]() mutable {
    responder->answer(run(*found, std::move(window), std::move(name), args));
  };
  if (auto submitted = pool_.submit(job); !submitted)
    responder->answer(std::unexpected(fmt::format(text::kNotStarted, command, submitted.error())));
}

std::string json_string(std::string_view text) {
  json::Writer w;
  w.write_string(text);
  return w.take();
}

}  // namespace orvel_launcher::commands
