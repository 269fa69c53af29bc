// Libraries' own ways to a file by its path: fmt's output file, spdlog's file sinks (a compiled
// sink, and one that the headers define whole).
#include <fmt/os.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <memory>

#include "door_probe.h"

namespace orvel_probe {

void write_through_fmt(const char* path) {
  auto out = fmt::output_file(path);  // planted: fmt
  out.print("{}", 1);
}

void log_to_basic_file(const std::string& path) {
  spdlog::sinks::basic_file_sink_mt sink(path);  // planted: basic
}  // planted: basic

void log_to_rotating_file(const std::string& path) {
  spdlog::sinks::rotating_file_sink_mt sink(path, 1 << 20, 2);  // planted: rotating
}  // planted: rotating

void log_to_daily_file(const std::string& path) {
  auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(path, 0, 0);  // planted: daily
}  // planted: daily

}  // namespace orvel_probe
