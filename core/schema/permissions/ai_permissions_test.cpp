/*
 * Checks how a "security" document resolves to levels, records, policies and bars, and how the
 * memory switch is read. The bulk is a table of small documents, each with an AI key, a name and
 * the expected level, which one test runs through tool_permission or group_permission. The
 * remaining tests look at the steps beneath: the mapping of keys to records, the lookup of shared
 * and own records, the choice of rule, and "allowed", which acts apart from the levels. The
 * expected levels also rest on the groups and defaults of the tool catalogue, so a changed default
 * there can fail rows here.
 */
#include "core/schema/permissions/ai_permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/tree.h"

namespace tw::schema {
namespace {

using L = PermissionLevel;

// Text that does not parse fails the test and prints itself, then stands as a null document so
// that the run goes on. A null document resolves to the defaults, so a mistyped row could
// otherwise pass unnoticed.
json::Value doc(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// Picks the function a row is put to, since the same document can give a tool and its group
// different levels.
enum class Asked { Tool, Group };

struct Case {
  // Shown with a failure, as the rows share one assertion and could not be told apart by its line.
  const char* what;
  const char* security;  // the setting "security"; "" for none
  const char* ai_key;
  Asked asked;
  // A tool name or a group name, according to `asked`.
  const char* name;
  L expected;
};

// Rows that test a value being ignored use one that would change the result if it were read:
// "Never" with a capital sits on log_entry, which is allowed by default. Two traces show the order
// of steps. In "own record never" the shared record allows set_setting, then the record of "twk"
// says never, and max(Allow, Never) is Never. In "own record silent falls back to tool word" the
// agent's record has neither a tool nor a group word for undo, so the general word "never"
// decides.
const std::vector<Case> kCases = {
    // The two switches lift only the defaults; the person's group word wins over them.
    {"collections switch", R"({"ai":{"collections":true}})", "agent", Asked::Tool, "delete_collection", L::Allow},
    {"collections switch, group", R"({"ai":{"collections":true}})", "agent", Asked::Group, "trash_collections", L::Allow},
    {"collections switch, group never", R"({"ai":{"collections":true,"permissions":{"groups":{"trash_collections":"never"}}}})",
     "agent", Asked::Tool, "delete_collection", L::Never},
    {"collections switch not a boolean", R"({"ai":{"collections":"true"}})", "agent", Asked::Tool, "delete_collection", L::Ask},
    {"automations switch", R"({"ai":{"automations":true}})", "agent", Asked::Tool, "set_automation", L::Allow},
    {"automations switch leaves trash", R"({"ai":{"automations":true}})", "agent", Asked::Tool, "delete_collection", L::Ask},

    // Standard rule: a tool word, else the group word, else the default.
    {"tool word", R"({"ai":{"permissions":{"tools":{"search":"never"}}}})", "agent", Asked::Tool, "search", L::Never},
    {"tool word beats group word", R"({"ai":{"permissions":{"tools":{"search":"allow"},"groups":{"read":"never"}}}})",
     "agent", Asked::Tool, "search", L::Allow},
    {"group word", R"({"ai":{"permissions":{"groups":{"read":"ask"}}}})", "agent", Asked::Tool, "search", L::Ask},
    {"tool words play no part for groups", R"({"ai":{"permissions":{"tools":{"search":"never"}}}})", "agent", Asked::Group,
     "read", L::Allow},
    {"always_read chosen", R"({"ai":{"permissions":{"groups":{"always_read":"allow"}}}})", "agent", Asked::Group,
     "always_read", L::Allow},

    // A word with a capital letter, or any other word or type, is not set.
    {"capital word", R"({"ai":{"permissions":{"tools":{"log_entry":"Never"}}}})", "agent", Asked::Tool, "log_entry", L::Allow},
    {"other word", R"({"ai":{"permissions":{"groups":{"entries":"deny"}}}})", "agent", Asked::Tool, "log_entry", L::Allow},
    {"not a text", R"({"ai":{"permissions":{"tools":{"undo":false}}}})", "agent", Asked::Tool, "undo", L::Allow},
    {"capital group word", R"({"ai":{"permissions":{"groups":{"automations":"ALLOW"}}}})", "agent", Asked::Group,
     "automations", L::Ask},

    // Careful rule: only AIs without a key, read allowed, every other group asks.
    {"careful search", R"({"ai":{"permissions":{"newOutsideAis":"careful"}}})", "mcp:Claude", Asked::Tool, "search", L::Allow},
    {"careful undo", R"({"ai":{"permissions":{"newOutsideAis":"careful"}}})", "mcp:Claude", Asked::Tool, "undo", L::Ask},
    {"careful log_entry", R"({"ai":{"permissions":{"newOutsideAis":"careful"}}})", "mcp:Claude", Asked::Tool, "log_entry", L::Ask},
    {"careful command line", R"({"ai":{"permissions":{"newOutsideAis":"careful"}}})", "twk", Asked::Tool, "log_entry", L::Ask},
    {"careful group", R"({"ai":{"permissions":{"newOutsideAis":"careful"}}})", "twk", Asked::Group, "settings", L::Ask},
    {"careful read group", R"({"ai":{"permissions":{"newOutsideAis":"careful"}}})", "unpaired", Asked::Group, "read", L::Allow},
    {"careful ignores the person's allow", R"({"ai":{"permissions":{"newOutsideAis":"careful","tools":{"undo":"allow"}}}})",
     "mcp:Claude", Asked::Tool, "undo", L::Ask},
    {"careful spares paired AIs", R"({"ai":{"permissions":{"newOutsideAis":"careful"}}})", "paired:0123456789ab", Asked::Tool,
     "undo", L::Allow},
    {"careful spares the agent", R"({"ai":{"permissions":{"newOutsideAis":"careful"}}})", "agent", Asked::Tool, "log_entry",
     L::Allow},
    {"other outside mode", R"({"ai":{"permissions":{"newOutsideAis":"Careful"}}})", "mcp:Claude", Asked::Tool, "undo", L::Allow},

    // Own rule: the record's tool word, else its group word, else the standard rule.
    {"own tool word", R"({"ai":{"permissions":{"ais":{"agent":{"own":true,"tools":{"log_entry":"never"}}}}}})", "agent",
     Asked::Tool, "log_entry", L::Never},
    {"own group word", R"({"ai":{"permissions":{"ais":{"agent":{"own":true,"groups":{"entries":"ask"}}}}}})", "agent",
     Asked::Tool, "update_entry", L::Ask},
    {"own record may allow", R"({"ai":{"permissions":{"ais":{"agent":{"own":true,"groups":{"automations":"allow"}}}}}})",
     "agent", Asked::Tool, "set_automation", L::Allow},
    {"own record silent falls back to tool word",
     R"({"ai":{"permissions":{"tools":{"undo":"never"},"ais":{"agent":{"own":true,"tools":{}}}}}})", "agent", Asked::Tool,
     "undo", L::Never},
    {"own rule beats careful", R"({"ai":{"permissions":{"newOutsideAis":"careful","ais":{"unpaired":{"own":true}}}}})",
     "mcp:Claude", Asked::Tool, "undo", L::Allow},
    {"own group for group", R"({"ai":{"permissions":{"ais":{"paired:0123456789ab":{"own":true,"groups":{"read":"ask"}}}}}})",
     "paired:0123456789ab", Asked::Group, "read", L::Ask},
    {"own tool words play no part for groups",
     R"({"ai":{"permissions":{"ais":{"agent":{"own":true,"tools":{"search":"never"}}}}}})", "agent", Asked::Group, "read",
     L::Allow},
    {"own false is ignored", R"({"ai":{"permissions":{"ais":{"agent":{"own":false,"tools":{"log_entry":"never"}}}}}})",
     "agent", Asked::Tool, "log_entry", L::Allow},
    {"own not a boolean is ignored", R"({"ai":{"permissions":{"ais":{"agent":{"own":"yes","tools":{"log_entry":"never"}}}}}})",
     "agent", Asked::Tool, "log_entry", L::Allow},
    {"record of another AI", R"({"ai":{"permissions":{"ais":{"agent":{"own":true,"tools":{"log_entry":"never"}}}}}})",
     "paired:0123456789ab", Asked::Tool, "log_entry", L::Allow},
    {"MCP clients share unpaired", R"({"ai":{"permissions":{"ais":{"unpaired":{"own":true,"tools":{"search":"never"}}}}}})",
     "mcp:Other", Asked::Tool, "search", L::Never},
    {"an exact mcp key is no shared record",
     R"({"ai":{"permissions":{"ais":{"mcp:Claude":{"own":false,"tools":{"search":"never"}}}}}})", "mcp:Claude", Asked::Tool,
     "search", L::Allow},

    // An own record ("twk", "mcp:<client>") with "own": true only tightens.
    {"own record never", R"({"ai":{"permissions":{"ais":{"unpaired":{"own":true,"tools":{"set_setting":"allow"}},"twk":{"own":true,"tools":{"set_setting":"never"}}}}}})",
     "twk", Asked::Tool, "set_setting", L::Never},
    {"own record never is the command line's only",
     R"({"ai":{"permissions":{"ais":{"twk":{"own":true,"tools":{"set_setting":"never"}}}}}})", "mcp:Claude", Asked::Tool,
     "set_setting", L::Allow},
    {"own record allow does not lift ask",
     R"({"ai":{"permissions":{"ais":{"twk":{"own":true,"groups":{"trash_collections":"allow"}}}}}})", "twk", Asked::Tool,
     "delete_collection", L::Ask},
    {"own record ask raises allow", R"({"ai":{"permissions":{"ais":{"mcp:Claude":{"own":true,"groups":{"read":"ask"}}}}}})",
     "mcp:Claude", Asked::Tool, "search", L::Ask},
    {"own record ask leaves never", R"({"ai":{"permissions":{"tools":{"search":"never"},"ais":{"mcp:Claude":{"own":true,"tools":{"search":"ask"}}}}}})",
     "mcp:Claude", Asked::Tool, "search", L::Never},
    {"own record tightens careful", R"({"ai":{"permissions":{"newOutsideAis":"careful","ais":{"twk":{"own":true,"groups":{"read":"never"}}}}}})",
     "twk", Asked::Tool, "search", L::Never},
    {"own record tightens groups", R"({"ai":{"permissions":{"ais":{"twk":{"own":true,"groups":{"undo":"never"}}}}}})", "twk",
     Asked::Group, "undo", L::Never},
    {"own record without own does not tighten",
     R"({"ai":{"permissions":{"ais":{"twk":{"tools":{"set_setting":"never"}}}}}})", "twk", Asked::Tool, "set_setting",
     L::Allow},
    {"own record of the agent does not exist",
     R"({"ai":{"permissions":{"ais":{"agent":{"own":false},"twk":{"own":true,"tools":{"search":"never"}}}}}})", "agent",
     Asked::Tool, "search", L::Allow},

    // Names outside the catalogue.
    {"unknown tool", "", "agent", Asked::Tool, "drop_everything", L::Never},
    {"unknown tool allowed by word", R"({"ai":{"permissions":{"tools":{"drop_everything":"allow"}}}})", "agent", Asked::Tool,
     "drop_everything", L::Never},
    {"unknown group", R"({"ai":{"permissions":{"groups":{"admin":"allow"}}}})", "agent", Asked::Group, "admin", L::Never},

    // Documents of unexpected shapes find nothing.
    {"security not an object", "[1,2]", "agent", Asked::Tool, "set_automation", L::Ask},
    {"permissions not an object", R"({"ai":{"permissions":"never"}})", "agent", Asked::Tool, "search", L::Allow},
    {"record not an object", R"({"ai":{"permissions":{"ais":{"agent":"never"}}}})", "agent", Asked::Tool, "search", L::Allow},
};

// Runs every row with expectations that do not stop the loop, so one run reports all the rows that
// fail.
TEST(Permissions, ChoicesResolveAsThePersonSetThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // An empty text means no setting at all and becomes a null document without going through the
    // parser, which would reject it.
    const json::Value security = *c.security ? doc(c.security) : json::Value();
    // For the same document that sets "search" to "never", the tool call gives never while the
    // group call for "read" still gives allow, because group_permission does not look at tool
    // words.
    const L got = c.asked == Asked::Tool ? tool_permission(security, c.ai_key, c.name)
                                         : group_permission(security, c.ai_key, c.name);
    // Compared as words, so that a failure prints the level's word and not a bare enum value.
    EXPECT_EQ(permission_level_word(got), permission_level_word(c.expected));
  }
}

// Both functions must agree on which keys are outside programs: permission_record_key asks
// is_outside_program_key and swaps the key only when that says yes.
TEST(Permissions, RecordKeysOfOutsidePrograms) {
  EXPECT_EQ(permission_record_key("twk"), "unpaired");
  EXPECT_EQ(permission_record_key("unpaired"), "unpaired");
  EXPECT_EQ(permission_record_key("mcp:Claude Desktop"), "unpaired");
  // The prefix alone is enough; no client name has to follow it.
  EXPECT_EQ(permission_record_key("mcp:"), "unpaired");
  EXPECT_EQ(permission_record_key("agent"), "agent");
  EXPECT_EQ(permission_record_key("paired:0123456789ab"), "paired:0123456789ab");
  // Matching is exact. "TWK" differs in case and "mcp" lacks the colon, so both keep their own key
  // and would be looked up under their own record, outside the careful rule as well.
  EXPECT_EQ(permission_record_key("TWK"), "TWK");
  EXPECT_EQ(permission_record_key("mcp"), "mcp");

  EXPECT_TRUE(is_outside_program_key("twk"));
  EXPECT_TRUE(is_outside_program_key("unpaired"));
  EXPECT_TRUE(is_outside_program_key("mcp:x"));
  EXPECT_FALSE(is_outside_program_key("agent"));
  EXPECT_FALSE(is_outside_program_key("paired:0123456789ab"));
  EXPECT_FALSE(is_outside_program_key("Mcp:x"));
}

// Each record carries a number that tells which one was found: 1 for the shared record, 2 for the
// command line, 3 for one MCP client, 4 for the agent. The paired entry is the bare number 7, to
// stand for a record of the wrong type.
TEST(Permissions, RecordsAreFoundUnderTheirKeys) {
  const json::Value security = doc(R"({"ai":{"permissions":{"ais":{
      "unpaired":{"n":1},"twk":{"n":2},"mcp:Claude":{"n":3},"agent":{"n":4},"paired:0123456789ab":7}}}})");
  // Gives 0 for no record, a number none of the records uses, so a failed lookup cannot pass for a
  // found one. It reads "n" without a check, so every record object in the document above must
  // have it.
  auto n = [](const json::Value* record) { return record ? record->find("n")->as_uint() : 0; };
  // The shared record wins over the exact key here: "twk" has a record with 2, yet ai_record gives
  // 1. Only own_ai_record reaches the 2.
  EXPECT_EQ(n(ai_record(security, "twk")), 1u);
  EXPECT_EQ(n(ai_record(security, "mcp:Claude")), 1u);
  EXPECT_EQ(n(ai_record(security, "agent")), 4u);
  EXPECT_EQ(ai_record(security, "paired:0123456789ab"), nullptr);  // not an object
  EXPECT_EQ(n(own_ai_record(security, "twk")), 2u);
  EXPECT_EQ(n(own_ai_record(security, "mcp:Claude")), 3u);
  // A client without a record of its own gets null and not the shared record, so the shared
  // choices are not applied a second time as tightening.
  EXPECT_EQ(own_ai_record(security, "mcp:Other"), nullptr);
  // The agent and "unpaired" do have records in this document; they are refused because of their
  // keys, since ai_record already serves those records.
  EXPECT_EQ(own_ai_record(security, "agent"), nullptr);
  EXPECT_EQ(own_ai_record(security, "unpaired"), nullptr);
  EXPECT_EQ(ai_record(json::Value(), "agent"), nullptr);
}

// Covers the reach of a bar. On the shared record it holds for the command line, every MCP client
// and "unpaired"; on an own record it holds for that one program.
TEST(Permissions, SharedRecordBarsEveryoneWithoutAKeyAndOwnRecordOnlyItsProgram) {
  const json::Value shared = doc(R"({"ai":{"permissions":{"ais":{"unpaired":{"allowed":false,"own":false}}}}})");
  EXPECT_FALSE(is_ai_allowed(shared, "twk"));
  EXPECT_FALSE(is_ai_allowed(shared, "mcp:Claude"));
  EXPECT_FALSE(is_ai_allowed(shared, "unpaired"));
  // Neither the agent nor the paired AI has a record here, and an AI without a record is allowed.
  EXPECT_TRUE(is_ai_allowed(shared, "agent"));
  EXPECT_TRUE(is_ai_allowed(shared, "paired:0123456789ab"));

  // The record has no "own": true and still bars. "own" decides only whether the record's level
  // words apply, while "allowed" is read either way.
  const json::Value own = doc(R"({"ai":{"permissions":{"ais":{"mcp:Claude":{"allowed":false}}}}})");
  EXPECT_FALSE(is_ai_allowed(own, "mcp:Claude"));
  EXPECT_TRUE(is_ai_allowed(own, "mcp:Other"));
  EXPECT_TRUE(is_ai_allowed(own, "twk"));

  // The own record cannot lift a bar of the shared one.
  const json::Value both = doc(R"({"ai":{"permissions":{"ais":{"unpaired":{"allowed":false},"twk":{"allowed":true}}}}})");
  EXPECT_FALSE(is_ai_allowed(both, "twk"));

  // Only the boolean false bars.
  const json::Value text = doc(R"({"ai":{"permissions":{"ais":{"agent":{"allowed":"false"}}}}})");
  EXPECT_TRUE(is_ai_allowed(text, "agent"));
  EXPECT_TRUE(is_ai_allowed(json::Value(), "agent"));
}

// The agent and the paired AI show that "newOutsideAis": "careful" leaves them alone, while the
// MCP client, which has no shared record here, falls under it.
TEST(Permissions, PolicyNamesTheRuleAndTheSharedRecord) {
  const json::Value security = doc(R"({"ai":{"permissions":{"newOutsideAis":"careful","ais":{
      "agent":{"own":true},"paired:0123456789ab":{"own":false}}}}})");
  const AiPermissionPolicy agent = ai_permission_policy(security, "agent");
  EXPECT_EQ(agent.rule, PermissionRule::Own);
  // Compares addresses: the policy must hand out the very record inside the document and not a
  // copy, so `security` has to outlive the policy.
  EXPECT_EQ(agent.record, ai_record(security, "agent"));
  const AiPermissionPolicy paired = ai_permission_policy(security, "paired:0123456789ab");
  EXPECT_EQ(paired.rule, PermissionRule::Standard);
  // A record with "own": false is still handed back although the rule is Standard, so a record
  // being present does not mean that its words apply. The rule must be looked at first.
  EXPECT_NE(paired.record, nullptr);
  const AiPermissionPolicy mcp = ai_permission_policy(security, "mcp:Claude");
  EXPECT_EQ(mcp.rule, PermissionRule::Careful);
  // Careful can come without a record, as nothing is stored under "unpaired" here, so users of the
  // policy must expect null.
  EXPECT_EQ(mcp.record, nullptr);
}

// Shows that the two answers are independent. "allowed": false bars the agent, but "own": false
// switches off its word "never", so search resolves to the default, allow. Code that asked only
// for the level would let a barred AI through.
TEST(Permissions, RecordWithOwnFalseStillBarsTheAi) {
  const json::Value security =
      doc(R"({"ai":{"permissions":{"ais":{"agent":{"own":false,"allowed":false,"tools":{"search":"never"}}}}}})");
  EXPECT_FALSE(is_ai_allowed(security, "agent"));
  EXPECT_EQ(tool_permission(security, "agent", "search"), PermissionLevel::Allow);
}

// The missing cases run from the outside in: no setting, a null document, a document without
// "memory", then values of other types. Each must leave memory on.
TEST(Permissions, MemoryIsOnUnlessTheSwitchIsFalse) {
  EXPECT_TRUE(memory_enabled(std::nullopt));
  EXPECT_TRUE(memory_enabled(json::Value()));
  EXPECT_TRUE(memory_enabled(doc(R"({"theme":"dark"})")));
  EXPECT_TRUE(memory_enabled(doc(R"({"memory":{"useMemory":true}})")));
  EXPECT_TRUE(memory_enabled(doc(R"({"memory":{"useMemory":"false"}})")));
  // 0 is a number and not a boolean, so it is not taken for false.
  EXPECT_TRUE(memory_enabled(doc(R"({"memory":{"useMemory":0}})")));
  // The false sits one level too high: "memory" is no object, so no "useMemory" is found in it and
  // memory stays on.
  EXPECT_TRUE(memory_enabled(doc(R"({"memory":false})")));
  EXPECT_FALSE(memory_enabled(doc(R"({"memory":{"useMemory":false}})")));
}

}  // namespace
}  // namespace tw::schema
