/*
 * Walks a layout's JSON tree recursively to collect element ids, move the entries of rules and
 * note the keys that remain unresolved. The id set from collect_element_ids decides which moves
 * repair_rule_elements may make, so it has to be gathered first. The moves are made on copies that
 * are written back only when something changed, and each one is appended to the caller's log.
 * note_layout_keys changes nothing: it finds the places where keys stand and leaves the decision
 * on each key to note_key.
 */
#include "core/importer/keys/layout_checks.h"

#include <array>
#include <utility>

#include "core/importer/source/row_ids.h"

namespace tw::importer {

namespace {

constexpr std::array<std::string_view, 4> kKeyListMembers = {"empty", "presets", "wrapColumns", "subEntryColumns"};

bool is_key_list_member(std::string_view key) {
  for (std::string_view member : kKeyListMembers) {
    if (member == key) return true;
  }
  return false;
}

// The rule's "elements" object with its entries moved to the element ids they stand for.
void repair_one_rule(json::Value& rule, const OrderedTexts& ids,
                     const std::unordered_map<std::string, std::string>& key_map, std::vector<KeyRewrite>& log) {
  const json::Value* found = rule.find("elements");
  if (!found || !found->is_object()) return;
  // The moves are made on a copy, and the rule is only touched at the end if at least one entry
  // moved.
  json::Value elements = *found;
  // The loop below erases and adds members, so it runs over a list of keys taken beforehand.
  std::vector<std::string> keys;
  keys.reserve(elements.as_object().size());
  for (const auto& [key, member] : elements.as_object()) keys.push_back(key);
  bool moved = false;
  for (const std::string& key : keys) {
    // A key that already names an element stays, even when key_map has an entry for it.
    if (ids.contains(key)) continue;
    std::string candidate;
    if (key == "@title") {
      candidate = "title";
    } else if (auto mapped = key_map.find(key); mapped != key_map.end()) {
      candidate = mapped->second;
    } else {
      continue;
    }
    // Checking the copy as it stands now keeps an entry from being overwritten. With b1 and b2
    // both mapped to p1, b1 moves first, then p1 is taken and b2 stays where it is.
    if (!ids.contains(candidate) || elements.find(candidate)) continue;
    const json::Value* entry = elements.find(key);
    if (!entry) continue;
    // Copied out before the erase, because entry points into the object that is about to lose it.
    json::Value carried = *entry;
    elements.erase(key);
    elements.set(candidate, std::move(carried));
    log.push_back(KeyRewrite{"rule element", key, candidate});
    moved = true;
  }
  if (moved) rule.set("elements", std::move(elements));
}

}  // namespace

void collect_element_ids(const json::Value& value, OrderedTexts& ids) {
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) collect_element_ids(item, ids);
    return;
  }
  if (!value.is_object()) return;
  const json::Value* id = value.find("id");
  if (value.find("type") && id && id->is_string()) ids.insert(id->as_string());
  for (const auto& [key, member] : value.as_object()) {
    // A rule can carry both "type" and "id" itself, and would be taken for an element if "rules"
    // were searched.
    if (key != "rules") collect_element_ids(member, ids);
  }
}

void repair_rule_elements(json::Value& value, const OrderedTexts& ids,
                          const std::unordered_map<std::string, std::string>& key_map, std::vector<KeyRewrite>& log) {
  if (value.is_array()) {
    for (json::Value& item : value.as_array()) repair_rule_elements(item, ids, key_map, log);
    return;
  }
  if (!value.is_object()) return;
  if (const json::Value* rules = value.find("rules"); rules && rules->is_array()) {
    json::Value repaired = *rules;
    for (json::Value& rule : repaired.as_array()) repair_one_rule(rule, ids, key_map, log);
    if (repaired != *rules) value.set("rules", std::move(repaired));
  }
  // Members are replaced one by one, so the keys are taken first.
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.as_object()) {
    if (key != "rules" && (member.is_array() || member.is_object())) keys.push_back(key);
  }
  for (const std::string& key : keys) {
    json::Value member = *value.find(key);
    // Every move adds one record, so a log that has not grown means the copied member is unchanged
    // and need not be written back.
    const size_t before = log.size();
    repair_rule_elements(member, ids, key_map, log);
    if (log.size() != before) value.set(key, std::move(member));
  }
}

void note_key(const OrderedTexts& known, std::vector<KeyNote>& notes, std::string_view key) {
  // The empty check guards front(). An empty key is not skipped by it: unless known, it is noted
  // as a v1 key.
  if (!key.empty() && key.front() == '@') return;
  if (known.contains(key)) return;
  // Nothing removes duplicates, so a key standing in two places is noted twice.
  notes.push_back(KeyNote{std::string(key), std::string(is_hyphenated_uuid(key) ? kGonePropertyNote : kUnmatchedV1KeyNote)});
}

void note_layout_keys(const json::Value& value, const OrderedTexts& known, std::vector<KeyNote>& notes,
                      std::optional<std::string_view> parent_key) {
  if (value.is_array()) {
    const std::optional<std::string_view> inner =
        parent_key == std::optional<std::string_view>("rules") ? std::optional<std::string_view>("rule") : parent_key;
    for (const json::Value& item : value.as_array()) note_layout_keys(item, known, notes, inner);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, member] : value.as_object()) {
    // Only the direct parent counts: "fields" one level deeper inside "systemProperties" has
    // another parent key, and its keys are noted.
    if (key == "fields" && member.is_object() && parent_key != std::optional<std::string_view>("systemProperties") &&
        parent_key != std::optional<std::string_view>("relationFaces")) {
      for (const auto& [field, ignored] : member.as_object()) note_key(known, notes, field);
    } else if (key == "property" && member.is_string()) {
      note_key(known, notes, member.as_string());
    } else if (is_key_list_member(key) && member.is_array()) {
      for (const json::Value& item : member.as_array()) {
        if (item.is_string()) note_key(known, notes, item.as_string());
      }
    }
    // The view passed down as parent key points into this object's own key, which outlives the
    // nested call.
    note_layout_keys(member, known, notes, key);
  }
}

}  // namespace tw::importer
