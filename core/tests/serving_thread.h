// Runs a test's cpp-httplib server on 127.0.0.1, at a port the system picks, from a thread of its
// own; destroying it stops the server and joins the thread. Handlers that wait (a slow body, a
// delayed head) wait through `pause`, so a test never ends held up by one of its own replies.
//
// Construct it after the server's handlers and settings are in place: requests may arrive as soon
// as it exists. Declare it after everything the handlers use, so it is destroyed first.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace orvel_test {

class ServingThread {
 public:
  explicit ServingThread(httplib::Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // `stop` does nothing until the accept loop runs, so a server stopped sooner would never end.
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServingThread() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", or with another scheme.
  std::string base(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

  // Sleeps for `d` unless the server is stopping; false when it is.
  bool pause(std::chrono::milliseconds d) const {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_;
  }

 private:
  httplib::Server& server_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace orvel_test
