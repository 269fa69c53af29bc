// An unbounded multi-producer, multi-consumer queue that ends when its last sender is gone.
//
// Staging feeds its download and copy workers through two of these: any number of `Sender`s put
// items in, any number of `Receiver`s take them out, each item reaching exactly one receiver in
// the order it was sent. `recv` blocks until an item arrives, or answers none once every sender
// has been dropped and the queue is empty, so workers drain the queue completely and then end on
// their own.
//
// Concurrency: every handle may be used from its own thread; a single handle is used by one
// thread at a time. Copying a `Sender` makes one more sender (the queue ends only when all of them
// are dropped); copying a `Receiver` makes one more receiver of the same queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvel_core::channel {

namespace detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;      // under mutex
  std::size_t senders = 0;  // under mutex
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      drop();
      shared_ = other.shared_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      drop();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Sender() { drop(); }

  // Queues `item` for one receiver. A dropped sender must not be used.
  void send(T item) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->items.push_back(std::move(item));
    }
    shared_->ready.notify_one();
  }

  // Gives this sender up now; the queue ends once no sender is left and it is empty.
  void drop() {
    if (!shared_) return;
    bool last;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
    shared_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
    attach();
  }
  void attach() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  // The next item; none once every sender has been dropped and nothing is left.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->items.empty() || shared_->senders == 0; });
    if (shared_->items.empty()) return std::nullopt;
    T item = std::move(shared_->items.front());
    shared_->items.pop_front();
    return item;
  }

  // Waits as `recv` does, then takes every item queued, in order; empty once every sender has
  // been dropped and nothing is left. Lets one receiver handle a backlog as one batch.
  std::vector<T> recv_all() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->items.empty() || shared_->senders == 0; });
    std::vector<T> items(std::make_move_iterator(shared_->items.begin()),
                         std::make_move_iterator(shared_->items.end()));
    shared_->items.clear();
    return items;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<detail::Shared<T>> shared_;
};

// A new empty queue with one sender and one receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace orvel_core::channel
