// Why a change was made: the chat, message and tool call that asked for it, the tool, the
// automation, the import, a file, a note and the person's device signature. Stored as the text
// of `log.reason_json` (NULL: no reason) and carried as "reason" by sync bodies and log rows.
// No key is required; unlisted keys are kept and written back after the listed ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/settings/device_signature.h"

namespace tw::json {
struct In;
}  // namespace tw::json

namespace tw::core {

struct Reason {
  std::optional<std::string> chat_id;
  std::optional<std::string> message_id;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> tool;
  std::optional<std::string> automation;
  std::optional<std::string> import_id;
  std::optional<std::string> file;
  std::optional<std::string> note;
  std::optional<DeviceSignature> signature;
  json::Unknown unknown;  // keys this version does not list, written back unchanged

  bool operator==(const Reason&) const = default;
};

// Reads the whole text of a stored column: one object, white space around it allowed.
json::JsonResult<Reason> reason_from_text(std::string_view text);
// Reads the value an enclosing record holds (buffered content).
json::JsonResult<Reason> reason_from_buffered(const json::In& in);
// The compact form: listed keys in declared order, then the kept keys in byte order.
std::string reason_to_json(const Reason& reason);
// The value form: the same keys, held in key order.
json::Value reason_to_value(const Reason& reason);

}  // namespace tw::core
