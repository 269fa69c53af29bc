/*
 * Checks the channel's delivery order, its end signal and its behaviour across threads. Copies of
 * a sender feed one queue, and the queue ends only after every copy is gone and the backlog is
 * drained. The end shows as `nullopt` from `recv` and as an empty vector from `recv_all`, which
 * the consumer loops rely on to stop.
 */
#include "orvel/channel.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvel_core::channel {
namespace {

TEST(Channel, HandsOutItemsInOrderAndEndsWhenTheLastSenderIsDropped) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> second = tx;
  tx.send(1);
  second.send(2);
  tx.drop();
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  second.send(3);
  second.drop();
  // Items sent before the end are still delivered; then the queue reports its end.
  EXPECT_EQ(rx.recv(), 3);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, RecvAllTakesTheWholeBacklogInOrderAndEndsEmpty) {
  auto [tx, rx] = make_channel<int>();
  tx.send(1);
  tx.send(2);
  tx.send(3);
  EXPECT_EQ(rx.recv_all(), (std::vector<int>{1, 2, 3}));
  tx.send(4);
  tx.drop();
  EXPECT_EQ(rx.recv_all(), (std::vector<int>{4}));
  EXPECT_TRUE(rx.recv_all().empty());
}

TEST(Channel, ManyProducersAndConsumersDeliverEveryItemExactlyOnce) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 5000;
  auto [tx, rx] = make_channel<int>();
  std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    // Half the consumers take whole backlogs at once.
    threads.emplace_back([&seen, c, receiver = rx]() mutable {
      if (c % 2 == 0) {
        while (auto item = receiver.recv())
          seen[static_cast<std::size_t>(*item)]++;
        return;
      }
      // An empty batch means the end here, so a `recv_all` that returned one while senders
      // remained would make this consumer quit early.
      for (auto items = receiver.recv_all(); !items.empty(); items = receiver.recv_all()) {
        for (const int item : items)
          seen[static_cast<std::size_t>(item)]++;
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    // The copy is captured on the main thread, so every producer's sender exists before
    // `tx.drop()` below.
    threads.emplace_back([p, sender = tx]() mutable {
      for (int i = 0; i < kPerProducer; ++i)
        sender.send(p * kPerProducer + i);
    });
  }
  tx.drop();  // consumers end once every producer thread has dropped its copy
  for (auto& t : threads)
    t.join();
  for (auto& n : seen)
    EXPECT_EQ(n.load(), 1);
}

TEST(Channel, AWaitingReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
  // Starts with a value so that the final `nullopt` can only come from `recv`.
  std::optional<int> got = 42;
  std::thread waiter([&, receiver = rx]() mutable { got = receiver.recv(); });
  // Gives the waiter time to block; if it starts later, the test still passes but exercises no
  // wake-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tx.drop();
  waiter.join();
  EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace orvel_core::channel
