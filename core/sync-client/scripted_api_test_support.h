// A CloudApi double for the library's tests: every operation answers from its own queue, in the
// order the test wrote, and logs what was sent. An operation asked beyond its queue fails as
// "no script", so a test sees an unexpected extra call as a failure.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/sync-client/cloud_api.h"

namespace tw::sync_client {

struct ScriptedSend {
  std::string op;  // "call", "fetch", "upload", "register"
  std::string path;
  json::Value body;
  bool operator==(const ScriptedSend&) const = default;
};

class ScriptedApi : public CloudApi {
 public:
  std::deque<CallResult<Answer>> calls;
  std::deque<CallResult<Fetched>> fetches;
  std::deque<CallResult<bool>> registrations;
  std::vector<ScriptedSend> sent;

  CallResult<Answer> call(std::string_view path, const json::Value& body) override {
    sent.push_back({"call", std::string(path), body});
    return next(calls);
  }
  CallResult<LiveAddress> live_address() override { return call_fail(CallError::failed("no script")); }
  CallResult<Answer> upload(std::string_view path, std::string_view, std::string_view) override {
    sent.push_back({"upload", std::string(path), {}});
    return call_fail(CallError::failed("no script"));
  }
  CallResult<Fetched> fetch(std::string_view path, const json::Value& body) override {
    sent.push_back({"fetch", std::string(path), body});
    return next(fetches);
  }
  CallResult<bool> register_device() override {
    sent.push_back({"register", {}, {}});
    return next(registrations);
  }

  // Helpers for writing scripts.
  static CallResult<Answer> answer(uint16_t status, json::Value body) { return Answer{status, std::move(body)}; }
  static CallResult<Fetched> bytes(std::string b) { return Fetched{std::move(b), {}}; }
  static CallResult<Fetched> refused_fetch(uint16_t status, json::Value body) {
    return Fetched{std::nullopt, Answer{status, std::move(body)}};
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const ScriptedSend& s : sent) out.push_back(s.op + " " + s.path);
    return out;
  }

 private:
  template <class T>
  static T next(std::deque<T>& queue) {
    if (queue.empty()) return call_fail(CallError::failed("no script"));
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
  }
};

inline json::Value scripted_object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.emplace_back(k, v);
  return json::Value(std::move(o));
}

}  // namespace tw::sync_client
