/*
 * Checks the channel and the reply slot by their observable outcomes: the order of values, the
 * status a receiver or asker gets, and whether a send or answer was accepted. Most cases run on
 * one thread, since destroying or resetting an end is enough to bring about each state. The
 * one-hour waits are upper bounds that end early once the awaited state holds.
 */
#include "core/folder/thread/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tw::folder {
namespace {

using namespace std::chrono_literals;

TEST(FolderChannel, HandsValuesOutInOrderAndDisconnectsOnlyAfterTheQueueIsEmpty) {
  Channel<int> channel = make_channel<int>();
  Sender<int> second = channel.sender;
  EXPECT_TRUE(channel.sender.send(1));
  EXPECT_TRUE(second.send(2));
  channel.sender.reset();
  EXPECT_EQ(channel.receiver.try_receive().value, 1);
  // One sender is still there: an empty look is a time-out, not a disconnection.
  EXPECT_EQ(channel.receiver.try_receive().value, 2);
  EXPECT_EQ(channel.receiver.try_receive().status, ReceiveStatus::TimedOut);
  EXPECT_TRUE(second.send(3));
  second.reset();
  // The last sender is already gone, but the queue is looked at first, so 3 comes out before the
  // disconnection.
  Received<int> last = channel.receiver.receive_for(1h);
  EXPECT_EQ(last.status, ReceiveStatus::Got);
  EXPECT_EQ(last.value, 3);
  EXPECT_EQ(channel.receiver.receive_for(1h).status, ReceiveStatus::Disconnected);
}

TEST(FolderChannel, SendsFailOnceTheReceiverIsGoneAndQueuedValuesAreDropped) {
  Channel<ReplySender<int>> channel = make_channel<ReplySender<int>>();
  ReplySlot<int> slot = make_reply_slot<int>();
  // The move leaves `slot.sender` empty, so the queued value is the only answering side.
  ASSERT_TRUE(channel.sender.send(std::move(slot.sender)));
  { Receiver<ReplySender<int>> gone = std::move(channel.receiver); }
  // The queued reply slot went with the receiver, so its asker is not left waiting.
  EXPECT_EQ(slot.receiver.wait_for(1h).status, ReplyStatus::Closed);
  EXPECT_FALSE(channel.sender.send(ReplySender<int>{}));
}

TEST(FolderChannel, AWaitingReceiverWakesForASendFromAnotherThread) {
  Channel<std::string> channel = make_channel<std::string>();
  // The lambda holds its own sender copy. The send may come before or after the wait begins, as
  // the receiver checks the queue before sleeping.
  std::thread other([sender = channel.sender] { (void)sender.send("woken"); });
  Received<std::string> got = channel.receiver.receive_for(1h);
  other.join();
  EXPECT_EQ(got.value, "woken");
}

TEST(FolderReply, AnAnswerIsDeliveredOnceAndOnlyToAnAskerStillWaiting) {
  {
    ReplySlot<int> slot = make_reply_slot<int>();
    EXPECT_TRUE(slot.sender.answer(7));
    ReplyOutcome<int> got = slot.receiver.wait_for(1h);
    EXPECT_EQ(got.status, ReplyStatus::Answered);
    EXPECT_EQ(got.value, 7);
  }
  {
    ReplySlot<int> slot = make_reply_slot<int>();
    // A zero wait with no answer marks the asker as gone at once.
    EXPECT_EQ(slot.receiver.wait_for(0ns).status, ReplyStatus::TimedOut);
    // The asker gave up: the answerer learns its answer was not taken.
    EXPECT_FALSE(slot.sender.answer(7));
  }
  {
    // Here the sender is destroyed unanswered, which ends even the unlimited `wait`.
    ReplySlot<int> slot = make_reply_slot<int>();
    { ReplySender<int> dropped = std::move(slot.sender); }
    EXPECT_EQ(slot.receiver.wait().status, ReplyStatus::Closed);
  }
}

}  // namespace
}  // namespace tw::folder
