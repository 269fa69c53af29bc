// A loopback HTTP (or HTTPS) server for tests that plays a script of replies per path.
//
// It listens on 127.0.0.1 on a port the system picks and serves every GET from its own thread
// pool. Each path has a list of replies served in order, the last one repeating; a path without a
// script answers 404. Replies can delay their head, send their body slowly, announce more bytes
// than they send (the connection then closes), or redirect. Every request is recorded.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serving_thread.h"

namespace orvel_test {

struct Reply {
  int status = 200;
  std::string body;
  // The Content-Length to announce when it differs from the body's length.
  std::optional<std::size_t> announce;
  // Waits before the response head; before each body piece of `piece` bytes.
  std::chrono::milliseconds head_delay{0};
  std::chrono::milliseconds piece_delay{0};
  std::size_t piece = 0;
  // Runs before each body piece with the piece's offset, after `piece_delay`.
  std::function<void(std::size_t offset)> before_piece;
  bool chunked = false;
  std::string location;

  static Reply ok(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
  }
  static Reply status_only(int status) {
    Reply r;
    r.status = status;
    return r;
  }
  static Reply redirect(std::string location) {
    Reply r = status_only(302);
    r.location = std::move(location);
    return r;
  }
  Reply announcing(std::size_t n) const {
    Reply r = *this;
    r.announce = n;
    return r;
  }
  Reply head_after(std::chrono::milliseconds d) const {
    Reply r = *this;
    r.head_delay = d;
    return r;
  }
  Reply in_pieces(std::size_t size, std::chrono::milliseconds delay) const {
    Reply r = *this;
    r.piece = size;
    r.piece_delay = delay;
    return r;
  }
  Reply before_each_piece(std::function<void(std::size_t offset)> hook) const {
    Reply r = *this;
    r.before_piece = std::move(hook);
    return r;
  }
  Reply as_chunked() const {
    Reply r = *this;
    r.chunked = true;
    return r;
  }
};

struct SeenRequest {
  std::string path;
  std::string target;  // path and query as sent
  std::map<std::string, std::string> headers;
};

class ScriptedServer {
 public:
  ScriptedServer() : ScriptedServer(std::make_unique<httplib::Server>(), "http") {}
  // An HTTPS server with the certificate chain and private key in these PEM files.
  ScriptedServer(const std::string& cert_pem, const std::string& key_pem)
      : ScriptedServer(std::make_unique<httplib::SSLServer>(cert_pem.c_str(), key_pem.c_str()),
                       "https") {}
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return serving_->port(); }
  std::string base() const { return serving_->base(scheme_); }

  void script(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(replies);
  }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : requests())
      out.push_back(r.path);
    return out;
  }

 private:
  ScriptedServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_keep_alive_timeout(1);
    server_->Get(".*",
                 [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    serving_.emplace(*server_);
  }

  Reply next(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    SeenRequest seen{req.path, req.target, {}};
    for (const auto& [k, v] : req.headers)
      seen.headers[k] = v;
    seen_.push_back(std::move(seen));
    auto it = scripts_.find(req.path);
    if (it == scripts_.end() || it->second.empty()) return Reply::status_only(404);
    Reply r = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return r;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const Reply r = next(req);
    if (!serving_->pause(r.head_delay)) return;
    res.status = r.status;
    if (!r.location.empty()) res.set_header("Location", r.location);
    const auto body = std::make_shared<std::string>(r.body);
    const std::size_t piece = r.piece == 0 ? body->size() : r.piece;
    auto provide = [this, body, piece, delay = r.piece_delay, hook = r.before_piece](
                       std::size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) return false;  // announced more than there is: cut it short
      if (!serving_->pause(delay)) return false;
      if (hook) hook(offset);
      const auto n = std::min(piece, body->size() - offset);
      return sink.write(body->data() + offset, n);
    };
    if (r.chunked) {
      res.set_chunked_content_provider(
          "application/octet-stream", [provide, body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            return provide(offset, sink);
          });
    } else if (r.announce || r.piece != 0 || r.piece_delay.count() != 0) {
      res.set_content_provider(r.announce.value_or(body->size()), "application/octet-stream",
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    } else {
      res.set_content(*body, "application/octet-stream");
    }
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Reply>> scripts_;
  std::vector<SeenRequest> seen_;
  std::optional<ServingThread> serving_;  // last: stops before what its handlers use goes
};

}  // namespace orvel_test
