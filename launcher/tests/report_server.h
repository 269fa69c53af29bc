// A loopback report service for tests: takes multipart POSTs on any path, parses each form part
// by part with cpp-httplib's own multipart reader (so our encoding is checked by another
// implementation), records them, and answers from a script of replies per path (the last one
// repeating; an unscripted path answers 404 with an empty body). Replies can wait before
// answering (the wait ends early when the server stops), be held until the test lets them go
// (a `Gate`; the server lets every gate go when it stops), or break off before their body.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serving_thread.h"

namespace orvel_test {

// The report service's paths as the built-in configuration names them.
inline const std::string kUpload = "/v2/problemreports/upload.cfm";
inline const std::string kStatus = "/v2/problemreports/status.cfm";
inline const std::string kAnswer = "/v2/problemreports/answer.cfm";

struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct ReceivedForm {
  std::string path;
  std::string content_type;  // the request's header
  std::vector<FormPart> parts;

  // The content of the first part named `name`, or none.
  std::optional<std::string> field(const std::string& name) const {
    for (const auto& p : parts)
      if (p.name == name) return p.content;
    return std::nullopt;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : parts)
      out.push_back(p.name);
    return out;
  }
};

// Holds a reply until the test lets it go: the test waits until a request is held there (the
// event it acts on), acts, then lets it go.
class Gate {
 public:
  // Waits until a request reaches the gate.
  void wait_reached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reached_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // For the server: marks the gate reached and waits until it is let go.
  void pass() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

struct ServiceReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::string location;
  bool cut = false;  // announce a body, then close the connection without sending it
  std::shared_ptr<Gate> gate = nullptr;  // answered once the gate is let go

  static ServiceReply json(std::string body, int status = 200) {
    return {status, std::move(body), {}, {}, false};
  }
  static ServiceReply cut_off() { return {200, "", {}, {}, true}; }
  ServiceReply held_by(std::shared_ptr<Gate> g) const {
    ServiceReply r = *this;
    r.gate = std::move(g);
    return r;
  }
  ServiceReply after(std::chrono::milliseconds d) const {
    ServiceReply r = *this;
    r.delay = d;
    return r;
  }
};

class ReportServer {
 public:
  ReportServer() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) { serve(req, res, reader); });
    serving_.emplace(server_);
  }
  ~ReportServer() {
    {
      std::lock_guard lock(mutex_);
      for (const auto& [path, replies] : scripts_)
        for (const auto& reply : replies)
          if (reply.gate) reply.gate->release();
      for (const auto& gate : gates_)
        gate->release();
    }
    serving_.reset();
  }
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;

  std::string url(const std::string& path) const { return serving_->base() + path; }
  void script(const std::string& path, std::vector<ServiceReply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(replies);
  }
  std::vector<ReceivedForm> forms() const {
    std::lock_guard lock(mutex_);
    return forms_;
  }
  std::vector<ReceivedForm> forms(const std::string& path) const {
    std::vector<ReceivedForm> out;
    for (auto& f : forms())
      if (f.path == path) out.push_back(f);
    return out;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader& reader) {
    ReceivedForm form{req.path, req.get_header_value("Content-Type"), {}};
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& part) {
            form.parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t n) {
            form.parts.back().content.append(data, n);
            return true;
          });
    } else {
      reader([](const char*, std::size_t) { return true; });
    }
    ServiceReply reply{404, "", {}, {}, false};
    {
      std::lock_guard lock(mutex_);
      forms_.push_back(std::move(form));
      auto it = scripts_.find(req.path);
      if (it != scripts_.end() && !it->second.empty()) {
        reply = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
      }
      if (reply.gate) gates_.push_back(reply.gate);
    }
    if (reply.gate) reply.gate->pass();
    if (!serving_->pause(reply.delay)) return;
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    if (reply.cut) {
      res.set_content_provider(100, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(reply.body, "application/json");
  }

  httplib::Server server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ServiceReply>> scripts_;
  std::vector<ReceivedForm> forms_;
  std::vector<std::shared_ptr<Gate>> gates_;  // every gate a request reached
  std::optional<ServingThread> serving_;      // last: stops before what its handlers use goes
};

}  // namespace orvel_test
