/*
 * Checks a bounded channel and a one-shot channel passed between threads. make_channel gives a
 * Sender and a Receiver sharing one queue of the given capacity, and capacity 0 means a direct
 * hand-over. send blocks while the queue is full, and offer never blocks. receiver() and offer
 * report whether the receiver is waiting, busy or gone. Dropping every sender makes receive return
 * nullopt, and dropping the receiver releases blocked senders and destroys queued items.
 * eventually and promptly bound waits, so a hang fails the test instead of stalling it.
 */
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/promptly.hpp"

namespace glimmets {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// With capacity 2, receiver() reports waiting while the queue is empty and busy once two items sit
// in it. offer returns that state and drops its item when the queue is full.
TEST(Channel, QueueKeepsOrderAndHoldsASenderWhileFull) {
  auto [sender, receiver] = make_channel<int>(2);
  EXPECT_EQ(sender.receiver(), ReceiverState::waiting);
  ASSERT_TRUE(sender.send(1));
  ASSERT_TRUE(sender.send(2));
  EXPECT_EQ(sender.receiver(), ReceiverState::busy);
  EXPECT_EQ(sender.offer(9), ReceiverState::busy) << "a full queue drops an offer";

  std::atomic<bool> third_in = false;
  std::thread late([&] { third_in = sender.send(3); });
  // The sleep gives a wrongly unblocked send time to show. Receiving one item frees a slot, which
  // must then let the third send finish.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(third_in) << "a full queue holds the sender";
  EXPECT_EQ(receiver.receive(), 1);
  ASSERT_TRUE(eventually([&] { return third_in.load(); }));
  late.join();

  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), 3);
  // Replacing the only sender with a default-constructed one closes the channel. Receive still
  // returned the queued items first, and now answers nullopt instead of blocking.
  sender = Sender<int>();
  auto last = testing::promptly<std::optional<int>>([&] { return receiver.receive(); });
  ASSERT_TRUE(last.has_value()) << "every sender gone: receive answers instead of waiting";
  EXPECT_EQ(*last, std::nullopt);
}

TEST(Channel, RendezvousTakesAnOfferOnlyWhileTheReceiverWaits) {
  // Capacity 0 is a rendezvous: with no receiver blocked in receive, receiver() reports busy and
  // offer drops its item.
  auto [sender, receiver] = make_channel<int>(0);
  EXPECT_EQ(sender.receiver(), ReceiverState::busy);
  EXPECT_EQ(sender.offer(1), ReceiverState::busy);

  std::optional<int> received;
  std::thread worker([&] { received = receiver.receive(); });
  ASSERT_TRUE(eventually([&] { return sender.receiver() == ReceiverState::waiting; }));
  EXPECT_EQ(sender.offer(2), ReceiverState::waiting);
  // The accepted offer occupies the hand-over until the receiver takes it, so a second offer
  // meanwhile is refused and lost.
  EXPECT_EQ(sender.offer(3), ReceiverState::busy) << "handed over but not yet picked up";
  worker.join();
  EXPECT_EQ(received, 2) << "the offer made before the receiver waited was dropped";

  // A blocking send waits for the receiver to come.
  std::thread late([&] { EXPECT_TRUE(sender.send(4)); });
  EXPECT_EQ(receiver.receive(), 4);
  late.join();

  // Once the receiver is dropped, senders see gone and send returns false without blocking. A
  // default Sender, which has no channel, also reports gone.
  receiver = Receiver<int>();
  EXPECT_EQ(sender.receiver(), ReceiverState::gone);
  EXPECT_EQ(sender.offer(5), ReceiverState::gone);
  EXPECT_FALSE(sender.send(5));
  EXPECT_EQ(Sender<int>().offer(6), ReceiverState::gone) << "a sender without a channel";
}

TEST(Channel, ReceiverGoneReleasesWaitingSendersAndDropsWhatWaited) {
  // Capacity 1 with shared_ptr items, so the weak_ptr can show whether the queued item is
  // destroyed along with the receiver.
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>(1);
  auto queued = std::make_shared<int>(1);
  std::weak_ptr<int> watch = queued;
  ASSERT_TRUE(sender.send(std::move(queued)));

  // Starts at -1 so "send has not returned yet" differs from both true (1) and false (0).
  std::atomic<int> answered = -1;
  std::thread blocked([&] { answered = sender.send(std::make_shared<int>(2)); });
  std::this_thread::sleep_for(20ms);
  receiver = Receiver<std::shared_ptr<int>>();
  ASSERT_TRUE(eventually([&] { return answered != -1; })) << "a blocked sender must not hang";
  blocked.join();
  EXPECT_EQ(answered, 0);
  EXPECT_TRUE(watch.expired()) << "the waiting item went with the receiver";
}

// receive_until waits up to a deadline. A sender dropped unsent ends the wait at once with
// nullopt. A deadline that passes gives nullopt no earlier than the deadline. A send after the
// receiver is gone returns false, and a send before anyone receives stores the value without
// blocking.
TEST(Channel, OneShotAnswersNoneWhenDroppedUnsentOrLate) {
  {
    auto [sender, receiver] = make_one_shot<std::unique_ptr<int>>();
    std::thread reader([sender = std::move(sender)]() mutable { sender = {}; });
    auto got = receiver.receive_until(std::chrono::steady_clock::now() + 10s);
    reader.join();
    EXPECT_FALSE(got.has_value()) << "an unsent answer is none, long before the deadline";
  }
  {
    auto [sender, receiver] = make_one_shot<int>();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.receive_until(start + 30ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    receiver = Receiver<int>();
    EXPECT_FALSE(sender.send(1)) << "nobody waits for a late answer";
  }
  {
    auto [sender, receiver] = make_one_shot<int>();
    EXPECT_TRUE(sender.send(7)) << "never waits";
    EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 1s), 7);
  }
}

// Run under ThreadSanitizer too: many senders through a small queue, and offers racing
// a receiver that comes and goes.
TEST(Channel, ConcurrentSendersLoseNothingAndKeepTheirOrder) {
  // Four senders push 2000 items each through a queue of 3. Each item is (sender, index), so each
  // sender's indices must arrive 0, 1, 2… even though the senders interleave.
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  auto [sender, receiver] = make_channel<std::pair<int, int>>(3);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([s, mine = sender] mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(mine.send({s, i}));
    });
  }
  // The original handle is dropped after the copies are made, so receive returns nullopt exactly
  // when all four threads have finished.
  sender = {};

  std::vector<int> next(kSenders, 0);
  int total = 0;
  while (auto item = receiver.receive()) {
    ASSERT_EQ(item->second, next[item->first]++) << "sender " << item->first;
    ++total;
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(total, kSenders * kEach);

  // 20000 offers race a receiver that keeps returning to receive on a rendezvous channel. The
  // count of offers answered waiting must equal the count received: an accepted offer is never
  // lost, and a refused one never arrives.
  auto [offers, worker] = make_channel<int>(0);
  std::atomic<int> received = 0;
  std::thread receiving([&, worker = std::move(worker)] mutable {
    while (worker.receive()) ++received;
  });
  int taken = 0;
  for (int i = 0; i < 20000; ++i) taken += offers.offer(i) == ReceiverState::waiting;
  // Dropping the only sender lets the receiving loop end, so the join cannot hang.
  offers = {};
  receiving.join();
  EXPECT_EQ(received, taken) << "an offer answered waiting is received, and no other";
}

}  // namespace
}  // namespace glimmets
