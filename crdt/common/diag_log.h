// The engine's diagnostic log: levelled events with named fields, inside named spans. Off by
// default; a program or a test installs a sink to receive the records. Never writes to the
// program's standard streams itself.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

enum class LogLevel { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct LogField {
  std::string_view name;
  std::string value;
};

struct LogRecord {
  LogLevel level = LogLevel::Info;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> spans;  // the spans open on the thread, outermost first
};

using LogSink = std::function<void(const LogRecord&)>;

// Installs `sink` for records at `min_level` and above; an empty sink switches the log off.
void set_log_sink(LogSink sink, LogLevel min_level = LogLevel::Trace);
bool log_enabled(LogLevel level);
void log_event(LogLevel level, std::string_view message, std::initializer_list<LogField> fields = {});

// A named span around a longer operation, open on this thread until destroyed. The name must
// outlive the span (spans are named by literals).
class LogSpan {
 public:
  explicit LogSpan(std::string_view name);
  ~LogSpan();
  LogSpan(const LogSpan&) = delete;
  LogSpan& operator=(const LogSpan&) = delete;
};

}  // namespace vorn
