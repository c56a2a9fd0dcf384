// The usage of the AI turn that produced a chat message: turn, model, tokens, cost, context size,
// status and free extra data, plus every key this version does not name, kept and written back
// unchanged so that a key stored by a newer app survives a read and a write here. Stored as the
// compact JSON text of the column meta_json (SQL NULL when a message has none) and nested as the
// "meta" of a chat-message row.
//
// Every named field is optional and written only when set; `{}` is a valid record. It is always a
// JSON object: an array is refused. The unknown keys are written after the named ones, in key
// order; a key given twice among them keeps its last value, while a named key given twice is an
// error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"  // json::Unknown
#include "core/json/error.h"
#include "core/json/value.h"

namespace tw::core {

struct MessageMeta {
  std::optional<std::string> turn_id;
  std::optional<std::string> model;
  std::optional<int64_t> input_tokens;
  std::optional<int64_t> output_tokens;
  std::optional<double> cost_usd;  // a value that is not finite is written as null
  std::optional<uint64_t> context_tokens;
  std::optional<std::string> status;
  std::optional<json::Value> extra;  // never the JSON null itself: null reads as no value
  // Members whose key is none of the above, sorted by key bytes; null values kept.
  json::Unknown unknown;

  bool operator==(const MessageMeta&) const = default;
};

json::JsonResult<MessageMeta> message_meta_from_text(std::string_view text);
void write_message_meta_json(std::string& out, const MessageMeta& meta);
std::string message_meta_to_json(const MessageMeta& meta);
json::Value message_meta_to_value(const MessageMeta& meta);

}  // namespace tw::core
