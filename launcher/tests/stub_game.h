// The stand-in game of the play tests (stub_game/stub_game.cpp): a published build whose
// executable is that program, and its control folder, through which a test says how the next
// started copies end and reads back the arguments each copy was started with.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_env.h"

namespace orvel_test {

class StubGame {
 public:
  explicit StubGame(std::filesystem::path control) : control_(std::move(control)) {
    std::filesystem::create_directories(control_);
  }

  // The files of a build whose executable is the stub (the rest as `game_files`).
  static Files files(std::uint32_t seed) {
    Files f = game_files(seed);
    f[std::string(kExe)] = read_file(ORVEL_STUB_GAME);
    return f;
  }
  // The launch arguments the build must carry so the stub finds its control folder.
  std::vector<std::string> launch_args() const { return {"--control", control_.string()}; }
  // Publishes `build_id` of `game` with the stub as its executable and data made from `seed`.
  void publish(Content& content, const std::string& game, const std::string& build_id,
               Content::Publish how = {}, std::uint32_t seed = 1) const {
    how.args = launch_args();
    how.executable = true;
    content.publish(game, build_id, files(seed), how);
  }

  // How the copies started from now on end: "exit N", "signal N" or "wait N".
  void mode(std::string_view how) const { write_file(control_ / "mode", how); }
  // Lets waiting copies end: all of them, or the one started as extra window `instance`.
  void release() const { write_file(control_ / "release", ""); }
  void release(std::uint32_t instance) const {
    write_file(control_ / ("release-" + std::to_string(instance)), "");
  }

  // The arguments of every copy started so far (after the program's own name), in no order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(control_, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("argv-") || name.ends_with(".tmp")) continue;
      const std::string bytes = read_file(entry.path());
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(bytes.substr(start, end - start));
      out.push_back(std::move(args));
    }
    return out;
  }
  // Waits until `count` copies have recorded their arguments.
  bool wait_for_runs(std::size_t count) const {
    return wait_until([&] { return runs().size() >= count; });
  }

 private:
  std::filesystem::path control_;
};

// The value after `flag` in `args`, or "".
inline std::string arg_after(const std::vector<std::string>& args, std::string_view flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

}  // namespace orvel_test
