#include "orvel/log.h"

#include <spdlog/spdlog.h>

#include <condition_variable>

namespace orvel_core::log {
namespace {

// The sink and the calls running in it. Replacing the sink waits until every call into the old
// one has returned (its owner may free what the old sink refers to once `set_sink` returns), and
// while a replacement waits no new call starts, so a steady stream of records cannot hold it off.
struct SinkState {
  std::mutex mutex;
  std::condition_variable changed;
  Sink sink;               // under mutex; replaced only while no call runs
  int calls = 0;           // under mutex: threads inside `sink`
  bool replacing = false;  // under mutex
};

SinkState& state() {
  static SinkState s;
  return s;
}

// Set while this thread runs the sink: a record the sink itself writes goes to spdlog.
thread_local bool in_sink = false;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

}  // namespace

Sink set_sink(Sink sink) {
  SinkState& s = state();
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return !s.replacing; });
  s.replacing = true;
  s.changed.wait(lock, [&] { return s.calls == 0; });
  Sink previous = std::exchange(s.sink, std::move(sink));
  s.replacing = false;
  s.changed.notify_all();
  return previous;
}

std::string quote(std::string_view text, std::size_t most) {
  if (text.size() <= most) return std::string(text);
  const auto mark = [](std::size_t cut) { return fmt::format(fmt::runtime(kCutMark), cut); };
  // The mark for every byte cut is the longest one the result can carry.
  const std::size_t room = mark(text.size()).size();
  std::size_t kept = most > room ? most - room : 0;
  while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80)
    --kept;
  return std::string(text.substr(0, kept)) + mark(text.size() - kept);
}

void write(Level level, std::string_view target, std::string message) {
  if (message.size() > kMaxMessageBytes) message = quote(message, kMaxMessageBytes);
  SinkState& s = state();
  if (!in_sink) {
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return !s.replacing; });
    if (s.sink) {
      ++s.calls;
      lock.unlock();
      in_sink = true;
      struct Leave {
        SinkState& s;
        ~Leave() {
          in_sink = false;
          std::lock_guard lock(s.mutex);
          if (--s.calls == 0) s.changed.notify_all();
        }
      } leave{s};
      s.sink(Record{level, target, message});
      return;
    }
  }
  spdlog::default_logger_raw()->log(to_spdlog(level), "[{}] {}", target, message);
}

ScopedCapture::ScopedCapture() {
  previous_ = set_sink([this](const Record& r) {
    std::lock_guard lock(mutex_);
    lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
  });
}

ScopedCapture::~ScopedCapture() {
  set_sink(std::move(previous_));
}

std::vector<ScopedCapture::Line> ScopedCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool ScopedCapture::contains(std::string_view needle) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_) {
    if (l.message.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orvel_core::log
