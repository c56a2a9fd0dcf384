// A person's account for the install planner's tests, built in memory (no engine), and small
// readers of a plan's commands.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tools/setup/account_index.h"
#include "core/tools/setup/install_checks.h"
#include "core/tools/setup/install_plan.h"
#include "core/tools/setup/setup_test_support.h"

namespace tw::tools::install_test {

inline json::Value plan_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// The person's data as a snapshot, arranged by the account index as install_setup reads it.
struct PersonAccount : setup_testing::AccountBuilder {
  void property(const std::string& collection_id, const std::string& id, std::string name, std::string_view kind,
                std::string order_key) {
    AccountBuilder::property(id, collection_id, std::move(name),
                             core::property_kind_from_name(kind).value_or(core::PropertyKind::Text), std::move(order_key));
  }
  void tag(const std::string& id, std::string name, int64_t created_at, bool in_trash = false) {
    core::TagRow& row = AccountBuilder::tag(id, std::move(name));
    row.created_at = created_at;
    if (in_trash) row.deleted_at = created_at + 1;
  }
  // The property's tag options, in this order.
  void options(const std::string& property_id, const std::vector<std::string>& tag_ids) {
    for (size_t i = 0; i < tag_ids.size(); ++i) tag_option(property_id, tag_ids[i], fmt::format("{:04}", i));
  }
  AccountIndex index() const { return account_index_from_snapshot(snapshot); }
};

// The pack of a JSON text, through the install checks; fails the test when it does not pass.
inline SetupPack pack_from(std::string_view text) {
  auto pack = read_checked_pack(plan_json(text));
  EXPECT_TRUE(pack.has_value()) << (pack ? "" : pack.error().message);
  return pack ? std::move(*pack) : SetupPack{};
}

inline SetupInstallPlan plan_of(std::string_view pack_text, const PersonAccount& account, bool merge = false,
                                std::string_view zone = "Europe/Vienna", int64_t now = 1'750'000'000'000) {
  return plan_setup_install(pack_from(pack_text), account.index(), merge, zone, now);
}

inline std::string op_of(const json::Value& command) {
  const json::Value* op = command.find("op");
  return op && op->is_string() ? op->as_string() : "";
}

inline std::vector<std::string> ops_of(const SetupInstallPlan& plan) {
  std::vector<std::string> out;
  for (const auto& c : plan.commands) out.push_back(op_of(c));
  return out;
}

// The commands of one op, in order.
inline std::vector<json::Value> commands_of_op(const SetupInstallPlan& plan, std::string_view op) {
  std::vector<json::Value> out;
  for (const auto& c : plan.commands) {
    if (op_of(c) == op) out.push_back(c);
  }
  return out;
}

inline std::string text_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m) return "<missing>";
  return m->is_string() ? m->as_string() : json::to_text(*m);
}

// The command of `op` whose `key` member is the text `value`; fails the test without one.
inline json::Value command_where(const SetupInstallPlan& plan, std::string_view op, std::string_view key,
                                 std::string_view value) {
  for (const auto& c : plan.commands) {
    if (op_of(c) == op && text_at(c, key) == value) return c;
  }
  ADD_FAILURE() << "no " << op << " with " << key << " = " << value;
  return json::Value();
}

}  // namespace tw::tools::install_test
