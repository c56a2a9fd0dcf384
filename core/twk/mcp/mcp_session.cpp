#include "core/twk/mcp/mcp_session.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/json/write.h"
#include "core/platform/atomic_file.h"
#include "core/twk/output/error_output.h"

namespace tw::cli {
namespace {

// What the client may change about a call it is owed an answer for.
struct CallState {
  std::atomic<bool> cancelled{false};
};

// One answer of a request line: ready when the line was read, or owed by a call still to run.
struct AnswerSlot {
  std::optional<json::Value> answer;
  std::optional<PreparedCall> call;
  json::Value id;
  std::shared_ptr<CallState> state;
};

// A request line with a call in it: one request, or a batch whose array of answers goes out
// once all of its calls have run.
struct CallJob {
  bool batch = false;
  std::vector<AnswerSlot> slots;
};

// The "requestId" of a notifications/cancelled message as text (the key calls are kept by), or
// none when the message is not one.
std::optional<std::string> cancelled_request(const json::Value& message) {
  if (!message.is_object() || message.find("id")) return std::nullopt;
  const json::Value* method = message.find("method");
  if (!method || !method->is_string() || method->as_string() != "notifications/cancelled") return std::nullopt;
  const json::Value* params = message.find("params");
  const json::Value* id = params && params->is_object() ? params->find("requestId") : nullptr;
  return id ? std::optional<std::string>(json::to_text(*id)) : std::string();
}

json::Value progress_notification(const json::Value& token, uint64_t turn, std::string_view message) {
  json::Value params;
  params.set("message", std::string(message));
  params.set("progress", turn);
  params.set("progressToken", token);
  json::Value out;
  out.set("jsonrpc", "2.0");
  out.set("method", "notifications/progress");
  out.set("params", std::move(params));
  return out;
}

class McpSession {
 public:
  McpSession(McpServer& server, int out_fd, const McpServeOptions& options)
      : server_(server), host_(server.host), out_fd_(out_fd), options_(options) {}
  McpSession(const McpSession&) = delete;
  McpSession& operator=(const McpSession&) = delete;

  Result<void> run(LineReader& input) {
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error& e) {
      return fail(plain_error(fmt::format("Could not start the MCP call thread: {}.", e.what())));
    }
    for (;;) {
      if (auto failed = write_failure()) {
        finish();
        return fail(plain_error("Writing standard output failed: " + *failed));
      }
      LineRead read = input.next();
      switch (read.kind) {
        case LineRead::Kind::End:
          finish();
          if (auto failed = write_failure()) return fail(plain_error("Writing standard output failed: " + *failed));
          return {};
        case LineRead::Kind::Error:
          finish();
          return fail(plain_error("Reading standard input failed: " + read.text));
        case LineRead::Kind::TooLong:
          write(rpc_error(json::Value(), -32700,
                          fmt::format("Parse error: the line is longer than {} bytes.", input.max_line())));
          break;
        case LineRead::Kind::Line:
          handle_line(read.text);
          break;
      }
    }
  }

 private:
  void handle_line(std::string_view line) {
    McpLine parsed = parse_mcp_line(line);
    if (parsed.kind == McpLine::Kind::Skip) return;
    if (parsed.kind == McpLine::Kind::ParseError) {
      write(parsed.value);
      return;
    }
    CallJob job;
    job.batch = parsed.value.is_array();
    bool has_call = false;
    auto take = [&](const json::Value& message) {
      if (auto id = cancelled_request(message)) {
        cancel(*id);
        return;
      }
      TakenMessage taken = mcp_take_message(server_, message);
      AnswerSlot slot;
      if (taken.call) {
        has_call = true;
        slot.id = std::move(taken.call->first);
        slot.call = std::move(taken.call->second);
        slot.state = std::make_shared<CallState>();
      } else if (taken.answer) {
        slot.answer = std::move(taken.answer);
      } else {
        return;
      }
      job.slots.push_back(std::move(slot));
    };
    if (job.batch) {
      for (const json::Value& element : parsed.value.as_array()) take(element);
    } else {
      take(parsed.value);
    }
    if (has_call) {
      queue(std::move(job));
    } else {
      write_answers(job);
    }
  }

  void cancel(const std::string& id) {
    {
      std::lock_guard lock(mu_);
      auto [from, to] = calls_.equal_range(id);
      for (auto it = from; it != to; ++it) it->second->cancelled = true;
    }
    cv_.notify_all();
  }

  void queue(CallJob job) {
    {
      std::lock_guard lock(mu_);
      for (const AnswerSlot& slot : job.slots) {
        if (slot.call) calls_.emplace(json::to_text(slot.id), slot.state);
      }
      jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
  }

  // The worker: calls in the order their lines came, until the input has ended and none is left.
  void work() {
    for (;;) {
      CallJob job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !jobs_.empty() || ending_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      for (AnswerSlot& slot : job.slots) {
        if (!slot.call) continue;
        if (!slot.state->cancelled) {
          const tools::ApprovalWaitHooks hooks = hooks_for(slot);
          json::Value result = run_tools_call(*host_, *slot.call, &hooks);
          if (!slot.state->cancelled) slot.answer = rpc_result(slot.id, std::move(result));
        }
        forget(slot);
      }
      write_answers(job);
    }
  }

  tools::ApprovalWaitHooks hooks_for(const AnswerSlot& slot) {
    tools::ApprovalWaitHooks hooks;
    hooks.poll = options_.approval_poll;
    const std::shared_ptr<CallState> state = slot.state;
    hooks.stopped = [this, state] { return state->cancelled || ending_; };
    hooks.sleep = [this, state](std::chrono::milliseconds d) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, d, [&] { return state->cancelled || ending_; });
    };
    if (!slot.call->progress_token) hooks.answer_within = options_.answer_without_progress;
    if (slot.call->progress_token) {
      hooks.progress = [this, state, token = *slot.call->progress_token](uint64_t turn, std::string_view message) {
        if (!state->cancelled) write(progress_notification(token, turn, message));
      };
    }
    return hooks;
  }

  void forget(const AnswerSlot& slot) {
    std::lock_guard lock(mu_);
    auto [from, to] = calls_.equal_range(json::to_text(slot.id));
    for (auto it = from; it != to; ++it) {
      if (it->second == slot.state) {
        calls_.erase(it);
        return;
      }
    }
  }

  void write_answers(CallJob& job) {
    if (!job.batch) {
      if (!job.slots.empty() && job.slots.front().answer) write(*job.slots.front().answer);
      return;
    }
    json::Array answers;
    for (AnswerSlot& slot : job.slots) {
      if (slot.answer) answers.push_back(std::move(*slot.answer));
    }
    if (!answers.empty()) write(json::Value(std::move(answers)));
  }

  // One line, whole, under the one lock of the output.
  void write(const json::Value& value) {
    std::string line = json::to_text(value);
    line += '\n';
    std::lock_guard lock(out_mu_);
    if (write_failed_) return;
    if (auto written = platform::write_all(out_fd_, line); !written) write_failed_ = written.error().message();
  }

  std::optional<std::string> write_failure() {
    std::lock_guard lock(out_mu_);
    return write_failed_;
  }

  // Ends every wait, lets the worker answer what was read, and joins it.
  void finish() {
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  McpServer& server_;                   // the reading side's only
  std::shared_ptr<core::Engine> host_;  // the worker's
  int out_fd_;
  McpServeOptions options_;

  std::mutex out_mu_;
  std::optional<std::string> write_failed_;  // the first failed write; nothing is written after it

  std::mutex mu_;  // guards jobs_ and calls_; ending_ is set under it so that waits see it
  std::condition_variable cv_;
  std::deque<CallJob> jobs_;
  std::multimap<std::string, std::shared_ptr<CallState>> calls_;  // owed answers, by the id's text
  std::atomic<bool> ending_{false};
  std::thread worker_;
};

}  // namespace

Result<void> run_mcp_session(McpServer& server, LineReader& input, int out_fd, const McpServeOptions& options) {
  McpSession session(server, out_fd, options);
  return session.run(input);
}

}  // namespace tw::cli
