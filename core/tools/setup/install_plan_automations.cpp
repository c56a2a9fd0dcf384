/*
 * Turns the pack's automations into setSetting commands and notes. It first collects the keys
 * taken in the account and, when merging, the names of the person's automations. Each pack
 * automation is then checked by name, resolved through the key map, given a free key and written
 * as a record whose identity and switched-off state come from the install and not from the pack.
 */
#include "core/tools/setup/install_plan_automations.h"

#include <fmt/format.h>

#include <unordered_set>

#include "core/tarnwick-core/automations/document.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/resolve/near_names.h"

namespace tw::tools {
namespace {

constexpr std::string_view kAutomationsPrefix = "Automations/";

// The parameter is unsigned because a byte of a multi-byte character could be negative as a plain
// char and would then pass the test for c < 0x20.
bool is_file_name_fault(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
         c == '>' || c == '|';
}

}  // namespace

std::string file_name_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      // Both bytes become a single dash: C2 85 gives "-", while C2 A0 lies above the range and is
      // kept.
      if (next >= 0x80 && next <= 0x9F) {
        out.push_back('-');
        ++i;
        continue;
      }
    }
    out.push_back(is_file_name_fault(c) ? '-' : static_cast<char>(c));
  }
  return out;
}

void plan_pack_automations(const std::vector<PackAutomation>& automations, const AccountIndex& account, bool merge,
                           const PackKeyMap& keys, std::string_view time_zone, int64_t now, SetupInstallPlan& plan) {
  std::unordered_set<std::string> taken;
  for (const core::SettingRow& row : account.settings) {
    if (row.key.size() >= kAutomationsPrefix.size() && row.key.starts_with(kAutomationsPrefix)) {
      taken.insert(name_key(row.key));
    }
  }
  // As with skills, the names are the person's alone: two automations of one name in the pack
  // both come in.
  std::unordered_set<std::string> names;
  if (merge) {
    for (const core::SettingRow& row : account.settings) {
      if (!row.key.starts_with(kAutomationsPrefix)) continue;
      // The engine's own reading, so that the names are those the automation lookups find.
      if (auto a = core::automations::read_automation(row.key, row.json, row.updated_at)) names.insert(name_key(a->name));
    }
  }
  bool any_code = false;
  for (const PackAutomation& automation : automations) {
    // Noted before the checks below, so the note about code also appears when the automation
    // itself stays out.
    any_code = any_code || automation.has_script;
    if (names.contains(name_key(automation.name))) {
      plan.left.push_back("The automation \u201c" + automation.name + "\u201d stayed out: you have one with that name.");
      continue;
    }
    json::Value resolved = resolve_pack_refs_in_json(automation.doc, keys);
    // One reference that cannot be resolved keeps the whole automation out, whereas settings and
    // skill texts just lose the part concerned.
    if (mentions_gone(resolved)) {
      plan.left.push_back("The automation \u201c" + automation.name +
                          "\u201d stayed out: it uses something this setup does not have.");
      continue;
    }
    const std::string base = file_name_safe_text(automation.name);
    std::string key = std::string(kAutomationsPrefix) + base;
    // Keys are compared trimmed and lower-cased. With "Automations/weekly review" taken, "Weekly
    // review" becomes "Automations/Weekly review 2", and a second one in the same pack gets 3,
    // because each chosen key joins the set.
    for (uint64_t n = 2; taken.contains(name_key(key)); ++n) {
      key = fmt::format("{}{} {}", kAutomationsPrefix, base, n);
    }
    taken.insert(name_key(key));

    json::Value record = json::Object{{"version", uint64_t{1}}};
    if (resolved.is_object()) {
      // The document's fields are copied before the install's own are set, so its id, name,
      // enabled and createdAt are overwritten. Its version replaces the 1 set above, and its
      // timezone stays unless it is empty or not text.
      for (const auto& [name, value] : resolved.as_object()) record.set(name, value);
    }
    record.set("id", new_id_text());
    record.set("name", automation.name);
    record.set("enabled", false);
    record.set("createdAt", json::Value(now));
    const json::Value* zone = record.find("timezone");
    if (!zone || !zone->is_string() || zone->as_string().empty()) record.set("timezone", time_zone);

    json::Value command = json::Object{};
    command.set("op", "setSetting");
    command.set("key", std::move(key));
    command.set("json", std::move(record));
    plan.commands.push_back(std::move(command));
    ++plan.automations;
  }
  if (any_code) plan.left.push_back("An automation that runs code is off until you read it and switch it on in Automations.");
}

}  // namespace tw::tools
