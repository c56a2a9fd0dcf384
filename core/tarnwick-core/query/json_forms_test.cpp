// The texts of queries and answers, byte for byte, as tables. Held elsewhere and not repeated:
// "collections" without trashed items, "trend" with "range":{}, "totals" with "footer":{},
// "storage" with and without "kept", footer maps in key order and a negative "beforeSeq"
// (query_test.cpp, QueryJson.MembersInOrderAndAbsentOnesLeftOut); "nextCursor":null, a slope
// that is not a number, ViewTotals without groups (QueryAnswerJson.AbsentValuesAreNull).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/tarnwick-core/query/query.h"
#include "core/tarnwick-core/query/query_answer.h"

namespace tw::core {
namespace {

// The writer puts its text into a string the caller supplies, so an empty one is passed in and
// what comes back is the whole JSON text, ready for an exact comparison.
std::string query_text(const Query& q) {
  std::string out;
  write_query_json(out, q);
  return out;
}
// The same for answers. The last test also takes the length of this text, so nothing may be added
// or trimmed here.
std::string answer_text(const QueryAnswer& a) {
  std::string out;
  write_query_answer_json(out, a);
  return out;
}

// JSON has no literal for either value; the tables below expect null wherever one of them stands
// in an answer.
constexpr double kAnswerNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kAnswerInf = std::numeric_limits<double>::infinity();

// An absent member is left out of a query's text, while a member that is set is written even when
// it holds zero or an empty object.
TEST(QueryJsonForms, EveryKindOfQuery) {
  Sort by_title;
  by_title.field = "title";
  by_title.dir = SortDir::Desc;
  struct Case {
    Query query;
    std::string_view text;
  };
  // Pairs worth keeping: an empty sort vanishes but a limit of 0 is written; an unset range
  // vanishes but DateRange{} gives "range":{}; a range with only its start gives "from" alone.
  // 4294967295 is the largest 32-bit unsigned value and would come out negative through a signed
  // 32-bit type. Lists such as groupOrder and kept stay in the order given, here "b" before "a".
  const Case cases[] = {
      {EntriesQuery{.collection = "c1", .sort = {}}, R"({"type":"entries","collection":"c1"})"},
      {EntriesQuery{.collection = "c1", .sort = {by_title}, .limit = 0, .include_trashed = true},
       R"({"type":"entries","collection":"c1","sort":[{"field":"title","dir":"desc"}],"limit":0,"includeTrashed":true})"},
      {EntryQuery{.id = "e1"}, R"({"type":"entry","id":"e1"})"},
      {EntryQuery{.id = "e1", .detail = ReadDetail::Concise}, R"({"type":"entry","id":"e1","detail":"concise"})"},
      {ContextQuery{.id = "e1", .depth = 2, .max_tokens = 4294967295U},
       R"({"type":"context","id":"e1","depth":2,"maxTokens":4294967295})"},
      {TreeQuery{}, R"({"type":"tree"})"},
      {TreeQuery{.root = "r", .collection = "c", .depth = 1}, R"({"type":"tree","root":"r","collection":"c","depth":1})"},
      {BacklinksQuery{"e1"}, R"({"type":"backlinks","id":"e1"})"},
      {AggregateQuery{.collection = "c", .fn = AggFn::CountValues}, R"({"type":"aggregate","collection":"c","fn":"countValues"})"},
      {AggregateQuery{.collection = "c", .property = "p", .fn = AggFn::Days, .range = DateRange{}, .group_by = "g",
                      .tz = "Europe/Vilnius"},
       R"({"type":"aggregate","collection":"c","property":"p","fn":"days","range":{},"groupBy":"g","tz":"Europe/Vilnius"})"},
      {TotalsQuery{.collection = "c", .group_by = "g", .group_order = {"b", "a"}, .tz = "UTC"},
       R"({"type":"totals","collection":"c","footer":{},"groupBy":"g","groupOrder":["b","a"],"tz":"UTC"})"},
      {TrendQuery{.collection = "c", .fn = AggFn::Streak, .granularity = Granularity::Year, .range = {-5, std::nullopt}},
       R"({"type":"trend","collection":"c","fn":"streak","granularity":"year","range":{"from":-5}})"},
      {LogQuery{}, R"({"type":"log"})"},
      {LogQuery{.entry = "e", .collection = "c", .actor = schema::ActorKind::Automation, .group = "g", .before_seq = 9,
                .limit = 3},
       R"({"type":"log","entry":"e","collection":"c","actor":"automation","group":"g","beforeSeq":9,"limit":3})"},
      {TrashQuery{}, R"({"type":"trash"})"},
      {TrashQuery{5}, R"({"type":"trash","limit":5})"},
      {SettingsQuery{"Hubs/Home"}, R"({"type":"settings","key":"Hubs/Home"})"},
      {AiSetupQuery{}, R"({"type":"aiSetup"})"},
      {AiSetupQuery{"claude"}, R"({"type":"aiSetup","ai":"claude"})"},
      {StorageQuery{std::vector<std::string>{"b", "a"}}, R"({"type":"storage","kept":["b","a"]})"},
  };
  // No label is needed on a failure, because each text names its own query type.
  for (const Case& c : cases) EXPECT_EQ(query_text(c.query), c.text);
  // The eleven aggregate functions and four bucket sizes by name, in order.
  const std::string_view fns[] = {"count", "countValues", "sum", "average", "median", "min",
                                  "max",   "first",       "last", "streak", "days"};
  // The index is cast to the enum, so the table fixes the numeric value of each function as well
  // as its name: fns[3] demands that value 3 be "average". A function put in the middle of the
  // enum shifts the later ones and fails here; one added at the end is covered only once its name
  // is added to the list.
  for (size_t i = 0; i < std::size(fns); ++i) {
    std::string out;
    write_agg_fn_json(out, static_cast<AggFn>(i));
    // The writer supplies the quotation marks itself, so they belong to the expected text.
    EXPECT_EQ(out, "\"" + std::string(fns[i]) + "\"");
  }
  const std::string_view units[] = {"day", "week", "month", "year"};
  for (size_t i = 0; i < std::size(units); ++i) {
    // Only the granularity member is looked for, since the table above already fixes a whole trend
    // query. The closing quote in the search text makes the name match in full.
    EXPECT_NE(query_text(TrendQuery{.collection = "c", .granularity = static_cast<Granularity>(i)})
                  .find("\"granularity\":\"" + std::string(units[i]) + "\""),
              std::string::npos)
        << units[i];
  }
}

// Sets the same few members for each test and leaves the icon, the end and the flags at their
// defaults. For the id "e1" the result must write exactly as kRefE1, so a change to a value here
// needs the same change there.
EntryRef ref_named(std::string id) {
  return EntryRef{.id = std::move(id), .title = "T", .collection_id = "c", .collection_name = "C", .date_start = 1};
}
// The written form of ref_named("e1"). The unset icon and end appear as null here, where a query
// would leave such members out.
constexpr std::string_view kRefE1 =
    R"({"id":"e1","title":"T","icon":null,"collectionId":"c","collectionName":"C","dateStart":1,"dateEnd":null,)"
    R"("allDay":false,"deleted":false})";

// Null is the rule for absent values in answers, but the table also fixes exceptions that are left
// out altogether: "date" on a total that is not a date, and "deletedBy", "wentWith" and
// "agentEntryId" on a trash item.
TEST(QueryJsonForms, AnswersWriteNullForWhatIsAbsent) {
  EntryView view;
  view.ref = ref_named("e1");
  const std::string ref(kRefE1);
  // An entry view writes the members of its ref at its own level, not in a nested object, so the
  // closing brace of the ref's text is cut off and the view's further members follow.
  const std::string view_text = ref.substr(0, ref.size() - 1) +
                                R"(,"dateTz":null,"parent":null,"createdAt":0,"updatedAt":0,"fields":[],"childCount":0,"children":[]})";
  // Three ways of having no usable change: never set, infinite, and not a number. All three must
  // give the same text, with null for both members.
  CompareAnswer compare_missing;
  CompareAnswer compare_inf;
  compare_inf.change = kAnswerInf;
  // The negative sign makes the one case cover both infinities.
  compare_inf.change_percent = -kAnswerInf;
  CompareAnswer compare_nan;
  compare_nan.change = kAnswerNan;
  compare_nan.change_percent = kAnswerNan;
  AggregateAnswer aggregate;
  aggregate.groups.push_back(pure::AggGroup{"k", "K", std::nullopt, 0});
  TotalsAnswer dated;
  // "a" is a date and "b" is not, so the pair shows that "date":true is written and a false one is
  // left out, while a missing value still gives null.
  dated.totals.values["a"] = pure::CalcValue{ViewCalc::Earliest, 5.0, true, "x"};
  dated.totals.values["b"] = pure::CalcValue{ViewCalc::Sum, std::nullopt, false, ""};
  dated.totals.groups.push_back(pure::GroupTotals{"g", "G", 1, {}});
  dated.totals.capped = true;
  TrashAnswer trash;
  // The values are positional: kind, id, name, collection, deletion time, purge time, then the
  // three optional members. The first item lacks its collection too, yet that one is written as
  // null while the last three disappear.
  trash.items.push_back(TrashItem{"entry", "e1", "T", std::nullopt, 1, 2, std::nullopt, std::nullopt, std::nullopt});
  trash.items.push_back(TrashItem{"chat", "h", "", "c", 1, 2, DeletedBy{schema::ActorKind::Ai, "claude"}, "e1", "ag"});
  // Left at its defaults: unknown facts such as the database path come out as null, whereas the
  // sums come out as zeros.
  StorageAnswer storage;
  ContextAnswer context;
  context.entry = view;
  AiSetupAnswer setup;
  setup.ai_key = "k";
  // This mode is written with an underscore, "ask_first", unlike the camel-case names of members
  // and aggregate functions.
  setup.mode = schema::AiMode::AskFirst;
  CollectionsAnswer collections;
  // Counts are written as an array of [id, count] pairs, not as an object. The quotation mark in
  // the second id shows that ids are escaped, and its zero shows that empty collections are kept.
  collections.counts = {{"c1", 3}, {"c\"2", 0}};
  struct Case {
    std::string_view what;
    QueryAnswer answer;
    std::string text;
  };
  // The entry and context rows share view_text and the tree row uses ref, so a new member of an
  // entry is added to the expected texts in one place.
  const Case cases[] = {
      {"an entry", EntryAnswer{view}, R"({"type":"entry","entry":)" + view_text + "}"},
      {"a context without parent", context,
       R"({"type":"context","entry":)" + view_text +
           R"(,"parent":null,"children":[],"links":[],"backlinks":[],"nearby":[],"truncated":false,"tokens":0,"heldBack":0})"},
      {"an aggregate without value or range", aggregate,
       R"({"type":"aggregate","result":{"value":null,"count":0,"range":null},)"
       R"("groups":[{"key":"k","label":"K","value":null,"count":0}],"unit":null})"},
      {"a comparison whose change is absent", compare_missing,
       R"({"type":"compare","a":{"value":null,"count":0,"range":null},"b":{"value":null,"count":0,"range":null},)"
       R"("change":null,"changePercent":null,"unit":null})"},
      {"a comparison whose change is infinite", compare_inf,
       R"({"type":"compare","a":{"value":null,"count":0,"range":null},"b":{"value":null,"count":0,"range":null},)"
       R"("change":null,"changePercent":null,"unit":null})"},
      {"a comparison whose change is not a number", compare_nan,
       R"({"type":"compare","a":{"value":null,"count":0,"range":null},"b":{"value":null,"count":0,"range":null},)"
       R"("change":null,"changePercent":null,"unit":null})"},
      {"totals with a date, groups and the cap", dated,
       R"({"type":"totals","totals":{"count":0,"values":{"a":{"calc":"earliest","value":5.0,"date":true,"text":"x"},)"
       R"("b":{"calc":"sum","value":null,"text":""}},"groups":[{"key":"g","label":"G","count":1,"values":{}}],"capped":true}})"},
      {"trash items with and without their optional members", trash,
       R"({"type":"trash","items":[{"kind":"entry","id":"e1","name":"T","collectionId":null,"deletedAt":1,"purgeAt":2},)"
       R"({"kind":"chat","id":"h","name":"","collectionId":"c","deletedAt":1,"purgeAt":2,)"
       R"("deletedBy":{"kind":"ai","name":"claude"},"wentWith":"e1","agentEntryId":"ag"}]})"},
      {"a log without more lines", LogAnswer{}, R"({"type":"log","lines":[],"nextBeforeSeq":null})"},
      {"storage facts", storage,
       R"({"type":"storage","facts":{"databasePath":null,"textBytes":0,"files":{"count":0,"bytes":0},)"
       R"("filesHere":null,"filesNotHere":null,"filesSynced":{"count":0,"bytes":0},)"
       R"("filesDeviceOnly":{"count":0,"bytes":0},"places":{"cloud":0,"endToEnd":0,"device":0},"syncOn":false}})"},
      {"the AI setup", setup,
       R"({"type":"aiSetup","aiKey":"k","aiName":"","paired":false,"allowed":true,"choices":[],"mode":"ask_first",)"
       R"("useMemory":true,"memoryRules":""})"},
      {"collections with counts", collections,
       R"({"type":"collections","collections":[],"properties":[],"globalCollections":[],"tags":[],)"
       R"("counts":[["c1",3],["c\"2",0]],"heldBack":0})"},
      {"a tree nests its nodes", TreeAnswer{{TreeNode{ref_named("e1"), {TreeNode{ref_named("e1"), {}, 0}}, 1}}},
       R"({"type":"tree","nodes":[{"entry":)" + ref + R"(,"children":[{"entry":)" + ref +
           R"(,"children":[],"childCount":0}],"childCount":1}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer_text(c.answer), c.text) << c.what;
}

// Numbers and texts must have a fixed written length, because the token estimate works from the
// bytes of the written answer.
TEST(QueryJsonForms, AnswerNumbersAndTextsAsTheEstimateCountsThem) {
  struct Case {
    double value;
    std::string_view written;
  };
  // A whole number keeps ".0", so 5 takes three bytes. Small values turn to exponent form between
  // 0.00001 and 0.000001, large ones have done so by 1e16, with a plus sign and no ".0" added.
  // Negative zero keeps its sign.
  const Case numbers[] = {{5.0, "5.0"},       {0.1, "0.1"},     {0.00001, "0.00001"}, {0.000001, "1e-6"},
                          {1e16, "1e+16"},    {2.5e20, "2.5e+20"}, {-0.0, "-0.0"},    {kAnswerNan, "null"}};
  for (const Case& c : numbers) {
    // The slope serves as a plain carrier for one double; the rest of the answer stays at its
    // defaults.
    TrendAnswer trend;
    trend.slope = c.value;
    EXPECT_EQ(answer_text(trend),
              R"({"type":"trend","points":[],"slope":)" + std::string(c.written) + R"(,"direction":"","unit":null})");
  }
  struct TextCase {
    std::string title;
    std::string written;
  };
  const TextCase texts[] = {
      {"a\nb\tc\"d\\e", R"(a\nb\tc\"d\\e)"},
      {"\x01", R"(\u0001)"},
      {"caf\xc3\xa9 \xe2\x86\x92 x/y", "caf\xc3\xa9 \xe2\x86\x92 x/y"},  // U+00E9 and U+2192 as their bytes
  };
  for (const TextCase& c : texts) {
    EntryRef ref = ref_named("e1");
    ref.title = c.title;
    std::string out;
    write_entry_ref_json(out, ref);
    EXPECT_NE(out.find("\"title\":\"" + c.written + "\""), std::string::npos) << out;
  }
  // 2 and 3 bytes, each counted.
  EntryRef short_title = ref_named("e1");
  EntryRef arrow_title = ref_named("e1");
  arrow_title.title = "\xe2\x86\x92";
  std::string plain, arrow;
  write_entry_ref_json(plain, short_title);
  write_entry_ref_json(arrow, arrow_title);
  // Only the title differs: its one byte "T" gives way to the three bytes of the arrow, so the
  // text grows by two. Written as an escape, the arrow would take six.
  EXPECT_EQ(arrow.size(), plain.size() - 1 + 3);

  // A context answer of exactly 1,001 bytes is estimated at 250 tokens; 1,000 and 1,003 bytes too,
  // 1,004 at 251.
  ContextAnswer context;
  context.entry.ref = ref_named("e1");
  const size_t bare = answer_text(context).size();
  // Keeps the unsigned subtraction below from wrapping: the smallest target, 1000, must exceed the
  // length without padding.
  ASSERT_LT(bare, 1000u);
  // The estimate is a quarter of the bytes, rounded down: 1003 / 4 gives 250 and 1004 / 4 gives
  // 251.
  const std::pair<size_t, uint32_t> sizes[] = {{1000, 250}, {1001, 250}, {1003, 250}, {1004, 251}};
  for (const auto& [bytes, tokens] : sizes) {
    // With a bare length of 400, say, a target of 1000 takes 601 letters: 400 - 1 + 601 = 1000.
    // Each "x" is one byte and needs no escape.
    context.entry.ref.title = std::string(bytes - bare + 1, 'x');  // in place of the one-letter title
    const std::string text = answer_text(context);
    // Stops the test if the padding missed its target, since the estimate would then be checked
    // against the wrong length.
    ASSERT_EQ(text.size(), bytes);
    EXPECT_EQ(answer_token_estimate(text), tokens) << bytes;
  }
  // Empty text costs nothing; there is no minimum of one token.
  EXPECT_EQ(answer_token_estimate(""), 0u);
}

}  // namespace
}  // namespace tw::core
