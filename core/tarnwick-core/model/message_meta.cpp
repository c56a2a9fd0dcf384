/*
 * Reads and writes a message's usage record by handing it to the generic codec, which takes its
 * keys and rules from the MessageMeta description in model_json.h.
 */
#include "core/tarnwick-core/model/message_meta.h"

#include "core/tarnwick-core/model/model_json.h"

namespace tw::core {

json::JsonResult<MessageMeta> message_meta_from_text(std::string_view text) {
  return json::from_text<MessageMeta>(text);
}
void write_message_meta_json(std::string& out, const MessageMeta& meta) { json::write_json(out, meta); }
std::string message_meta_to_json(const MessageMeta& meta) { return json::to_json(meta); }
json::Value message_meta_to_value(const MessageMeta& meta) { return json::to_value(meta); }

}  // namespace tw::core
