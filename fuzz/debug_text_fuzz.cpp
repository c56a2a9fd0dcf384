// Debug texts of whatever a reader accepts from outside bytes: commands, log rows and their row
// changes, rows, message parts, turn usage and settings documents, each read from the bytes as
// JSON text, as a parsed document and as buffered content. Every record read renders, in one
// line; a sink without a limit never fails, and a limited one stops with the start of the same
// text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/debug_text.h"
#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/model/log_op_json.h"
#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace {

size_t g_limit = 0;

template <class T>
void renders(const T& record) {
  tw::json::DebugSink whole;
  if (!tw::json::debug_text(whole, record) || whole.failed()) std::abort();
  if (whole.text().find('\n') != std::string::npos) std::abort();
  tw::json::DebugSink cut(g_limit);
  const bool done = tw::json::debug_text(cut, record);
  if (done != (whole.text().size() <= g_limit)) std::abort();
  if (whole.text().compare(0, cut.text().size(), cut.text()) != 0) std::abort();
}

template <class T>
void read_and_render(std::string_view text) {
  if (auto r = tw::json::from_text<T>(text)) renders(*r);
  if (auto r = tw::json::from_buffered_text<T>(text)) renders(*r);
  if (auto v = tw::json::from_text<tw::json::Value>(text)) {
    renders(*v);
    if (auto r = tw::json::from_value<T>(*v)) renders(*r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_limit = static_cast<size_t>(data[0]) * 4;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  using namespace tw::core;
  read_and_render<Command>(text);
  read_and_render<LogOp>(text);
  read_and_render<LogRow>(text);
  read_and_render<RowChange>(text);
  read_and_render<EntryRow>(text);
  read_and_render<ChatMessageRow>(text);
  read_and_render<MessagePart>(text);
  read_and_render<MessageMeta>(text);
  read_and_render<CollectionSettings>(text);
  read_and_render<GlobalCollectionSettings>(text);
  read_and_render<PropertyConfig>(text);
  read_and_render<View>(text);
  read_and_render<Reason>(text);
  return 0;
}
