// The search text of chat messages: one piece per part, and reference labels only for callers
// that may see the item.
#include "core/tarnwick-core/read/chat_search_text.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/read/read_rows_test_support.h"

namespace tw::core {
namespace {

using namespace read_test;

// Seeds one open entry and two that an AI may not see for different reasons: "hid" is hidden
// itself, while "inshut" carries no flag but lies in the hidden collection.
class ChatSearchTextTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    seed_collection(collection_row("C", "Notes"));
    auto shut = collection_row("S", "Diary");
    shut.hidden = true;
    seed_collection(shut);
    seed_entry(entry_row("open", "C", "Open one"));
    auto hidden = entry_row("hid", "C", "Hidden one");
    hidden.hidden = true;
    seed_entry(hidden);
    seed_entry(entry_row("inshut", "S", "In a hidden collection"));
  }
  // The text of each message, in one search context for the caller.
  std::vector<std::string> texts(const Actor& caller, const std::vector<std::vector<MessagePart>>& messages,
                                 size_t* remembered = nullptr) {
    std::vector<std::string> out;
    auto r = engine().read([&](Connection& c) -> Result<bool> {
      // One context serves all the messages of a call, so an answer found for the first message is
      // reused by the later ones.
      ChatSearchContext context{c, caller};
      for (const auto& parts : messages) {
        auto text = message_search_text(context, parts);
        if (!text) return fail(std::move(text.error()));
        out.push_back(std::move(*text));
      }
      // Copied out inside the read, because the context ends with the lambda.
      if (remembered) *remembered = context.visible.size();
      return true;
    });
    EXPECT_TRUE(r) << r.error().text();
    return out;
  }
};

MessagePart ref(std::string kind, std::string id, std::optional<std::string> label) {
  return RefPart{std::move(kind), std::move(id), std::move(label)};
}

TEST_F(ChatSearchTextTest, OnePiecePerPart) {
  // Covers the parts that add nothing as well as those that add text: the unlabelled reference
  // leaves "a\nb" without a gap, the tool result gives an empty text, and the empty text part
  // after the tool call still adds its separator, hence the trailing newline.
  const std::vector<std::vector<MessagePart>> messages = {
      {TextPart{"see this"}, FilePart{"a1", std::nullopt, std::nullopt, std::nullopt}},
      {TextPart{"a"}, ref("entry", "open", std::nullopt), TextPart{"b"}},
      {ToolResultPart{"call-1", json::Value(), false}},
      {ToolCallPart{"call-1", "query_entries", json::Value()}, TextPart{""}},
      {ChoicesPart{"which?", json::Value()}, PlanPart{}, SourcesPart{}, TextPart{"done"}},
  };
  EXPECT_EQ(texts(ai_caller(), messages),
            (std::vector<std::string>{"see this\n[file]", "a\nb", "", "\u2192 query_entries\n", "done"}));
}

TEST_F(ChatSearchTextTest, LabelsOnlyForWhatTheCallerMaySee) {
  // Each refusal takes a different path: a hidden entry, an open entry in a hidden collection, an
  // entry with no row, a hidden collection, and a kind that has no visibility rule.
  const std::vector<std::vector<MessagePart>> messages = {
      {ref("entry", "open", "Open one")},
      {ref("entry", "hid", "Hidden one")},
      {ref("entry", "inshut", "Shut")},
      {ref("entry", "missing", "Gone")},
      {ref("collection", "C", "Notes")},
      {ref("collection", "S", "Diary")},
      {ref("tag", "t1", "urgent")},
  };
  EXPECT_EQ(texts(ai_caller(), messages),
            (std::vector<std::string>{"@Open one", "@[private]", "@[private]", "@[private]", "@Notes", "@[private]",
                                      "@[private]"}));
  // The same messages show every label to the person, the missing entry "Gone" included, because
  // the labels come from the message and not from the rows.
  EXPECT_EQ(texts(user_caller(), messages), (std::vector<std::string>{"@Open one", "@Hidden one", "@Shut", "@Gone",
                                                                      "@Notes", "@Diary", "@urgent"}));
  // A browser that is not unlocked is held to the item's flags like an AI.
  Actor browser = user_caller();
  // The flag alone takes the user off the shortcut that skips the reads, so the hidden entry is
  // refused while the open one still shows.
  browser.not_unlocked = true;
  EXPECT_EQ(texts(browser, {{ref("entry", "hid", "Hidden one")}, {ref("entry", "open", "Open one")}}),
            (std::vector<std::string>{"@[private]", "@Open one"}));
}

TEST_F(ChatSearchTextTest, AReferenceIsDecidedOncePerSearch) {
  size_t remembered = 0;
  // Three references share one kind and id but differ in label, within one message and across two;
  // the label is not part of the key.
  const std::vector<std::vector<MessagePart>> messages = {
      {ref("entry", "hid", "Hidden one"), ref("entry", "hid", "again")},
      {ref("entry", "hid", "third")},
  };
  EXPECT_EQ(texts(ai_caller(), messages, &remembered),
            (std::vector<std::string>{"@[private]\n@[private]", "@[private]"}));
  // A single remembered pair shows that all three references shared one answer.
  EXPECT_EQ(remembered, 1u);
  // The person's answers need no reads and nothing is remembered.
  texts(user_caller(), messages, &remembered);
  // The helper overwrites the count on each call, so this is the size of the new context and not
  // what remained of the earlier 1.
  EXPECT_EQ(remembered, 0u);
}

TEST_F(ChatSearchTextTest, HitCarriesTheRowsIdentity) {
  ChatMessageRow row;
  row.id = "m1";
  row.chat_id = "chat";
  row.role = MessageRole::Assistant;
  row.created_at = 1234;
  // The hidden reference shows that the hit's text goes through the caller's visibility check
  // instead of copying labels from the row.
  row.parts = {TextPart{"hello"}, ref("entry", "hid", "Hidden one")};
  const Actor ai = ai_caller();
  auto hit = engine().read([&](Connection& c) {
    ChatSearchContext context{c, ai};
    return chat_message_hit(context, row);
  });
  ASSERT_TRUE(hit) << hit.error().text();
  EXPECT_EQ(*hit, (ChatMessageHit{"m1", "chat", "hello\n@[private]", std::nullopt, 1234, MessageRole::Assistant}));
}

}  // namespace
}  // namespace tw::core
