/*
 * Checks chat paths, chat text, the sealed form and the trimming helper against small models built
 * in memory. The helpers at the top give one chat with a fixed id and time, a collection with one
 * agent entry, and messages at chosen times; each test then changes just what it is about. Most
 * expectations compare whole strings, so a change to spacing, key order or time format shows up
 * here.
 */
#include "core/folder/format/chat_file.h"

#include <gtest/gtest.h>

#include "core/folder/format/entry_file_test_support.h"
#include "core/folder/model/folder_model.h"

namespace tw::folder {
namespace {

constexpr int64_t kChatMorning = 1791702000000;  // 2026-10-11T07:00:00Z
// The last four digits, 9f3a, are the id tail expected at the end of each path below.
constexpr std::string_view kChatId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f9f3a";

core::ChatRow plain_chat() {
  core::ChatRow chat;
  chat.id = std::string(kChatId);
  chat.created_at = kChatMorning;
  return chat;
}

// A model with one open collection holding the agent entry "Research Bot", and one chat.
FolderModel model_with_chat(const core::ChatRow& chat) {
  FolderModel model;
  entry_testing::add_collection(model, "c-agents", "Agents");
  // The colon makes the agent case cover name cleaning as well: the folder comes out as "Research-
  // Bot".
  entry_testing::add_entry(model, "e-bot", "c-agents", "Research: Bot");
  // The model keeps its own copy of the row, so later changes to `chat` do not reach it until it
  // is stored again.
  model.chats[chat.id] = chat;
  return model;
}

// The id is made from the time, so messages in one test need different times if their ids are to
// differ.
core::ChatMessageRow message_at(int64_t at, core::MessageRole role, std::vector<core::MessagePart> parts) {
  core::ChatMessageRow m;
  m.id = "m" + std::to_string(at);
  m.chat_id = std::string(kChatId);
  m.created_at = at;
  m.role = role;
  m.parts = std::move(parts);
  return m;
}

// Runs one table of changes to the same starting chat. The late case adds 16 h 59 min to 07:00,
// giving 23:59 UTC, which must still fall on 2026-10-11. The last two cases set one flag each and
// expect no path at all.
TEST(ChatFilePath, FollowsTheAgentDayTitleAndIdTail) {
  struct Case {
    std::string name;
    std::function<void(FolderModel&, core::ChatRow&)> change;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"no title, no agent", [](FolderModel&, core::ChatRow&) {}, "Chats/Chats/2026-10-11 Chat 9f3a.md"},
      {"titled", [](FolderModel&, core::ChatRow& c) { c.title = "Trip plans"; },
       "Chats/Chats/2026-10-11 Trip plans 9f3a.md"},
      {"title with slash and colon", [](FolderModel&, core::ChatRow& c) { c.title = "a/b: c?"; },
       "Chats/Chats/2026-10-11 a-b- c- 9f3a.md"},
      {"title blank once made safe", [](FolderModel&, core::ChatRow& c) { c.title = " .. "; },
       "Chats/Chats/2026-10-11 Untitled 9f3a.md"},
      {"agent in the folder", [](FolderModel&, core::ChatRow& c) { c.agent_entry_id = "e-bot"; },
       "Chats/Research- Bot/2026-10-11 Chat 9f3a.md"},
      {"agent in the Trash",
       [](FolderModel& m, core::ChatRow& c) {
         c.agent_entry_id = "e-bot";
         // The agent's row stays in the model, so a lookup by id alone would still find its title;
         // it is the entry_in_folder check that must bring about the fallback.
         m.entries["e-bot"].deleted_at = 5;
       },
       "Chats/Chats/2026-10-11 Chat 9f3a.md"},
      {"agent kept out of the folder",
       [](FolderModel& m, core::ChatRow& c) {
         c.agent_entry_id = "e-bot";
         // The agent is not in the Trash here; its AI access setting alone is enough to keep its
         // title out of the path.
         m.entries["e-bot"].ai = core::AiAccess::Ask;
       },
       "Chats/Chats/2026-10-11 Chat 9f3a.md"},
      {"agent not held", [](FolderModel&, core::ChatRow& c) { c.agent_entry_id = "e-gone"; },
       "Chats/Chats/2026-10-11 Chat 9f3a.md"},
      {"late in the day", [](FolderModel&, core::ChatRow& c) { c.created_at = kChatMorning + 16 * 3600000 + 59 * 60000; },
       "Chats/Chats/2026-10-11 Chat 9f3a.md"},
      {"in the Trash", [](FolderModel&, core::ChatRow& c) { c.deleted_at = 1; }, std::nullopt},
      {"incognito", [](FolderModel&, core::ChatRow& c) { c.incognito = true; }, std::nullopt},
  };
  for (const Case& c : cases) {
    core::ChatRow chat = plain_chat();
    FolderModel model = model_with_chat(chat);
    c.change(model, chat);
    // Puts the changed row back before the path is asked for. A case may also have changed the
    // model directly, and those changes stay because just this chat's row is replaced.
    model.chats[chat.id] = chat;
    EXPECT_EQ(chat_file_path(model, kChatId), c.path) << c.name;
  }
  EXPECT_EQ(chat_file_path(FolderModel{}, kChatId), std::nullopt);
}

// An unset title is written as an empty quoted string here, although the path uses "Chat" for the
// same chat.
TEST(ChatFileText, AChatWithoutMessagesIsItsFrontMatterAndTheCommentLine) {
  const FolderModel model = model_with_chat(plain_chat());
  EXPECT_EQ(chat_file_text(model, kChatId),
            "---\n"
            "id: 0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f9f3a\n"
            "title: \"\"\n"
            "created: 2026-10-11T07:00:00Z\n"
            "---\n"
            "<!-- Written by Tarnwick. Chats are written out only; edits here are not read back. -->\n\n");
  EXPECT_EQ(chat_file_text(model, "no-such-chat"), std::nullopt);

  FolderModel all_trashed = model;
  core::ChatMessageRow gone = message_at(kChatMorning, core::MessageRole::User, {core::TextPart{"gone"}});
  gone.deleted_at = kChatMorning + 1;
  all_trashed.chat_messages[std::string(kChatId)] = {gone, gone};
  // A list holding nothing but trashed messages must read the same as no list, so not even a role
  // line may remain.
  EXPECT_EQ(chat_file_text(all_trashed, kChatId), chat_file_text(model, kChatId));
}

TEST(ChatFileText, MessagesShowTheirPartsAndLeaveOutWhatTheFolderDoesNotShow) {
  core::ChatRow chat = plain_chat();
  chat.title = "Trip";
  chat.model = "gpt-5";
  chat.effort = "high";
  chat.mode = schema::AiMode::AskFirst;
  FolderModel model = model_with_chat(chat);
  core::AttachmentRow photo;
  photo.id = "a-photo";
  photo.path = "2026-10/photo.jpg";
  model.attachments[photo.id] = photo;
  // Placed between two live messages below, so the test also shows that skipping it leaves no gap
  // and does not end the loop early.
  core::ChatMessageRow trashed = message_at(kChatMorning + 500, core::MessageRole::User, {core::TextPart{"gone"}});
  trashed.deleted_at = kChatMorning + 600;
  model.chat_messages[chat.id] = {
      message_at(kChatMorning, core::MessageRole::User,
                 {core::TextPart{"Where to go?  \n\t"}, core::TextPart{"  indented stays"}, core::TextPart{" \n "}}),
      trashed,
      message_at(kChatMorning + 1250, core::MessageRole::Assistant,
                 {core::ToolCallPart{"call-1", "query_entries", json::Value()},
                  core::FilePart{"a-missing", std::nullopt, std::nullopt, std::nullopt},
                  core::RefPart{}, core::TextPart{"Lisbon."}}),
      message_at(kChatMorning + 2000, core::MessageRole::Tool,
                 {core::ToolResultPart{"call-1", json::Value("rows"), false}}),
      message_at(kChatMorning + 3000, core::MessageRole::System, {}),
  };
  // The third text part, " \n ", trims to nothing but still adds its two line breaks, hence the
  // lone blank pair after the indented line. The missing file, the reference and the tool result
  // add nothing, so the Tool message is just its heading. A time 1250 ms after the chat's start
  // shows as 07:00:01.250Z, while whole seconds carry no fraction.
  EXPECT_EQ(chat_file_text(model, kChatId),
            "---\n"
            "id: 0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f9f3a\n"
            "title: Trip\n"
            "created: 2026-10-11T07:00:00Z\n"
            "model: gpt-5\n"
            "effort: high\n"
            "mode: ask_first\n"
            "---\n"
            "<!-- Written by Tarnwick. Chats are written out only; edits here are not read back. -->\n\n"
            "**You** \u00B7 2026-10-11T07:00:00Z\n\n"
            "Where to go?\n\n"
            "  indented stays\n\n"
            "\n\n"
            "**AI** \u00B7 2026-10-11T07:00:01.250Z\n\n"
            "_Used `query_entries`._\n\n"
            "Lisbon.\n\n"
            "**Tool** \u00B7 2026-10-11T07:00:02Z\n\n"
            "**Note** \u00B7 2026-10-11T07:00:03Z\n\n");
}

// Asks for the same text twice, before and after the photo is left out, so the difference comes
// from visibility and not from the message.
TEST(ChatFileText, AFilePartShowsOnlyAnAttachmentTheFolderShows) {
  core::ChatRow chat = plain_chat();
  FolderModel model = model_with_chat(chat);
  core::AttachmentRow photo;
  photo.id = "a-photo";
  photo.path = "2026-10/photo.jpg";
  model.attachments[photo.id] = photo;
  // The photo is shown because an entry in the folder holds it as a file value.
  entry_testing::add_property(model, "p-files", "c-agents", "Files", core::PropertyKind::Media, "a0");
  entry_testing::add_member(model, "e-bot", "p-files", core::MemberKind::File, "a-photo", "a0");
  model.chat_messages[chat.id] = {
      message_at(kChatMorning, core::MessageRole::User, {core::FilePart{"a-photo", std::nullopt, std::nullopt, std::nullopt}})};
  // A missing text becomes an empty string, which fails the ends_with check below and prints,
  // instead of throwing.
  const std::string shown = chat_file_text(model, kChatId).value_or("");
  EXPECT_TRUE(shown.ends_with("**You** \u00B7 2026-10-11T07:00:00Z\n\n![[Attachments/2026-10/photo.jpg]]\n\n")) << shown;

  // The attachment row and the entry's file value both remain; being listed in leave_out is what
  // hides the photo.
  model.leave_out.insert("a-photo");
  const std::string hidden = chat_file_text(model, kChatId).value_or("");
  EXPECT_TRUE(hidden.ends_with("**You** \u00B7 2026-10-11T07:00:00Z\n\n")) << hidden;
}

TEST(ChatFileText, TheSealedFormPutsKindChatFirst) {
  const FolderModel model = model_with_chat(plain_chat());
  const std::string plain = chat_file_text(model, kChatId).value();
  // substr(4) removes the plain text's opening "---\n", so the expected string has one fence, then
  // the kind line, then the unchanged rest.
  EXPECT_EQ(sealed_chat_text(model, kChatId), "---\nkind: chat\n" + plain.substr(4));
  EXPECT_EQ(sealed_chat_text(model, "no-such-chat"), std::nullopt);
}

TEST(ChatFileText, TrimEndWhiteSpaceKeepsLeadingSpaceAndMalformedBytes) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a \t\r\n", "a"},
      {"  a  b  ", "  a  b"},
      {"a\u00A0\u3000", "a"},
      {"a \xFF ", "a \xFF"},
      {" \n ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_end_white_space(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tw::folder
