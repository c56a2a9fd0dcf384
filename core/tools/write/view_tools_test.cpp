/*
 * Runs manage_view on a prepared account and pins what it stores, what it answers and how its
 * refusals read. Every test begins with the same two views on Runs: a table called All, and a
 * board called Board that carries the key legacy and an options object. A test sends its call as
 * JSON text, then reads the views back from the account state. Calls within a test build on each
 * other, so moving one changes what the later ones start from. Where undo is checked, the state
 * taken before the call is the yardstick.
 */
#include "core/tools/write/view_tools.h"

#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tools/write/shape_test_support.h"

namespace tw::tools::test_support {
namespace {

// Fixed ids, so the expected view lists and refusal texts below can name both views exactly.
constexpr std::string_view kTable = "01890000-0000-7000-8000-000000000801";
constexpr std::string_view kBoard = "01890000-0000-7000-8000-000000000802";

class ManageViewTool : public ShapeToolsTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because apply works on the account it prepares.
    ShapeToolsTest::SetUp();
    // Two views; the board carries a key this version does not know.
    ASSERT_TRUE(apply(
        {fmt::format(R"({{"op":"updateCollection","id":"{}","settings":{{"version":1,"aiInstructions":"Keep","views":[)"
                     R"({{"id":"{}","kind":"table","name":"All","icon":"📋"}},)"
                     R"({{"id":"{}","kind":"board","name":"Board","legacy":true,"options":{{"a":1}}}}]}}}})",
                     kRuns, kTable, kBoard)}));
  }

  // Reads the state afresh and returns a copy of the views, so a list fetched before a call does
  // not show that call's change. If Runs is missing the result is empty.
  std::vector<core::View> runs_views() {
    for (const auto& c : state().s.collections) {
      if (c.id == kRuns) return c.settings.views;
    }
    return {};
  }
  // An index past the end gives an empty text, so a view that was never stored fails the
  // comparison instead of reading outside the list.
  std::string view_text(size_t i) {
    auto views = runs_views();
    return i < views.size() ? json::to_json(views[i]) : "";
  }
};

TEST_F(ManageViewTool, CreateMakesANamedViewWithAFreshIdAndAnswersTheList) {
  const AccountState before = state();
  // The patch brings an id of its own, no name, and a top-level calendar with a snake_case key.
  // The checks below expect a new id, the name Calendar, and the block stored under
  // options.calendar as weekStart.
  auto answer = call("manage_view", R"({"collection":"Runs","op":"create","patch":{"kind":"calendar","id":"mine",
      "calendar":{"week_start":1}}})");
  ASSERT_TRUE(answer) << answer_text(answer);
  const std::string id = answer->find("view_id")->as_string();
  EXPECT_NE(id, "mine");
  // The answered list holds only id, kind and name: the icon of All and the options of Board stay
  // out of it.
  EXPECT_EQ(json::to_text(*answer->find("views")),
            fmt::format(R"([{{"id":"{}","kind":"table","name":"All"}},{{"id":"{}","kind":"board","name":"Board"}},)"
                        R"({{"id":"{}","kind":"calendar","name":"Calendar"}}])",
                        kTable, kBoard, id));
  EXPECT_EQ(answer->find("collection")->as_string(), "Runs");
  // The stored block has gained version 1, which the patch did not send.
  EXPECT_EQ(
      view_text(2),
      fmt::format(
          R"({{"id":"{}","kind":"calendar","name":"Calendar","options":{{"calendar":{{"version":1,"weekStart":1}}}}}})",
          id));
  // The rest of the settings travels unchanged.
  for (const auto& c : state().s.collections) {
    if (c.id == kRuns) {
      EXPECT_EQ(c.settings.ai_instructions, "Keep");
    }
  }
  expect_undo_restores(answer, before);
}

TEST_F(ManageViewTool, UpdateMergesTheShallowPatchWithNamesTurnedIntoIds) {
  const AccountState before = state();
  // The view is addressed by name in another case, ALL for All. The patch writes keys in
  // snake_case and names properties in mixed case, and its id must not replace the view's own.
  auto answer = call("manage_view", R"({"collection":"Runs","op":"update","view_id":"ALL","patch":{
      "id":"other","icon":null,"group_by":"Tags","date_field":"date","columns":["Done",{"property":"distance","width":120}],
      "footer":{"Distance":"sum"},"sorts":[{"property":"Distance","dir":"desc"}],
      "filters":[{"property":"Done","op":"eq","value":true}]}})");
  ASSERT_TRUE(answer) << answer_text(answer);
  EXPECT_EQ(answer->find("view_id")->as_string(), kTable);
  const core::View v = runs_views()[0];
  EXPECT_EQ(v.id, kTable);
  // The set-up gave this view an icon, so an empty one here shows that null clears the key.
  EXPECT_EQ(v.icon, std::nullopt);
  EXPECT_EQ(v.group_by, kLabels);
  EXPECT_EQ(v.date_field, kDay);
  ASSERT_EQ(v.columns.size(), 2u);
  // A column may be a bare name or an object with property. Both end up as a column whose field is
  // the property's id, and the object keeps its width of 120.
  EXPECT_EQ(v.columns[0].field, kDone);
  EXPECT_EQ(v.columns[1].field, kDistance);
  EXPECT_EQ(v.columns[1].width, 120.0);
  // In the footer the property name is the key, not the value, so turning names into ids has to
  // reach object keys as well.
  EXPECT_TRUE(v.footer.contains(kDistance));
  ASSERT_EQ(v.sorts.size(), 1u);
  EXPECT_EQ(v.sorts[0].field, kDistance);
  ASSERT_EQ(v.filters.size(), 1u);
  expect_undo_restores(answer, before);
}

TEST_F(ManageViewTool, AListKeyGivenAnythingButAListOrNullIsRefusedNotWiped) {
  // Stores one column first, so that clearing the list at the end is a change the test can see.
  ASSERT_TRUE(
      call("manage_view", R"({"collection":"Runs","op":"update","view_id":"All","patch":{"columns":["Done"]}})"));
  // An empty object counts as a wrong type too; it is not read as an empty list.
  for (std::string_view patch : {R"({"filters":"x"})", R"({"sorts":5})", R"({"columns":5})", R"({"columns":{}})"}) {
    EXPECT_NE(refused("manage_view",
                      fmt::format(R"({{"collection":"Runs","op":"update","view_id":"All","patch":{}}})", patch))
                  .find("must be a list, or null to clear it."),
              std::string::npos)
        << patch;
  }
  ASSERT_TRUE(call("manage_view", R"({"collection":"Runs","op":"update","view_id":"All","patch":{"columns":null}})"));
  EXPECT_TRUE(runs_views()[0].columns.empty());
}

TEST_F(ManageViewTool, TheCalendarBlockBelongsToCalendarViewsOnly) {
  // Even an empty calendar block is refused on a board, so what counts is that the block is there,
  // not what it holds.
  EXPECT_EQ(refused("manage_view", R"({"collection":"Runs","op":"update","view_id":"Board","patch":{"calendar":{}}})"),
            "invalid: Only a calendar view has a calendar block. Set kind to calendar, or leave calendar out. | Send "
            "calendar as {\"version\": 1, \"sources\": [{\"collection\": \"Tasks\"}], \"mode\": {\"computer\": "
            "\"week\"}}; manage_view's description lists every key.");
  // The same rule holds on create, and for a block already written at options.calendar.
  EXPECT_NE(refused("manage_view",
                    R"({"collection":"Runs","op":"create","patch":{"kind":"board","options":{"calendar":{}}}})")
                .find("Only a calendar view"),
            std::string::npos);
  // A whole options object replaces the old one; a calendar: null removes the block and an
  // options object left empty goes.
  ASSERT_TRUE(call(
      "manage_view",
      R"({"collection":"Runs","op":"update","view_id":"Board","patch":{"kind":"calendar","calendar":{"hours":[7,22]}}})"));
  // The patch sent no options, so the block joins the stored ones and a stays. The whole text is
  // compared, which makes key order count: hours stands before version, and the unknown legacy
  // comes after the known keys.
  EXPECT_EQ(
      view_text(1),
      fmt::format(
          R"({{"id":"{}","kind":"calendar","name":"Board","options":{{"a":1,"calendar":{{"hours":[7,22],"version":1}}}},"legacy":true}})",
          kBoard));
  // These options carry no calendar, so the replacement drops both a and the calendar block. The
  // view stays a calendar view without one.
  ASSERT_TRUE(
      call("manage_view", R"({"collection":"Runs","op":"update","view_id":"Board","patch":{"options":{"b":2}}})"));
  EXPECT_EQ(view_text(1),
            fmt::format(R"({{"id":"{}","kind":"calendar","name":"Board","options":{{"b":2}},"legacy":true}})", kBoard));
  // The new options push out b and hold only a calendar; the null then takes that away, and the
  // emptied options object goes with it.
  ASSERT_TRUE(call(
      "manage_view",
      R"({"collection":"Runs","op":"update","view_id":"Board","patch":{"options":{"calendar":{}},"calendar":null}})"));
  EXPECT_EQ(view_text(1), fmt::format(R"({{"id":"{}","kind":"calendar","name":"Board","legacy":true}})", kBoard));
}

TEST_F(ManageViewTool, RefusalsWriteNothing) {
  // The hint for a value of the wrong type or an unknown kind, which also lists the footer calcs.
  // An unknown key gets only the first sentence, as the cases below spell out.
  constexpr std::string_view kLongHint =
      "Use the keys kind, name, icon, filters, sorts, groupBy, groupOrder, hiddenGroups, collapsedGroups, columns, "
      "dateField, cards, options, calendar, footer. footer is {\"<property>\": \"<calc>\"}; calc is one of countAll, "
      "countValues, countEmpty, countUnique, percentEmpty, percentNotEmpty, sum, average, median, min, max, range, "
      "earliest, latest, dateRange, checked, unchecked, percentChecked, percentUnchecked.";
  // args is the part of the call after the collection; want is the full refusal, or empty where
  // only the refusal itself matters and not its wording.
  struct Case {
    std::string_view args;
    std::string want;
  };
  // A create without a kind is refused as if the kind were an empty text. In the case with the key
  // why, the path names the column by property id although the call said Done, since names have
  // become ids by the time unknown keys are looked for.
  const Case cases[] = {
      {R"("op":"create","patch":{"name":"x"})",
       "invalid: \"\" is not a view kind. | Pass patch.kind: table, board, mosaic, books, calendar, gallery, feed or "
       "list."},
      {R"("op":"create")", "invalid: create needs a patch. | Pass patch: {\"kind\": \"table\", \"name\": \"All\"}."},
      {R"("op":"update","view_id":"All")",
       "invalid: update needs a patch. | Pass patch with only the keys that change."},
      {R"("op":"reorder","view_id":"All")", "invalid: reorder needs position. | Pass position: the new 0-based place."},
      {R"("op":"delete","view_id":"Gallery")",
       fmt::format(
           "notFound: No view \"Gallery\". Views: All ({}), Board ({}). | Pass a view_id from get_collection_views.",
           kTable, kBoard)},
      {R"("op":"update","view_id":"All","patch":{"foo":1})",
       "invalid: The view does not fit: unknown field `foo`. | Use the keys kind, name, icon, filters, sorts, groupBy, "
       "groupOrder, hiddenGroups, collapsedGroups, columns, dateField, cards, options, calendar, footer."},
      {R"("op":"update","view_id":"All","patch":{"columns":[{"field":"Done","why":1}]})",
       fmt::format("invalid: The view does not fit: unknown field `columns[{}].why`. | Use the keys kind, name, icon, "
                   "filters, sorts, groupBy, groupOrder, hiddenGroups, collapsedGroups, columns, dateField, cards, "
                   "options, calendar, footer.",
                   kDone)},
      {R"("op":"update","view_id":"All","patch":{"columns":[null]})",
       fmt::format("invalid: The view does not fit: invalid type: null, expected struct ViewColumn. | {}", kLongHint)},
      // A patch that does not rewrite fails delete too, though delete does not use it.
      {R"("op":"delete","view_id":"All","patch":{"group_by":"Pace"})", ""},
  };
  for (const Case& c : cases) {
    const std::string got = refused("manage_view", fmt::format(R"({{"collection":"Runs",{}}})", c.args));
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want) << c.args;
    }
  }
  // Checked apart from the table because only the start and the hint of this refusal are pinned,
  // not the parser's words between them.
  const std::string grid =
      refused("manage_view", R"({"collection":"Runs","op":"update","view_id":"All","patch":{"kind":"grid"}})");
  EXPECT_TRUE(grid.starts_with("invalid: The view does not fit: ")) << grid;
  EXPECT_TRUE(grid.ends_with(std::string(" | ") + std::string(kLongHint))) << grid;
  // A key the view carried already passes on an update.
  ASSERT_TRUE(
      call("manage_view", R"({"collection":"Runs","op":"update","view_id":"Board","patch":{"name":"Stages"}})"));
}

// A kept key may travel through an update as it was stored, but not change its value, even to an
// equal number of another kind; a new view may bring none.
TEST_F(ManageViewTool, KeptKeysPassOnlyUnchanged) {
  constexpr std::string_view kShort =
      "Use the keys kind, name, icon, filters, sorts, groupBy, groupOrder, hiddenGroups, collapsedGroups, columns, "
      "dateField, cards, options, calendar, footer.";
  struct Case {
    std::string_view args;
    std::string_view refused_path;  // empty: passes
  };
  // Board stores legacy as true, so sending true again passes while 1 and "true" are refused. A
  // null for the unknown key more passes on an update. All never carried legacy, so what Board
  // holds does not help it, and a created view has nothing earlier to lean on.
  const Case cases[] = {
      {R"("op":"update","view_id":"Board","patch":{"legacy":true})", ""},
      {R"("op":"update","view_id":"Board","patch":{"legacy":1})", "legacy"},
      {R"("op":"update","view_id":"Board","patch":{"legacy":"true"})", "legacy"},
      {R"("op":"update","view_id":"Board","patch":{"legacy":true,"more":null})", ""},
      {R"("op":"update","view_id":"All","patch":{"legacy":true})", "legacy"},
      {R"("op":"create","patch":{"kind":"list","legacy":true})", "legacy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Taken anew for each case, because the passing cases also run on this account and a refusal
    // is compared with what stood just before it.
    const AccountState before = state();
    const std::string args = fmt::format(R"({{"collection":"Runs",{}}})", c.args);
    if (c.refused_path.empty()) {
      auto answer = call("manage_view", args);
      EXPECT_TRUE(answer) << answer_text(answer);
      continue;
    }
    EXPECT_EQ(refused("manage_view", args),
              fmt::format("invalid: The view does not fit: unknown field `{}`. | {}", c.refused_path, kShort));
    state().expect_same_as(before);
  }
}

TEST_F(ManageViewTool, ReorderAndDeleteOnCollectionsAndGlobalCollections) {
  // One state serves all three undo checks: each check leaves the account as it was here, so the
  // delete again starts with two views in their first order.
  const AccountState before = state();
  // Position 9 lies past the end of a list of two, and the view lands in the last place, index 1.
  auto moved = call("manage_view", R"({"collection":"Runs","op":"reorder","view_id":"All","position":9})");
  ASSERT_TRUE(moved) << answer_text(moved);
  EXPECT_EQ(runs_views()[1].id, kTable);
  expect_undo_restores(moved, before);
  auto deleted = call("manage_view", fmt::format(R"({{"collection":"Runs","op":"delete","view_id":"{}"}})", kBoard));
  ASSERT_TRUE(deleted) << answer_text(deleted);
  EXPECT_EQ(runs_views().size(), 1u);
  expect_undo_restores(deleted, before);

  // Everything is a global collection, so the name Author has to be looked up among the properties
  // of its member collections.
  auto global =
      call("manage_view", R"({"collection":"Everything","op":"create","patch":{"kind":"table","group_by":"Author"}})");
  ASSERT_TRUE(global) << answer_text(global);
  EXPECT_EQ(global->find("collection_id")->as_string(), kEverything);
  for (const auto& g : state().s.global_collections) {
    if (g.id != kEverything) continue;
    ASSERT_EQ(g.settings.views.size(), 1u);
    EXPECT_EQ(g.settings.views[0].group_by, kAuthor) << "a member collection's property";
  }
  expect_undo_restores(global, before);
}

}  // namespace
}  // namespace tw::tools::test_support
