// Registries of notification callbacks, one per kind of notification a document offers
// (document events per container or for the whole document, pre-commit notices, local updates).
//
// The set's lock guards bookkeeping only; callbacks run outside it, so a callback may subscribe,
// unsubscribe or emit again. For one key, delivery happens on one thread at a time: while a
// thread delivers, the key's slot is marked busy with that thread's id. Another thread waits
// until the slot is put back; the delivering thread itself is told `Busy` (`retain`) or has its
// payload queued and delivered by the outer `emit` before it returns. Subscriptions added or
// dropped during a delivery take effect when that delivery ends, so a subscriber added from a
// callback is first called for the next payload.
//
// A callback that throws does not stop the others: the first exception is held, the delivery
// finishes, the subscribers are put back, and the exception is rethrown to the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "crdt/common/fault.h"

namespace vorn {

using SubscriberId = std::uint64_t;

enum class RetainResult { Done, Busy };

template <class Key, class Payload>
class SubscriberSet;

// The handle of one subscription. Dropping it unsubscribes, unless it was detached; it may
// outlive the set, and then does nothing.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& o) noexcept : drop_(std::exchange(o.drop_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      unsubscribe();
      drop_ = std::exchange(o.drop_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { unsubscribe(); }

  // Stops calls at once (a running delivery skips the subscriber from now on) and releases the
  // callback when the key is next idle.
  void unsubscribe() {
    if (auto d = std::exchange(drop_, nullptr)) d->drop();
  }
  // Keeps the subscriber for the life of the set.
  void detach() { drop_ = nullptr; }
  bool attached() const { return drop_ != nullptr; }

  struct Dropper {
    virtual ~Dropper() = default;
    virtual void drop() = 0;
  };

 private:
  template <class, class>
  friend class SubscriberSet;
  explicit Subscription(std::shared_ptr<Dropper> d) : drop_(std::move(d)) {}
  std::shared_ptr<Dropper> drop_;
};

// A callback answers whether to keep its subscriber.
template <class Key, class Payload>
class SubscriberSet {
 public:
  using Callback = std::function<bool(const Payload&)>;

 private:
  struct Subscriber {
    std::shared_ptr<std::atomic<bool>> active;
    Callback callback;
  };
  using Map = std::map<SubscriberId, Subscriber>;

  struct Inner {
    std::mutex mu;
    std::condition_variable idle;  // signalled whenever a busy slot is put back
    // Per key: the idle subscribers, or the thread delivering for it.
    std::map<Key, std::variant<Map, std::thread::id>> subscribers;
    std::map<Key, Map> added;
    std::vector<std::pair<Key, SubscriberId>> removed;
    SubscriberId next_id = 0;
  };

 public:
  SubscriberSet() : inner_(std::make_shared<Inner>()) {}
  SubscriberSet(const SubscriberSet&) = delete;
  SubscriberSet& operator=(const SubscriberSet&) = delete;

  // Adds an active subscriber under `key`. During a delivery for `key` it joins when that
  // delivery ends.
  Subscription subscribe(const Key& key, Callback callback) {
    auto active = std::make_shared<std::atomic<bool>>(true);
    SubscriberId id;
    {
      std::lock_guard lock(inner_->mu);
      id = inner_->next_id++;
      Subscriber sub{active, std::move(callback)};
      auto it = inner_->subscribers.find(key);
      if (it == inner_->subscribers.end()) {
        inner_->subscribers[key].template emplace<Map>().emplace(id, std::move(sub));
      } else if (auto* idle = std::get_if<Map>(&it->second)) {
        idle->emplace(id, std::move(sub));
      } else {
        inner_->added[key].emplace(id, std::move(sub));
      }
    }
    return Subscription(std::make_shared<Drop>(std::weak_ptr<Inner>(inner_), key, id, std::move(active)));
  }

  bool empty() const {
    std::lock_guard lock(inner_->mu);
    for (const auto& [key, slot] : inner_->subscribers) {
      if (!std::holds_alternative<Map>(slot) || !std::get<Map>(slot).empty()) return false;
    }
    return inner_->added.empty();
  }
  bool has_key(const Key& key) const {
    std::lock_guard lock(inner_->mu);
    return inner_->subscribers.contains(key);
  }
  // Whether the calling thread is delivering for `key` right now: an emit for it from here would
  // be queued, never nested.
  bool is_emitting_here(const Key& key) const {
    std::lock_guard lock(inner_->mu);
    auto it = inner_->subscribers.find(key);
    if (it == inner_->subscribers.end()) return false;
    const auto* busy = std::get_if<std::thread::id>(&it->second);
    return busy && *busy == std::this_thread::get_id();
  }

  // Calls `visit(callback)`, which calls the callback with the payload, for each active subscriber of `key` in ascending id order; a false
  // answer removes the subscriber. `Busy` when this thread is already delivering for `key`.
  template <class Visit>
  RetainResult retain(const Key& key, Visit&& visit) {
    std::optional<Map> taken;
    {
      std::unique_lock lock(inner_->mu);
      for (;;) {
        auto it = inner_->subscribers.find(key);
        if (it == inner_->subscribers.end()) return RetainResult::Done;
        if (auto* busy = std::get_if<std::thread::id>(&it->second)) {
          if (*busy == std::this_thread::get_id()) return RetainResult::Busy;
          inner_->idle.wait(lock);
          continue;
        }
        taken.emplace(std::move(std::get<Map>(it->second)));
        it->second = std::this_thread::get_id();
        break;
      }
    }
    PanicSlot panic;
    std::vector<Subscriber> released;
    deliver(*taken, visit, panic, released);
    put_back(key, std::move(*taken), released);
    released.clear();
    panic.rethrow();
    return RetainResult::Done;
  }

  // Delivers `payload` to the subscribers of `key`, then every payload emitted for `key` from
  // inside the callbacks on this thread, before returning.
  void emit(const Key& key, Payload payload) {
    std::vector<Payload> work;
    work.push_back(std::move(payload));
    PanicSlot panic;
    while (!work.empty()) {
      Payload current = std::move(work.back());
      work.pop_back();
      std::optional<Map> taken;
      {
        std::unique_lock lock(inner_->mu);
        for (;;) {
          auto it = inner_->subscribers.find(key);
          if (it == inner_->subscribers.end()) break;
          if (auto* busy = std::get_if<std::thread::id>(&it->second)) {
            if (*busy == std::this_thread::get_id()) {
              lock.unlock();
              queue_pending(key, std::move(current));
              return;
            }
            inner_->idle.wait(lock);
            continue;
          }
          taken.emplace(std::move(std::get<Map>(it->second)));
          it->second = std::this_thread::get_id();
          break;
        }
      }
      if (taken) {
        std::vector<Subscriber> released;
        auto call = [&](Callback& cb) { return cb(std::as_const(current)); };
        deliver(*taken, call, panic, released);
        put_back(key, std::move(*taken), released);
      }
      take_pending(key, work);
    }
    panic.rethrow();
  }

 private:
  struct Drop final : Subscription::Dropper {
    Drop(std::weak_ptr<Inner> inner, Key key, SubscriberId id, std::shared_ptr<std::atomic<bool>> active)
        : inner(std::move(inner)), key(std::move(key)), id(id), active(std::move(active)) {}
    void drop() override {
      active->store(false);
      auto in = inner.lock();
      if (!in) return;
      std::optional<Subscriber> gone;  // released after the lock
      std::lock_guard lock(in->mu);
      auto it = in->subscribers.find(key);
      if (it != in->subscribers.end()) {
        if (auto* idle = std::get_if<Map>(&it->second)) {
          if (auto node = idle->extract(id)) gone.emplace(std::move(node.mapped()));
          if (idle->empty()) in->subscribers.erase(it);
          return;
        }
        in->removed.emplace_back(key, id);
      }
      if (auto a = in->added.find(key); a != in->added.end()) {
        if (auto node = a->second.extract(id)) gone.emplace(std::move(node.mapped()));
      }
    }
    std::weak_ptr<Inner> inner;
    Key key;
    SubscriberId id;
    std::shared_ptr<std::atomic<bool>> active;
  };

  template <class Visit>
  static void deliver(Map& taken, Visit& visit, PanicSlot& panic, std::vector<Subscriber>& released) {
    for (auto it = taken.begin(); it != taken.end();) {
      bool keep = true;
      if (it->second.active->load()) {
        panic.run([&] { keep = visit(it->second.callback); });
      }
      if (keep) {
        ++it;
      } else {
        it->second.active->store(false);
        released.push_back(std::move(it->second));
        it = taken.erase(it);
      }
    }
  }

  // Makes `taken` the key's idle slot again, with the subscribers added meanwhile and without
  // those dropped meanwhile; the dropped ones are moved to `released`, to be freed unlocked.
  void put_back(const Key& key, Map taken, std::vector<Subscriber>& released) {
    {
      std::lock_guard lock(inner_->mu);
      auto take_over = [&](Map&& from) {
        for (auto& [id, sub] : from) {
          auto [it, inserted] = taken.try_emplace(id, std::move(sub));
          if (!inserted) {
            released.push_back(std::move(it->second));
            it->second = std::move(sub);
          }
        }
      };
      if (auto a = inner_->added.find(key); a != inner_->added.end()) {
        take_over(std::move(a->second));
        inner_->added.erase(a);
      }
      auto& removed = inner_->removed;
      for (auto r = removed.begin(); r != removed.end();) {
        if (r->first == key) {
          if (auto node = taken.extract(r->second)) released.push_back(std::move(node.mapped()));
          r = removed.erase(r);
        } else {
          ++r;
        }
      }
      if (taken.empty()) {
        inner_->subscribers.erase(key);
      } else {
        inner_->subscribers[key] = std::move(taken);
      }
    }
    inner_->idle.notify_all();
  }

  void queue_pending(const Key& key, Payload payload) {
    std::lock_guard lock(pending_mu_);
    pending_[key].push_back(std::move(payload));
  }
  void take_pending(const Key& key, std::vector<Payload>& work) {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(key);
    if (it == pending_.end()) return;
    for (auto& p : it->second) work.push_back(std::move(p));
    pending_.erase(it);
  }

  std::shared_ptr<Inner> inner_;
  std::mutex pending_mu_;
  std::map<Key, std::vector<Payload>> pending_;  // emitted while the key was busy on its thread
};

}  // namespace vorn
