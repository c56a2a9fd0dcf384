/*
 * Pins the exact wording and results of the argument check and the getters. checked runs
 * check_tool_args on JSON text and folds either outcome into one string, while args_of and
 * shown_result do the same for the getters without passing through the check. The tests then
 * compare strings, many of them in tables, so a change to a message, a fix or a number's text form
 * shows up here as a failing row.
 */
#include "core/tools/lib/check_args.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/tools/schema/arg_schemas.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;

// The last list, of required keys, is empty, so {} and a null pass and each table case meets only
// the faults of the keys it gives.
json::Value list_schema() {
  return object_schema({{"limit", limit_schema(50, 500)},
                        {"kind", enum_schema({"entry", "collection", "tag"}, "What kind.")},
                        {"collection", string_schema("The collection.")},
                        {"ids", string_list_schema("Ids.")}},
                       {});
}

// bare is required but never declared, which reaches the case where the fix has no description to
// quote.
json::Value required_schema() {
  return object_schema({{"content", string_schema("The fact, one sentence.")}, {"key", string_schema("")}},
                       {"content", "bare"});
}

// The check's result as one text: the corrected arguments, or "message | fix".
std::string checked(std::string_view tool, std::string_view args, const json::Value& schema) {
  // Writing the arguments back as JSON compares the whole object, so a stray alias key left beside
  // its target would fail the case.
  auto r = check_tool_args(tool, json_of(args), schema);
  if (r) return json::to_text(r->args);
  return r.error().message + " | " + r.error().fix;
}

TEST(CheckToolArgs, RefusalsAndCorrections) {
  struct Case {
    std::string_view args;
    std::string_view want;
  };
  // limit with 5.0 is refused here although get_whole_number_arg would take it: the check goes by
  // the stored kind. The names listed for bogus come out sorted, not in the order list_schema
  // gives them, and a null does not hide an unknown key.
  const Case cases[] = {
      {R"({"limit":5})", R"({"limit":5})"},
      {R"({"limit":"5"})", R"(list_trash: "limit" must be integer, not "5". | Pass "limit" as integer.)"},
      {R"({"limit":5.0})", R"(list_trash: "limit" must be integer, not 5.0. | Pass "limit" as integer.)"},
      {R"({"limit":null})", R"(list_trash: "limit" must be integer, not null. | Pass "limit" as integer.)"},
      {R"({"bogus":null})",
       R"(list_trash has no argument "bogus". | Use only these arguments: collection, ids, kind, limit.)"},
      {R"({"kind":"globalCollection"})",
       R"(list_trash: "kind" cannot be "globalCollection". | Use one of: "entry", "collection", "tag".)"},
      {R"({"item_type":"tag"})", R"({"kind":"tag"})"},
      {R"({"ids":"a"})", R"({"ids":"a"})"},
      {R"({"ids":["a"]})", R"({"ids":["a"]})"},
      {R"({"ids":3})", R"(list_trash: "ids" must be array or string, not 3. | Pass "ids" as array or string.)"},
      {"[1]",
       R"(list_trash takes a JSON object of arguments, not [1]. | Pass the arguments as an object, e.g. {"collection": "Runs"}.)"},
      {"null", "{}"},
      // Both aliases of collection: the first in table order wins, the other is dropped.
      {R"({"collection_id":"Runs","target_collection_id":"Walks"})", R"({"collection":"Runs"})"},
      {R"({"collection_id":"Runs","collection":"Walks"})", R"({"collection":"Walks"})"},
      // Two faults: the key that sorts first is reported.
      {R"({"zz":1,"limit":"x"})", R"(list_trash: "limit" must be integer, not "x". | Pass "limit" as integer.)"},
  };
  // The arguments are printed on a mismatch, since all the cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(checked("list_trash", c.args, list_schema()), c.want) << c.args;
}

TEST(CheckToolArgs, RequiredKeysComeAfterEveryGivenKeyIsSound) {
  EXPECT_EQ(checked("save_memory", "{}", required_schema()),
            R"(save_memory needs "content". | Add "content": The fact, one sentence.)");
  // With content present the search moves on to bare, and the fix ends after the colon.
  EXPECT_EQ(checked("save_memory", R"({"content":"x"})", required_schema()), R"(save_memory needs "bare". | Add "bare": )");
  // These arguments lack content as well, yet only oops is reported, because the given keys are
  // checked first.
  EXPECT_EQ(checked("save_memory", R"({"oops":1})", required_schema()),
            R"(save_memory has no argument "oops". | Use only these arguments: content, key.)");
}

TEST(CheckToolArgs, AliasMovesOnlyToADeclaredKeyTheSchemaDoesNotShadow) {
  // titled lacks name, so the value moves to title; named declares name itself, so the same input
  // stays where it is.
  json::Value titled = object_schema({{"title", string_schema("")}}, {});
  json::Value named = object_schema({{"name", string_schema("")}, {"title", string_schema("")}}, {});
  EXPECT_EQ(checked("t", R"({"name":"A"})", titled), R"({"title":"A"})");
  EXPECT_EQ(checked("t", R"({"name":"A"})", named), R"({"name":"A"})");
  // Without a declared target the key stays and is refused as unknown.
  EXPECT_EQ(checked("t", R"({"q":"A"})", titled), R"(t has no argument "q". | Use only these arguments: title.)");
}

// Skips check_tool_args, so the getters meet kinds a schema might have refused; "tool" is the name
// seen in their messages.
ToolArgs args_of(std::string_view text) { return ToolArgs{"tool", json_of(text)}; }

// Each branch is compiled only for its own T, which lets one template dereference an optional
// twice and a plain value once.
template <class T>
std::string shown_result(const Result<T>& r) {
  if (!r) return r.error().message + " | " + r.error().fix;
  if constexpr (std::is_same_v<T, std::optional<std::string>>) return *r ? **r : "<none>";
  if constexpr (std::is_same_v<T, std::optional<uint32_t>>) return *r ? std::to_string(**r) : "<none>";
  if constexpr (std::is_same_v<T, uint64_t>) return std::to_string(*r);
  if constexpr (std::is_same_v<T, std::string>) return *r;
  if constexpr (std::is_same_v<T, bool>) return *r ? "true" : "false";
  if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
    if (!*r) return "<none>";
    std::string out;
    // Brackets show where items end: [Work][3] is two items, not one.
    for (const std::string& s : **r) out += "[" + s + "]";
    return out;
  }
  // Reached only by a T with no branch above.
  return "?";
}

TEST(ArgumentGetters, ReadTheirVocabulary) {
  struct Case {
    std::string_view got;
    std::string_view want;
  };
  // All results are computed while the array is filled, before the first comparison. Some rows sit
  // on the edges: 4294967296 is one above the cap and comes back as 4294967295, while the long run
  // of nines overflows 64 bits and is refused rather than capped.
  const std::string rows[][2] = {
      {shown_result(get_string_arg(args_of(R"({"k":"x"})"), "k")), "x"},
      {shown_result(get_string_arg(args_of(R"({"k":5})"), "k")), "5"},
      {shown_result(get_string_arg(args_of(R"({"k":2.5})"), "k")), "2.5"},
      {shown_result(get_string_arg(args_of(R"({"k":null})"), "k")), "<none>"},
      {shown_result(get_string_arg(args_of(R"({"k":true})"), "k")),
       R"(tool: "k" must be a string. | Pass "k" as a string.)"},
      {shown_result(get_whole_number_arg(args_of(R"({"k":5.0})"), "k")), "5"},
      {shown_result(get_whole_number_arg(args_of(R"({"k":4294967296})"), "k")), "4294967295"},
      {shown_result(get_whole_number_arg(args_of(R"({"k":-1})"), "k")),
       R"(tool: "k" must be a whole number, 0 or more. | Pass "k" as a whole number, 0 or more.)"},
      {shown_result(get_whole_number_arg(args_of(R"({"k":1.5})"), "k")),
       R"(tool: "k" must be a whole number, 0 or more. | Pass "k" as a whole number, 0 or more.)"},
      {shown_result(get_string_list_arg(args_of(R"({"k":"Work"})"), "k")), "[Work]"},
      {shown_result(get_string_list_arg(args_of(R"({"k":["Work",3]})"), "k")), "[Work][3]"},
      {shown_result(get_string_list_arg(args_of(R"({"k":["Work",true]})"), "k")),
       R"(tool: "k" must be a list of strings. | Pass "k" as a list of strings.)"},
      {shown_result(require_string_arg(args_of(R"({"k":"  Runs  "})"), "k")), "Runs"},
      {shown_result(require_string_arg(args_of(R"({"k":"   "})"), "k")),
       R"(tool needs "k". | Pass "k" as a non-empty string.)"},
      {shown_result(get_cursor_arg(args_of(R"({"cursor":"+20"})"))), "20"},
      {shown_result(get_cursor_arg(args_of(R"({"cursor":20})"))), "20"},
      {shown_result(get_cursor_arg(args_of(R"({})"))), "0"},
      {shown_result(get_cursor_arg(args_of(R"({"cursor":"-20"})"))),
       "The cursor is not one this tool made. | Pass next_cursor from the previous page unchanged, or leave cursor "
       "out."},
      {shown_result(get_cursor_arg(args_of(R"({"cursor":"abc"})"))),
       "The cursor is not one this tool made. | Pass next_cursor from the previous page unchanged, or leave cursor "
       "out."},
      {shown_result(get_cursor_arg(args_of(R"({"cursor":"99999999999999999999"})"))),
       "The cursor is not one this tool made. | Pass next_cursor from the previous page unchanged, or leave cursor "
       "out."},
      {shown_result(get_detail_arg(args_of(R"({"detail":"detailed"})"), false)), "true"},
      {shown_result(get_detail_arg(args_of(R"({})"), true)), "true"},
      {shown_result(get_detail_arg(args_of(R"({"detail":"Concise"})"), true)),
       R"(tool: "detail" must be "concise" or "detailed". | Pass "detail" as "concise" or "detailed".)"},
      {shown_result(get_detail_arg(args_of(R"({"detail":[1]})"), true)),
       R"(tool: "detail" must be a string. | Pass "detail" as a string.)"},
      {shown_result(get_bool_arg(args_of(R"({"k":"true"})"), "k")),
       R"(tool: "k" must be true or false. | Pass "k" as true or false.)"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each bad row.
  for (const auto& row : rows) EXPECT_EQ(row[0], row[1]);
}

}  // namespace
}  // namespace tw::tools
