/*
 * Runs both actions against a stored entry "E" and checks the returned change flag together with
 * the rows left behind. The fixture's act helper picks the action and gives it a write of its own,
 * so consecutive calls in a test build on each other's stored state. Line counts taken before and
 * after show that an action without effect wrote nothing.
 */
#include "core/tarnwick-core/automations/actions.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/automations/steps_test_support.h"

namespace tw::core::automations {
namespace {

// Adds to the shared steps fixture a way to run a single action and a lookup of tags by name. The
// tests name properties by id, such as "one", "many", "doc" and "num".
class ActionsTest : public steps_test::StepsTest {
 public:
  // One action in its own write. Gives its result; the write keeps what the action wrote, also
  // when it failed.
  Result<bool> act(std::string_view entry, std::string_view property_id, std::string_view value_json,
                   std::optional<bool> add = std::nullopt) {
    const PropertyRow p = property(property_id);
    // The action's result leaves the lambda through this variable. The lambda itself reports
    // success even when the action failed, which is why the write is kept.
    Result<bool> out = false;
    in_write_ok([&](OpenWrite& w) -> Result<void> {
      CommandCounter counter;
      const json::Value value = steps_test::json_of(value_json);
      // Without `add` the set action runs; with it the tag action runs, true adding and false
      // removing.
      out = add ? add_or_remove_member(w, counter, entry, p, value, *add) : set_property_value(w, counter, entry, p, value);
      return {};
    });
    return out;
  }
  // Searches the tags of every property and passes over deleted ones, so a test should use a name
  // for one property only.
  std::optional<std::string> tag_named(std::string_view name) {
    return text_of(fmt::format("SELECT id FROM tag WHERE name = '{}' AND deleted_at IS NULL", name));
  }
};

TEST_F(ActionsTest, ValueTextsOfEachKindOfValue) {
  struct Case {
    const char* json;
    std::vector<std::string> texts;
  };
  // The list case has five elements and four texts: null drops out and the nested list is joined
  // into "2,3".
  const Case cases[] = {
      {"null", {}},
      {R"("Work")", {"Work"}},
      {R"([1, null, "a", true, [2, 3]])", {"1", "a", "true", "2,3"}},
      {"5.5", {"5.5"}},
      {"{}", {"[object Object]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(value_texts(steps_test::json_of(c.json)), c.texts) << c.json;
}

TEST_F(ActionsTest, TagsAreResolvedOrCreatedBeforeASingleValuedListIsCut) {
  auto r = act("E", "one", R"(["a", "b"])");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(*r);
  // This must stop the test on failure, because the id is dereferenced below for the member
  // comparison.
  ASSERT_TRUE(tag_named("a"));
  EXPECT_TRUE(tag_named("b")) << "the later text still gets its tag";
  EXPECT_EQ(members("E", "one"), std::vector<std::string>{*tag_named("a")});

  // The tag was created as "a", so finding it by "A" shows that letter case does not matter and no
  // second tag is made.
  r = act("E", "one", R"("A")");
  EXPECT_TRUE(r && !*r) << "the name finds the tag, which the entry holds";
  r = act("E", "one", "null");
  EXPECT_TRUE(r && *r);
  EXPECT_TRUE(members("E", "one").empty()) << "null takes every tag away";
}

TEST_F(ActionsTest, DocumentsTakeTheValuesText) {
  struct Case {
    const char* json;
    std::string markdown;
  };
  // The cases write to the same document in turn. Null comes last, so the empty text has to
  // replace "1,2" and cannot pass merely because nothing was stored.
  const Case cases[] = {{"3", "3"}, {R"("# Plan")", "# Plan"}, {"[1,2]", "1,2"}, {"null", ""}};
  for (const Case& c : cases) {
    auto r = act("E", "doc", c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error().text();
    EXPECT_EQ(text_of("SELECT markdown FROM document WHERE entry_id = 'E' AND property_id = 'doc'"), c.markdown)
        << c.json;
  }
}

TEST_F(ActionsTest, RefusalsCarryTheirOwnTextsAndFixes) {
  struct Case {
    const char* name;
    std::string_view property_id;
    const char* json;
    std::optional<bool> add;
    std::string message_start;
    std::string fix;
  };
  // An absent `add` sends the case to the set action. Messages are compared by their start only,
  // since the number message goes on after "got ", while the fix must match whole.
  const Case cases[] = {
      {"a computed property", "fx", "1", std::nullopt, "Property \"Sum\" is computed; an automation cannot set it.",
       "Point the step at a property that holds a value."},
      {"a value of another kind", "num", R"("many")", std::nullopt, "A number value must be a number, got ",
       "Give the step a value of the property's kind."},
      {"a tag on a text property", "txt", R"("x")", true, "Property \"Note\" holds no tags.",
       "Point the step at a tags property."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = act("E", c.property_id, c.json, c.add);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Invalid);
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << r.error().message;
    EXPECT_EQ(r.error().fix, c.fix);
  }
}

TEST_F(ActionsTest, ClearingAValueThatIsNotThereWritesNothing) {
  // Clearing is tried twice: first with nothing stored, where the line count must stay, then after
  // storing 4, where the same null must report a change.
  const int64_t before = lines();
  auto r = act("E", "num", "null");
  EXPECT_TRUE(r && !*r);
  EXPECT_EQ(lines(), before);
  r = act("E", "num", "4");
  EXPECT_TRUE(r && *r);
  r = act("E", "num", "null");
  EXPECT_TRUE(r && *r);
  // Holds whether clearing removes the row or keeps it with an empty number.
  EXPECT_EQ(count("value WHERE entry_id = 'E' AND property_id = 'num' AND num IS NOT NULL"), 0);
}

TEST_F(ActionsTest, TheTagActionChangesOnlyWhatIsNotSoAlready) {
  tag_option("many", "t-work", "Work");
  // Counted after the option is made, so that the option's own lines do not enter the comparison.
  const int64_t before = lines();
  auto r = act("E", "many", R"("Play")", false);
  EXPECT_TRUE(r && !*r) << "removing a tag that is no option";
  EXPECT_FALSE(tag_named("Play")) << "removing never makes a tag";
  EXPECT_EQ(lines(), before);

  // The same tag is addressed in three ways: by its name in another case, by its id, and by its
  // exact name. The second add reports no change because both texts resolve to "t-work".
  r = act("E", "many", R"("work")", true);
  EXPECT_TRUE(r && *r);
  r = act("E", "many", R"("t-work")", true);
  EXPECT_TRUE(r && !*r) << "the member is there already";
  r = act("E", "many", R"("Work")", false);
  EXPECT_TRUE(r && *r);
  r = act("E", "many", R"("Work")", false);
  EXPECT_TRUE(r && !*r);

  // The tag action does not cut to a single value itself: it adds, and the addMember command's
  // own rule for a single-valued property leaves the new tag in place of the old.
  ASSERT_TRUE(act("E", "one", R"("first")", true));
  auto second = act("E", "one", R"("second")", true);
  EXPECT_TRUE(second && *second);
  EXPECT_EQ(members("E", "one"), std::vector<std::string>{*tag_named("second")});
}

TEST_F(ActionsTest, RelationMembersAreTheTextsAsWritten) {
  // The entry is created first so that the relation has a real target. The later " a " is compared
  // untrimmed, matches no stored id and leaves "a" in place.
  apply_ok({R"({"op":"createEntry","id":"a","collectionId":"C"})"});
  auto r = act("E", "rel", R"("a")", true);
  EXPECT_TRUE(r && *r);
  r = act("E", "rel", R"(" a ")", false);
  EXPECT_TRUE(r && !*r) << "blanks make another member id";
  EXPECT_EQ(members("E", "rel"), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tw::core::automations
