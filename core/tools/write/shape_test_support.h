// What the tests of the collection, property, tag-option and view tools share: the seeded account,
// the state of the account as the person sees it (clocks and stamps left out, since an undo is a
// new write), and the check that undoing a tool's group gives that state back exactly.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/tarnwick-core/query/account_snapshot.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools::test_support {

// The rows of the account with their clocks and time stamps cleared; a row in the Trash keeps
// only that it is there.
struct AccountState {
  core::AccountSnapshot s;

  template <class Row>
  static void strip(std::vector<Row>& rows) {
    for (Row& r : rows) {
      if constexpr (requires { r.hlc; }) r.hlc.clear();
      if constexpr (requires { r.created_at; }) r.created_at = 0;
      if constexpr (requires { r.updated_at; }) r.updated_at = 0;
      if constexpr (requires { r.deleted_at; }) {
        if (r.deleted_at) r.deleted_at = 1;
      }
    }
  }

  static AccountState of(core::Engine& engine) {
    auto snap = core::host_snapshot(engine, user_actor());
    EXPECT_TRUE(snap) << (snap ? "" : snap.error().text());
    AccountState st;
    if (!snap) return st;
    st.s = std::move(*snap);
    strip(st.s.collections);
    strip(st.s.properties);
    strip(st.s.entries);
    strip(st.s.values);
    strip(st.s.value_members);
    strip(st.s.tags);
    strip(st.s.property_tags);
    strip(st.s.global_collections);
    return st;
  }

  void expect_same_as(const AccountState& o) const {
    EXPECT_TRUE(s.collections == o.s.collections) << "collections differ";
    EXPECT_TRUE(s.properties == o.s.properties) << "properties differ";
    EXPECT_TRUE(s.entries == o.s.entries) << "entries differ";
    EXPECT_TRUE(s.values == o.s.values) << "values differ";
    EXPECT_TRUE(s.value_members == o.s.value_members) << "value members differ";
    EXPECT_TRUE(s.tags == o.s.tags) << "tags differ";
    EXPECT_TRUE(s.property_tags == o.s.property_tags) << "offered tags differ";
    EXPECT_TRUE(s.global_collections == o.s.global_collections) << "global collections differ";
  }
};

class ShapeToolsTest : public SeededAccountTest {
 protected:
  AccountState state() { return AccountState::of(engine()); }

  // The answer's group, undone as the person; the account must read as `before` again.
  void expect_undo_restores(const ToolAnswer& answer, const AccountState& before) {
    ASSERT_TRUE(answer) << answer_text(answer);
    const json::Value* group = answer->find("group");
    ASSERT_TRUE(group != nullptr && group->is_string()) << answer_text(answer);
    auto undone = core::undo_write(engine(), user_actor(), group->as_string());
    ASSERT_TRUE(undone) << undone.error().text();
    state().expect_same_as(before);
  }

  // A call that must fail and leave the account as it was; gives the error as answer_text does.
  std::string refused(std::string_view tool, std::string_view arguments) {
    const AccountState before = state();
    ToolAnswer answer = call(tool, arguments);
    EXPECT_FALSE(answer) << tool << " " << arguments << " answered " << answer_text(answer);
    state().expect_same_as(before);
    return answer_text(answer);
  }

  // A copy, so that it may outlive the snapshot it was read from.
  static std::optional<core::CollectionRow> collection_named(const core::AccountSnapshot& s, std::string_view name) {
    for (const auto& c : s.collections) {
      if (c.name == name && !c.deleted_at) return c;
    }
    return std::nullopt;
  }
};

}  // namespace tw::tools::test_support
