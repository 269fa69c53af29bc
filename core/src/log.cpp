#include "orvel/log.h"

#include <spdlog/spdlog.h>

namespace orvel_core::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
Sink& current_sink() {
  static Sink s;
  return s;
}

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
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

void write(Level level, std::string_view target, std::string message) {
  Sink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    sink(Record{level, target, message});
    return;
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
