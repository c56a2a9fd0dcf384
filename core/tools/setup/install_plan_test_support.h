// A person's account for the install planner's tests, built straight into an AccountIndex (no
// engine), and small readers of a plan's commands.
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
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tools/setup/account_index.h"
#include "core/tools/setup/install_checks.h"
#include "core/tools/setup/install_plan.h"

namespace tw::tools::install_test {

inline json::Value plan_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// The person's data, added to in the order a test needs it.
struct PersonAccount {
  AccountIndex index;

  void collection(std::string id, std::string name, std::string order_key, std::string_view settings = R"({"version":1})") {
    core::CollectionRow row;
    row.id = std::move(id);
    row.name = std::move(name);
    row.order_key = std::move(order_key);
    auto read = core::collection_settings_from_text(settings);
    EXPECT_TRUE(read.has_value()) << settings;
    if (read) row.settings = std::move(*read);
    index.collections.push_back(std::move(row));
    std::stable_sort(index.collections.begin(), index.collections.end(),
                     [](const auto& a, const auto& b) { return a.order_key < b.order_key; });
  }
  core::CollectionRow& collection_row(std::string_view id) {
    return *std::find_if(index.collections.begin(), index.collections.end(), [&](const auto& c) { return c.id == id; });
  }
  void property(std::string collection_id, std::string id, std::string name, std::string_view kind,
                std::string order_key) {
    core::PropertyRow row;
    row.id = std::move(id);
    row.collection_id = collection_id;
    row.name = std::move(name);
    row.kind = core::property_kind_from_name(kind).value_or(core::PropertyKind::Text);
    row.order_key = std::move(order_key);
    auto& list = index.properties[collection_id];
    list.push_back(std::move(row));
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.order_key < b.order_key; });
  }
  void tag(std::string id, std::string name, int64_t created_at, bool in_trash = false) {
    core::TagRow row;
    row.id = id;
    row.name = std::move(name);
    row.created_at = created_at;
    if (in_trash) row.deleted_at = created_at + 1;
    index.tags[id] = std::move(row);
  }
  void options(std::string property_id, std::vector<std::string> tag_ids) {
    index.tag_options[std::move(property_id)] = std::move(tag_ids);
  }
  void entry(std::string id, std::string collection_id, std::string title) {
    core::EntryRow row;
    row.id = std::move(id);
    row.collection_id = std::move(collection_id);
    row.title = std::move(title);
    index.entries.push_back(std::move(row));
  }
  void setting(std::string key, std::string_view json) {
    index.settings.push_back(core::SettingRow{std::move(key), plan_json(json), "", 0});
  }
};

// The pack of a JSON text, through the install checks; fails the test when it does not pass.
inline SetupPack pack_from(std::string_view text) {
  auto pack = read_checked_pack(plan_json(text));
  EXPECT_TRUE(pack.has_value()) << (pack ? "" : pack.error().message);
  return pack ? std::move(*pack) : SetupPack{};
}

inline SetupInstallPlan plan_of(std::string_view pack_text, const PersonAccount& account, bool merge = false,
                                std::string_view zone = "Europe/Vienna", int64_t now = 1'750'000'000'000) {
  return plan_setup_install(pack_from(pack_text), account.index, merge, zone, now);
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
