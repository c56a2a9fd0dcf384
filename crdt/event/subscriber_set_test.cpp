/*
 * Exercises subscription, delivery and handle lifetime through the public calls of
 * `SubscriberSet`, with an `int` payload and an optional number as key. Callbacks append to local
 * vectors, so one comparison checks who was called, in which order and with which payload. Most
 * cases run on a single thread and re-enter the set from inside a callback, where the key's slot
 * is marked busy. The two that start threads rely on that mark carrying the id of the delivering
 * thread.
 */
#include "crdt/event/subscriber_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using Set = SubscriberSet<std::optional<std::uint32_t>, int>;
// An empty optional equals no numbered key, so it has a slot of its own beside keys such as 3 or
// 9.
const std::optional<std::uint32_t> kDoc;  // the whole-document key

TEST(SubscriberSetEmit, CallsInIdOrderAndDropsSubscribersThatAnswerFalse) {
  Set set;
  std::vector<std::string> calls;
  auto a = set.subscribe(kDoc, [&](const int& p) { calls.push_back("a" + std::to_string(p)); return true; });
  auto b = set.subscribe(kDoc, [&](const int& p) { calls.push_back("b" + std::to_string(p)); return false; });
  auto c = set.subscribe(kDoc, [&](const int& p) { calls.push_back("c" + std::to_string(p)); return true; });
  set.emit(kDoc, 1);
  set.emit(kDoc, 2);
  // `b` answers false to payload 1, so it is erased before the subscribers are put back, and
  // payload 2 reaches only `a` and `c`.
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "c1", "a2", "c2"}));
  c.unsubscribe();
  a = Subscription();  // dropping a handle unsubscribes too
  calls.clear();
  set.emit(kDoc, 3);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(set.empty());
}

TEST(SubscriberSetEmit, SubscriptionFromInsideACallbackStartsWithTheNextPayload) {
  Set set;
  std::vector<std::string> calls;
  Subscription late;
  auto first = set.subscribe(kDoc, [&](const int& p) {
    calls.push_back("first" + std::to_string(p));
    if (!late.attached()) {
      // The key is busy here, so the new subscriber waits in `added` until the delivery ends. The
      // `attached` check keeps payload 2 from subscribing again.
      late = set.subscribe(kDoc, [&](const int& q) { calls.push_back("late" + std::to_string(q)); return true; });
    }
    return true;
  });
  set.emit(kDoc, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first1"}));
  set.emit(kDoc, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first1", "first2", "late2"}));
}

TEST(SubscriberSetEmit, UnsubscribingInsideADeliveryStopsFurtherCalls) {
  Set set;
  std::vector<std::string> calls;
  Subscription second;
  auto first = set.subscribe(kDoc, [&](const int& p) {
    calls.push_back("first" + std::to_string(p));
    // `second` has the higher id and is still to come in this delivery; clearing its active flag
    // makes the loop skip it. On payload 2 the handle is already empty and this does nothing.
    second.unsubscribe();
    return true;
  });
  second = set.subscribe(kDoc, [&](const int& p) { calls.push_back("second" + std::to_string(p)); return true; });
  set.emit(kDoc, 1);
  set.emit(kDoc, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first1", "first2"}));
}

TEST(SubscriberSetEmit, PayloadEmittedInsideACallbackIsDeliveredBeforeEmitReturns) {
  Set set;
  std::vector<int> seen;
  auto sub = set.subscribe(kDoc, [&](const int& p) {
    seen.push_back(p);
    if (p == 1) {
      set.emit(kDoc, 10);  // queued: this thread is delivering for the key
      set.emit(kDoc, 20);
      EXPECT_EQ(seen, (std::vector<int>{1}));
    }
    return true;
  });
  set.emit(kDoc, 1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], 1);
  // Compared by minimum and maximum, so the test does not depend on the order of queued payloads:
  // `emit` takes its work from the back, which delivers 20 before 10.
  EXPECT_EQ((std::vector<int>{std::min(seen[1], seen[2]), std::max(seen[1], seen[2])}), (std::vector<int>{10, 20}));
}

TEST(SubscriberSetEmit, AThrowingCallbackLetsTheOthersRunAndIsRethrownAfterwards) {
  Set set;
  std::vector<std::string> calls;
  auto a = set.subscribe(kDoc, [&](const int& p) {
    calls.push_back("a" + std::to_string(p));
    // The throw leaves no answer, so `keep` stays true and `a` remains subscribed for payload 2.
    if (p == 1) throw std::runtime_error("callback failed");
    return true;
  });
  auto b = set.subscribe(kDoc, [&](const int& p) { calls.push_back("b" + std::to_string(p)); return true; });
  EXPECT_THROW(set.emit(kDoc, 1), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1"}));
  // The key is idle again and both subscribers are still there.
  set.emit(kDoc, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
}

TEST(SubscriberSetEmit, WithoutSubscribersReturnsAtOnceAndKeysAreSeparate) {
  Set set;
  set.emit(kDoc, 1);
  int for_three = 0;
  auto s = set.subscribe(3u, [&](const int& p) { for_three += p; return true; });
  set.emit(kDoc, 5);
  set.emit(4u, 5);
  set.emit(3u, 7);
  // A payload leaking over from another key would add 5 and give 12 or more.
  EXPECT_EQ(for_three, 7);
}

TEST(SubscriberSetRetain, ReportsBusyToTheDeliveringThreadOnly) {
  Set set;
  std::vector<RetainResult> inner;
  int calls = 0;
  auto s = set.subscribe(kDoc, [&](const int&) {
    ++calls;
    // `Busy` comes back before the visit runs, so the callback does not recurse and `calls` stays
    // 1. Key 9 has no subscribers, hence `Done`.
    inner.push_back(set.retain(kDoc, [](const Set::Callback& cb) { return cb(0); }));
    inner.push_back(set.retain(9u, [](const Set::Callback& cb) { return cb(0); }));
    return true;
  });
  EXPECT_EQ(set.retain(kDoc, [](const Set::Callback& cb) { return cb(1); }), RetainResult::Done);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(inner, (std::vector<RetainResult>{RetainResult::Busy, RetainResult::Done}));
  // The visit decides whether each subscriber stays.
  set.retain(kDoc, [](const Set::Callback&) { return false; });
  EXPECT_TRUE(set.empty());
}

TEST(SubscriberSetRetain, AnotherThreadWaitsUntilTheDeliveryEnds) {
  Set set;
  std::atomic<bool> inside{false}, release{false};
  std::vector<int> order;  // written by one delivering thread at a time
  auto s = set.subscribe(kDoc, [&](const int& p) {
    order.push_back(p);
    if (p == 1) {
      inside = true;
      while (!release) std::this_thread::yield();
    }
    return true;
  });
  std::thread first([&] { set.emit(kDoc, 1); });
  while (!inside) std::this_thread::yield();
  // Started only once `inside` is set, so the first thread is sure to hold the key.
  std::thread second([&] { set.emit(kDoc, 2); });
  // The second emission cannot deliver while the first holds the key.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(order, (std::vector<int>{1}));
  // Must come before the joins: the first callback spins until it is set, and the second thread
  // waits for that delivery to end.
  release = true;
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SubscriberSetLifetime, HandleOutlivingTheSetIsHarmless) {
  Subscription s;
  {
    Set set;
    s = set.subscribe(kDoc, [](const int&) { return true; });
  }
  // The handle holds only a weak reference to the set's state, so once that is gone the drop
  // clears the active flag and returns.
  s.unsubscribe();
  EXPECT_FALSE(s.attached());
}

TEST(SubscriberSetRetain, KnowsWhetherThisThreadIsDeliveringForAKey) {
  Set set;
  std::vector<bool> seen;
  auto s = set.subscribe(kDoc, [&](const int&) {
    seen.push_back(set.is_emitting_here(kDoc));
    seen.push_back(set.is_emitting_here(9u));
    // Joined before the callback goes on, so `seen` has one writer at a time. The query can take
    // the set's lock because callbacks run without it.
    std::thread other([&] { seen.push_back(set.is_emitting_here(kDoc)); });
    other.join();
    return true;
  });
  EXPECT_FALSE(set.is_emitting_here(kDoc));
  set.emit(kDoc, 1);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(set.is_emitting_here(kDoc));
}

}  // namespace
}  // namespace vorn
