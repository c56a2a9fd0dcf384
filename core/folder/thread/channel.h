// The folder thread's ways of being spoken to: an unbounded channel of many senders and one
// receiver, and a one-answer reply slot for a question put on it. Sends never block; a receiver
// learns when every sender is gone, and an asker learns when the answerer dropped its slot
// without answering, so no side waits on a partner that has left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tw::folder {

namespace channel_detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_gone = false;
};

template <class T>
struct ReplyState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> answer;
  bool closed = false;      // the answering side is gone, with or without an answer
  bool asker_gone = false;  // the asker stopped waiting; a later answer is not delivered
};

}  // namespace channel_detail

template <class T>
class Receiver;

// One sending end; copies are further senders. The channel counts as disconnected for the
// receiver once the last sender is destroyed.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; false (the value dropped) when the receiver is gone or this sender is empty.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  // Lets go of the channel; the receiver sees a disconnection once no sender is left.
  void reset() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<channel_detail::ChannelState<T>> state_;
};

enum class ReceiveStatus : uint8_t { Got, TimedOut, Disconnected };

template <class T>
struct Received {
  ReceiveStatus status = ReceiveStatus::TimedOut;
  std::optional<T> value;  // set when Got
};

// The one receiving end. Values queued before the last sender left are still handed out before
// the disconnection is reported.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Waits at most `wait` for a value (zero: only looks).
  Received<T> receive_for(std::chrono::nanoseconds wait) {
    if (!state_) return {ReceiveStatus::Disconnected, std::nullopt};
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, wait, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take_locked();
  }
  // Looks without waiting.
  Received<T> try_receive() { return receive_for(std::chrono::nanoseconds::zero()); }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  Received<T> take_locked() {
    if (!state_->queue.empty()) {
      Received<T> out{ReceiveStatus::Got, std::move(state_->queue.front())};
      state_->queue.pop_front();
      return out;
    }
    if (state_->senders == 0) return {ReceiveStatus::Disconnected, std::nullopt};
    return {ReceiveStatus::TimedOut, std::nullopt};
  }
  // Later sends are refused and what is queued is dropped, so a sender's values (and the reply
  // slots inside them) do not outlive the receiver.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }
  std::shared_ptr<channel_detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
Channel<T> make_channel() {
  auto state = std::make_shared<channel_detail::ChannelState<T>>();
  Sender<T> sender(state);
  return Channel<T>{std::move(sender), Receiver<T>(std::move(state))};
}

// The answering side of one question. Destroying it without an answer closes the slot, which the
// asker sees as "no answer".
template <class T>
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<channel_detail::ReplyState<T>> state) : state_(std::move(state)) {}
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ReplySender(ReplySender&& other) noexcept : state_(std::move(other.state_)) {}
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ReplySender() { close(); }

  // Hands over the answer. False when it is dropped: a second answer, or an asker that stopped
  // waiting (so the answerer can tell a question that was answered from one that was not).
  bool answer(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->closed && !state_->asker_gone) {
        state_->answer.emplace(std::move(value));
        delivered = true;
      }
      state_->closed = true;
    }
    state_->ready.notify_all();
    state_.reset();
    return delivered;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<channel_detail::ReplyState<T>> state_;
};

enum class ReplyStatus : uint8_t { Answered, TimedOut, Closed };

template <class T>
struct ReplyOutcome {
  ReplyStatus status = ReplyStatus::Closed;
  std::optional<T> value;  // set when Answered
};

// The asking side of one question.
template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<channel_detail::ReplyState<T>> state) : state_(std::move(state)) {}

  // Waits at most `wait` for the answer; when the time runs out the asker gives up, and an
  // answer that comes later is not delivered.
  ReplyOutcome<T> wait_for(std::chrono::nanoseconds wait) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, wait, [&] { return state_->closed; });
    return take_locked();
  }
  // Waits for the answer, or for the answering side to go, however long it takes.
  ReplyOutcome<T> wait() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->closed; });
    return take_locked();
  }

 private:
  ReplyOutcome<T> take_locked() {
    if (state_->answer) return {ReplyStatus::Answered, std::move(state_->answer)};
    if (state_->closed) return {ReplyStatus::Closed, std::nullopt};
    state_->asker_gone = true;
    return {ReplyStatus::TimedOut, std::nullopt};
  }

  std::shared_ptr<channel_detail::ReplyState<T>> state_;
};

template <class T>
struct ReplySlot {
  ReplySender<T> sender;
  ReplyReceiver<T> receiver;
};

template <class T>
ReplySlot<T> make_reply_slot() {
  auto state = std::make_shared<channel_detail::ReplyState<T>>();
  return ReplySlot<T>{ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace tw::folder
