// A stand-in game for the play tests: a real program (a script would show its interpreter as the
// running executable) that records how it was started and then ends as its control folder says.
//
// Started as `<exe> --control <folder> [arguments...]`, it writes every argument after its own
// name into "<folder>/argv-<pid>", each followed by a NUL byte (under a temporary name renamed
// into place, so a reader sees all of them or none), then reads "<folder>/mode":
//   "exit N"    exits with status N (also without the file: status 0);
//   "signal N"  ends itself with signal N;
//   "wait N"    waits until "<folder>/release" or "<folder>/release-<instance>" exists, then
//               exits with status N; the instance is the argument after "-orvelInstance", "1"
//               without one. It stops waiting after two minutes, so a failed test leaves nothing.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "--control") return 100;
  const fs::path control = argv[2];
  std::string instance = "1";
  std::string record;
  for (int i = 1; i < argc; ++i) {
    record.append(argv[i]).push_back('\0');
    if (std::string(argv[i]) == "-orvelInstance" && i + 1 < argc) instance = argv[i + 1];
  }
  const std::string name = "argv-" + std::to_string(::getpid());
  {
    std::ofstream out(control / (name + ".tmp"), std::ios::binary);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  fs::rename(control / (name + ".tmp"), control / name);

  std::ifstream in(control / "mode");
  std::string mode = "exit";
  int value = 0;
  in >> mode >> value;
  if (mode == "signal") {
    ::kill(::getpid(), value);
    return 101;
  }
  if (mode == "wait") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(control / "release") && !fs::exists(control / ("release-" + instance)) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return value;
}
