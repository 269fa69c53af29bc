// Running the developer tools from tests: a child process started from an argument list (never a
// shell), its standard output and error captured in files, and a publisher set up with a key.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

extern char** environ;

namespace orvel_test {

// A started tool; killed and reaped when it goes out of scope.
class Tool {
 public:
  Tool(std::vector<std::string> argv, const std::filesystem::path& out_dir,
       std::vector<std::string> env = {})
      : out_(out_dir / "stdout"), err_(out_dir / "stderr") {
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    for (char** e = environ; *e; ++e)
      env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Tool() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end; the raw wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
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
