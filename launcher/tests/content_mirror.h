// A loopback HTTP mirror of a content folder for tests: it serves every file under its root at
// its relative path, records every request, and can be told to misbehave for paths that begin
// with a prefix: answer 503, cut bodies short (the connection closes after half the announced
// bytes), close the connection before any byte of the body (a mirror gone in the middle of a
// download, for whatever is asked of it next), send bodies slowly in small pieces, or hold the
// answer (the file as it was when asked) until `heal`. A fault applies to the next `times` requests
// of matching paths (or to all of them), so the remote's retries can be seen to succeed.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serving_thread.h"
#include "temp_dir.h"

namespace orvel_test {

class ContentMirror {
 public:
  enum class Fault { Unavailable, Drop, Gone, Slow, Hold };

  explicit ContentMirror(std::filesystem::path root) : root_(std::move(root)) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.set_keep_alive_timeout(1);
    server_.Get(".*",
                [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    serving_.emplace(server_);
  }
  ContentMirror(const ContentMirror&) = delete;
  ContentMirror& operator=(const ContentMirror&) = delete;

  std::string base() const { return serving_->base(); }

  // The next `times` requests (all when negative) of paths beginning with `prefix` get `fault`.
  void fail(std::string prefix, Fault fault, int times = -1) {
    std::lock_guard lock(mutex_);
    rules_.push_back({std::move(prefix), fault, times});
  }
  // As `fail`, before every rule given so far: a path it matches gets `fault` and no other.
  void fail_first(std::string prefix, Fault fault, int times = -1) {
    std::lock_guard lock(mutex_);
    rules_.insert(rules_.begin(), {std::move(prefix), fault, times});
  }
  // Serves everything normally again, held requests included.
  void heal() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    holding_ = false;
  }
  // Every path requested so far (without the query), in arrival order.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& p : paths())
      n += p.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  struct Rule {
    std::string prefix;
    Fault fault;
    int times;
  };

  std::optional<Fault> fault_for(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
    for (auto& rule : rules_) {
      if (rule.times == 0 || !path.starts_with(rule.prefix)) continue;
      if (rule.times > 0) --rule.times;
      if (rule.fault == Fault::Hold) holding_ = true;
      return rule.fault;
    }
    return std::nullopt;
  }

  bool held() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const auto fault = fault_for(req.path);
    const std::string rel = req.path.substr(req.path.find_first_not_of('/'));
    if (rel.find("..") != std::string::npos || !std::filesystem::is_regular_file(root_ / rel)) {
      res.status = 404;
      return;
    }
    if (fault == Fault::Unavailable) {
      res.status = 503;
      return;
    }
    // Read when asked: a held answer is the file as it was then, as from a server that
    // answered at once over a slow network.
    auto body = std::make_shared<std::string>(read_file(root_ / rel));
    if (fault == Fault::Hold) {
      while (held()) {
        if (!serving_->pause(std::chrono::milliseconds(5))) return;
      }
    }
    if (fault == Fault::Gone) {
      res.set_content_provider(body->size(), "application/octet-stream",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else if (fault == Fault::Drop) {
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 const std::size_t half = body->size() / 2;
                                 if (offset >= half) return false;  // the connection closes
                                 return sink.write(body->data() + offset, half - offset);
                               });
    } else if (fault == Fault::Slow) {
      res.set_content_provider(
          body->size(), "application/octet-stream",
          [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (!serving_->pause(std::chrono::milliseconds(20))) return false;
            return sink.write(body->data() + offset,
                              std::min<std::size_t>(16384, body->size() - offset));
          });
    } else {
      res.set_content(*body, "application/octet-stream");
    }
  }

  const std::filesystem::path root_;
  httplib::Server server_;
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;               // under mutex_
  std::vector<std::string> paths_;        // under mutex_
  bool holding_ = false;                  // under mutex_
  std::optional<ServingThread> serving_;  // last: stops before what its handlers use goes
};

}  // namespace orvel_test
