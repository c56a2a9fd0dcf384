/*
 * Holds the out-of-line special members of the message-part union and its plain JSON functions.
 * The functions pass single parts and whole lists to the generic codec, which picks the variant by
 * the tag table in model_json.h, so callers need not include the descriptions.
 */
#include "core/tarnwick-core/model/message_part.h"

#include "core/tarnwick-core/model/model_json.h"

namespace tw::core {

MessagePart::MessagePart(const MessagePart&) = default;
MessagePart::MessagePart(MessagePart&&) noexcept = default;
MessagePart& MessagePart::operator=(const MessagePart&) = default;
MessagePart& MessagePart::operator=(MessagePart&&) noexcept = default;
MessagePart::~MessagePart() = default;
// Both sides are cast to the variant base so that the variant's own comparison runs; comparing the
// MessagePart objects directly would choose this operator again and recurse without end.
bool MessagePart::operator==(const MessagePart& o) const { return static_cast<const Base&>(*this) == static_cast<const Base&>(o); }

json::JsonResult<MessagePart> message_part_from_text(std::string_view text) {
  return json::from_text<MessagePart>(text);
}

json::JsonResult<std::vector<MessagePart>> message_parts_from_text(std::string_view text) {
  return json::from_text<std::vector<MessagePart>>(text);
}

void write_message_part_json(std::string& out, const MessagePart& part) { json::write_json(out, part); }
std::string message_part_to_json(const MessagePart& part) { return json::to_json(part); }
void write_message_parts_json(std::string& out, const std::vector<MessagePart>& parts) { json::write_json(out, parts); }
std::string message_parts_to_json(const std::vector<MessagePart>& parts) { return json::to_json(parts); }
json::Value message_part_to_value(const MessagePart& part) { return json::to_value(part); }

}  // namespace tw::core
