/*
 * Pins down the tool list and what is derived from it: the names and their places, the agreement
 * with the permission table, the JSON of catalogue entries and groups, and the lifetime of
 * handed-out schemas. The tests keep no state of their own and read the process-wide list, so they
 * can run in any order. Two of them also make ToolDef values outside the list, to reach the schema
 * and built() rules directly.
 */
#include "core/tools/lib/tool_def.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "core/json/write.h"
#include "core/schema/permissions/tool_catalogue.h"

namespace tw::tools {
namespace {

TEST(ToolList, HoldsEveryCatalogueNameOnceInListOrder) {
  auto tools = all_tools();
  ASSERT_EQ(tools.size(), 61u);
  // Places 17/18, 27/28 and 52/53 are neighbours, so a shift shows even when the size stays 61: a
  // tool added at place 10 and one dropped at place 40 would put "history" at 18 instead of 17.
  EXPECT_EQ(tools[0].name, "list_collections");
  EXPECT_EQ(tools[17].name, "history");
  EXPECT_EQ(tools[18].name, "list_memory");
  EXPECT_EQ(tools[27].name, "resolve_block");
  EXPECT_EQ(tools[28].name, "log_entry");
  EXPECT_EQ(tools[52].name, "undo");
  EXPECT_EQ(tools[53].name, "install_setup");
  EXPECT_EQ(tools[60].name, "delete_automation");
  size_t read_only = 0;
  for (const ToolDef& t : tools) {
    const schema::ToolInfo* info = schema::find_tool_info(t.name);
    ASSERT_NE(info, nullptr) << t.name;
    EXPECT_EQ(info->read_only, t.read_only) << t.name;
    // Compares addresses, not names. If two tools shared a name, the lookup could return only one
    // of them and the other would fail here, which is what proves each name occurs once.
    EXPECT_EQ(find_tool(t.name), &t);
    read_only += t.read_only ? 1 : 0;
  }
  EXPECT_EQ(read_only, 28u);
  EXPECT_EQ(find_tool("Read"), nullptr);
  EXPECT_EQ(find_tool("read "), nullptr);
}

TEST(ToolList, CatalogueEntryTakesGroupAndLabelFromThePermissionTable) {
  json::Value set = tool_catalogue_entry(*find_tool("set_setting"));
  EXPECT_EQ(*set.find("readOnly"), json::Value(false));
  EXPECT_EQ(*set.find("destructive"), json::Value(true));
  EXPECT_EQ(*set.find("group"), json::Value("settings"));
  EXPECT_EQ(*set.find("label"), json::Value("Change a setting"));
  json::Value memory = tool_catalogue_entry(*find_tool("list_memory"));
  EXPECT_EQ(*memory.find("group"), json::Value("memory_skills"));
  EXPECT_EQ(*memory.find("readOnly"), json::Value(true));
  EXPECT_EQ(*memory.find("destructive"), json::Value(false));
  std::vector<std::string> keys;
  for (const auto& [k, v] : memory.as_object()) keys.push_back(k);
  // The extra parentheses keep the commas of the braced list from being read as further macro
  // arguments.
  EXPECT_EQ(keys, (std::vector<std::string>{"description", "destructive", "group", "inputSchema", "label", "name",
                                            "readOnly"}));
  size_t destructive = 0;
  for (const ToolDef& t : all_tools()) destructive += tool_is_destructive(t) ? 1 : 0;
  EXPECT_EQ(destructive, 9u);
}

TEST(ToolList, GroupsAreTheTenWithTheirDefaults) {
  EXPECT_EQ(json::to_text(tool_groups()),
            R"([{"default":"allow","id":"read","label":"Read my data"},)"
            R"({"default":"allow","id":"entries","label":"Add and change entries"},)"
            R"({"default":"allow","id":"trash","label":"Move to the Trash"},)"
            R"({"default":"allow","id":"structure","label":"Change collections, properties and views"},)"
            R"({"default":"ask","id":"trash_collections","label":"Move collections to the Trash"},)"
            R"({"default":"ask","id":"automations","label":"Automations"},)"
            R"({"default":"allow","id":"settings","label":"Settings and the look"},)"
            R"({"default":"allow","id":"memory_skills","label":"Memory and skills"},)"
            R"({"default":"ask","id":"always_read","label":"What every AI always reads"},)"
            R"({"default":"allow","id":"undo","label":"Undo"}])");
}

// Reads a schema whether it is handed out as a value or behind a pointer.
template <class Schema>
const json::Value& schema_value(const Schema& s) {
  // The branch not chosen is dropped at compile time, so `*s` need not compile for a plain
  // json::Value.
  if constexpr (std::is_same_v<Schema, json::Value>) {
    return s;
  } else {
    return *s;
  }
}

TEST(ToolList, ASchemaHandedOutStaysWholeWhileOtherSchemasAreBuilt) {
  const ToolDef first{.name = "first",
                      .description = "",
                      .schema = [] { return json::Value("first schema"); },
                      .handler = nullptr,
                      .read_only = true};
  const ToolDef second{.name = "second",
                       .description = "",
                       .schema = [] { return json::Value("second schema"); },
                       .handler = nullptr,
                       .read_only = true};
  // Binding the returned shared_ptr to a const reference extends its life to the end of the test,
  // so the first schema is still owned while the second is built.
  const auto& kept = checked_input_schema(first);
  const auto& other = checked_input_schema(second);
  EXPECT_EQ(schema_value(kept), json::Value("first schema"));
  EXPECT_EQ(schema_value(other), json::Value("second schema"));
  // A tool of the list keeps one schema for the whole process.
  const ToolDef& read = *find_tool("read");
  // Both returned pointers live until the whole expression ends, so two separately built schemas
  // could not share an address by reuse.
  EXPECT_EQ(&schema_value(checked_input_schema(read)), &schema_value(checked_input_schema(read)));
  EXPECT_EQ(schema_value(checked_input_schema(read)), tool_input_schema(read));
}

TEST(ToolList, ListingsShowOnlyBuiltTools) {
  for (const ToolDef* t : listed_tools()) EXPECT_TRUE(t->built()) << t->name;
  size_t built = 0;
  for (const ToolDef& t : all_tools()) built += t.built() ? 1 : 0;
  EXPECT_EQ(listed_tools().size(), built);
  // Neither function pointer is named here, so both keep their null defaults and built() is false.
  EXPECT_FALSE((ToolDef{.name = "make_plans", .description = "Makes plans."}).built());
}

}  // namespace
}  // namespace tw::tools
