/*
 * Exercises the writers that automation steps use to change data, against an engine holding one
 * collection "C". A typical test opens a write through in_write or in_write_ok, calls the writers
 * with a fresh CommandCounter and, once that write has ended, reads back log lines, stored values
 * or member lists. The write commits when the body returns success, even if a command inside it
 * was refused, so refusals can be checked without losing the other changes. Inside the bodies the
 * checks are EXPECT ones, because a gtest ASSERT returns void and does not compile in a lambda
 * that gives a Result.
 */
#include "core/tarnwick-core/automations/step_commands.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/automations/steps_test_support.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/thread_cells.h"

namespace tw::core::automations {
namespace {

using steps_test::StepsTest;

// Adds one helper that measures a put_value call from outside its write, so the returned flag can
// be compared with what really reached the log.
class StepCommandsTest : public StepsTest {
 public:
  // Runs put_value once on entry `entry`; gives whether it changed and how many lines it logged.
  std::pair<bool, int64_t> put(std::string_view entry, std::string_view property_id, const ValueData& value) {
    // Counted before the write opens and again after it has ended, so the difference covers the
    // whole write and not just the command.
    const int64_t before = lines();
    bool changed = false;
    in_write_ok([&](OpenWrite& w) -> Result<void> {
      CommandCounter counter;
      auto r = put_value(w, counter, entry, property_id, value);
      // Handing the error up makes in_write_ok report it as a test failure. That assertion leaves
      // only in_write_ok, so this helper still returns, with `changed` left false.
      if (!r) return fail(std::move(r.error()));
      changed = *r;
      // The counter is new for this call, so its value is the number of commands that succeeded: 1
      // for a written value, 0 when put_value found nothing to do.
      EXPECT_EQ(counter.next, changed ? 1u : 0u);
      return {};
    });
    return {changed, lines() - before};
  }
};

// These three builders fill in one kind of value and leave the other fields at their defaults, so
// two values built alike differ just in the arguments.
ValueData text_value(std::string text) {
  ValueData v;
  v.text = std::move(text);
  return v;
}
ValueData number_value(double n) {
  ValueData v;
  v.num = n;
  return v;
}
// The zone is kept apart from the start, which lets a case change the zone alone and expect no
// write.
ValueData date_value(int64_t start, std::string zone) {
  ValueData v;
  v.date_start = start;
  v.date_tz = std::move(zone);
  return v;
}

TEST_F(StepCommandsTest, PutValueWritesOnlyWhenTheStoredValueDiffers) {
  struct Case {
    const char* name;
    std::string_view property_id;
    std::optional<ValueData> stored;
    ValueData wanted;
    bool changed;
  };
  // Order matters here. new_entry numbers its entries from 1, so the fifth row works on "put5",
  // the entry named by the check after the loop; a row inserted above it would move that check to
  // another case. The check itself accepts a missing row as well as a null text, since text_of
  // gives nullopt for both.
  const Case cases[] = {
      {"an empty value where no row is", "txt", std::nullopt, ValueData{}, false},
      {"a first value", "txt", std::nullopt, text_value("a"), true},
      {"the same text", "txt", text_value("a"), text_value("a"), false},
      {"another text", "txt", text_value("a"), text_value("b"), true},
      {"an empty value over a stored row clears it", "txt", text_value("a"), ValueData{}, true},
      {"the same number", "num", number_value(3), number_value(3.0), false},
      {"another number", "num", number_value(3), number_value(4), true},
      {"a date that differs only in its zone", "day", date_value(1'700'000'000'000, "Europe/Vilnius"),
       date_value(1'700'000'000'000, "UTC"), false},
      {"another date", "day", date_value(1'700'000'000'000, "UTC"), date_value(1'700'000'060'000, "UTC"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string entry = new_entry("put");
    if (c.stored) {
      // The stored state is made with the same writer on a new entry, so it has to report a
      // change. If it did not, the comparison below would start from the wrong state, hence the
      // ASSERT.
      ASSERT_TRUE(put(entry, c.property_id, *c.stored).first);
    }
    const auto [changed, logged] = put(entry, c.property_id, c.wanted);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(logged, c.changed ? 1 : 0) << "an unchanged value writes no line";
  }
  // The cleared row holds nothing any more.
  EXPECT_EQ(text_of("SELECT text FROM value WHERE entry_id = 'put5' AND property_id = 'txt'"), std::nullopt);
}

TEST_F(StepCommandsTest, TheCounterNamesTheFailingCommandAndGrowsOnlyOnSuccess) {
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    // Starting at 7 shows that the index comes from the caller: the first command runs as 7 and
    // moves the counter to 8, the refused one is reported as 8, and the counter stays at 8.
    CommandCounter counter{7};
    auto ok = put_value(w, counter, "E", "txt", text_value("x"));
    EXPECT_TRUE(ok && *ok);
    EXPECT_EQ(counter.next, 8u);
    auto refused = put_value(w, counter, "E", "no-such-property", text_value("x"));
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_EQ(refused.error().command_index, 8u) << refused.error().text();
    }
    EXPECT_EQ(counter.next, 8u);
    EXPECT_FALSE(w.command_index) << "the step leaves the write's own command index as it was";
    // Success is returned despite the refused command, so the write commits and the "x" written
    // first can be read back below.
    return {};
  });
  EXPECT_EQ(text_of("SELECT text FROM value WHERE entry_id = 'E' AND property_id = 'txt'"), "x");
}

// Three calls are made but two lines are expected, because the repeated markdown is dropped before
// it becomes a command. Both lines must carry the write's group id, since undo works on the group.
TEST_F(StepCommandsTest, StepCommandsAreLinesOfTheOneGroup) {
  auto out = in_write([&](OpenWrite& w) -> Result<void> {
    CommandCounter counter;
    if (auto r = put_value(w, counter, "E", "txt", text_value("x")); !r) return fail(std::move(r.error()));
    if (auto r = put_document(w, counter, "E", "doc", "# Notes"); !r) return fail(std::move(r.error()));
    auto same = put_document(w, counter, "E", "doc", "# Notes");
    EXPECT_TRUE(same && !*same) << "the same markdown is not written again";
    return {};
  });
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(count(fmt::format("log WHERE group_id = '{}'", out->group)), 2);
  // The inner query sorts by seq so that the joined names follow the order of writing.
  EXPECT_EQ(one<std::string>(fmt::format("SELECT group_concat(json_extract(op_json, '$.command.op'), ',') FROM "
                                         "(SELECT op_json FROM log WHERE group_id = '{}' ORDER BY seq)",
                                         out->group)),
            "setValue,editDocument");
  // One undo of the group is enough to take away the value row, though the group also holds the
  // document edit.
  undo_ok(out->group);
  EXPECT_EQ(count("value WHERE entry_id = 'E' AND property_id = 'txt'"), 0);
}

TEST_F(StepCommandsTest, SetMembersKeepsWhatIsWantedAndTheStoredOrder) {
  // The relation needs entries to point at, so the ids used in the cases are created first.
  for (const char* id : {"a", "b", "c"}) apply_ok({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"C"}})", id)});
  struct Case {
    const char* name;
    std::string_view property_id;
    std::vector<std::string> stored;
    std::vector<std::string> wanted;
    bool changed;
    std::vector<std::string> after;
  };
  // In the last case "a" is removed, "c" keeps its member and place, and "b" is added behind it,
  // which gives c, b and not the wanted b, c. In the third case both ids are already stored, so no
  // member is removed or added, yet the result is still true.
  const Case cases[] = {
      {"repeats are dropped", "rel", {}, {"a", "a", "b"}, true, {"a", "b"}},
      {"the same ids", "rel", {"a", "b"}, {"a", "b"}, false, {"a", "b"}},
      {"another order counts as changed but is not applied", "rel", {"a", "b"}, {"b", "a"}, true, {"a", "b"}},
      {"stored ids not wanted go, wanted ones come", "rel", {"a", "c"}, {"b", "c"}, true, {"c", "b"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string entry = fmt::format("set{}", n++);
    apply_ok({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"C"}})", entry)});
    const PropertyRow p = property(c.property_id);
    // The first case starts from an entry without members, so there is nothing to prepare. For the
    // others set_members itself fills the new entry, and the members then stand in the order
    // listed.
    if (!c.stored.empty()) {
      in_write_ok([&](OpenWrite& w) -> Result<void> {
        CommandCounter counter;
        auto r = set_members(w, counter, entry, p, c.stored);
        return r ? Result<void>() : fail(std::move(r.error()));
      });
    }
    in_write_ok([&](OpenWrite& w) -> Result<void> {
      CommandCounter counter;
      auto r = set_members(w, counter, entry, p, c.wanted);
      if (!r) return fail(std::move(r.error()));
      EXPECT_EQ(*r, c.changed);
      return {};
    });
    EXPECT_EQ(members(entry, c.property_id), c.after);
  }
}

TEST_F(StepCommandsTest, SetMembersOfASingleValuedPropertyKeepsTheFirstWanted) {
  // tag_option creates the tag and also an entry "opt-{id}" holding it, so the options live on
  // entries other than E and E2 and do not disturb their member lists.
  tag_option("one", "ta", "A");
  tag_option("one", "tb", "B");
  tag_option("one", "tc", "C");
  const PropertyRow p = property("one");
  const auto set = [&](std::string_view entry, std::vector<std::string> wanted) {
    bool changed = false;
    in_write_ok([&](OpenWrite& w) -> Result<void> {
      CommandCounter counter;
      auto r = set_members(w, counter, entry, p, std::move(wanted));
      if (!r) return fail(std::move(r.error()));
      changed = *r;
      return {};
    });
    return changed;
  };
  // On E the list ta, tb is cut to ta, which is stored, so nothing changes. On E2 the same list is
  // cut to ta while tc is stored, so tc goes and ta comes.
  EXPECT_TRUE(set("E", {"ta"}));
  EXPECT_FALSE(set("E", {"ta", "tb"})) << "only a is wanted, and a is there";
  apply_ok({R"({"op":"createEntry","id":"E2","collectionId":"C"})"});
  EXPECT_TRUE(set("E2", {"tc"}));
  EXPECT_TRUE(set("E2", {"ta", "tb"}));
  EXPECT_EQ(members("E2", "one"), std::vector<std::string>{"ta"});
}

TEST_F(StepCommandsTest, FindPropertyTagByIdOrByTrimmedNameInAnyCase) {
  tag_option("many", "t-work", "work");
  tag_option("one", "t-elsewhere", "Elsewhere");
  // Creating and then deleting the tag leaves an id that was once valid, which shows that the
  // lookup by id accepts live tags alone.
  apply_ok({R"({"op":"createTag","id":"t-gone","name":"Gone"})", R"({"op":"deleteTag","id":"t-gone"})"});
  struct Case {
    const char* text;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"  Work ", "t-work"},
      {"WORK", "t-work"},
      {"t-elsewhere", "t-elsewhere"},  // a live tag by id, though no option of this property
      {"Elsewhere", std::nullopt},     // by name only among this property's options
      {"t-gone", std::nullopt},
      {"   ", std::nullopt},
      {"play", std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = engine().read([&](Connection& conn) { return find_property_tag(conn, "many", c.text); });
    // Two layers are checked: the Result must hold a value before it is opened, and the optional
    // inside it says whether a tag was found.
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, c.found) << '"' << c.text << '"';
  }
}

// The first write covers the two ways to get no tag without an error: creation not asked for, and
// a blank name even though creation was asked for. The second write uses a padded name and expects
// the stored name trimmed but with its capital kept.
TEST_F(StepCommandsTest, FindOrCreateTagMakesATagOnlyWhenAskedAndNamed) {
  const int64_t before = lines();
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    CommandCounter counter;
    auto none = find_or_create_tag(w, counter, "many", "Urgent", false);
    EXPECT_TRUE(none && !*none);
    auto blank = find_or_create_tag(w, counter, "many", " \t", true);
    EXPECT_TRUE(blank && !*blank);
    return {};
  });
  EXPECT_EQ(lines(), before) << "nothing found and nothing made writes nothing";

  std::optional<std::string> made;
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    CommandCounter counter;
    auto r = find_or_create_tag(w, counter, "many", "  Urgent ", true);
    if (!r) return fail(std::move(r.error()));
    made = *r;
    return {};
  });
  ASSERT_TRUE(made);
  // A version 7 id carries its creation time, so a time above 0 tells it from an id derived from
  // the name.
  EXPECT_GT(v7_id_time_ms(*made), 0) << "a random time-ordered id outside a stamped creation";
  EXPECT_EQ(text_of(fmt::format("SELECT name FROM tag WHERE id = '{}'", *made)), "Urgent");
}

TEST_F(StepCommandsTest, InsideAStampedCreationNewTagsGetStableIds) {
  // The expected id is built from the property id and the lower-cased name, so "Urgent" on "many"
  // gives the text "tag:many:urgent".
  const std::string stable = derived_row_id_text("tag:many:urgent", 0);
  std::vector<std::string> noted;
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    begin_created_tags();
    CommandCounter counter;
    auto r = find_or_create_tag(w, counter, "many", "Urgent", true);
    // The list belongs to the thread, so it is taken before the error check; that way it is
    // collected on the failing path too.
    noted = take_created_tags().value_or(std::vector<std::string>{});
    if (!r) return fail(std::move(r.error()));
    EXPECT_EQ(*r, stable);
    return {};
  });
  EXPECT_EQ(noted, std::vector<std::string>{stable});

  // The same id is taken (the tag went to the Trash, so no live option finds it by name): a new
  // tag of that name gets a random id instead.
  apply_ok({fmt::format(R"({{"op":"deleteTag","id":"{}"}})", stable)});
  // "urgent" lowers to the same text as "Urgent" and so leads to the same derived id, which the
  // deleted tag still occupies. The list must note the id really used, not the derived one.
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    begin_created_tags();
    CommandCounter counter;
    auto r = find_or_create_tag(w, counter, "many", "urgent", true);
    noted = take_created_tags().value_or(std::vector<std::string>{});
    if (!r) return fail(std::move(r.error()));
    EXPECT_TRUE(*r && **r != stable);
    return {};
  });
  // Stops the test before noted[0] is read from an empty list.
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_NE(noted[0], stable);
}

TEST_F(StepCommandsTest, MemberWritersRefuseAPropertyWithoutMembers) {
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    CommandCounter counter;
    // Adding and removing are tried in turn with one counter, which must still be 0 after both
    // refusals because neither ran a command.
    for (bool adding : {true, false}) {
      auto r = adding ? add_member(w, counter, "E", property("txt"), "x") : remove_member(w, counter, "E", property("txt"), "x");
      EXPECT_FALSE(r);
      if (r) continue;
      EXPECT_EQ(r.error().code, ErrorCode::Internal);
      EXPECT_EQ(r.error().message, "Not a member property.");
      EXPECT_EQ(r.error().fix, "This is a bug in the engine. Try again; if it repeats, report it with this message.");
    }
    EXPECT_EQ(counter.next, 0u);
    return {};
  });
}

TEST_F(StepCommandsTest, ACommandObjectTheReaderRefusesIsAStoredJsonError) {
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    CommandCounter counter;
    // This object lacks both the property id and the value, so it fails in the reader, before a
    // command exists to run. The complete object that follows runs at index 0 and moves the same
    // counter to 1.
    auto r = run_step_command_json(w, counter, steps_test::json_of(R"({"op":"setValue","entryId":"E"})"));
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().code, ErrorCode::Internal);
      EXPECT_TRUE(r.error().message.starts_with("A stored JSON document could not be read: ")) << r.error().message;
    }
    auto ok = run_step_command_json(
        w, counter, steps_test::json_of(R"({"op":"setValue","entryId":"E","propertyId":"txt","value":{"text":"j"}})"));
    EXPECT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(counter.next, 1u);
    return {};
  });
}

// With the privacy services installed, a step command is judged by its access actor.
class StepAccessTest : public StepsTest {
 public:
  // Keeps the installed services in place for this fixture, so the refusal below comes from a real
  // access judgement.
  bool keeps_installed_services() const override { return true; }
};

TEST_F(StepAccessTest, WhileAnAutomationThePersonDidNotMakeRunsStepsAreHeldToAnAisLimits) {
  apply_ok({R"({"op":"createCollection","id":"P","name":"Private","ai":"none"})",
            R"({"op":"createProperty","id":"ptxt","collectionId":"P","name":"Note","kind":"text"})",
            R"({"op":"createEntry","id":"PE","collectionId":"P","title":"secret"})"});
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    CommandCounter counter;
    {
      // The limits last until the end of this block. The guard is checked while they are still on,
      // so its absence is due to the step's own cleanup and not to the scope ending.
      InAutomationScope limits;
      auto refused = put_value(w, counter, "PE", "ptxt", text_value("x"));
      EXPECT_FALSE(refused) << "a collection closed to AI is closed to such an automation";
      EXPECT_FALSE(w.writer.guard) << "the access actor set for the command is removed after it";
    }
    // The same kind of command on the same entry, in the same write, now passes, so the earlier
    // refusal came from the scope alone. The counter ends at 1 because the refused command did not
    // advance it.
    auto ok = put_value(w, counter, "PE", "ptxt", text_value("y"));
    EXPECT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(counter.next, 1u);
    return {};
  });
  EXPECT_EQ(text_of("SELECT text FROM value WHERE entry_id = 'PE'"), "y");
}

}  // namespace
}  // namespace tw::core::automations
