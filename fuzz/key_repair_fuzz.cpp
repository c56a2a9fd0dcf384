// The mending of v1 binding keys over an account whose stored parts come from outside bytes: the
// input is cut at each "\n%%\n" into a collection's settings (its card layout, views and child
// columns as JSON), then the stored copies of the v1 binding and catalogue tables (the settings
// "Import/propertyBindings" and "Import/propertyCatalog"), which the older app's file gave and
// the person may have edited since. The repair never crashes, and what it reports fits together:
// every update belongs to a collection that has fixes, in the order of the fixes, once each.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/importer/keys/v1_key_repair.h"
#include "core/json/tree.h"
#include "core/tarnwick-core/settings/collection_settings.h"

namespace {

using namespace tw;

std::vector<std::string_view> repair_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find("\n%%\n");
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 4);
  }
  parts.push_back(text);
  return parts;
}

std::optional<json::Value> repair_doc(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return std::nullopt;
  return tree->to_value(tree->root());
}

core::CollectionRow repair_collection(std::string id, std::string name, std::string order_key) {
  core::CollectionRow row;
  row.id = std::move(id);
  row.name = std::move(name);
  row.order_key = std::move(order_key);
  return row;
}

core::PropertyRow repair_property(std::string id, std::string collection_id, std::string name, std::string order_key) {
  core::PropertyRow row;
  row.id = std::move(id);
  row.collection_id = std::move(collection_id);
  row.name = std::move(name);
  row.order_key = std::move(order_key);
  return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> parts = repair_parts(std::string_view(reinterpret_cast<const char*>(data), size));
  core::AccountSnapshot account;
  account.collections = {repair_collection("c1", "Books", "a"), repair_collection("c2", "Films", "b")};
  account.properties = {repair_property("p-status", "c1", "State", "1"), repair_property("p-title", "c1", "Headline", "2"),
                        repair_property("p-film", "c2", "Reel", "1")};
  if (auto settings = core::collection_settings_from_text(parts[0])) {
    account.collections[0].settings = *settings;
    account.collections[1].settings = std::move(*settings);
  }
  const char* keys[] = {"Import/propertyBindings", "Import/propertyCatalog"};
  for (size_t i = 0; i < 2 && i + 1 < parts.size(); ++i) {
    if (auto doc = repair_doc(parts[i + 1])) {
      core::SettingRow row;
      row.key = keys[i];
      row.json = std::move(*doc);
      account.settings.push_back(std::move(row));
    }
  }
  const importer::RepairResult result = importer::repair_v1_keys(account);
  std::vector<std::string> fixed;
  for (const importer::RepairFix& fix : result.fixes) {
    if (fixed.empty() || fixed.back() != fix.collection_id) fixed.push_back(fix.collection_id);
  }
  std::set<std::string> seen;
  for (const std::string& id : fixed) {
    if (!seen.insert(id).second) std::abort();  // fixes come collection by collection
  }
  if (result.updates.size() != fixed.size()) std::abort();
  for (size_t i = 0; i < fixed.size(); ++i) {
    if (result.updates[i].collection_id != fixed[i]) std::abort();
  }
  return 0;
}
