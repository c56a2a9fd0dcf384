#include "core/tarnwick-core/vector/chat_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/privacy/chat_modes.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/privacy/tool_permissions.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/vector/chat_search_index.h"

namespace tw::core {
namespace {

constexpr uint32_t kDefaultHits = 20;
constexpr uint32_t kMaxHits = 200;
constexpr uint32_t kDefaultRead = 200;
constexpr uint32_t kMaxRead = 1000;
constexpr uint32_t kDefaultRadius = 5;
constexpr uint32_t kMaxRadius = 50;
constexpr size_t kWordsBefore = 10;
constexpr size_t kWordsFrom = 20;
constexpr std::string_view kEllipsis = "\u2026";

uint32_t clamp_limit(std::optional<uint32_t> limit, uint32_t fallback, uint32_t most) {
  return std::clamp<uint32_t>(limit.value_or(fallback), 1, most);
}

void append_lower(std::string& out, char32_t c) {
  for (char32_t l : schema::lower_form(c)) platform::append_utf8(out, l);
}

std::string lower_text(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::string_view rest = text;
    if (auto c = schema::decode_utf8(rest)) {
      append_lower(out, *c);
      text = rest;
    } else {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

bool starts_with_word_char(std::string_view s) {
  std::string_view rest = s;
  auto c = schema::decode_utf8(rest);
  return c && schema::is_letter_or_number(*c);
}

// The word less its leading and trailing characters that are not letters or digits.
std::string_view word_core(std::string_view word) {
  while (!word.empty() && !starts_with_word_char(word)) {
    std::string_view rest = word;
    if (!schema::decode_utf8(rest)) rest.remove_prefix(1);
    word = rest;
  }
  // From the end: find the last letter or digit.
  size_t end = 0;
  for (std::string_view rest = word; !rest.empty();) {
    auto c = schema::decode_utf8(rest);
    if (!c) {
      rest.remove_prefix(1);
      continue;
    }
    if (schema::is_letter_or_number(*c)) end = word.size() - rest.size();
  }
  return word.substr(0, end);
}

bool key_matches(std::string_view key, const std::vector<std::string>& query) {
  if (key.empty() || query.empty()) return false;
  for (size_t i = 0; i + 1 < query.size(); ++i) {
    if (key == query[i]) return true;
  }
  return key.starts_with(query.back());
}

std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  size_t at = 0;
  for (std::string_view rest = text; !rest.empty();) {
    std::string_view before = rest;
    auto c = schema::decode_utf8(rest);
    if (!c) rest.remove_prefix(1);
    const bool white = c && schema::is_unicode_white_space(*c);
    if (white && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = at;
    }
    at += before.size() - rest.size();
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

bool is_ai_side(const Actor& caller) { return acts_for_ai(caller) || caller.not_unlocked; }

// The chats the caller may see, by id, and how many an AI's agent check held back.
struct VisibleChats {
  std::map<std::string, ChatRow, std::less<>> chats;
  uint32_t held_back = 0;
};

Result<VisibleChats> visible_chats(Connection& conn, const Actor& caller) {
  static const std::string kSql = fmt::format("SELECT {} FROM chat ORDER BY updated_at DESC", kChatColumns);
  auto st = prepare_cached(conn, kSql);
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, map_chat_row));
  if (!rows) return fail(std::move(rows.error()));
  VisibleChats out;
  const bool ai = is_ai_side(caller);
  for (ChatRow& chat : *rows) {
    if (chat.incognito || chat.deleted_at) continue;
    bool visible = true;
    if (ai && chat.agent_entry_id) {
      auto entry = read_entry_row(conn, *chat.agent_entry_id);
      if (!entry) return fail(std::move(entry.error()));
      visible = false;
      if (*entry) {
        auto collection = read_collection_row(conn, (*entry)->collection_id);
        if (!collection) return fail(std::move(collection.error()));
        visible = *collection && may_read_entry(caller, **entry, **collection);
      }
    }
    if (!visible) {
      ++out.held_back;
      continue;
    }
    std::string id = chat.id;
    out.chats.emplace(std::move(id), std::move(chat));
  }
  return out;
}

bool in_range(const std::optional<TimeRange>& range, int64_t at) {
  if (!range) return true;
  if (range->from && at < *range->from) return false;
  if (range->to && at >= *range->to) return false;
  return true;
}

bool of_agent(const ChatRow& chat, const std::optional<std::string>& agent) {
  return !agent || (chat.agent_entry_id && *chat.agent_entry_id == *agent);
}

// In a file without the word index, discovery reads only the messages whose stored parts could
// hold the query's words, so that a search over many chats does not decode and split every message. The test is on the stored
// JSON text and only ever keeps too many: each kept message is matched word by word as before.
// A query word of ASCII letters and digits can only match a message word whose characters lower
// to ASCII, and those are ASCII letters and digits (stored as they are, found by LIKE without
// regard to ASCII case), the KELVIN SIGN (to "k") or the CAPITAL I WITH DOT ABOVE (to "i" and a
// dot). A message whose JSON escapes a character ("\u") is always kept. Other query words, and
// those "[file]" or "@[private]" could match, filter nothing.
constexpr size_t kFilteredWords = 4;
constexpr size_t kLongestFilteredWord = 200;  // well below SQLite's longest LIKE pattern

const std::string& stored_text_filter_sql() {
  static const std::string sql = [] {
    std::string out;
    for (size_t i = 0; i < kFilteredWords; ++i) {
      const size_t p = 3 + 3 * i;
      out += fmt::format(
          "\nAND (?{0} IS NULL OR parts_json LIKE ?{0} OR instr(parts_json, '\\u') > 0\n"
          "  OR (?{1} AND instr(parts_json, '\u212A') > 0) OR (?{2} AND instr(parts_json, '\u0130') > 0))",
          p, p + 1, p + 2);
    }
    return out;
  }();
  return sql;
}

bool filters_stored_text(std::string_view word, bool last) {
  if (word.empty() || word.size() > kLongestFilteredWord) return false;
  const bool ascii =
      std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  if (!ascii) return false;
  for (std::string_view made : {std::string_view("file"), std::string_view("private")}) {
    if (last ? made.starts_with(word) : made == word) return false;
  }
  return true;
}

// The filter's parameters after the range's two; `patterns` keeps the LIKE patterns they name.
void add_stored_text_params(std::vector<Param>& params, std::vector<std::string>& patterns,
                            const std::vector<std::string>& query) {
  patterns.reserve(kFilteredWords);
  for (size_t i = 0; i < query.size() && patterns.size() < kFilteredWords; ++i) {
    const std::string& word = query[i];
    if (!filters_stored_text(word, i + 1 == query.size())) continue;
    patterns.push_back(fmt::format("%{}%", word));
    params.emplace_back(patterns.back());
    params.emplace_back(word.find('k') != std::string::npos ? 1 : 0);
    params.emplace_back(word.find('i') != std::string::npos ? 1 : 0);
  }
  for (size_t unused = patterns.size(); unused < kFilteredWords; ++unused) {
    params.emplace_back(nullptr);
    params.emplace_back(0);
    params.emplace_back(0);
  }
}

// The score of a message's words for the query: how often each query word stands there (the last
// one as a prefix), none when one of them is missing.
template <class Words>
std::optional<uint64_t> words_score(const Words& words, const std::vector<std::string>& query) {
  uint64_t score = 0;
  for (size_t i = 0; i < query.size(); ++i) {
    const bool last = i + 1 == query.size();
    const auto n = std::count_if(words.begin(), words.end(), [&](std::string_view w) {
      return last ? w.starts_with(query[i]) : w == query[i];
    });
    if (n == 0) return std::nullopt;
    score += static_cast<uint64_t>(n);
  }
  return score;
}

// One message discovery found. Hits stand best first, then newest, then in the order of the
// files' rows (main.sqlite first, then by chat_message's row id), which is the order a pass over
// the stored messages meets them in.
struct DiscoveryHit {
  uint64_t score = 0;
  int64_t created_at = 0;
  size_t file = 0;
  int64_t position = 0;
  std::string id;
  std::optional<SessionMessage> message;  // with its search text, once the message is read
  bool scored = true;                     // false until a message that needs its text is read
};

bool better_hit(const DiscoveryHit& a, const DiscoveryHit& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.created_at != b.created_at) return a.created_at > b.created_at;
  if (a.file != b.file) return a.file < b.file;
  return a.position < b.position;
}

// The hit of a stored message read in full, matched against the caller's own search text.
Result<std::optional<DiscoveryHit>> matched_row(ChatSearchContext& context, ChatMessageRow& row,
                                                const std::vector<std::string>& query) {
  auto text = message_search_text(context, row.parts);
  if (!text) return fail(std::move(text.error()));
  const auto score = words_score(message_words(*text), query);
  if (!score) return std::nullopt;
  DiscoveryHit hit{.score = *score, .created_at = row.created_at, .id = row.id, .message = std::nullopt};
  hit.message = SessionMessage{std::move(row.id), std::move(row.chat_id), std::move(*text), std::nullopt,
                               row.created_at, row.role};
  return hit;
}

bool chat_searched(const VisibleChats& visible, const ChatDiscovery& ask, std::string_view chat_id) {
  if (ask.current_chat_id && chat_id == *ask.current_chat_id) return false;
  auto chat = visible.chats.find(chat_id);
  return chat != visible.chats.end() && of_agent(chat->second, ask.agent);
}

// The pass over every stored message, for a file without the word index.
Result<std::vector<DiscoveryHit>> scanned_hits(ChatSearchContext& context, const VisibleChats& visible,
                                               const ChatDiscovery& ask, const std::vector<std::string>& query,
                                               std::vector<Param> params) {
  static const std::string kSql = fmt::format(
      "SELECT {} FROM chat_message WHERE deleted_at IS NULL AND role IN ('user', 'assistant')\n"
      "AND (?1 IS NULL OR created_at >= ?1) AND (?2 IS NULL OR created_at < ?2){}",
      kChatMessageColumns, stored_text_filter_sql());
  auto st = prepare_cached(context.conn, kSql);
  if (!st) return fail(std::move(st.error()));
  std::vector<std::string> patterns;
  add_stored_text_params(params, patterns, query);
  auto rows = mapped(query_rows(*st, params, map_chat_message_row));
  if (!rows) return fail(std::move(rows.error()));
  std::vector<DiscoveryHit> hits;
  for (size_t i = 0; i < rows->size(); ++i) {
    ChatMessageRow& row = (*rows)[i];
    if (!chat_searched(visible, ask, row.chat_id)) continue;
    auto hit = matched_row(context, row, query);
    if (!hit) return fail(std::move(hit.error()));
    if (!*hit) continue;
    (*hit)->position = static_cast<int64_t>(i);
    hits.push_back(std::move(**hit));
  }
  return hits;
}

// The word index's candidates in one file, beside what discovery filters and orders by. The rows
// of a message written since the queue was last drained may be out of date and are left out:
// queued_sql reads those messages themselves.
const std::string& candidates_sql(size_t file) {
  static const auto make = [](std::string_view s) {
    return fmt::format(
        "SELECT r.message_id, r.chat_id, r.created_at, r.same_for_all, r.words FROM {0}.chat_message_words\n"
        "JOIN {0}.chat_message_word_row r ON r.rid = chat_message_words.rowid WHERE chat_message_words MATCH ?3\n"
        "AND (?1 IS NULL OR r.created_at >= ?1) AND (?2 IS NULL OR r.created_at < ?2)\n"
        "AND NOT EXISTS (SELECT 1 FROM {0}.chat_message_words_stale q WHERE q.message_id = r.message_id)",
        s);
  };
  static const std::string sql[] = {make("main"), make("locked")};
  return sql[file];
}

// A row of the word index's table, as candidates_sql selects it.
struct WordIndexRow {
  std::string message_id;
  std::string chat_id;
  int64_t created_at = 0;
  bool same_for_all = false;
  std::string words;
};

SqlResult<WordIndexRow> map_word_index_row(const Row& r) {
  auto message_id = r.get<std::string>(0);
  if (!message_id) return std::unexpected(std::move(message_id.error()));
  auto chat_id = r.get<std::string>(1);
  if (!chat_id) return std::unexpected(std::move(chat_id.error()));
  auto created_at = r.get<int64_t>(2);
  if (!created_at) return std::unexpected(std::move(created_at.error()));
  auto same_for_all = r.get<bool>(3);
  if (!same_for_all) return std::unexpected(std::move(same_for_all.error()));
  auto words = r.get<std::string>(4);
  if (!words) return std::unexpected(std::move(words.error()));
  return WordIndexRow{std::move(*message_id), std::move(*chat_id), *created_at, *same_for_all, std::move(*words)};
}

// The messages of one file written since its queue was last drained, read in full with their
// row ids last, as the pass over every stored text reads them.
const std::string& queued_sql(size_t file) {
  static const auto make = [](std::string_view s) {
    return fmt::format(
        "SELECT {1}, rowid FROM {0}.chat_message\n"
        "WHERE id IN (SELECT message_id FROM {0}.chat_message_words_stale)\n"
        "AND deleted_at IS NULL AND role IN ('user', 'assistant')\n"
        "AND (?1 IS NULL OR created_at >= ?1) AND (?2 IS NULL OR created_at < ?2)",
        s, kChatMessageColumns);
  };
  static const std::string sql[] = {make("main"), make("locked")};
  return sql[file];
}

// One message of a file read in full, with its row id last.
const std::string& message_sql(size_t file) {
  static const auto make = [](std::string_view s) {
    return fmt::format("SELECT {1}, rowid FROM {0}.chat_message WHERE id = ?1", s, kChatMessageColumns);
  };
  static const std::string sql[] = {make("main"), make("locked")};
  return sql[file];
}

// A stored message with its row id, as message_sql and queued_sql select them.
SqlResult<std::pair<ChatMessageRow, int64_t>> map_message_and_rowid(const Row& r) {
  auto message = map_chat_message_row(r);
  if (!message) return std::unexpected(std::move(message.error()));
  auto rowid = r.get<int64_t>(8);
  if (!rowid) return std::unexpected(std::move(rowid.error()));
  return std::pair{std::move(*message), *rowid};
}

// Reads a hit's message; false when it is not a message discovery may find.
Result<bool> read_hit(ChatSearchContext& context, DiscoveryHit& hit) {
  auto st = prepare_cached(context.conn, message_sql(hit.file));
  if (!st) return fail(std::move(st.error()));
  auto row = mapped(query_row_optional(*st, {hit.id}, map_message_and_rowid));
  if (!row) return fail(std::move(row.error()));
  if (!*row) return false;
  auto& [message, rowid] = **row;
  if (message.deleted_at || (message.role != MessageRole::User && message.role != MessageRole::Assistant)) return false;
  hit.position = rowid;
  if (!hit.message) {
    auto text = message_search_text(context, message.parts);
    if (!text) return fail(std::move(text.error()));
    hit.message = SessionMessage{std::move(message.id), std::move(message.chat_id), std::move(*text), std::nullopt,
                                 message.created_at, message.role};
  }
  return true;
}

// The files' word indexes: a message whose indexed words are every caller's is scored from them
// alone; any other is read and matched as the pass would. Only the hits that can make the answer
// are read in full.
Result<std::vector<DiscoveryHit>> indexed_hits(ChatSearchContext& context, const VisibleChats& visible,
                                               const ChatDiscovery& ask, const std::vector<std::string>& query,
                                               std::vector<Param> params, size_t files, uint32_t limit) {
  const std::string match = chat_word_match(query);
  params.emplace_back(match);
  std::vector<DiscoveryHit> hits;
  std::vector<std::string_view> words;
  for (size_t file = 0; file < files; ++file) {
    auto st = prepare_cached(context.conn, candidates_sql(file));
    if (!st) return fail(std::move(st.error()));
    auto index_rows = mapped(query_rows(*st, params, map_word_index_row));
    if (!index_rows) return fail(std::move(index_rows.error()));
    for (WordIndexRow& c : *index_rows) {
      if (!chat_searched(visible, ask, c.chat_id)) continue;
      DiscoveryHit hit{.created_at = c.created_at, .file = file, .id = std::move(c.message_id), .message = std::nullopt};
      if (c.same_for_all) {
        words.clear();
        for (size_t at = 0; at < c.words.size();) {
          const size_t end = std::min(c.words.find(' ', at), c.words.size());
          words.push_back(std::string_view(c.words).substr(at, end - at));
          at = end + 1;
        }
        const auto score = words_score(words, query);
        if (!score) continue;
        hit.score = *score;
      } else {
        hit.scored = false;
      }
      hits.push_back(std::move(hit));
    }
    // The messages written since the queue was last drained are matched as the pass matches them.
    auto queued_st = prepare_cached(context.conn, queued_sql(file));
    if (!queued_st) return fail(std::move(queued_st.error()));
    auto queued = mapped(query_rows(*queued_st, Params(params.data(), 2), map_message_and_rowid));
    if (!queued) return fail(std::move(queued.error()));
    for (auto& [row, rowid] : *queued) {
      if (!chat_searched(visible, ask, row.chat_id)) continue;
      auto hit = matched_row(context, row, query);
      if (!hit) return fail(std::move(hit.error()));
      if (!*hit) continue;
      (*hit)->file = file;
      (*hit)->position = rowid;
      hits.push_back(std::move(**hit));
    }
  }
  // Messages that need the caller's own search text are read and scored now.
  std::vector<DiscoveryHit> scored;
  scored.reserve(hits.size());
  for (DiscoveryHit& hit : hits) {
    if (!hit.scored) {
      auto read = read_hit(context, hit);
      if (!read) return fail(std::move(read.error()));
      if (!*read) continue;
      const auto score = words_score(message_words(hit.message->text), query);
      if (!score) continue;
      hit.score = *score;
    }
    scored.push_back(std::move(hit));
  }
  // Only the hits up to the last one that ties with the limit's can make the answer; their order
  // among equals is the files' row order, known once they are read.
  std::sort(scored.begin(), scored.end(), [](const DiscoveryHit& a, const DiscoveryHit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.created_at > b.created_at;
  });
  size_t keep = scored.size();
  if (keep > limit) {
    const DiscoveryHit& edge = scored[limit - 1];
    keep = limit;
    while (keep < scored.size() && scored[keep].score == edge.score && scored[keep].created_at == edge.created_at) ++keep;
  }
  scored.resize(keep);
  std::vector<DiscoveryHit> out;
  for (DiscoveryHit& hit : scored) {
    if (!hit.message) {
      auto read = read_hit(context, hit);
      if (!read) return fail(std::move(read.error()));
      if (!*read) continue;
    }
    out.push_back(std::move(hit));
  }
  return out;
}

// How many files discovery finds through their word index: both attached ones, or none when one
// of them lacks it.
Result<size_t> indexed_schemas(Connection& conn) {
  const size_t files = conn.has_schema("locked") ? 2 : 1;
  for (size_t file = 0; file < files; ++file) {
    auto has = has_chat_word_index(conn, file == 0 ? "main" : "locked");
    if (!has) return fail(std::move(has.error()));
    if (!*has) return size_t{0};
  }
  return files;
}

Result<ChatSearchAnswer> discover(Connection& conn, const Actor& caller, const VisibleChats& visible,
                                  const ChatDiscovery& ask, DiscoveryRoad road) {
  const std::vector<std::string> query = message_words(ask.query);
  if (query.empty()) {
    return fail(EngineError::make(ErrorCode::Invalid, "Nothing to search for.", "Pass a few words in query."));
  }
  const uint32_t limit = clamp_limit(ask.limit, kDefaultHits, kMaxHits);
  const std::optional<int64_t> from = ask.range ? ask.range->from : std::nullopt;
  const std::optional<int64_t> to = ask.range ? ask.range->to : std::nullopt;
  std::vector<Param> params{from ? Param(*from) : Param(nullptr), to ? Param(*to) : Param(nullptr)};
  size_t indexed_files = 0;
  if (road == DiscoveryRoad::Auto) {
    auto files = indexed_schemas(conn);
    if (!files) return fail(std::move(files.error()));
    indexed_files = *files;
  }
  ChatSearchContext context{conn, caller};
  auto found = indexed_files > 0 ? indexed_hits(context, visible, ask, query, std::move(params), indexed_files, limit)
                                 : scanned_hits(context, visible, ask, query, std::move(params));
  if (!found) return fail(std::move(found.error()));
  std::vector<DiscoveryHit>& hits = *found;
  std::sort(hits.begin(), hits.end(), better_hit);
  if (hits.size() > limit) hits.resize(limit);
  // The excerpt is cut only for the messages that make the answer.
  for (DiscoveryHit& hit : hits) hit.message->snippet = chat_excerpt(hit.message->text, query);

  ChatSearchAnswer answer;
  answer.held_back = visible.held_back;
  std::map<std::string_view, bool> listed;
  for (const DiscoveryHit& hit : hits) {
    if (!listed.emplace(hit.message->chat_id, true).second) continue;
    auto session = chat_session_record(conn, visible.chats.find(hit.message->chat_id)->second);
    if (!session) return fail(std::move(session.error()));
    answer.sessions.push_back(std::move(*session));
  }
  for (DiscoveryHit& hit : hits) answer.messages.push_back(std::move(*hit.message));
  return answer;
}

Result<std::vector<SessionMessage>> session_messages(Connection& conn, const Actor& caller,
                                                     std::span<const ChatMessageRow> rows) {
  ChatSearchContext context{conn, caller};
  std::vector<SessionMessage> out;
  for (const ChatMessageRow& row : rows) {
    auto hit = chat_message_hit(context, row);
    if (!hit) return fail(std::move(hit.error()));
    out.push_back(std::move(*hit));
  }
  return out;
}

Result<ChatSearchAnswer> read_chat(Connection& conn, const Actor& caller, const VisibleChats& visible,
                                   const ChatRead& ask) {
  auto row = read_chat_row(conn, ask.session_id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(EngineError::not_found("chat", ask.session_id));
  auto chat = visible.chats.find(ask.session_id);
  if (chat == visible.chats.end()) return fail(chat_closed_error(fmt::format("Chat {}", ask.session_id)));
  auto messages = read_chat_messages(conn, ask.session_id);
  if (!messages) return fail(std::move(messages.error()));
  const size_t keep = std::min<size_t>(messages->size(), clamp_limit(ask.limit, kDefaultRead, kMaxRead));
  ChatSearchAnswer answer;
  auto session = chat_session_record(conn, chat->second);
  if (!session) return fail(std::move(session.error()));
  answer.sessions.push_back(std::move(*session));
  auto out = session_messages(conn, caller, std::span(messages->data(), keep));
  if (!out) return fail(std::move(out.error()));
  answer.messages = std::move(*out);
  return answer;
}

Result<ChatSearchAnswer> scroll_chat(Connection& conn, const Actor& caller, const VisibleChats& visible,
                                     const ChatScroll& ask) {
  auto anchor = read_chat_message_row(conn, ask.anchor_message_id);
  if (!anchor) return fail(std::move(anchor.error()));
  if (!*anchor) return fail(EngineError::not_found("message", ask.anchor_message_id));
  auto chat = visible.chats.find((*anchor)->chat_id);
  if (chat == visible.chats.end()) {
    return fail(chat_closed_error(fmt::format("The chat of message {}", ask.anchor_message_id)));
  }
  const size_t radius = ask.limit ? std::min(*ask.limit, kMaxRadius) : kDefaultRadius;
  auto messages = read_chat_messages(conn, chat->first);
  if (!messages) return fail(std::move(messages.error()));
  size_t at = 0;
  for (size_t i = 0; i < messages->size(); ++i) {
    if ((*messages)[i].id == ask.anchor_message_id) {
      at = i;
      break;
    }
  }
  const size_t from = at < radius ? 0 : at - radius;
  const size_t to = std::min(messages->size(), at + radius + 1);
  ChatSearchAnswer answer;
  auto session = chat_session_record(conn, chat->second);
  if (!session) return fail(std::move(session.error()));
  answer.sessions.push_back(std::move(*session));
  if (from < to) {
    auto out = session_messages(conn, caller, std::span(messages->data() + from, to - from));
    if (!out) return fail(std::move(out.error()));
    answer.messages = std::move(*out);
  }
  return answer;
}

Result<ChatSearchAnswer> browse(Connection& conn, const VisibleChats& visible, const ChatBrowse& ask) {
  std::vector<const ChatRow*> chats;
  for (const auto& [id, chat] : visible.chats) {
    if (ask.current_chat_id && id == *ask.current_chat_id) continue;
    if (!of_agent(chat, ask.agent) || !in_range(ask.range, chat.updated_at)) continue;
    chats.push_back(&chat);
  }
  std::stable_sort(chats.begin(), chats.end(),
                   [](const ChatRow* a, const ChatRow* b) { return a->updated_at > b->updated_at; });
  chats.resize(std::min<size_t>(chats.size(), clamp_limit(ask.limit, kDefaultHits, kMaxHits)));
  ChatSearchAnswer answer;
  answer.held_back = visible.held_back;
  for (const ChatRow* chat : chats) {
    auto session = chat_session_record(conn, *chat);
    if (!session) return fail(std::move(session.error()));
    answer.sessions.push_back(std::move(*session));
  }
  return answer;
}

}  // namespace

Result<std::vector<ChatMessageRow>> read_chat_messages(Connection& conn, std::string_view chat_id) {
  static const std::string kSql =
      fmt::format("SELECT {} FROM chat_message WHERE chat_id = ?1 ORDER BY created_at, id", kChatMessageColumns);
  auto st = prepare_cached(conn, kSql);
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {chat_id}, map_chat_message_row));
  if (!rows) return fail(std::move(rows.error()));
  std::erase_if(*rows, [](const ChatMessageRow& m) {
    return m.deleted_at || (m.role != MessageRole::User && m.role != MessageRole::Assistant);
  });
  return std::move(*rows);
}

Result<ChatSession> chat_session_record(Connection& conn, const ChatRow& chat) {
  auto st = prepare_cached(conn, "SELECT count(*) FROM chat_message WHERE chat_id = ?1 AND deleted_at IS NULL");
  if (!st) return fail(std::move(st.error()));
  auto count = mapped(query_row(*st, {chat.id}, column<int64_t>(0)));
  if (!count) return fail(std::move(count.error()));
  schema::AiMode mode = schema::AiMode::Auto;
  if (chat.mode) {
    mode = *chat.mode;
  } else {
    auto fallback = default_chat_mode(conn);
    if (!fallback) return fail(std::move(fallback.error()));
    mode = *fallback;
  }
  return ChatSession{.session_id = chat.id,
                     .title = chat.title,
                     .agent_entry_id = chat.agent_entry_id,
                     .model = chat.model,
                     .effort = chat.effort,
                     .mode = mode,
                     .started_at = chat.created_at,
                     .last_message_at = chat.updated_at,
                     .closed_at = chat.closed_at,
                     .message_count = static_cast<uint32_t>(std::clamp<int64_t>(*count, 0, UINT32_MAX))};
}

std::string chat_excerpt(std::string_view text, const std::vector<std::string>& query_words) {
  const std::vector<std::string_view> words = split_white(text);
  if (words.empty()) return {};
  std::vector<std::string_view> cores;
  std::vector<bool> matches;
  size_t hit = words.size();
  for (size_t i = 0; i < words.size(); ++i) {
    cores.push_back(word_core(words[i]));
    matches.push_back(key_matches(lower_text(cores.back()), query_words));
    if (matches.back() && hit == words.size()) hit = i;
  }
  if (hit == words.size()) hit = 0;
  const size_t first = hit > kWordsBefore ? hit - kWordsBefore : 0;
  const size_t end = std::min(hit + kWordsFrom, words.size());
  std::string out;
  const auto add = [&](std::string_view piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  if (hit > kWordsBefore) add(kEllipsis);
  for (size_t i = first; i < end; ++i) {
    if (!matches[i] || cores[i].empty()) {
      add(words[i]);
      continue;
    }
    std::string word(words[i]);
    const size_t at = word.find(cores[i]);
    word.replace(at, cores[i].size(), fmt::format("[{}]", cores[i]));
    add(word);
  }
  if (hit + kWordsFrom < words.size()) add(kEllipsis);
  return out;
}

EngineError chat_closed_error(std::string_view label) {
  return EngineError::make(ErrorCode::Refused,
                           fmt::format("{} is closed to AI (incognito, or its agent is closed to AI).", label),
                           "Leave it out. Only the person can open it, in the app.");
}

Result<ChatSearchAnswer> search_chats(Connection& conn, const Actor& caller, const ChatSearch& request) {
  return search_chats(conn, caller, request, DiscoveryRoad::Auto);
}

Result<ChatSearchAnswer> search_chats(Connection& conn, const Actor& caller, const ChatSearch& request,
                                      DiscoveryRoad road) {
  if (auto r = check_read_permission(conn, caller); !r) return fail(std::move(r.error()));
  auto visible = visible_chats(conn, caller);
  if (!visible) return fail(std::move(visible.error()));
  return std::visit(
      [&](const auto& ask) -> Result<ChatSearchAnswer> {
        using T = std::decay_t<decltype(ask)>;
        if constexpr (std::is_same_v<T, ChatDiscovery>) {
          return discover(conn, caller, *visible, ask, road);
        } else if constexpr (std::is_same_v<T, ChatRead>) {
          return read_chat(conn, caller, *visible, ask);
        } else if constexpr (std::is_same_v<T, ChatScroll>) {
          return scroll_chat(conn, caller, *visible, ask);
        } else {
          return browse(conn, *visible, ask);
        }
      },
      request);
}

Result<ChatSearchAnswer> host_search_chats(Engine& engine, const Actor& caller, const ChatSearch& request) {
  // search_chats checks the tool's group itself, inside the grants.
  return host_read<ChatSearchAnswer>(engine, caller, HostReadOptions{.note_program = true, .read_permission = false},
                                     [&](Connection& conn, const Actor& actor) { return search_chats(conn, actor, request); });
}

}  // namespace tw::core
