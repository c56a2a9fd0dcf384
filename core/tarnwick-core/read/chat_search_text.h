// The text a past-chat search matches a stored message against: one piece per part (a text part
// as it is, "[file]", "@" and a reference's label, "→ " and a tool's name), joined with "\n".
// A reference shows its label only to a caller that may see the item it names; an AI caller (or
// a browser that is not unlocked) gets "@[private]" for anything else, a missing item included.
//
// The context belongs to one search call on the reader connection, inside that search's read
// transaction: it remembers each reference's answer, so a reference repeated across the search's
// messages is read once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct ChatSearchContext {
  Connection& conn;
  const Actor& caller;
  // (kind, id) of a reference to whether the caller may see its item.
  std::map<std::pair<std::string, std::string>, bool, std::less<>> visible = {};
};

// One message the chat search keeps: its identity, its search text and, filled by the search,
// the excerpt around the words it matched.
struct ChatMessageHit {
  std::string id;
  std::string chat_id;
  std::string text;
  std::optional<std::string> snippet;
  int64_t created_at = 0;
  MessageRole role = MessageRole::User;
  bool operator==(const ChatMessageHit&) const = default;
};

// The words of a text as chats are matched: runs of letters and digits, lower-cased character
// by character.
std::vector<std::string> message_words(std::string_view text);

// The message's search text; the storage error of a failing entry or collection read.
Result<std::string> message_search_text(ChatSearchContext& context, const std::vector<MessagePart>& parts);

// Every piece any caller's search text of these parts can hold, joined as message_search_text
// joins them: a reference with a label gives both "@" and its label and "@[private]". Its words
// hold the words of the search text of every caller.
std::string message_any_caller_text(const std::vector<MessagePart>& parts);

// The hit of a stored message, with its search text and no snippet.
Result<ChatMessageHit> chat_message_hit(ChatSearchContext& context, const ChatMessageRow& row);

}  // namespace tw::core
