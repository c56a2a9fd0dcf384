#include "crdt/common/diag_log.h"

#include <atomic>
#include <mutex>

namespace vorn {
namespace {

std::mutex sink_mutex;
LogSink sink;
std::atomic<int> min_level{100};  // above every level: off
// Span names are literals that outlive their spans: opening one costs no copy of the name.
thread_local std::vector<std::string_view> open_spans;

}  // namespace

void set_log_sink(LogSink new_sink, LogLevel level) {
  std::lock_guard lock(sink_mutex);
  sink = std::move(new_sink);
  min_level = sink ? static_cast<int>(level) : 100;
}

bool log_enabled(LogLevel level) { return static_cast<int>(level) >= min_level.load(std::memory_order_relaxed); }

void log_event(LogLevel level, std::string_view message, std::initializer_list<LogField> fields) {
  if (!log_enabled(level)) return;
  LogRecord record{level, std::string(message), {}, {open_spans.begin(), open_spans.end()}};
  for (const auto& f : fields) record.fields.emplace_back(std::string(f.name), f.value);
  std::lock_guard lock(sink_mutex);
  if (sink) sink(record);
}

LogSpan::LogSpan(std::string_view name) { open_spans.emplace_back(name); }
LogSpan::~LogSpan() { open_spans.pop_back(); }

}  // namespace vorn
