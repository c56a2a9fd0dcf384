// Past-chat search: the words and their matching, excerpts, the four shapes, and which chats
// each caller may see.
#include "core/tarnwick-core/vector/chat_search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/write/row_writes.h"

namespace tw::core {
namespace {

using namespace read_test;

TEST(ChatSearchWords, SplitAndLowerCase) {
  EXPECT_EQ(message_words("ÉTÉ e-mail query_entries c++ ?!"),
            (std::vector<std::string>{"été", "e", "mail", "query", "entries", "c"}));
  EXPECT_TRUE(message_words("?! ...").empty());
}

TEST(ChatSearchExcerpt, WindowsAndMarks) {
  const auto numbered = [](size_t n, size_t hit_at) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i == hit_at ? std::string("hit") : fmt::format("w{}", i)) + " ";
    return out;
  };
  struct Case {
    std::string_view name;
    std::string text;
    std::vector<std::string> query;
    std::string excerpt;
  };
  const Case cases[] = {
      {"marks and punctuation", "Budget, (planning) budgets", {"budget", "plan"}, "[Budget], ([planning]) budgets"},
      {"empty text", " \n ", {"x"}, ""},
      {"no match: the first 20 words", numbered(21, 99), {"zz"},
       "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 \u2026"},
      {"20 words, hit first", numbered(20, 0), {"hit"},
       "[hit] w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_excerpt(c.text, c.query), c.excerpt) << c.name;
  EXPECT_EQ(chat_excerpt(numbered(12, 10), {"hit"}).rfind("w0 ", 0), 0u);
  EXPECT_EQ(chat_excerpt(numbered(12, 11), {"hit"}).rfind("\u2026 w1 ", 0), 0u);
}

// Chats: "open" (two messages and a system one), "inc" (incognito), "trash" (in the Trash),
// "closedagent" (agent entry closed to AI), "gone" (agent entry purged).
class ChatSearchTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    seed_collection(collection_row("C", "Agents"));
    seed_entry(entry_row("agent", "C", "Helper"));
    auto shut = entry_row("shut", "C", "Closed helper");
    shut.ai = AiAccess::None;
    seed_entry(shut);
    chat("open", 50, "agent");
    message("m1", "open", 10, MessageRole::User, "the bus stop is near");
    message("m2", "open", 20, MessageRole::Assistant, "business as usual");
    message("m3", "open", 30, MessageRole::System, "bus bus bus");
    chat("inc", 40, std::nullopt, true);
    message("i1", "inc", 10, MessageRole::User, "bus secret");
    chat("trash", 30, std::nullopt, false, 5);
    message("t1", "trash", 10, MessageRole::User, "bus trash");
    chat("closedagent", 20, "shut");
    message("c1", "closedagent", 12, MessageRole::User, "bus closed");
    chat("gone", 10, "purged");
    message("g1", "gone", 11, MessageRole::User, "bus gone");
  }
  void chat(std::string id, int64_t updated, std::optional<std::string> agent, bool incognito = false,
            std::optional<int64_t> deleted = std::nullopt) {
    ChatRow row;
    row.id = std::move(id);
    row.agent_entry_id = std::move(agent);
    row.incognito = incognito;
    row.deleted_at = deleted;
    row.hlc = "h";
    row.created_at = 1;
    row.updated_at = updated;
    seed([&](Connection& c) { ASSERT_TRUE(store_chat_row(c, Side::Main, row)); });
  }
  void message(std::string id, std::string chat_id, int64_t at, MessageRole role, std::string text) {
    message_parts(std::move(id), std::move(chat_id), at, role, {TextPart{std::move(text)}});
  }
  void message_parts(std::string id, std::string chat_id, int64_t at, MessageRole role,
                     std::vector<MessagePart> parts) {
    ChatMessageRow row;
    row.id = std::move(id);
    row.chat_id = std::move(chat_id);
    row.role = role;
    row.parts = std::move(parts);
    row.hlc = "h";
    row.created_at = at;
    seed([&](Connection& c) { ASSERT_TRUE(store_chat_message_row(c, Side::Main, row)); });
  }
  Result<ChatSearchAnswer> run(const Actor& caller, const ChatSearch& request) {
    return host_search_chats(engine(), caller, request);
  }
  ChatSearchAnswer ok(const Actor& caller, const ChatSearch& request) {
    auto r = run(caller, request);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : ChatSearchAnswer{};
  }
  static std::vector<std::string> message_ids(const ChatSearchAnswer& a) {
    std::vector<std::string> out;
    for (const SessionMessage& m : a.messages) out.push_back(m.id);
    return out;
  }
  static std::vector<std::string> session_ids(const ChatSearchAnswer& a) {
    std::vector<std::string> out;
    for (const ChatSession& s : a.sessions) out.push_back(s.session_id);
    return out;
  }
};

TEST_F(ChatSearchTest, DiscoveryMatchesWordsAndHoldsBackClosedAgents) {
  // "bus" is the last word, so a prefix: business matches too; the system message never does.
  const ChatSearchAnswer person = ok(user_caller(), ChatDiscovery{.query = "BUS"});
  EXPECT_EQ(message_ids(person), (std::vector<std::string>{"m2", "c1", "g1", "m1"}));
  EXPECT_EQ(person.held_back, 0u);
  const ChatSearchAnswer ai = ok(ai_caller(), ChatDiscovery{.query = "bus"});
  EXPECT_EQ(message_ids(ai), (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(ai.held_back, 2u);
  ASSERT_EQ(session_ids(ai), std::vector<std::string>{"open"});
  EXPECT_EQ(ai.sessions[0].message_count, 3u);
  EXPECT_EQ(ai.sessions[0].mode, schema::AiMode::Auto);
  EXPECT_EQ(ai.messages[1].snippet, std::optional<std::string>("the [bus] stop is near"));
  // Only the last word is a prefix: "bus stop" needs the exact word bus.
  EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.query = "bus sto"})), std::vector<std::string>{"m1"});
  EXPECT_TRUE(ok(user_caller(), ChatDiscovery{.query = "busi ness"}).messages.empty());
  // The calling chat, another agent and a range leave messages out; limit 0 answers one.
  EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.query = "bus", .current_chat_id = "open"})),
            (std::vector<std::string>{"c1", "g1"}));
  EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.query = "bus", .agent = "agent"})),
            (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.range = TimeRange{.from = 15}, .query = "bus"})),
            std::vector<std::string>{"m2"});
  EXPECT_EQ(ok(user_caller(), ChatDiscovery{.query = "bus", .limit = 0}).messages.size(), 1u);

  auto nothing = run(user_caller(), ChatDiscovery{.query = "?!"});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().code, ErrorCode::Invalid);
  EXPECT_EQ(nothing.error().message, "Nothing to search for.");
  EXPECT_EQ(nothing.error().fix, "Pass a few words in query.");
}

TEST_F(ChatSearchTest, ReadAndScrollRefuseClosedChatsEvenToThePerson) {
  struct Case {
    ChatSearch request;
    ErrorCode code;
    std::string_view message;
  };
  const Case cases[] = {
      {ChatRead{.session_id = "inc"}, ErrorCode::Refused,
       "Chat inc is closed to AI (incognito, or its agent is closed to AI)."},
      {ChatRead{.session_id = "trash"}, ErrorCode::Refused,
       "Chat trash is closed to AI (incognito, or its agent is closed to AI)."},
      {ChatScroll{.anchor_message_id = "i1"}, ErrorCode::Refused,
       "The chat of message i1 is closed to AI (incognito, or its agent is closed to AI)."},
      {ChatRead{.session_id = "nope"}, ErrorCode::NotFound, "No chat with id nope."},
      {ChatScroll{.anchor_message_id = "nope"}, ErrorCode::NotFound, "No message with id nope."},
  };
  for (const Case& c : cases) {
    auto r = run(user_caller(), c.request);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // A purged agent hides the chat from AI only.
  EXPECT_EQ(message_ids(ok(user_caller(), ChatRead{.session_id = "gone"})), std::vector<std::string>{"g1"});
  auto ai = run(ai_caller(), ChatRead{.session_id = "gone"});
  ASSERT_FALSE(ai);
  EXPECT_EQ(ai.error().code, ErrorCode::Refused);
}

TEST_F(ChatSearchTest, ReadScrollAndBrowse) {
  for (int i = 0; i < 60; ++i) {
    message(fmt::format("s{:02}", i), "open", 100 + i, i % 2 ? MessageRole::User : MessageRole::Assistant, "more");
  }
  const ChatSearchAnswer read = ok(user_caller(), ChatRead{.session_id = "open", .limit = 3});
  EXPECT_EQ(message_ids(read), (std::vector<std::string>{"m1", "m2", "s00"}));
  EXPECT_EQ(read.sessions.size(), 1u);
  // The radius stops at 50; the system message is not in the list, so it stands at position 0.
  EXPECT_EQ(ok(user_caller(), ChatScroll{.anchor_message_id = "s30", .limit = 500}).messages.size(), 62u - 0u);
  EXPECT_EQ(ok(user_caller(), ChatScroll{.anchor_message_id = "s59", .limit = 500}).messages.size(), 51u);
  EXPECT_EQ(message_ids(ok(user_caller(), ChatScroll{.anchor_message_id = "m3", .limit = 1})),
            (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(message_ids(ok(user_caller(), ChatScroll{.anchor_message_id = "m1"})).size(), 6u);
  EXPECT_EQ(message_ids(ok(user_caller(), ChatScroll{.anchor_message_id = "s10", .limit = 0})),
            std::vector<std::string>{"s10"});

  EXPECT_EQ(session_ids(ok(user_caller(), ChatBrowse{})), (std::vector<std::string>{"open", "closedagent", "gone"}));
  const ChatSearchAnswer ai = ok(ai_caller(), ChatBrowse{});
  EXPECT_EQ(session_ids(ai), std::vector<std::string>{"open"});
  EXPECT_EQ(ai.held_back, 2u);
  EXPECT_EQ(session_ids(ok(user_caller(), ChatBrowse{.range = TimeRange{.from = 20}, .current_chat_id = "open"})),
            std::vector<std::string>{"closedagent"});
}

TEST_F(ChatSearchTest, TheDefaultChatModeComesFromTheSecuritySetting) {
  exec(R"(INSERT INTO setting (key, json, hlc, updated_at) VALUES ('security', '{"version":1,"ai":{"defaultChatMode":"plan"}}', 'h', 1))");
  EXPECT_EQ(ok(user_caller(), ChatRead{.session_id = "open"}).sessions[0].mode, schema::AiMode::Plan);
}

// Discovery passes over the stored texts before it matches words; none of these answers may
// differ from matching every message.
TEST_F(ChatSearchTest, DiscoveryFindsWhatTheStoredTextFilterCouldMiss) {
  chat("more", 60, std::nullopt);
  message("case", "more", 100, MessageRole::User, "ZEBRA Crossing");
  message("accent", "more", 101, MessageRole::User, "Un ÉTÉ chaud");
  message("kelvin", "more", 102, MessageRole::User, "300 \u212Aelvin");
  message("dot", "more", 103, MessageRole::User, "\u0130stanbul");
  message("long", "more", 104, MessageRole::Assistant, "one two three four five six");
  message_parts("file", "more", 105, MessageRole::User,
                {TextPart{"see"}, FilePart{"a1", std::nullopt, std::nullopt, std::nullopt}});
  message_parts("ref", "more", 106, MessageRole::User,
                {RefPart{.kind = "entry", .id = "shut", .label = "Secret plans"}});
  message_parts("tool", "more", 107, MessageRole::Assistant, {ToolCallPart{"c", "query_entries", json::Value()}});
  message("gone", "more", 108, MessageRole::User, "zebra deleted");
  exec("UPDATE main.chat_message SET deleted_at = 5 WHERE id = 'gone'");
  // Stored by another writer with a letter escaped: still the word "quokka".
  message("escaped", "more", 109, MessageRole::User, "placeholder");
  exec(R"(UPDATE main.chat_message SET parts_json = '[{"type":"text","text":"\u0071uokka"}]' WHERE id = 'escaped')");

  struct Case {
    std::string_view query;
    std::vector<std::string> person;
    std::vector<std::string> ai;
  };
  const Case cases[] = {
      {"zebra", {"case"}, {"case"}},
      {"zebr", {"case"}, {"case"}},
      {"crossing zeb", {"case"}, {"case"}},
      {"été", {"accent"}, {"accent"}},
      {"ÉT", {"accent"}, {"accent"}},
      {"ete", {}, {}},  // diacritics are kept
      {"kelvin", {"kelvin"}, {"kelvin"}},
      {"300 kel", {"kelvin"}, {"kelvin"}},
      {"i", {"dot"}, {"dot"}},
      {"five one two three four si", {"long"}, {"long"}},
      {"six one two three four fiv", {"long"}, {"long"}},
      {"one two three four five seven", {}, {}},
      {"see file", {"file"}, {"file"}},
      {"fi", {"file", "long"}, {"file", "long"}},  // "[file]" and "five"
      {"secret", {"ref"}, {}},
      {"private", {}, {"ref"}},
      {"pri", {}, {"ref"}},
      {"query entries", {"tool"}, {"tool"}},
      {"deleted", {}, {}},
      {"quokka", {"escaped"}, {"escaped"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.query = std::string(c.query), .current_chat_id = "open"})),
              c.person)
        << c.query;
    EXPECT_EQ(message_ids(ok(ai_caller(), ChatDiscovery{.query = std::string(c.query), .current_chat_id = "open"})),
              c.ai)
        << c.query;
  }
}

TEST_F(ChatSearchTest, DiscoveryRangesAndHiddenChats) {
  struct Case {
    std::optional<int64_t> from, to;
    std::vector<std::string> ids;
  };
  // Messages with "bus" at 10 (m1), 11 (g1), 12 (c1), 20 (m2): from is inclusive, to exclusive.
  const Case cases[] = {
      {10, 12, {"g1", "m1"}},
      {11, 20, {"c1", "g1"}},
      {std::nullopt, 11, {"m1"}},
      {20, std::nullopt, {"m2"}},
      {21, std::nullopt, {}},
      {12, 12, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        message_ids(ok(user_caller(), ChatDiscovery{.range = TimeRange{.from = c.from, .to = c.to}, .query = "bus"})),
        c.ids)
        << c.from.value_or(-1) << ".." << c.to.value_or(-1);
  }
  // Incognito and Trash chats stay out even when their words are the only ones asked for.
  for (std::string_view query : {"secret", "trash", "bus secret", "bus trash"}) {
    EXPECT_TRUE(ok(user_caller(), ChatDiscovery{.query = std::string(query)}).messages.empty()) << query;
  }
}

// The stored text filter relies on this: beyond ASCII, only these two characters lower to a form
// holding an ASCII character, and ASCII letters lower to ASCII letters.
TEST(ChatSearchWords, OnlyTwoCharactersBeyondAsciiLowerToAscii) {
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const schema::LowerForm lower = schema::lower_form(c);
    if (c < 0x80) {
      const char32_t want = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
      EXPECT_TRUE(lower.count == 1 && lower.chars[0] == want) << static_cast<uint32_t>(c);
      continue;
    }
    if (std::any_of(lower.begin(), lower.end(), [](char32_t l) { return l < 0x80; })) found.push_back(c);
  }
  EXPECT_EQ(found, (std::vector<char32_t>{0x130, 0x212A}));
}

}  // namespace
}  // namespace tw::core
