// Reading a channel's history so that a missing one is told from an empty one (the refresh's read
// and a pin's, in this folder only; not part of any module's contract).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/error.h"
#include "orvel/remote.h"

namespace orvel_launcher::launcher {

// Forwards to a remote and keeps the error of a request the server did not have (HTTP 404). The
// document client answers a missing history as an empty one; this tells the two apart.
class NotFoundWatch final : public orvel_core::remote::Remote {
 public:
  explicit NotFoundWatch(std::shared_ptr<orvel_core::remote::Remote> inner)
      : inner_(std::move(inner)) {}

  orvel_core::Result<std::vector<std::uint8_t>> get(
      std::string_view path, bool fresh, const orvel_core::CancelFlag& cancel,
      const orvel_core::remote::OnBytes& on_bytes) override {
    auto bytes = inner_->get(path, fresh, cancel, on_bytes);
    if (!bytes) {
      const auto* status = bytes.error().as<orvel_core::error::HttpStatus>();
      if (status != nullptr && status->status == 404) {
        std::lock_guard lock(mutex_);
        not_found_ = bytes.error();
      }
    }
    return bytes;
  }
  std::string describe() const override { return inner_->describe(); }

  std::optional<orvel_core::Error> not_found() const {
    std::lock_guard lock(mutex_);
    return not_found_;
  }

 private:
  const std::shared_ptr<orvel_core::remote::Remote> inner_;
  mutable std::mutex mutex_;
  std::optional<orvel_core::Error> not_found_;  // under mutex_
};

}  // namespace orvel_launcher::launcher
