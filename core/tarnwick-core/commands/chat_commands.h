// The payloads of the commands that create and change chats, append messages, and record and
// change attachments. Plain optional keys read null like a missing key; the ThreeState fields of
// the updates clear on null. Times and sizes are signed 64-bit integers (the engine checks signs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/schema/actor_kind.h"
#include "core/tarnwick-core/commands/three_state.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/message_meta.h"
#include "core/tarnwick-core/model/message_part.h"

namespace tw::core {

struct CreateChat {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> agent_entry_id;
  bool incognito = false;  // written only when true; null is refused
  std::optional<std::string> summary;
  std::optional<std::string> continued_from;  // the chat this one continues
  std::optional<int64_t> created_at;  // the times are the importer's
  std::optional<int64_t> updated_at;
  std::optional<int64_t> closed_at;
  std::optional<int64_t> deleted_at;
  bool operator==(const CreateChat&) const = default;
};

struct UpdateChat {
  std::string id;
  ThreeState<std::string> title;
  ThreeState<std::string> summary;
  std::optional<bool> closed;  // true closes, false opens again; null leaves it
  ThreeState<std::string> model;
  ThreeState<std::string> effort;
  ThreeState<schema::AiMode> mode;
  bool operator==(const UpdateChat&) const = default;
};

struct AppendMessage {
  std::string id;
  std::string chat_id;
  MessageRole role = MessageRole::User;
  std::vector<MessagePart> parts;  // always written, [] included
  std::optional<MessageMeta> meta;
  std::optional<int64_t> created_at;  // importer only
  bool operator==(const AppendMessage&) const = default;
};

struct AddAttachment {
  std::string id;
  std::string path;  // relative to the attachments folder
  std::string name;
  std::string mime;
  int64_t size = 0;  // bytes; null is refused
  std::string sha256;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<std::string> description;
  std::optional<std::string> text;
  std::optional<int64_t> created_at;  // importer only
  bool operator==(const AddAttachment&) const = default;
};

struct UpdateAttachment {
  std::string id;
  ThreeState<std::string> description;
  ThreeState<std::string> text;
  bool operator==(const UpdateAttachment&) const = default;
};

}  // namespace tw::core
