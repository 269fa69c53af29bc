// Running the developer tools from tests: a child process with its standard output and error
// captured in files, and a publisher set up with a key.
#pragma once

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_dir.h"

namespace orvel_test {

// A started tool whose output goes to files in `out_dir`; killed and reaped when it goes out of
// scope.
class Tool : public ChildProcess {
 public:
  Tool(std::vector<std::string> argv, const std::filesystem::path& out_dir,
       std::vector<std::string> env = {})
      : ChildProcess(std::move(argv), std::move(env), out_dir), out_dir_(out_dir) {}

  std::string out() const { return read_file(out_dir_ / "stdout"); }
  std::string err() const { return read_file(out_dir_ / "stderr"); }

 private:
  std::filesystem::path out_dir_;
};

struct ToolResult {
  int status = -1;  // exit status, or -signal
  std::string out;
  std::string err;
};

inline ToolResult run_tool(std::vector<std::string> argv, const std::filesystem::path& out_dir,
                           std::vector<std::string> env = {}) {
  Tool tool(std::move(argv), out_dir, std::move(env));
  const int status = tool.wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), tool.out(), tool.err()};
}

// A content folder with a publishing key, and the installer's arguments for it.
struct Publisher {
  std::filesystem::path dir;
  std::filesystem::path content = dir / "content";
  std::filesystem::path key = dir / "key";
  std::string public_key;

  explicit Publisher(std::filesystem::path d) : dir(std::move(d)) {
    std::filesystem::create_directories(dir);
    auto r = run_tool({ORVEL_PUBLISH_TOOL, "keygen", key.string()}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    public_key = r.out.substr(0, r.out.find('\n'));
  }

  // Publishes `source` as `build_id` of the game "demo" on the channel "live".
  std::string publish(const std::filesystem::path& source, const std::string& build_id,
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{ORVEL_PUBLISH_TOOL,
                                  "build",
                                  "--content",
                                  content.string(),
                                  "--game",
                                  "demo",
                                  "--build-id",
                                  build_id,
                                  "--version",
                                  "v-" + build_id,
                                  "--exe",
                                  "game",
                                  "--key",
                                  key.string(),
                                  "--kid",
                                  "k1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(source.string());
    auto r = run_tool(argv, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::vector<std::string> install_args(const std::filesystem::path& root, std::string kind,
                                        std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv{ORVEL_INSTALL_TOOL,
                                  "--mirror",
                                  content.string(),
                                  "--key",
                                  "k1=" + public_key,
                                  "--game",
                                  "demo",
                                  "--kind",
                                  std::move(kind),
                                  "--workers",
                                  "3",
                                  "--threads",
                                  "2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(root.string());
    return argv;
  }
};

}  // namespace orvel_test
