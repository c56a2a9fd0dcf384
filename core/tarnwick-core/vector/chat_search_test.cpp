// Past-chat search: the words and their matching, excerpts, the four shapes, and which chats
// each caller may see.
#include "core/tarnwick-core/vector/chat_search.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <thread>

#include "core/schema/unicode_text.h"
#include "core/platform/secret_store.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/vector/chat_search_index.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/row_writes.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/testing/child_process.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

using namespace read_test;

// Hyphen, underscore and plus signs cut words and are themselves dropped, so the stored tool name
// "query_entries" gives two words, which is why a query of "query entries" finds a tool call
// further down.
TEST(ChatSearchWords, SplitAndLowerCase) {
  EXPECT_EQ(message_words("ÉTÉ e-mail query_entries c++ ?!"),
            (std::vector<std::string>{"été", "e", "mail", "query", "entries", "c"}));
  // A text without a letter or digit gives an empty list rather than one empty word. Discovery's
  // test relies on this: the query "?!" has no words, and the answer is an error instead of every
  // message.
  EXPECT_TRUE(message_words("?! ...").empty());
}

TEST(ChatSearchExcerpt, WindowsAndMarks) {
  // Builds "w0 w1 w2 ..." with the word "hit" at index hit_at, each word followed by a blank. An
  // index past the end puts no hit in the text, as in numbered(21, 99).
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
  // The last query word is a prefix and the others must match whole: "plan" marks "planning",
  // while "budget" marks "Budget" and leaves "budgets" plain. The brackets enclose the word alone,
  // so punctuation stays outside them, as in "([planning])". An excerpt is at most 20 words here:
  // of 21 words the last is cut and the ellipsis added, while a text of exactly 20 gets none.
  const Case cases[] = {
      {"marks and punctuation", "Budget, (planning) budgets", {"budget", "plan"}, "[Budget], ([planning]) budgets"},
      {"empty text", " \n ", {"x"}, ""},
      {"no match: the first 20 words", numbered(21, 99), {"zz"},
       "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 \u2026"},
      {"20 words, hit first", numbered(20, 0), {"hit"},
       "[hit] w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_excerpt(c.text, c.query), c.excerpt) << c.name;
  // The window starts ten words before the hit. A hit at index 10 still shows w0 and needs no
  // leading ellipsis; at index 11 the window begins at 11 - 10 = 1, so w0 is cut and the ellipsis
  // comes first. Calling rfind with position 0 and comparing with 0 asks whether the excerpt
  // starts with that text.
  EXPECT_EQ(chat_excerpt(numbered(12, 10), {"hit"}).rfind("w0 ", 0), 0u);
  EXPECT_EQ(chat_excerpt(numbered(12, 11), {"hit"}).rfind("\u2026 w1 ", 0), 0u);
}

// Chats: "open" (two messages and a system one), "inc" (incognito), "trash" (in the Trash),
// "closedagent" (agent entry closed to AI), "gone" (agent entry purged).
class ChatSearchTest : public RowsTest {
 protected:
  // The times are chosen for the tests below. The chats' update times fall from 50 to 10 in the
  // order they are stored, which gives browsing its order, and the four findable "bus" messages
  // stand at 10, 11, 12 and 20, so answers and time ranges can tell them apart. Changing one
  // number here changes the expected lists in several tests.
  void SetUp() override {
    RowsTest::SetUp();
    seed_collection(collection_row("C", "Agents"));
    seed_entry(entry_row("agent", "C", "Helper"));
    auto shut = entry_row("shut", "C", "Closed helper");
    // Closing the entry, not the chat, is what keeps chat "closedagent" from an AI; the chat row
    // itself carries no such mark.
    shut.ai = AiAccess::None;
    seed_entry(shut);
    chat("open", 50, "agent");
    message("m1", "open", 10, MessageRole::User, "the bus stop is near");
    // "business" matches "bus" as a prefix but not as a whole word, which lets the tests tell the
    // two kinds of match apart.
    message("m2", "open", 20, MessageRole::Assistant, "business as usual");
    // Three times the searched word, but in a system message: it would show up in the answers if
    // roles were not filtered. It still counts as a message of the chat.
    message("m3", "open", 30, MessageRole::System, "bus bus bus");
    chat("inc", 40, std::nullopt, true);
    message("i1", "inc", 10, MessageRole::User, "bus secret");
    chat("trash", 30, std::nullopt, false, 5);
    message("t1", "trash", 10, MessageRole::User, "bus trash");
    chat("closedagent", 20, "shut");
    message("c1", "closedagent", 12, MessageRole::User, "bus closed");
    // No entry with the id "purged" is ever seeded, so the chat refers to an agent that does not
    // exist.
    chat("gone", 10, "purged");
    message("g1", "gone", 11, MessageRole::User, "bus gone");
  }
  // A value in `deleted` puts the chat in the Trash. The creation time is 1 for every chat made
  // here, so a test that orders or limits chats by time sees differences in `updated` alone.
  void chat(std::string id, int64_t updated, std::optional<std::string> agent, bool incognito = false,
            std::optional<int64_t> deleted = std::nullopt, Side side = Side::Main) {
    ChatRow row;
    row.id = std::move(id);
    row.agent_entry_id = std::move(agent);
    row.incognito = incognito;
    row.deleted_at = deleted;
    row.hlc = "h";
    row.created_at = 1;
    row.updated_at = updated;
    seed([&](Connection& c) { ASSERT_TRUE(store_chat_row(c, side, row)); });
  }
  void message(std::string id, std::string chat_id, int64_t at, MessageRole role, std::string text,
               Side side = Side::Main) {
    message_parts(std::move(id), std::move(chat_id), at, role, {TextPart{std::move(text)}}, side);
  }
  // Builds a row without storing it, for the tests that change a field first or hand the row to
  // the sync applier instead of the row writer.
  static ChatMessageRow message_row(std::string id, std::string chat_id, int64_t at, MessageRole role,
                                    std::vector<MessagePart> parts) {
    ChatMessageRow row;
    row.id = std::move(id);
    row.chat_id = std::move(chat_id);
    row.role = role;
    row.parts = std::move(parts);
    row.hlc = "h";
    row.created_at = at;
    return row;
  }
  // Storing an id that exists already replaces that message, which later tests use to give a
  // message new words or another role. The write goes through the engine, so it also drains the
  // word queues, and the index rows are up to date when this returns.
  void message_parts(std::string id, std::string chat_id, int64_t at, MessageRole role,
                     std::vector<MessagePart> parts, Side side = Side::Main) {
    const ChatMessageRow row = message_row(std::move(id), std::move(chat_id), at, role, std::move(parts));
    seed([&](Connection& c) { ASSERT_TRUE(store_chat_message_row(c, side, row)); });
  }
  Result<ChatSearchAnswer> run(const Actor& caller, const ChatSearch& request) {
    return host_search_chats(engine(), caller, request);
  }
  // For requests that must succeed. A failure is recorded and an empty answer returned, so the
  // test goes on and its later comparisons fail too instead of reading a missing value. The error
  // text is read only when the expectation fails, since a result that holds a value has no error
  // to ask for.
  ChatSearchAnswer ok(const Actor& caller, const ChatSearch& request) {
    auto r = run(caller, request);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : ChatSearchAnswer{};
  }
  // Keeps the order of the answer, so comparing with a list of ids checks the ranking as well as
  // which messages were found.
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
  // The query is folded like the messages, so "BUS" finds them. The four hits come newest first:
  // m2 at 20, c1 at 12, g1 at 11, m1 at 10. The incognito i1 and the trashed t1 hold the word too
  // and are missing even for the person.
  EXPECT_EQ(message_ids(person), (std::vector<std::string>{"m2", "c1", "g1", "m1"}));
  EXPECT_EQ(person.held_back, 0u);
  const ChatSearchAnswer ai = ok(ai_caller(), ChatDiscovery{.query = "bus"});
  EXPECT_EQ(message_ids(ai), (std::vector<std::string>{"m2", "m1"}));
  // The 2 stand for what "closedagent" and "gone" withhold from an AI. The incognito chat and the
  // one in the Trash also match "bus" but are not counted, so the caller is not told of them.
  EXPECT_EQ(ai.held_back, 2u);
  ASSERT_EQ(session_ids(ai), std::vector<std::string>{"open"});
  // The count includes the system message m3, although discovery does not search it.
  EXPECT_EQ(ai.sessions[0].message_count, 3u);
  EXPECT_EQ(ai.sessions[0].mode, schema::AiMode::Auto);
  EXPECT_EQ(ai.messages[1].snippet, std::optional<std::string>("the [bus] stop is near"));
  // Only the last word is a prefix: "bus stop" needs the exact word bus.
  EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.query = "bus sto"})), std::vector<std::string>{"m1"});
  // Here "busi" is not the last word, so it has to stand as a whole word, and "business" does not
  // satisfy it.
  EXPECT_TRUE(ok(user_caller(), ChatDiscovery{.query = "busi ness"}).messages.empty());
  // The calling chat, another agent and a range leave messages out; limit 0 answers one.
  EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.query = "bus", .current_chat_id = "open"})),
            (std::vector<std::string>{"c1", "g1"}));
  EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.query = "bus", .agent = "agent"})),
            (std::vector<std::string>{"m2", "m1"}));
  // The range applies to the message's own time: of the hits at 10, 11, 12 and 20 only the last is
  // at or after 15.
  EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.range = TimeRange{.from = 15}, .query = "bus"})),
            std::vector<std::string>{"m2"});
  EXPECT_EQ(ok(user_caller(), ChatDiscovery{.query = "bus", .limit = 0}).messages.size(), 1u);

  // This query is not empty text, but it splits into no words. It must be refused before matching,
  // because a query without words would put no condition on any message.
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
  // A refusal names what the caller passed: the chat for a read, the message for a scroll, whose
  // chat is looked up through i1. A chat in the Trash gets the same text as an incognito one. An
  // unknown id is NotFound instead of Refused, so the two cases stay distinct for the caller.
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
  // The same chat that the person has just read is refused to an AI: with the agent's entry gone
  // there is nothing left that says an AI may see it.
  auto ai = run(ai_caller(), ChatRead{.session_id = "gone"});
  ASSERT_FALSE(ai);
  EXPECT_EQ(ai.error().code, ErrorCode::Refused);
}

TEST_F(ChatSearchTest, ReadScrollAndBrowse) {
  // Adds s00 to s59 at times 100 to 159, after the fixture's messages, alternating the two roles
  // that are listed. Chat "open" then lists 62 messages, m1, m2 and these 60, while m3 is stored
  // but not listed.
  for (int i = 0; i < 60; ++i) {
    message(fmt::format("s{:02}", i), "open", 100 + i, i % 2 ? MessageRole::User : MessageRole::Assistant, "more");
  }
  // Reading starts at the oldest message and the limit counts listed messages, so m3, which lies
  // between m2 and s00 in time, uses up no place.
  const ChatSearchAnswer read = ok(user_caller(), ChatRead{.session_id = "open", .limit = 3});
  EXPECT_EQ(message_ids(read), (std::vector<std::string>{"m1", "m2", "s00"}));
  EXPECT_EQ(read.sessions.size(), 1u);
  // The radius stops at 50; the system message is not in the list, so it stands at position 0.
  EXPECT_EQ(ok(user_caller(), ChatScroll{.anchor_message_id = "s30", .limit = 500}).messages.size(), 62u - 0u);
  // In the list of 62, s59 is at position 61, so a radius cut to 50 gives 50 messages before it
  // and itself, 51. For s30, at position 32, both ends of the list lie within 50, hence all 62
  // above.
  EXPECT_EQ(ok(user_caller(), ChatScroll{.anchor_message_id = "s59", .limit = 500}).messages.size(), 51u);
  EXPECT_EQ(message_ids(ok(user_caller(), ChatScroll{.anchor_message_id = "m3", .limit = 1})),
            (std::vector<std::string>{"m1", "m2"}));
  // Without a limit the radius is 5: m1 is first in the list, so the answer is m1 and the five
  // messages after it.
  EXPECT_EQ(message_ids(ok(user_caller(), ChatScroll{.anchor_message_id = "m1"})).size(), 6u);
  EXPECT_EQ(message_ids(ok(user_caller(), ChatScroll{.anchor_message_id = "s10", .limit = 0})),
            std::vector<std::string>{"s10"});

  // Chats come by update time, newest first: 50, 20, 10. The incognito chat at 40 and the trashed
  // one at 30 are left out for the person too.
  EXPECT_EQ(session_ids(ok(user_caller(), ChatBrowse{})), (std::vector<std::string>{"open", "closedagent", "gone"}));
  const ChatSearchAnswer ai = ok(ai_caller(), ChatBrowse{});
  EXPECT_EQ(session_ids(ai), std::vector<std::string>{"open"});
  EXPECT_EQ(ai.held_back, 2u);
  // The range is held against the chat's update time: "closedagent" at exactly 20 is in, though
  // its message is at 12, and "gone" at 10 is out. The calling chat is left out even though its 50
  // is in the range.
  EXPECT_EQ(session_ids(ok(user_caller(), ChatBrowse{.range = TimeRange{.from = 20}, .current_chat_id = "open"})),
            std::vector<std::string>{"closedagent"});
}

TEST_F(ChatSearchTest, TheDefaultChatModeComesFromTheSecuritySetting) {
  // Without this row the same chat reports Auto, as the first discovery test expects. The chat row
  // names no mode of its own, so the setting decides.
  exec(R"(INSERT INTO setting (key, json, hlc, updated_at) VALUES ('security', '{"version":1,"ai":{"defaultChatMode":"plan"}}', 'h', 1))");
  EXPECT_EQ(ok(user_caller(), ChatRead{.session_id = "open"}).sessions[0].mode, schema::AiMode::Plan);
}

// Discovery passes over the stored texts before it matches words; none of these answers may
// differ from matching every message.
TEST_F(ChatSearchTest, DiscoveryFindsWhatTheStoredTextFilterCouldMiss) {
  // The chat has no agent and is neither incognito nor trashed, so an AI may see it and any
  // difference between the two expected lists comes from the parts of a message, not from the
  // chat.
  chat("more", 60, std::nullopt);
  message("case", "more", 100, MessageRole::User, "ZEBRA Crossing");
  message("accent", "more", 101, MessageRole::User, "Un ÉTÉ chaud");
  message("kelvin", "more", 102, MessageRole::User, "300 \u212Aelvin");
  message("dot", "more", 103, MessageRole::User, "\u0130stanbul");
  message("long", "more", 104, MessageRole::Assistant, "one two three four five six");
  // A file part has no text of its own but adds the word "file", so "see file" matches across two
  // parts of one message.
  message_parts("file", "more", 105, MessageRole::User,
                {TextPart{"see"}, FilePart{"a1", std::nullopt, std::nullopt, std::nullopt}});
  // The reference points to the entry closed to AI. The person matches its label "Secret plans";
  // an AI gets the word "private" in its place, so "secret" finds the message for one caller and
  // "private" for the other.
  message_parts("ref", "more", 106, MessageRole::User,
                {RefPart{.kind = "entry", .id = "shut", .label = "Secret plans"}});
  message_parts("tool", "more", 107, MessageRole::Assistant, {ToolCallPart{"c", "query_entries", json::Value()}});
  message("gone", "more", 108, MessageRole::User, "zebra deleted");
  // This sets the Trash mark on the message itself, in a chat that stays open, unlike the
  // fixture's "trash" chat. The message must vanish from "zebra" as well as from "deleted".
  exec("UPDATE main.chat_message SET deleted_at = 5 WHERE id = 'gone'");
  // Stored by another writer with a letter escaped: still the word "quokka".
  message("escaped", "more", 109, MessageRole::User, "placeholder");
  // The raw string keeps the backslash, so the column holds the six characters of the escape
  // instead of a "q". A plain search of the stored text for "quokka" would find nothing; the word
  // appears once the JSON is read.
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
  // Naming "open" as the calling chat keeps the fixture's messages in it out of the answers:
  // otherwise the query "i" would also find m1, through its word "is".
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
  // Two cases fix the ends of the range: 10 to 12 leaves out c1 at 12, and 12 to 12 is empty
  // although a message stands exactly there. The -1 in the failure text means an open end.
  for (const Case& c : cases) {
    EXPECT_EQ(
        message_ids(ok(user_caller(), ChatDiscovery{.range = TimeRange{.from = c.from, .to = c.to}, .query = "bus"})),
        c.ids)
        << c.from.value_or(-1) << ".." << c.to.value_or(-1);
  }
  // Incognito and Trash chats stay out even when their words are the only ones asked for.
  for (std::string_view query : {"secret", "trash", "bus secret", "bus trash"}) {
    // "bus secret" is the whole text of i1 and "bus trash" that of t1, so these queries would
    // match fully if the state of the chat were not looked at.
    EXPECT_TRUE(ok(user_caller(), ChatDiscovery{.query = std::string(query)}).messages.empty()) << query;
  }
}

// The stored text filter relies on this: beyond ASCII, only these two characters lower to a form
// holding an ASCII character, and ASCII letters lower to ASCII letters.
TEST(ChatSearchWords, OnlyTwoCharactersBeyondAsciiLowerToAscii) {
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogate code points are not characters and are passed over, so the result says nothing
    // about them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const schema::LowerForm lower = schema::lower_form(c);
    // An ASCII character must lower to exactly one character: a capital to the letter 32 places
    // further on, as "A" (0x41) to "a" (0x61), and any other to itself.
    if (c < 0x80) {
      const char32_t want = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
      EXPECT_TRUE(lower.count == 1 && lower.chars[0] == want) << static_cast<uint32_t>(c);
      continue;
    }
    // A lower form can hold several characters, so each of them is checked: 0x130 becomes "i"
    // followed by a combining dot, and 0x212A, the Kelvin sign, becomes "k". A third entry in this
    // list would be a character that the stored text filter does not allow for.
    if (std::any_of(lower.begin(), lower.end(), [](char32_t l) { return l < 0x80; })) found.push_back(c);
  }
  EXPECT_EQ(found, (std::vector<char32_t>{0x130, 0x212A}));
}


TEST(ChatWordIndexWords, EveryWordAnyCallerCouldMatch) {
  struct Case {
    std::string_view name;
    std::string parts_json;
    std::string words;
  };
  // Repeated words are kept, as "zebra zebra" shows, and parts follow each other in stored order.
  // The label is followed by "private", so one row serves callers who see the label and those who
  // do not. A text that is not a list of parts is split as it stands, JSON key included:
  // {"text":"Odd Row"} gives "text odd row".
  const Case cases[] = {
      {"folded as discovery folds, each word where it stands", R"([{"type":"text","text":"Zebra ZEBRA été Été"}])",
       "zebra zebra été été"},
      {"the Kelvin sign and the dotted capital I", "[{\"type\":\"text\",\"text\":\"\u212Aelvin \u0130stanbul\"}]",
       "kelvin i\u0307stanbul"},
      {"escaped letters are read", R"([{"type":"text","text":"\u0071uokka"}])", "quokka"},
      {"a file, a label and private, a tool's name",
       R"([{"type":"file","attachmentId":"a1","mime":null,"width":null,"height":null},)"
       R"({"type":"ref","kind":"entry","id":"e1","label":"Secret Plans"},)"
       R"({"type":"toolCall","callId":"c","name":"query_entries","args":null}])",
       "file secret plans private query entries"},
      {"a reference without a label gives nothing", R"([{"type":"ref","kind":"entry","id":"e1","label":null}])", ""},
      {"no parts", "[]", ""},
      {"not a list of parts: the words of the whole text", R"({"text":"Odd Row"})", "text odd row"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_message_index_words(c.parts_json), c.words) << c.name;
  // Only a message whose words are every caller's is scored from the index alone.
  struct Exact {
    std::string parts_json;
    bool same_for_all;
  };
  // A reference without a label adds no word for anyone, so it does not spoil the mark. A label
  // does so whatever it refers to, as whether it is seen depends on the caller. Unreadable parts
  // give false, which makes discovery read the message itself, and an empty list gives true
  // because no part has a label.
  const Exact exact[] = {
      {R"([{"type":"text","text":"a"},{"type":"ref","kind":"entry","id":"e1","label":null}])", true},
      {R"([{"type":"ref","kind":"tag","id":"t1","label":"Work"}])", false},
      {R"({"text":"not parts"})", false},
      {"[]", true},
  };
  for (const Exact& e : exact) EXPECT_EQ(chat_message_words_same_for_all(e.parts_json), e.same_for_all) << e.parts_json;
  // Each word is a quoted FTS5 string, so a word such as "and" cannot be taken for an operator.
  // The star stands outside the quotes and makes a prefix of the last word alone.
  EXPECT_EQ(chat_word_match({"bus", "stop"}), R"("bus" AND "stop" *)");
}

// The messages of `schema` whose index row is missing, stray or holds other words or another
// mark, after the full-text table's own check against its words (which fails on any difference).
// A queued message may have any row or none: discovery reads it itself.
Result<int64_t> index_out_of_step(Connection& c, std::string_view schema) {
  // FTS5 takes this insert as a command, not as a row. The rank of 1 makes it compare the index
  // with the words in the content table as well; without it only the index's inner structure would
  // be checked for a table with external content. Being an insert, it needs a connection that may
  // write.
  if (auto r = c.execute_batch(fmt::format(
          "INSERT INTO {}.chat_message_words (chat_message_words, rank) VALUES ('integrity-check', 1)", schema));
      !r) {
    return fail(map_sqlite_error(std::move(r.error())));
  }
  using Texts = std::map<std::string, std::string>;
  // Runs a query of two text columns and gives a map from the first to the second. Message ids are
  // unique in the tables read here, so no entry is lost in the map.
  const auto texts = [&](std::string sql) -> Result<Texts> {
    auto st = prepare_sql(c, sql);
    if (!st) return fail(map_sqlite_error(std::move(st.error())));
    auto rows = query_rows(*st, {}, [](const Row& r) -> SqlResult<std::pair<std::string, std::string>> {
      auto a = r.get<std::string>(0);
      if (!a) return std::unexpected(std::move(a.error()));
      auto b = r.get<std::string>(1);
      if (!b) return std::unexpected(std::move(b.error()));
      return std::pair{std::move(*a), std::move(*b)};
    });
    if (!rows) return fail(map_sqlite_error(std::move(rows.error())));
    return Texts(rows->begin(), rows->end());
  };
  // The empty second column lets the same reader serve the queue, of which only the ids are used.
  auto queued = texts(fmt::format("SELECT message_id, '' FROM {}.chat_message_words_stale", schema));
  if (!queued) return fail(std::move(queued.error()));
  // Mark and words are joined into one text, so a single comparison covers both: a message "ZEBRA
  // Crossing" has to give "1 zebra crossing".
  auto rows = texts(fmt::format("SELECT message_id, same_for_all || ' ' || words FROM {}.chat_message_word_row", schema));
  if (!rows) return fail(std::move(rows.error()));
  // The same condition as the drain uses for the messages it gives a row, so a trashed message or
  // a system one is expected to have none.
  auto findable = texts(fmt::format(
      "SELECT id, parts_json FROM {}.chat_message WHERE deleted_at IS NULL AND role IN ('user', 'assistant')", schema));
  if (!findable) return fail(std::move(findable.error()));
  int64_t faults = 0;
  for (const auto& [id, parts_json] : *findable) {
    // The row of a queued message may be old, missing or left from before; the next drain makes it
    // anew. Counting it would report a fault for each write that has not been drained yet.
    if (queued->contains(id)) continue;
    auto row = rows->find(id);
    const std::string want = fmt::format("{} {}", chat_message_words_same_for_all(parts_json) ? 1 : 0,
                                         chat_message_index_words(parts_json));
    if (row == rows->end() || row->second != want) ++faults;
  }
  // The other direction: a row whose message was deleted, trashed or given another role, and which
  // no queue entry is waiting to remove.
  for (const auto& [id, words] : *rows) {
    if (!queued->contains(id) && !findable->contains(id)) ++faults;
  }
  return faults;
}

// Beside the chats of the fixture: a chat in each file with messages of every kind, and a tie of
// score and time across the two files (main's row comes first).
class ChatWordIndexTest : public ChatSearchTest {
 protected:
  void SetUp() override {
    ChatSearchTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so the failure has to be
    // asked for here before more is built on a half-made fixture.
    if (HasFatalFailure()) return;
    // Without the locked file the tests of two files mean nothing. A skip during SetUp also keeps
    // the test body from running.
    if (count("sqlite_temp_master WHERE name = 'chat_message'") == 0) GTEST_SKIP() << "locked.sqlite is not attached";
    chat("more", 60, std::nullopt);
    message("case", "more", 100, MessageRole::User, "ZEBRA Crossing");
    message("accent", "more", 101, MessageRole::User, "Un ÉTÉ chaud");
    message("kelvin", "more", 102, MessageRole::User, "300 \u212Aelvin");
    message("dot", "more", 103, MessageRole::User, "\u0130stanbul");
    message("long", "more", 104, MessageRole::Assistant, "one two three four five six");
    message_parts("file", "more", 105, MessageRole::User,
                  {TextPart{"see"}, FilePart{"a1", std::nullopt, std::nullopt, std::nullopt}});
    // One reference points to the entry closed to AI and the other to the open agent entry, so the
    // words differ between callers. Such a message is marked 0 in same_for_all and has to be read
    // for the caller even when the index found it.
    message_parts("ref", "more", 106, MessageRole::User,
                  {RefPart{.kind = "entry", .id = "shut", .label = "Secret plans"},
                   RefPart{.kind = "entry", .id = "agent", .label = "Helper notes"}});
    message_parts("tool", "more", 107, MessageRole::Assistant, {ToolCallPart{"c", "query_entries", json::Value()}});
    message("tie", "more", 200, MessageRole::User, "tied zebra");
    chat("sealed", 70, "agent", false, std::nullopt, Side::Locked);
    message("s1", "sealed", 110, MessageRole::User, "zebra in the locked file", Side::Locked);
    message("s2", "sealed", 200, MessageRole::Assistant, "tied zebra", Side::Locked);
    message("s3", "sealed", 111, MessageRole::System, "zebra system", Side::Locked);
    // A crowd of equal hits in both files, written against the order of their ids: which of them
    // an answer keeps at its limit is the files' row order.
    for (int i = 19; i >= 0; --i) {
      // Forty messages with the same text and time, twenty per file, so a limit of 1 or 2 cuts
      // through the middle of a tie.
      message(fmt::format("crowd{:02}", i), "more", 300, MessageRole::User, "crowd");
      message(fmt::format("crowd{:02}s", i), "sealed", 300, MessageRole::User, "crowd", Side::Locked);
    }
  }

  // Every query, for the person and for an AI: the index's road and the pass over every stored
  // text give the same answer (or the same error). The index must be the road taken.
  // With `drained` false the queue is left as it is: the check of the index rows, a write, would
  // drain it.
  void expect_roads_agree(std::string_view step, bool drained = true) {
    for (std::string_view schema : {"main", "locked"}) {
      if (!drained) break;
      // The check runs as a write of the engine, and such a write drains both queues, so what is
      // examined is the index after a drain.
      auto faults = engine().write([&](Connection& c) { return index_out_of_step(c, schema); });
      ASSERT_TRUE(faults) << step << ": " << faults.error().text();
      EXPECT_EQ(*faults, 0) << step << ", " << schema;
    }
    static constexpr std::string_view kQueries[] = {
        "bus", "b", "zebra", "zebr", "z", "crossing zeb", "été", "ÉT", "ete", "kelvin", "K", "300 kel", "i",
        "\u0130stanbul", "istanbul", "five one two three four si", "see file", "fi", "file", "secret", "private",
        "pri", "helper", "notes hel", "query entries", "deleted", "tied", "locked file", "system", "?!",
        "giraffe", "undone", "synced", "moved", "crowd"};
    // Two callers, because the index holds words of both kinds: a label's words must not let an AI
    // find the message, nor "private" the person.
    const Actor callers[] = {user_caller(), ai_caller()};
    for (const Actor& caller : callers) {
      const std::string_view who = &caller == &callers[0] ? "person" : "ai";
      for (const auto& [query, limit] : queries_and_limits(kQueries)) {
        const ChatDiscovery ask{.query = std::string(query), .limit = limit};
        auto both = engine().read([&](Connection& c) -> Result<std::pair<std::string, std::string>> {
          // Where a file lacks the whole index, discovery reads its messages instead, and the
          // comparison below would set one scan against another and pass. The missing index is
          // therefore turned into an error.
          for (std::string_view schema : {"main", "locked"}) {
            auto has = has_chat_word_index(c, schema);
            if (!has) return fail(std::move(has.error()));
            if (!*has) return fail(EngineError::make(ErrorCode::Internal, fmt::format("no index in {}", schema), ""));
          }
          // Both roads are turned into text, so a query that must fail, such as "?!", is compared
          // by its error in the same way as an answer.
          return std::pair{shown(search_chats(c, caller, ask, DiscoveryRoad::Auto)),
                           shown(search_chats(c, caller, ask, DiscoveryRoad::Scan))};
        });
        ASSERT_TRUE(both) << both.error().text();
        EXPECT_EQ(both->first, both->second) << step << ", " << query << ", limit " << limit << ", " << who;
      }
    }
  }
  // Every query with room for all its hits, and with only one or two (where ties at the edge
  // decide what is left out).
  static std::vector<std::pair<std::string_view, uint32_t>> queries_and_limits(std::span<const std::string_view> queries) {
    std::vector<std::pair<std::string_view, uint32_t>> out;
    for (std::string_view q : queries) {
      // 35 queries with three limits make 105 requests for each caller. The first limit has room
      // for all hits; the small ones show whether both roads drop the same messages.
      for (uint32_t limit : {200u, 1u, 2u}) out.emplace_back(q, limit);
    }
    return out;
  }
  // Puts everything the comparison should cover into the text: the number held back, the chats
  // with their counts, and the messages in order with text and snippet. A field left out here
  // could differ between the roads unnoticed.
  static std::string shown(const Result<ChatSearchAnswer>& r) {
    if (!r) return "error: " + r.error().text();
    std::string out = fmt::format("held back {}\n", r->held_back);
    for (const ChatSession& s : r->sessions) out += fmt::format("chat {} ({} messages)\n", s.session_id, s.message_count);
    for (const SessionMessage& m : r->messages) {
      out += fmt::format("{} {} {} [{}] {}\n", m.id, m.chat_id, m.created_at, m.text, m.snippet.value_or("-"));
    }
    return out;
  }
  // A sync writer's changes, through the applier every remote line goes through.
  void sync_apply(std::vector<RowChange> changes) {
    // One writer takes the whole list in order inside one write, so the index is brought up to
    // date after the last change, not between two of them.
    seed([&](Connection& c) {
      auto writer = Writer::open(c, user_caller(), std::string("sync"), "dev-b", 7);
      ASSERT_TRUE(writer) << writer.error().text();
      writer->next_command();
      for (RowChange& change : changes) ASSERT_TRUE(apply_row_changes(*writer, std::move(change)));
    });
  }
  // A write by another program with its own SQLite connection, on which none of twk's functions
  // exist: one batch of SQL on the file of `side`, committed on its own.
  void app_write(Side side, std::string_view sql) {
    std::string batch(sql);
    if (side == Side::Locked) {
      auto hex = engine().read([&](Connection& c) -> Result<std::string> {
        platform::SecretStore store = platform::SecretStore::for_current_user();
        auto state = find_locked_key(c, folder(), store);
        if (!state) return fail(std::move(state.error()));
        if (state->ready_state() == nullptr) return fail(EngineError::make(ErrorCode::Internal, "no locked key", ""));
        return locked_key_hex(state->ready_state()->key);
      });
      ASSERT_TRUE(hex) << hex.error().text();
      batch = fmt::format("PRAGMA key = \"x'{}'\"; {}", *hex, sql);
    }
    const std::filesystem::path path = folder() / (side == Side::Main ? kMainDbFileName : kLockedFileName);
    sqlite3* raw = nullptr;
    // Opened without the flag to create, so a wrong path fails here instead of leaving a new empty
    // database.
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // The handle gets its owner before the result is checked, because SQLite usually hands one out
    // even when opening fails, and it has to be closed in that case too.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    ASSERT_EQ(opened, SQLITE_OK) << path;
    // The engine may hold the file at this moment; the write waits up to five seconds for the lock
    // instead of failing at once.
    sqlite3_busy_timeout(db.get(), 5000);
    char* message = nullptr;
    // SQLite allocates the error text, so it is copied before being freed, and the copy is what
    // the assertion prints. The triggers on chat_message run on this connection too, which is how
    // the write gets into the queue.
    const int rc = sqlite3_exec(db.get(), batch.c_str(), nullptr, nullptr, &message);
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
  }
  int64_t queued(std::string_view schema) { return count(fmt::format("{}.chat_message_words_stale", schema)); }
  void reopen() {
    // The old engine goes before the new one opens, so the open works on the files alone. That
    // open makes an incomplete index whole and drains what is queued, which the tests calling this
    // rely on. If it fails, engine_ stays empty.
    engine_.reset();
    auto e = Engine::open_at({folder(), std::string(case_test::kDevice)});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    engine_->set_write_services(std::make_shared<case_test::AiBatchesUnchecked>());
    engine_->close();
  }
};

TEST_F(ChatWordIndexTest, TheIndexAnswersAsTheScanThroughEveryWriter) {
  expect_roads_agree("as seeded");

  // The row writer's replace: new words, a role that is not searched, a message put in the Trash.
  message("case", "more", 100, MessageRole::User, "Zebra giraffe");
  // The message stays stored but its role is no longer searched, so the drain removes its row and
  // makes no new one.
  message("m2", "open", 20, MessageRole::System, "business as usual");
  // The words are unchanged and only the Trash mark is new; the row must go all the same. The next
  // step clears the mark, which has to bring the row back.
  seed([&](Connection& c) {
    ChatMessageRow trashed = message_row("accent", "more", 101, MessageRole::User, {TextPart{"Un ÉTÉ chaud"}});
    trashed.deleted_at = 5;
    ASSERT_TRUE(store_chat_message_row(c, Side::Main, trashed));
  });
  expect_roads_agree("after replaces");

  // Plain SQL on either file.
  exec(R"(UPDATE main.chat_message SET parts_json = '[{"type":"text","text":"zebra moved"}]' WHERE id = 'kelvin';)"
       "UPDATE main.chat_message SET deleted_at = NULL WHERE id = 'accent';"
       "UPDATE locked.chat_message SET role = 'user' WHERE id = 's3';"
       "DELETE FROM main.chat_message WHERE id = 'dot';"
       "UPDATE main.chat_message SET id = 'renamed' WHERE id = 'long';");
  // The rename queues both ids, since the update trigger notes the old and the new one. Draining
  // "long" removes its row and finds no such message; draining "renamed" makes the new row. If the
  // trigger noted the new id alone, the row of "long" would remain as a stray.
  expect_roads_agree("after plain SQL");

  // A command and its undo.
  const ApplyOutcome outcome = apply_ok(
      {R"({"op":"appendMessage","id":"new","chatId":"more","role":"user","parts":[{"type":"text","text":"zebra undone"}]})",
       R"({"op":"appendMessage","id":"new2","chatId":"sealed","role":"user","parts":[{"type":"text","text":"undone too"}]})"});
  expect_roads_agree("after a command");
  undo_ok(outcome.group);
  // The two appended messages lie in different files, one in chat "more" and one in "sealed", so
  // the undo has to be followed by a drain of both queues.
  EXPECT_EQ(count("chat_message WHERE id IN ('new', 'new2')"), 0);
  expect_roads_agree("after its undo");

  // A sync writer puts one message and deletes another.
  sync_apply({put_chat_message_change(message_row("far", "sealed", 300, MessageRole::Assistant, {TextPart{"synced zebra"}})),
              delete_chat_message_change(message_row("s1", "sealed", 110, MessageRole::User, {}))});
  // The change names a chat and no file. The message must land in the locked file, where its chat
  // is, and be indexed there, so that its words do not reach main.sqlite.
  EXPECT_EQ(count("locked.chat_message WHERE id = 'far'"), 1);
  expect_roads_agree("after a sync apply");

  // A chat moves to the locked file as the side moves do it, and a chat is purged.
  exec("INSERT OR REPLACE INTO locked.chat SELECT * FROM main.chat WHERE id = 'more';"
       "INSERT OR REPLACE INTO locked.chat_message SELECT * FROM main.chat_message WHERE chat_id = 'more';"
       "DELETE FROM main.chat_message WHERE chat_id = 'more';"
       "DELETE FROM main.chat WHERE id = 'more';"
       "DELETE FROM main.chat_message WHERE chat_id = 'open';"
       "DELETE FROM main.chat WHERE id = 'open';");
  // Left in main.sqlite: the messages of the chats closedagent, gone, inc and trash.
  EXPECT_EQ(count("main.chat_message_word_row"), 4);
  // The four rows are c1, g1, i1 and t1. The index looks at a message's own Trash mark and role
  // but not at its chat, so messages of incognito and trashed chats have rows as well; leaving
  // them out is discovery's part.
  expect_roads_agree("after a move and a purge");
}

TEST_F(ChatWordIndexTest, AnotherProgramsWritesAreFoundAtOnceAndIndexedByTheNextWrite) {
  struct Step {
    std::string_view name;
    Side side;
    std::string_view sql;
    bool noted = true;  // whether the write leaves the message queued
  };
  // The steps build on each other, so their order matters. In the transaction with app2 the insert
  // and the update both note the same id: the trigger's NOT EXISTS passes over the second, where a
  // conflict under OR ROLLBACK would undo the writer's whole transaction. The step that changes
  // hlc alone queues nothing, because the update trigger does not list that column.
  const Step steps[] = {
      {"an insert", Side::Main,
       R"(INSERT INTO chat_message (id, chat_id, role, parts_json, hlc, created_at)
          VALUES ('app1', 'more', 'user', '[{"type":"text","text":"zebra from the app"}]', 'h', 150))"},
      {"new words", Side::Main,
       R"(UPDATE chat_message SET parts_json = '[{"type":"text","text":"giraffe instead"}]' WHERE id = 'case')"},
      {"a delete", Side::Main, "DELETE FROM chat_message WHERE id = 'tie'"},
      {"a new id", Side::Main, "UPDATE chat_message SET id = 'app-renamed' WHERE id = 'kelvin'"},
      {"to the Trash and back, another to the Trash", Side::Main,
       "UPDATE chat_message SET deleted_at = 9 WHERE id IN ('file', 'long');"
       "UPDATE chat_message SET deleted_at = NULL WHERE id = 'long'"},
      {"a replace of a queued message, in the writer's own transaction", Side::Main,
       R"(BEGIN; INSERT OR REPLACE INTO chat_message (id, chat_id, role, parts_json, hlc, created_at)
          VALUES ('app1', 'more', 'assistant', '[{"type":"text","text":"crowd replaced"}]', 'h', 300);
          INSERT OR ROLLBACK INTO chat_message (id, chat_id, role, parts_json, hlc, created_at)
          VALUES ('app2', 'more', 'user', '[{"type":"text","text":"été zebra"}]', 'h', 151);
          UPDATE OR ROLLBACK chat_message SET created_at = 152 WHERE id = 'app2'; COMMIT;)"},
      {"a role that is not searched", Side::Main, "UPDATE chat_message SET role = 'tool' WHERE id = 'accent'"},
      {"only what no word depends on", Side::Main, "UPDATE chat_message SET hlc = 'h2' WHERE id = 'dot'", false},
      {"an insert in the locked file", Side::Locked,
       R"(INSERT INTO chat_message (id, chat_id, role, parts_json, hlc, created_at)
          VALUES ('s4', 'sealed', 'user', '[{"type":"text","text":"locked zebra crowd"}]', 'h', 112))"},
      {"a role in the locked file", Side::Locked, "UPDATE chat_message SET role = 'user' WHERE id = 's3'"},
      {"a delete in the locked file", Side::Locked, "DELETE FROM chat_message WHERE id = 's1'"},
  };
  for (const Step& step : steps) {
    const std::string_view schema = step.side == Side::Main ? "main" : "locked";
    app_write(step.side, step.sql);
    EXPECT_EQ(queued(schema) > 0, step.noted) << step.name;
    // Between the other program's write and this comparison there must be no write by twk, or the
    // queue would be drained and the step would test nothing. That is why the check of the index
    // rows is turned off here.
    expect_roads_agree(fmt::format("{}, not yet drained", step.name), false);
    // Any write of twk's drains both files' queues.
    seed([](Connection&) {});
    // Both queues are added up, because a write must drain the two files even when the step
    // touched one of them.
    EXPECT_EQ(queued("main") + queued("locked"), 0) << step.name;
    expect_roads_agree(fmt::format("{}, drained", step.name));
  }
  // What the steps leave: s2 at 200, app2 moved to 152, s4 at 112, and s3 at 111, searched since
  // its role changed. The earlier hits are gone: "case" has new words, "tie" and s1 are deleted,
  // and app1 was replaced.
  EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.query = "zebra"})),
            (std::vector<std::string>{"s2", "app2", "s4", "s3"}));
  // Left undrained, the queue is drained when twk opens the file.
  app_write(Side::Main, "DELETE FROM chat_message WHERE id = 'app2'");
  app_write(Side::Locked, "DELETE FROM chat_message WHERE id = 's4'");
  // One id in each file: the delete trigger notes a message that no longer exists, and draining it
  // later just removes its row.
  EXPECT_EQ(queued("main") + queued("locked"), 2);
  reopen();
  EXPECT_EQ(queued("main") + queued("locked"), 0);
  expect_roads_agree("drained at open");
}

TEST_F(ChatWordIndexTest, AFileWithoutTheWholeIndexGetsItAtOpen) {
  // Without the index discovery reads every message, as before it.
  exec("DROP TRIGGER main.chat_message_words_note_put; DROP TRIGGER main.chat_message_words_note_change;"
       "DROP TRIGGER main.chat_message_words_note_drop; DROP TABLE main.chat_message_words;"
       "DROP TABLE main.chat_message_word_row; DROP TABLE main.chat_message_words_stale;"
       "DROP TRIGGER locked.chat_message_words_note_drop;");
  // In main.sqlite the queue's table is gone, so looking for queued ids fails there; the drain
  // then finds that the file has no index and treats it as having nothing to do. The message is
  // stored and gets no row until the next open.
  message("late", "more", 400, MessageRole::User, "zebra written without the index");
  const auto bus = message_ids(ok(user_caller(), ChatDiscovery{.query = "zebra"}));
  // Newest first: 400, 200, 200, 110, 100. The tie at 200 puts the row of main.sqlite before that
  // of the locked file.
  EXPECT_EQ(bus, (std::vector<std::string>{"late", "tie", "s2", "s1", "case"}));
  reopen();
  expect_roads_agree("rebuilt at open");
  EXPECT_EQ(message_ids(ok(user_caller(), ChatDiscovery{.query = "zebra"})), bus);
  // A complete index is left alone: the same row ids stand for the same messages.
  const int64_t rid = one<int64_t>("SELECT rid FROM main.chat_message_word_row WHERE message_id = 'late'");
  reopen();
  EXPECT_EQ(one<int64_t>("SELECT rid FROM main.chat_message_word_row WHERE message_id = 'late'"), rid);
}

// Each part of the index counts: one table or trigger missing, or a trigger of the earlier kind
// beside the whole index, in either file, makes that file's index incomplete (and only that
// file's), and the next open makes it whole again from the stored messages.
TEST_F(ChatWordIndexTest, EachMissingOrEarlierPartIsSeenAndMadeWholeAtOpen) {
  struct Case {
    std::string_view what;
    std::string_view sql;
  };
  // The braces take the schema's name. Dropping one of the tables leaves the triggers in place,
  // since they belong to chat_message, so these cases pass the count of triggers and are found by
  // the look at the tables. The last case has all six parts and is still incomplete, because the
  // count of earlier triggers is no longer 0.
  static constexpr Case kCases[] = {
      {"the rows' table", "DROP TABLE {}.chat_message_word_row"},
      {"the full-text table", "DROP TABLE {}.chat_message_words"},
      {"the queue", "DROP TABLE {}.chat_message_words_stale"},
      {"the insert trigger", "DROP TRIGGER {}.chat_message_words_note_put"},
      {"the update trigger", "DROP TRIGGER {}.chat_message_words_note_change"},
      {"the delete trigger", "DROP TRIGGER {}.chat_message_words_note_drop"},
      {"an earlier trigger", "CREATE TRIGGER {}.chat_message_words_put AFTER INSERT ON chat_message BEGIN SELECT 1; END"},
  };
  const auto whole = [&](std::string_view schema) {
    auto has = engine().read([&](Connection& c) { return has_chat_word_index(c, schema); });
    EXPECT_TRUE(has) << has.error().text();
    return has.value_or(false);
  };
  for (std::string_view schema : {"main", "locked"}) {
    const std::string_view other = schema == "main" ? "locked" : "main";
    for (const Case& c : kCases) {
      // Asked at the start of each round, so a repair that failed in the round before is not
      // blamed on this one.
      ASSERT_TRUE(whole(schema)) << c.what << " in " << schema << ", before";
      // The statement is chosen at run time, so it goes through vformat; fmt::format wants its
      // format string known when compiling.
      exec(fmt::vformat(c.sql, fmt::make_format_args(schema)));
      EXPECT_FALSE(whole(schema)) << c.what << " in " << schema;
      EXPECT_TRUE(whole(other)) << c.what << " in " << schema << ", the other file";
      reopen();
      EXPECT_TRUE(whole(schema)) << c.what << " in " << schema << ", after the open";
      // That the parts exist again is not enough: this also checks that the rebuilt rows agree
      // with the stored messages, since the rebuild queues every message and drains it.
      auto faults = engine().write([&](Connection& conn) { return index_out_of_step(conn, schema); });
      ASSERT_TRUE(faults) << faults.error().text();
      EXPECT_EQ(*faults, 0) << c.what << " in " << schema;
    }
  }
}

// A part another program removes after the engine has read the file's schema is seen at the next
// look, on a connection that has not read the file since.
TEST_F(ChatWordIndexTest, APartAnotherProgramRemovesIsSeenAtTheNextLook) {
  for (const Side side : {Side::Main, Side::Locked}) {
    const std::string_view schema = side == Side::Main ? "main" : "locked";
    for (std::string_view sql : {"DROP TABLE chat_message_words_stale", "DROP TRIGGER chat_message_words_note_put"}) {
      // This first look makes the engine's connection load the file's schema, so the next look
      // starts from a schema that the other program has since changed.
      auto before = engine().read([&](Connection& c) { return has_chat_word_index(c, schema); });
      ASSERT_TRUE(before && *before) << schema << ", " << sql;
      app_write(side, sql);
      // Seen because has_chat_word_index counts the triggers first, in the file itself, which
      // brings the held schema up to date. If it asked for the tables first, the held schema could
      // still answer for a table that was dropped.
      auto after = engine().read([&](Connection& c) { return has_chat_word_index(c, schema); });
      ASSERT_TRUE(after) << after.error().text();
      EXPECT_FALSE(*after) << schema << ", " << sql;
      reopen();
    }
  }
}

TEST_F(ChatWordIndexTest, ARemovedMessageLeavesNoWordInTheIndexPages) {
  message("rare", "more", 500, MessageRole::User, "xylophonique");
  // The _data table is where FTS5 keeps the pages of its index. The search leaves out the first
  // letter because a page stores a term without the leading bytes it shares with the term before
  // it, so the whole word need not stand there in one piece.
  const std::string_view kPages = "main.chat_message_words_data WHERE instr(block, 'ylophonique') > 0";
  // Shows that the probe does find the word while it is indexed; otherwise the zero at the end
  // would prove nothing.
  EXPECT_GT(count(kPages), 0);
  exec("DELETE FROM main.chat_message WHERE id = 'rare'");
  EXPECT_EQ(count(kPages), 0);
}

// Runs inside a child process started by the test below: writes, replaces and deletes messages
// one transaction at a time until it is killed, through twk and, every third message, as another
// program would, on a connection of its own without twk's functions.
TEST(ChatWordIndexChild, WritesMessagesUntilKilled) {
  // The variable is set by the test that starts the child. In an ordinary run of all tests it is
  // missing and this one skips, instead of writing a million messages.
  const char* folder = std::getenv("TWK_TEST_CHILD_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only runs as the child of a kill test";
  auto e = Engine::open_at({folder, std::nullopt});
  ASSERT_TRUE(e) << e.error().text();
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2((std::filesystem::path(folder) / kMainDbFileName).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> app(raw, &sqlite3_close);
  ASSERT_EQ(opened, SQLITE_OK);
  sqlite3_busy_timeout(app.get(), 5000);
  for (int i = 0; i < 1'000'000; ++i) {
    if (i % 3 == 1) {
      // For i = 1 this inserts k1 with "zebra1 app1" and gives k0, written by twk just before, the
      // words "word1 zebra", in one transaction. Both ids then wait in the queue until twk writes
      // k2, so a kill in between leaves a queue that is not empty.
      const std::string sql = fmt::format(
          "BEGIN; INSERT INTO chat_message (id, chat_id, role, parts_json, hlc, created_at) VALUES ('k{0}', 'c', "
          "'assistant', '[{{\"type\":\"text\",\"text\":\"zebra{1} app{0} {2}\"}}]', 'h', {0}); "
          "UPDATE chat_message SET parts_json = '[{{\"type\":\"text\",\"text\":\"word{1} zebra\"}}]' "
          "WHERE id = 'k{3}'; COMMIT;",
          i, i % 7, std::string(200, 'x'), i - 1);
      ASSERT_EQ(sqlite3_exec(app.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(app.get());
      continue;
    }
    auto r = e->write([&](Connection& c) -> Result<bool> {
      ChatMessageRow row;
      row.id = fmt::format("k{}", i);
      row.chat_id = "c";
      // One in four would be a tool message, less those the other program writes; these stay
      // without a row, so the number of rows differs from the number of messages.
      row.role = i % 4 == 3 ? MessageRole::Tool : MessageRole::User;
      // The 200 letters x form one long word. It gives the writes some bulk and is what the query
      // "x" finds as a prefix.
      row.parts = {TextPart{fmt::format("zebra{} word{} {}", i % 3, i % 7, std::string(200, 'x'))}};
      row.hlc = "h";
      row.created_at = i;
      if (auto w = store_chat_message_row(c, Side::Main, row); !w) return fail(std::move(w.error()));
      // Every fifth round also deletes an earlier message in the same transaction, as k2 when i =
      // 4, so the drain has a row to make and one to remove together.
      if (i % 5 == 4) {
        if (auto d = execute_cached(c, "DELETE FROM main.chat_message WHERE id = ?1", {fmt::format("k{}", i - 2)}); !d) {
          return fail(std::move(d.error()));
        }
      }
      return true;
    });
    ASSERT_TRUE(r) << r.error().text();
    // Signals the parent after 21 rounds are committed. The number must not leave 1 when divided
    // by 3, because those rounds continue before they get here: 20 leaves 2, while with 19 or 22
    // the file would never appear.
    if (i == 20) std::ofstream(std::filesystem::path(folder) / "child-ready").put('1');
  }
}

TEST(ChatWordIndexKill, AKillDuringWritesLeavesIndexAndMessagesInStep) {
  tw::testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / "data";
  {
    // Makes the files and the chat, then closes the engine at the end of the block, so nothing in
    // this process holds the database while the child writes.
    auto e = Engine::open_at({folder, std::nullopt});
    ASSERT_TRUE(e) << e.error().text();
    ASSERT_TRUE(e->write([](Connection& c) -> Result<bool> {
      ChatRow chat;
      chat.id = "c";
      chat.hlc = "h";
      if (auto r = store_chat_row(c, Side::Main, chat); !r) return fail(std::move(r.error()));
      return true;
    }));
  }
  const pid_t pid = tw::testing::spawn_test_child("twk_core_tests", "ChatWordIndexChild.WritesMessagesUntilKilled",
                                                  "TWK_TEST_CHILD_FOLDER=" + folder.string());
  ASSERT_GT(pid, 0);
  // Waits at most 600 times 50 ms, 30 seconds, for the child's sign.
  for (int i = 0; i < 600 && !std::filesystem::exists(folder / "child-ready"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(folder / "child-ready")) << "the child never wrote";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // SIGKILL cannot be caught, so the child finishes no transaction and closes no connection. The
  // next line also fails if the child had ended by itself, for instance through a failed
  // assertion.
  kill(pid, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(tw::testing::wait_for_child(pid)));

  // As the kill left them, before twk opens the file again: every message not queued has its rows.
  {
    // A bare connection is used because opening an engine would drain the queue and hide the state
    // the kill left.
    auto plain = open_connection(folder / kMainDbFileName);
    ASSERT_TRUE(plain) << plain.error().text();
    auto faults = index_out_of_step(*plain, "main");
    ASSERT_TRUE(faults) << faults.error().text();
    EXPECT_EQ(*faults, 0);
  }
  auto e = Engine::open_at({folder, std::nullopt});
  ASSERT_TRUE(e) << e.error().text();
  auto checked = e->read([](Connection& c) -> Result<std::vector<int64_t>> {
    std::vector<int64_t> out;
    // Five counts come first: findable messages, index rows, rows that belong to a findable
    // message, entries of the full-text table, and queued ids plus findable messages. All equal
    // the first when there is one row per message, no stray row and an empty queue; the last sum
    // would exceed it by the number of ids still queued.
    for (std::string_view sql : {
             "SELECT count(*) FROM main.chat_message WHERE deleted_at IS NULL AND role IN ('user', 'assistant')",
             "SELECT count(*) FROM main.chat_message_word_row",
             "SELECT count(*) FROM main.chat_message_word_row r JOIN main.chat_message m ON m.id = r.message_id "
             "WHERE m.deleted_at IS NULL AND m.role IN ('user', 'assistant')",
             "SELECT count(*) FROM main.chat_message_words",
             "SELECT count(*) + (SELECT count(*) FROM main.chat_message WHERE deleted_at IS NULL AND "
             "role IN ('user', 'assistant')) FROM main.chat_message_words_stale"}) {
      auto st = prepare_cached(c, sql);
      if (!st) return fail(std::move(st.error()));
      auto n = mapped(query_row(*st, {}, column<int64_t>(0)));
      if (!n) return fail(std::move(n.error()));
      out.push_back(*n);
    }
    // Both roads have to give the same ids in the same order, also where more messages match than
    // the limit of 200 lets through. Each query adds a 1 to the list when they do.
    for (std::string_view query : {"zebra1", "zebra", "word3 zeb", "x"}) {
      const Actor person = Actor::user("dev");
      auto indexed = search_chats(c, person, ChatDiscovery{.query = std::string(query), .limit = 200});
      auto scanned = search_chats(c, person, ChatDiscovery{.query = std::string(query), .limit = 200}, DiscoveryRoad::Scan);
      if (!indexed || !scanned) return fail(EngineError::make(ErrorCode::Internal, "discovery failed", ""));
      std::vector<std::string> a, b;
      for (const auto& m : indexed->messages) a.push_back(m.id);
      for (const auto& m : scanned->messages) b.push_back(m.id);
      out.push_back(a == b ? 1 : 0);
    }
    return out;
  });
  ASSERT_TRUE(checked) << checked.error().text();
  // The same check as before the open, now after the drain: the rows made for the messages left
  // queued must be right as well, and the full-text index must still agree with them.
  auto faults = e->write([](Connection& c) { return index_out_of_step(c, "main"); });
  ASSERT_TRUE(faults) << faults.error().text();
  EXPECT_EQ(*faults, 0);
  // Guards against passing on a nearly empty file, where equal counts would say little.
  ASSERT_GT((*checked)[0], 20);
  const int64_t messages = (*checked)[0];
  // Opening drained what the kill left queued.
  EXPECT_EQ(*checked, (std::vector<int64_t>{messages, messages, messages, messages, messages, 1, 1, 1, 1}));
}
}  // namespace
}  // namespace tw::core
