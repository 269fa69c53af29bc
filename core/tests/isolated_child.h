// Runs a part of a test in a child process of its own, for what a test cannot set up in its own
// process without touching the others: a private mount namespace (its bind mounts vanish with
// the child, whatever happens in it), a lower limit of open files, or an ordinary user's rights.
// The body answers its failures as text, one a line (empty: none), or `skip(why)` when the child
// could not be set up (mounting not permitted); the child hands the text to the test through a
// pipe and ends.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orvel_test {

struct ChildResult {
  std::optional<std::string> skipped;  // why the child could not be set up
  std::string failures;
};

// What a body answers when the child cannot be set up as the test needs.
inline std::string skip(std::string why) {
  return "\x01" + why;
}

inline ChildResult in_child(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {std::nullopt, "no pipe"};
  const pid_t pid = ::fork();
  if (pid < 0) return {std::nullopt, "no child"};
  if (pid == 0) {
    ::close(ends[0]);
    const std::string said = body();
    for (std::size_t done = 0; done < said.size();) {
      const ssize_t n = ::write(ends[1], said.data() + done, said.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string said;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    said += "\nthe child ended abnormally (wait status " + std::to_string(status) + ")";
  }
  if (said.starts_with('\x01')) return {said.substr(1), {}};
  return {std::nullopt, said};
}

// In a child: a mount namespace of its own whose mounts never reach the test's (inside a user
// namespace of its own where the user may not mount otherwise); "" or why not.
inline std::string private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return skip(std::string("mounting is not permitted here: unshare: ") + std::strerror(errno));
    }
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      if (fd < 0) return false;
      const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      return whole;
    };
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return skip("mounting is not permitted here: the user namespace cannot map this user");
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return skip(std::string("mounting is not permitted here: ") + std::strerror(errno));
  }
  return {};
}

// In a child with `private_mounts`: `from` mounted at `to` (a folder or a file); "" or why not.
inline std::string bind_mount(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return skip("bind mount of " + from.string() + " at " + to.string() +
                " not permitted: " + std::strerror(errno));
  }
  return {};
}

// In a child: the file rights of an ordinary user from here on, also for the superuser (who
// otherwise reads and searches any folder whatever its mode says); "" or why not.
inline std::string ordinary_file_rights() {
  if (::geteuid() != 0) return {};
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return skip(std::string("cannot read the capabilities: ") + std::strerror(errno));
  }
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
  }
  if (::syscall(SYS_capset, &header, data) != 0) {
    return skip(std::string("cannot give up the superuser's file rights: ") + std::strerror(errno));
  }
  return {};
}

// In a child: at most `n` open files from here on (the soft limit); "" or why not.
inline std::string limit_open_files(rlim_t n) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return "getrlimit failed";
  limit.rlim_cur = n;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "setrlimit failed";
  return {};
}

}  // namespace orvel_test

// Runs `body` (a callable answering a string, see above) in a child and fails the test with what
// it answers; skips the test when the child could not be set up.
#define ORVEL_EXPECT_IN_CHILD(body)                                              \
  do {                                                                           \
    const ::orvel_test::ChildResult child_result = ::orvel_test::in_child(body); \
    if (child_result.skipped) GTEST_SKIP() << *child_result.skipped;             \
    EXPECT_EQ(child_result.failures, "");                                        \
  } while (false)
