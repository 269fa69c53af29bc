// An install folder, a folder remote holding the test's builds, and a remote wrapper that counts
// requests and can damage bodies or stop the job, for the staging and job tests.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "build_fixture.h"
#include "orvel/applier.h"
#include "orvel/install.h"
#include "orvel/planner.h"
#include "orvel/remote.h"
#include "temp_dir.h"

namespace orvel_test {

// Passes every request to a folder remote; counts them per path and lets a test change a body or
// fail a request before it is returned.
class ScriptedRemote final : public orvel_core::remote::Remote {
 public:
  explicit ScriptedRemote(std::string root) : inner_(std::move(root)) {}

  // Called with the path, how many times it was requested before, and the body.
  std::function<orvel_core::Status(std::string_view, int, std::vector<std::uint8_t>&)> script;

  orvel_core::Result<std::vector<std::uint8_t>> get(
      std::string_view path, bool fresh, const orvel_core::CancelFlag& cancel,
      const orvel_core::remote::OnBytes& on_bytes) override {
    int before;
    {
      std::lock_guard lock(mutex_);
      before = calls_[std::string(path)]++;
    }
    // The body is counted as it is finally handed out.
    auto body = inner_.get(path, fresh, cancel, [](std::int64_t) {});
    if (body && script) {
      if (auto ok = script(path, before, *body); !ok) return std::unexpected(ok.error());
    }
    if (body) on_bytes(static_cast<std::int64_t>(body->size()));
    return body;
  }
  std::string describe() const override { return inner_.describe(); }

  int calls(std::string_view path) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(std::string(path));
    return it == calls_.end() ? 0 : it->second;
  }
  int total_calls() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [p, c] : calls_)
      n += c;
    return n;
  }

 private:
  orvel_core::remote::DirRemote inner_;
  mutable std::mutex mutex_;
  std::map<std::string, int> calls_;
};

struct StageEnv {
  TempDir dir;
  std::filesystem::path server = dir / "server";
  std::filesystem::path root = dir / "game";
  orvel_core::install::Installation installation{root};
  ScriptedRemote remote{server.string()};

  std::filesystem::path staging(const Build& b) const {
    return installation.staging_dir(b.manifest.build_id);
  }

  orvel_core::planner::Plan plan(const Build& b, bool repair = false,
                                 std::vector<std::filesystem::path> roots = {}) {
    orvel_core::CancelFlag cancel;
    orvel_core::progress::Tracker tracker(orvel_core::progress::JobKind::Install);
    auto p = orvel_core::planner::plan(
        installation, std::make_shared<orvel_core::model::Manifest>(b.manifest),
        std::make_shared<std::vector<std::uint8_t>>(b.raw),
        orvel_core::planner::PlanOptions{cancel, tracker, std::move(roots), 2, repair});
    EXPECT_TRUE(p) << p.error().message();
    return std::move(*p);
  }

  orvel_core::Status stage(const orvel_core::planner::Plan& p,
                           orvel_core::progress::Tracker& tracker,
                           const orvel_core::CancelFlag& cancel = {}, std::size_t workers = 3) {
    return orvel_core::applier::stage(installation, p, remote, {cancel, tracker, workers, 2});
  }
  orvel_core::Status stage(const orvel_core::planner::Plan& p) {
    orvel_core::progress::Tracker tracker(orvel_core::progress::JobKind::Install);
    return stage(p, tracker);
  }

  // The staged files of `b` that exist, with their content.
  std::map<std::string, std::string> staged(const Build& b) const {
    std::map<std::string, std::string> out;
    for (const auto& [path, content] : b.contents) {
      const auto native = staging(b) / "files" / path;
      if (std::filesystem::exists(native)) out[path] = read_file(native);
    }
    return out;
  }
};

}  // namespace orvel_test
