// One part of what a chat message shows, a union tagged by "type": its text, a file, a reference
// to an item, a question with choices, a plan, sources, a tool call or a tool's result. A
// message's parts are stored as the compact JSON text of an array (the column parts_json) and
// travel nested as the "parts" of a chat-message row. Other code searches that stored text as
// plain text (attachment ids, item ids), so the written form is fixed: "type" first, then every
// field of the variant in declaration order, an absent optional field as null.
//
// Read from JSON text a tag must be a name; inside a row change or a command (buffered content)
// it may also be the variant's index, 0 to 7. Nothing here checks ids or the free JSON fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"

namespace tw::core {

struct TextPart {
  std::string text;  // may be empty
  bool operator==(const TextPart&) const = default;
};
struct FilePart {
  std::string attachment_id;
  std::optional<std::string> mime;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  bool operator==(const FilePart&) const = default;
};
struct RefPart {
  std::string kind;  // what the reference names, as plain text
  std::string id;
  std::optional<std::string> label;
  bool operator==(const RefPart&) const = default;
};
struct ChoicesPart {
  std::optional<std::string> prompt;
  json::Value options;  // required; a JSON null is kept as a value
  bool operator==(const ChoicesPart&) const = default;
};
struct PlanPart {
  json::Value plan;
  bool operator==(const PlanPart&) const = default;
};
struct SourcesPart {
  json::Value sources;
  bool operator==(const SourcesPart&) const = default;
};
struct ToolCallPart {
  std::string call_id;
  std::string name;
  json::Value args;
  bool operator==(const ToolCallPart&) const = default;
};
struct ToolResultPart {
  std::string call_id;
  json::Value result;
  bool is_error = false;
  bool operator==(const ToolResultPart&) const = default;
};

// Alternatives in tag order: "text", "file", "ref", "choices", "plan", "sources", "toolCall",
// "toolResult".
struct MessagePart
    : std::variant<TextPart, FilePart, RefPart, ChoicesPart, PlanPart, SourcesPart, ToolCallPart, ToolResultPart> {
  using Base =
      std::variant<TextPart, FilePart, RefPart, ChoicesPart, PlanPart, SourcesPart, ToolCallPart, ToolResultPart>;
  using Base::Base;
  // Copying, moving, destroying and comparing visit every alternative; they are compiled once,
  // in message_part.cpp, rather than in every file that holds a MessagePart.
  MessagePart() = default;
  MessagePart(const MessagePart&);
  MessagePart(MessagePart&&) noexcept;
  MessagePart& operator=(const MessagePart&);
  MessagePart& operator=(MessagePart&&) noexcept;
  ~MessagePart();
  bool operator==(const MessagePart& o) const;
};

// One part from JSON text (the tag must be a name).
json::JsonResult<MessagePart> message_part_from_text(std::string_view text);
// A message's parts from the text of parts_json: a JSON array of parts; the first part that
// fails fails the list.
json::JsonResult<std::vector<MessagePart>> message_parts_from_text(std::string_view text);

void write_message_part_json(std::string& out, const MessagePart& part);
std::string message_part_to_json(const MessagePart& part);
// The text stored in parts_json: "[" parts "," ... "]", "[]" when empty.
void write_message_parts_json(std::string& out, const std::vector<MessagePart>& parts);
std::string message_parts_to_json(const std::vector<MessagePart>& parts);
// The value form: the same members, keys sorted ("type" then no longer stands first).
json::Value message_part_to_value(const MessagePart& part);

}  // namespace tw::core
