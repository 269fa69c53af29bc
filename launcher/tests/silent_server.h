// A loopback peer that takes every connection and never answers: a stalled mirror, report
// service or update feed. It reads nothing and writes nothing; a client waits on it until its
// own time-out or its stop flag ends the request.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvel/platform/file_ops.h"

namespace orvel_test {

class SilentServer {
 public:
  SilentServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int fd = listener_.get();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    const bool listening = listener_.valid() &&
                           ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
                           ::listen(fd, 16) == 0 &&
                           ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    EXPECT_TRUE(listening) << "the silent server could not listen";
    port_ = ntohs(address.sin_port);
    accepting_ = std::jthread([this](std::stop_token stop) { accept_until(stop); });
  }

  ~SilentServer() {
    accepting_.request_stop();
    accepting_.join();
  }

  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // "http://127.0.0.1:{port}" followed by `path`.
  std::string url(std::string_view path = "") const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  // Connections taken so far.
  int connections() const { return connections_.load(); }

 private:
  void accept_until(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      orvel::platform::FileHandle taken(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!taken.valid()) continue;
      held_.push_back(std::move(taken));  // kept open, so the client keeps waiting
      ++connections_;
    }
  }

  orvel::platform::FileHandle listener_;
  std::uint16_t port_ = 0;
  std::vector<orvel::platform::FileHandle> held_;  // the accepting thread's until it is joined
  std::atomic<int> connections_{0};
  std::jthread accepting_;
};

}  // namespace orvel_test
