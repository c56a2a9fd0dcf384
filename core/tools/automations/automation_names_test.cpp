// The names an AI writes in an automation document turned into the ids the document stores,
// among the properties of the seeded Runs collection (Distance, Date, Done, Tags with the
// options Easy and Hard, Comment), and the small readings of a document.
#include "core/tools/automations/automation_names.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "core/json/write.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;
namespace ids = test_support;

// A document text with the seeded ids put in for {runs}, {distance}, {done}, {tags}, {comment},
// {easy} and {hard}.
std::string with_ids(std::string_view text) {
  // The text comes in as a parameter, so fmt::runtime is needed to use it as a format string.
  // Braces that belong to the JSON are written double: {{"changed":"{done}"}} becomes an object
  // whose "changed" holds the id of Done. A text may use the named ids in any order and leave some
  // out, but a name that is not in this list makes fmt throw.
  return fmt::format(fmt::runtime(text), fmt::arg("distance", ids::kDistance), fmt::arg("done", ids::kDone),
                     fmt::arg("tags", ids::kLabels), fmt::arg("comment", ids::kComment), fmt::arg("easy", ids::kEasy),
                     fmt::arg("hard", ids::kHard));
}

// The conversion tests share this fixture: each hands a table of inputs and wanted outputs to
// check, with a lambda that picks the conversion. One catalogue serves the whole table, since a
// conversion changes only the part it is given.
class AutomationNamesTest : public test_support::SeededAccountTest {
 protected:
  // Both members are views, so the texts must outlive the table. Literals do; texts put together
  // at run time, such as no_prop, are kept in locals declared before the table.
  struct Case {
    std::string_view input;
    std::string_view want;  // the converted part (ids as {name}), or "error: <message> | <fix>"
  };
  // Runs each case through `convert` and compares the result, or its error, whole.
  void check(std::span<const Case> cases, const std::function<Result<void>(const AutomationNames&, json::Value&)>& convert) {
    ToolContext ctx = make_tool_context(engine(), test_support::twk_actor(), "set_automation");
    auto cat = context_catalogue(ctx);
    // ASSERT_TRUE returns from check alone, not from the test that called it. It has to come
    // before names is built, because that line dereferences the result.
    ASSERT_TRUE(cat) << cat.error().text();
    // AutomationNames keeps a reference to the catalogue, so cat must stay in scope for the whole
    // loop.
    const AutomationNames names{**cat, std::string(ids::kRuns)};
    for (const Case& c : cases) {
      // Parsed anew for each case, because the conversion works in place and may leave the part
      // half converted.
      json::Value part = json_of(c.input);
      auto r = convert(names, part);
      // On success the whole part is compared as text, so a change to a member that should have
      // been left alone also fails the case. The text lists an object's members in key order, so
      // wants are written sorted: an input with "to" before "from" comes out with "from" first. On
      // an error only the message and the fix count.
      const std::string got =
          r ? json::to_text(part) : fmt::format("error: {} | {}", r.error().message, r.error().fix);
      // A want with doubled braces names ids; any other is literal.
      const std::string want = c.want.find("{{") != std::string_view::npos ? with_ids(c.want) : std::string(c.want);
      EXPECT_EQ(got, want) << c.input;
    }
  }
};

// Begins with the same " | " that check puts between message and fix, so it can be appended
// straight to an expected message.
constexpr std::string_view kRunsFix =
    " | Use one of its properties: Distance, Date, Done, Tags, Comment. describe_collection shows them with their kinds.";
constexpr std::string_view kTagFix = " | Pass a tag name or id from describe_collection (each tags property lists its options).";

TEST_F(AutomationNamesTest, WhenNamesItsPropertyAndOnATagsPropertyItsTags) {
  // The expected suggestion is part of the comparison, with its kind and full id. The text has no
  // doubled braces, so check takes it literally.
  const std::string no_prop = std::string("error: when.changed: No property in \"Runs\" named \"Nope\". Did you mean: Done (checkbox, 01890000-0000-7000-8000-000000000103)?") + std::string(kRunsFix);
  // In its case "to" names a real tag and "fromTag" does not, which shows that the message points
  // at the member at fault and not at the first one read.
  const std::string no_tag = std::string("error: when.fromTag: No tag named \"Soft\".") + std::string(kTagFix);
  // Names match without case and with outer spaces dropped (" easy " finds Easy), while "extra"
  // keeps its text because it is not one of the four tag members. A title reference keeps even its
  // spaces. A "changed" that is a number, or a part that is an array, passes through without an
  // error.
  const Case cases[] = {
      {R"({"changed":"tags","to":"Easy","from":"hard","toTag":" easy ","fromTag":"Hard","extra":"Easy"})",
       R"({{"changed":"{tags}","extra":"Easy","from":"{hard}","fromTag":"{hard}","to":"{easy}","toTag":"{easy}"}})"},
      // Only a tags property has tags: elsewhere the values stay as written.
      {R"({"changed":"Comment","to":"Done"})", R"({{"changed":"{comment}","to":"Done"}})"},
      {R"({"changed":"Done","to":true})", R"({{"changed":"{done}","to":true}})"},
      {R"({"changed":"Tags","to":5})", R"({{"changed":"{tags}","to":5}})"},
      {R"({"changed":" @Title ","to":"x"})", R"({{"changed":" @Title ","to":"x"}})"},
      {R"({"changed":"TITLE"})", R"({{"changed":"TITLE"}})"},
      {R"({"created":true})", R"({{"created":true}})"},
      {R"({"schedule":{"kind":"daily","time":"07:00"}})", R"({{"schedule":{{"kind":"daily","time":"07:00"}}}})"},
      {R"({"changed":7,"to":"Easy"})", R"({{"changed":7,"to":"Easy"}})"},
      {R"(["changed"])", R"(["changed"])"},
      {R"({"changed":"Nope","to":"Easy"})", no_prop},
      {R"({"changed":"Tags","to":"Easy","fromTag":"Soft"})", no_tag},
  };
  // The "when" that begins the errors comes from convert_when itself, as it takes no path.
  check(cases, [](const AutomationNames& n, json::Value& v) { return convert_when(n, v); });
}

TEST_F(AutomationNamesTest, ConditionItemsNameTheirKeyAndTag) {
  // On Tags a text "value" is replaced, not copied: {"value":"Easy"} ends as "tag" with the id and
  // no "value". An item without a text "key" keeps its "tag" as written. Error places count from
  // zero within their own list, so the second item of "any" is if.any[1], and they name the member
  // the document used: "value", not the "tag" it would have become.
  const Case cases[] = {
      {R"({"all":[{"key":"Tags","op":"eq","value":"Easy"}],"any":[{"key":"distance","op":"gt","value":5}]})",
       R"({{"all":[{{"key":"{tags}","op":"eq","tag":"{easy}"}}],"any":[{{"key":"{distance}","op":"gt","value":5}}]}})"},
      // A "tag" wins over a "value", which then stays as written.
      {R"({"all":[{"key":"Tags","tag":"Hard","value":"Easy"}]})",
       R"({{"all":[{{"key":"{tags}","tag":"{hard}","value":"Easy"}}]}})"},
      // "tag" is read on any property; "value" becomes a tag only on a tags property.
      {R"({"all":[{"key":"Comment","tag":"Easy"},{"key":"Comment","value":"Easy"}]})",
       R"({{"all":[{{"key":"{comment}","tag":"{easy}"}},{{"key":"{comment}","value":"Easy"}}]}})"},
      {R"({"all":[{"tag":"Easy"},{"key":3,"tag":"Easy"},"x"]})", R"({"all":[{"tag":"Easy"},{"key":3,"tag":"Easy"},"x"]})"},
      {R"({"all":"x","any":{"key":"Tags"},"when":"1 > 0"})", R"({"all":"x","any":{"key":"Tags"},"when":"1 > 0"})"},
      {R"("Distance > 3")", R"("Distance > 3")"},
      {R"({"any":[{"key":"Done","op":"eq","value":true},{"key":"Pace","op":"gt","value":1}]})",
       std::string_view("error: if.any[1].key: No property in \"Runs\" named \"Pace\". Did you mean: Date (date, 01890000-0000-7000-8000-000000000102)? | "
                        "Use one of its properties: Distance, Date, Done, Tags, Comment. describe_collection shows them with their "
                        "kinds.")},
      {R"({"all":[{"key":"Tags","op":"eq","value":"Medium"}]})",
       std::string_view("error: if.all[0].value: No tag named \"Medium\". | Pass a tag name or id from describe_collection "
                        "(each tags property lists its options).")},
  };
  // The "if" given here is the path that the expected messages start with.
  check(cases, [](const AutomationNames& n, json::Value& v) { return convert_conditions(n, v, "if"); });
}

TEST_F(AutomationNamesTest, StepsAtEveryDepth) {
  // Inputs may run over several lines since JSON ignores that white space, but a want is compared
  // as text, so each of its lines is a literal of its own and no line break gets in. Entries that
  // are not objects stay in place and still count for the index. In the duplicate case "Distance"
  // sorts before "distance" (upper case comes first), so the value 2 is written last and stays.
  const Case cases[] = {
      {R"([{"op":"setValue","key":"Comment","value":"hi"},
           {"op":"choose","cases":[{"if":{"all":[{"key":"Done","op":"eq","value":true}]},
                                    "then":[{"op":"addTag","key":"Tags","tag":"Easy"}]},
                                   "not a case",
                                   {"then":[{"op":"removeTag","key":"Tags","value":"hard"}]}],
            "else":[{"op":"setValue","key":"Tags","value":"Hard","if":{"any":[{"key":"Distance","op":"empty"}]}}]},
           {"op":"createEntry","values":{"Distance":5,"Comment":"x","title":"Run"}},
           "not a step"])",
       R"([{{"key":"{comment}","op":"setValue","value":"hi"}},)"
       R"({{"cases":[{{"if":{{"all":[{{"key":"{done}","op":"eq","value":true}}]}},"then":[{{"key":"{tags}","op":"addTag","tag":"{easy}"}}]}},)"
       R"("not a case",{{"then":[{{"key":"{tags}","op":"removeTag","tag":"{hard}"}}]}}],)"
       R"("else":[{{"if":{{"any":[{{"key":"{distance}","op":"empty"}}]}},"key":"{tags}","op":"setValue","tag":"{hard}"}}],"op":"choose"}},)"
       R"({{"op":"createEntry","values":{{"{distance}":5,"{comment}":"x","title":"Run"}}}},"not a step"])"},
      // Two references to one property: the later in key order keeps its value.
      {R"([{"op":"createEntry","values":{"Distance":1,"distance":2}}])",
       R"([{{"op":"createEntry","values":{{"{distance}":2}}}}])"},
      {R"([{"op":"setValue","key":"Comment","value":"a"},{"op":"setValue","key":"Comment","value":"b"},
           {"op":"createEntry","values":{"Pace":1}}])",
       std::string_view("error: then[2].values: No property in \"Runs\" named \"Pace\". Did you mean: Date (date, 01890000-0000-7000-8000-000000000102)? | "
                        "Use one of its properties: Distance, Date, Done, Tags, Comment. describe_collection shows them with their "
                        "kinds.")},
      {R"([{"op":"choose","cases":[{"then":[{"op":"addTag","key":"Tags","tag":"Soft"}]}]}])",
       std::string_view("error: then[0].cases[0].then[0].tag: No tag named \"Soft\". | Pass a tag name or id from "
                        "describe_collection (each tags property lists its options).")},
      {R"([{"op":"choose","cases":[],"else":[{"op":"clearValue","key":"Pace"}]}])",
       std::string_view("error: then[0].else[0].key: No property in \"Runs\" named \"Pace\". Did you mean: Date (date, 01890000-0000-7000-8000-000000000102)? | "
                        "Use one of its properties: Distance, Date, Done, Tags, Comment. describe_collection shows them with their "
                        "kinds.")},
  };
  check(cases, [](const AutomationNames& n, json::Value& v) {
    // convert_steps takes an array, so the parsed value is unwrapped first. The empty Result<void>
    // means success, with the part unchanged.
    return v.is_array() ? convert_steps(n, v.as_array(), "then") : Result<void>{};
  });
}

TEST(AutomationDocument, TriggerOfWhen) {
  struct Case {
    std::string_view when;
    std::optional<std::string> trigger;
  };
  // A "schedule" counts by being there, even as null, while "created" counts only as true: "yes"
  // gives no trigger. Parts that are not objects give none either.
  const Case cases[] = {
      {R"({"schedule":{"kind":"daily"},"changed":"Done"})", "schedule"},
      {R"({"schedule":null})", "schedule"},
      {R"({"changed":"Done","created":true})", "changed"},
      {R"({"created":true})", "created"},
      {R"({"created":"yes"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["schedule"])", std::nullopt},
      {R"("created")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(trigger_of_when(json_of(c.when)), c.trigger) << c.when;
}

TEST(AutomationDocument, AgentStepsLoseTheirModelAtEveryDepth) {
  struct Case {
    std::string_view steps;
    std::string_view want;
    bool removed;
  };
  // "model" goes whatever its value, null and {} included, but only where "op" is exactly
  // runAgent: RunAgent and setValue keep theirs. The second case goes through a choose inside an
  // else, and past a "then" that is a text. The last two cases expect false, as nothing was
  // removed.
  const Case cases[] = {
      {R"([{"op":"runAgent","agent":"coach","model":"big"},{"op":"setValue","model":"kept"}])",
       R"([{"agent":"coach","op":"runAgent"},{"model":"kept","op":"setValue"}])", true},
      {R"([{"op":"choose","cases":[{"then":[{"op":"runAgent","model":null}]},{"then":"x"}],
            "else":[{"op":"choose","else":[{"op":"runAgent","model":{}}]}]}])",
       R"([{"cases":[{"then":[{"op":"runAgent"}]},{"then":"x"}],"else":[{"else":[{"op":"runAgent"}],"op":"choose"}],"op":"choose"}])",
       true},
      {R"([{"op":"runAgent","agent":"coach"},{"op":"RunAgent","model":"m"},"x"])",
       R"([{"agent":"coach","op":"runAgent"},{"model":"m","op":"RunAgent"},"x"])", false},
      {R"([])", R"([])", false},
  };
  for (const Case& c : cases) {
    json::Value steps = json_of(c.steps);
    // This call changes steps in place, so it must come before the comparison of the text below.
    EXPECT_EQ(strip_agent_step_models(steps.as_array()), c.removed) << c.steps;
    EXPECT_EQ(json::to_text(steps), c.want) << c.steps;
  }
}

}  // namespace
}  // namespace tw::tools
