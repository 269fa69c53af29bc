// Log records with a level and a target naming the module ("orvel_core::remote").
//
// Background failures go here, never to the user. By default records go to spdlog's default
// logger; the application shell installs its own sink, and tests capture records with
// `ScopedCapture`. A record's message holds at most `kMaxMessageBytes`: a longer one is cut, with
// a mark where it was cut, before any sink sees it, so that no single record can crowd a capped
// log file out. Text from outside (a page, a peer, a file) is cut shorter still where it is
// quoted (`quote`). Safe to call from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvel_core::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// The most a record's message holds.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024;
// The most of a text from outside that a message quotes.
inline constexpr std::size_t kQuoteBytes = 1024;
// The mark at the end of a cut text, with the number of bytes cut.
inline constexpr std::string_view kCutMark = "…[{} more bytes]";

// `text` whole when it holds at most `most` bytes; else as much of its beginning as ends at a
// character boundary followed by `kCutMark`, at most `most` bytes in all (`most` leaves room
// for the mark: a few dozen bytes at least).
std::string quote(std::string_view text, std::size_t most = kQuoteBytes);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the process-wide sink (empty: back to spdlog) and returns the previous one, once no
// thread is inside the previous one any more. A sink runs on the thread that writes the record,
// possibly on several threads at once; it must not call `set_sink`, and what it logs itself goes
// to spdlog.
Sink set_sink(Sink sink);

void write(Level level, std::string_view target, std::string message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

// Collects every record written while it lives (tests). Not nestable across threads' lifetimes:
// the previous sink comes back when it is destroyed.
class ScopedCapture {
 public:
  struct Line {
    Level level;
    std::string target;
    std::string message;
  };
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<Line> lines() const;
  // True when any record's message contains `needle`.
  bool contains(std::string_view needle) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  Sink previous_;
};

}  // namespace orvel_core::log
