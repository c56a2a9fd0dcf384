/*
 * Exercises actors through their factories and public fields: the token rules, the key and name
 * for combinations of kind and pairing, what is taken from a log line, the forgiving parse of a
 * mode, and the layout of the text to be signed. Each test builds its own actors and needs no
 * storage.
 */
#include "core/tarnwick-core/privacy/actor.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/model/log_op.h"

namespace tw::core {
namespace {

using schema::ActorKind;
using schema::AiMode;

TEST(ActorTest, TokenIsTrimmedAndBlankMeansNone) {
  // The token is followed by U+3000, a space outside ASCII, which a trim limited to ASCII would
  // leave in place.
  Actor a = Actor::make(ActorKind::Twk, "twk", "d").with_extra("  key-1 \u3000");
  EXPECT_EQ(a.token, "key-1");
  // Reuses the first actor, which still holds "key-1", to show that a blank text clears a token
  // and does not merely skip setting one.
  Actor b = std::move(a).with_extra(" \t ");
  EXPECT_FALSE(b.token) << "a blank text drops the previous token";
  EXPECT_FALSE(Actor::user("d").with_extra(std::nullopt).token);
}

TEST(ActorTest, KeysAndNamesByKindAndPairing) {
  struct Case {
    ActorKind kind;
    std::string program;
    bool paired;
    std::optional<std::string> key;
    std::string name;
  };
  // Pairing changes the result for Twk and Mcp alone; an Ai, User or Folder actor answers as if
  // unpaired. The program with blanks around it shows that neither key nor name trims it.
  const Case cases[] = {
      {ActorKind::Ai, "app", false, "agent", "Tarnwick AI"},
      {ActorKind::Ai, "app", true, "agent", "Tarnwick AI"},
      {ActorKind::Twk, "twk", false, "twk", "twk"},
      {ActorKind::Twk, "twk", true, "paired:0123456789ab", "Claude Code"},
      {ActorKind::Mcp, " My Client ", false, "mcp: My Client ", " My Client "},
      {ActorKind::Mcp, "client", true, "paired:0123456789ab", "Claude Code"},
      {ActorKind::User, "", false, std::nullopt, ""},
      {ActorKind::User, "", true, std::nullopt, ""},
      {ActorKind::Folder, "folder", true, std::nullopt, "folder"},
      {ActorKind::Import, "v1 import", false, std::nullopt, "v1 import"},
      {ActorKind::Automation, "auto", false, std::nullopt, "auto"},
  };
  for (const Case& c : cases) {
    Actor a = Actor::make(c.kind, c.program, "dev");
    // Set directly on the field, since the factories leave pairing empty.
    if (c.paired) a.paired = PairedAi{"0123456789ab", "Claude Code"};
    EXPECT_EQ(a.ai_key(), c.key) << actor_kind_name(c.kind) << " paired=" << c.paired;
    EXPECT_EQ(a.ai_name(), c.name) << actor_kind_name(c.kind) << " paired=" << c.paired;
  }
}

TEST(ActorTest, FromLogLineTakesKindProgramAndDeviceOnly) {
  LogRow line;
  line.actor_kind = ActorKind::Mcp;
  line.actor_name = "Zed";
  line.device_id = "dev-2";
  // The line is given a reason so that its absence from the actor means it was left behind, not
  // that there was none to copy.
  line.reason = Reason{};
  line.reason->note = "kept in the log, not in the actor";
  Actor a = Actor::from_log_line(line);
  EXPECT_EQ(a.kind, ActorKind::Mcp);
  EXPECT_EQ(a.ai_key(), "mcp:Zed");
  EXPECT_EQ(a.device_id, "dev-2");
  EXPECT_FALSE(a.reason);
  EXPECT_FALSE(a.token);
  EXPECT_FALSE(a.mode);
}

TEST(ActorTest, ParseAiModeForgivesCaseBlanksAndDashes) {
  // Dash and underscore are interchangeable, but a space or nothing between the words is not
  // accepted.
  const std::pair<std::string_view, std::optional<AiMode>> cases[] = {
      {"auto", AiMode::Auto},       {" Ask-First ", AiMode::AskFirst}, {"PLAN", AiMode::Plan},
      {"read-only", AiMode::ReadOnly}, {"read_only", AiMode::ReadOnly}, {"", std::nullopt},
      {"   ", std::nullopt},        {"ask first", std::nullopt},      {"readonly", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_ai_mode(text), want) << text;
}

TEST(ActorTest, ProtectedChangeTextHasFourLines) {
  const std::string t = protected_change_text("dev", 1234, "abc");
  EXPECT_TRUE(t.ends_with("\ndev\n1234\nabc"));
  // Three line breaks make four lines, which also shows that the label in front contains no break
  // of its own.
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 3);
  // One millisecond more must give a different text, so the time is part of what gets signed.
  EXPECT_NE(protected_change_text("dev", 1235, "abc"), t);
}

}  // namespace
}  // namespace tw::core
