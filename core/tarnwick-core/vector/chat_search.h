// Search of past chats with AI: find messages by their words (discovery), read one chat, scroll
// around one message, or browse the chats. Incognito chats and chats in the Trash are never
// searched, listed or read, by anyone; an AI caller also never sees a chat whose agent entry it
// may not read, and is told how many were held back. Discovery reads only the messages the chat
// word index (chat_search_index.h) offers for the query's words, and matches each of them word by
// word; in a file without the index it passes over the stored texts instead.
//
// search_chats runs inside the caller's read transaction on the reader connection and writes
// nothing; host_search_chats is the host operation around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/schema/actor_kind.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/chat_search_text.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class Engine;

struct TimeRange {
  std::optional<int64_t> from = std::nullopt;  // inclusive, UTC ms
  std::optional<int64_t> to = std::nullopt;    // exclusive, UTC ms
};

struct ChatDiscovery {
  std::optional<TimeRange> range = std::nullopt;
  std::string query = {};
  std::optional<std::string> current_chat_id = std::nullopt;  // the calling AI's own chat, left out
  std::optional<std::string> agent = std::nullopt;            // only chats of this agent entry
  std::optional<uint32_t> limit = std::nullopt;               // default 20; 0 as 1, above 200 as 200
};
struct ChatRead {
  std::string session_id = {};
  std::optional<uint32_t> limit = std::nullopt;  // default 200; 0 as 1, above 1000 as 1000
};
struct ChatScroll {
  std::string anchor_message_id = {};
  std::optional<uint32_t> limit = std::nullopt;  // the radius: default 5, at most 50
};
struct ChatBrowse {
  std::optional<TimeRange> range = std::nullopt;
  std::optional<std::string> current_chat_id = std::nullopt;
  std::optional<std::string> agent = std::nullopt;
  std::optional<uint32_t> limit = std::nullopt;  // default 20; 0 as 1, above 200 as 200
};
using ChatSearch = std::variant<ChatDiscovery, ChatRead, ChatScroll, ChatBrowse>;

struct ChatSession {
  std::string session_id;
  std::optional<std::string> title;
  std::optional<std::string> agent_entry_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  schema::AiMode mode = schema::AiMode::Auto;  // the chat's own, else the person's default
  int64_t started_at = 0;
  int64_t last_message_at = 0;
  std::optional<int64_t> closed_at;
  uint32_t message_count = 0;  // messages not in the Trash, of every role
  bool operator==(const ChatSession&) const = default;
};

// One message of an answer: its search text, and a snippet on discovery hits only.
using SessionMessage = ChatMessageHit;

struct ChatSearchAnswer {
  std::vector<ChatSession> sessions;
  std::vector<SessionMessage> messages;  // empty for browse
  uint32_t held_back = 0;                // chats hidden from an AI by their agent (discovery, browse)
};

// The chat's messages not in the Trash whose role is user or assistant, oldest first.
Result<std::vector<ChatMessageRow>> read_chat_messages(Connection& conn, std::string_view chat_id);
Result<ChatSession> chat_session_record(Connection& conn, const ChatRow& chat);
// At most 30 words around the first word matching the query words (the last as a prefix), the
// matches in "[" and "]", with "…" where words were left out.
std::string chat_excerpt(std::string_view text, const std::vector<std::string>& query_words);
// The refusal for a chat an AI may not open; the label is "Chat {id}" or "The chat of message {id}".
EngineError chat_closed_error(std::string_view label);

Result<ChatSearchAnswer> search_chats(Connection& conn, const Actor& caller, const ChatSearch& request);

// Where discovery finds the messages it matches: the word index where every attached file has
// it (Auto), or a pass over every stored text (Scan). Both give the same answer; Scan is the road
// of a file without the index, kept callable so that the two can be compared.
enum class DiscoveryRoad { Auto, Scan };
Result<ChatSearchAnswer> search_chats(Connection& conn, const Actor& caller, const ChatSearch& request,
                                      DiscoveryRoad road);

// The host's chat search: the caller checked, the outside program noted, then search_chats in a
// read transaction on the reader connection under the caller's approval grants.
Result<ChatSearchAnswer> host_search_chats(Engine& engine, const Actor& caller, const ChatSearch& request);

}  // namespace tw::core
