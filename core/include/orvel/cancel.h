// The shared cancellation flag of a job.
//
// A reference-counted atomic boolean, created clear: copies share one flag. Any holder may raise
// it; once raised it stays raised (a new job gets a new flag). Every wait in the core sleeps in
// slices of at most 100 ms and reads the flag between slices. Safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace orvel_core::remote {

class CancelFlag {
 public:
  CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  // Sequentially consistent, so waits on other threads see it within one slice.
  void raise() const { flag_->store(true); }
  bool is_raised() const { return flag_->load(); }

  // True when both handles share one flag.
  bool same_as(const CancelFlag& other) const { return flag_ == other.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The longest a wait sleeps between two looks at a `CancelFlag`.
inline constexpr std::chrono::milliseconds kCancelSlice{100};

}  // namespace orvel_core::remote

namespace orvel_core {
using remote::CancelFlag;
}
