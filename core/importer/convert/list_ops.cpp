// List and reference operations. Each is a pure function of its inputs, except that keys
// resolved through the rewriter are counted when unknown and rewrites are logged there.
#include "core/importer/convert/list_ops.h"

#include <utf8proc.h>

#include "core/importer/keys/key_rewriter.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::importer {

std::unordered_map<std::string, std::optional<std::string>> entry_parent_index(
    const std::vector<core::CreateEntry>& entries) {
  std::unordered_map<std::string, std::optional<std::string>> index;
  index.reserve(entries.size());
  // insert_or_assign overwrites the parent stored for a repeated id, where emplace would keep the
  // first. A record without a parent is still stored, as nullopt, so an absent key means an id
  // that is not in the list.
  for (const auto& record : entries) index.insert_or_assign(record.id, record.parent_id);
  return index;
}

std::string alphanumeric_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A successful decode_utf8 takes the character off the front of the text, so only the failure
  // branch has to advance by hand. Without that step a malformed byte would keep the loop running
  // forever.
  while (!text.empty()) {
    auto c = schema::decode_utf8(text);
    if (!c) {
      text.remove_prefix(1);  // a malformed byte is neither letter nor digit
      continue;
    }
    if (!schema::is_letter_or_number(*c)) continue;
    // One character can lower to several code points, so each is encoded in turn. The result may
    // outgrow the reserved size, which is only a hint.
    for (char32_t lower : schema::lower_form(*c)) {
      utf8proc_uint8_t buf[4];
      auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(lower), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
  }
  return out;
}

json::Value convert_default_child(KeyRewriter& keys, const json::Value& child) {
  const json::Value* collection_member = child.find("collection_id");
  std::string collection = collection_member != nullptr && collection_member->is_string()
                               ? collection_member->as_string()
                               : std::string();
  // Copied before collection is moved into the result below. A missing or non-text collection_id
  // gives a scope holding an empty string, not an absent scope.
  const std::optional<std::string> scope(collection);
  json::Object values;
  if (const json::Value* list = child.find("values"); list != nullptr && list->is_array()) {
    for (const auto& item : list->as_array()) {
      const json::Value* key_member = item.find("binding_key");
      std::string key = key_member != nullptr && key_member->is_string() ? key_member->as_string() : std::string();
      json::Value value;
      // The first typed member with a value wins, in this order. A null counts as not set, except
      // under "json", where null is itself a value: {"number":null,"text":"open"} gives "open",
      // {"json":null} gives null.
      for (std::string_view typed : {"number", "boolean", "date", "datetime", "text", "json"}) {
        const json::Value* member = item.find(typed);
        if (member == nullptr) continue;
        if (member->is_null() && typed != "json") continue;
        value = *member;
        break;
      }
      // An item with no usable typed member still adds its key, with a null value. Because later
      // equal keys win, such an item can also replace an earlier value with null.
      values.emplace_back(rewrite_key(keys, scope, key, "default child value"), std::move(value));
    }
  }
  json::Object out;
  out.emplace_back("collectionId", json::Value(std::move(collection)));
  // Copied as it stands, so an explicit null stays as "icon":null, while an absent emoji leaves
  // the member out.
  if (const json::Value* emoji = child.find("emoji")) out.emplace_back("icon", *emoji);
  // The Object constructor sorts and keeps the later of equal keys.
  out.emplace_back("values", json::Value(std::move(values)));
  return json::Value(std::move(out));
}

std::map<std::string, std::string, std::less<>> bindings_by_collection(const KeyTables& keys,
                                                                       std::span<const std::string> property_ids) {
  std::map<std::string, std::string, std::less<>> out;
  for (const std::string& id : property_ids) {
    auto collection = keys.property_collection.find(id);
    // Every id comes from the property conversion, which registers each property it makes.
    if (collection == keys.property_collection.end()) continue;
    // The ids are taken in the order given, so the last one of a collection stays: p-status and
    // then p-late, both of c1, leave p-late.
    out.insert_or_assign(collection->second, id);
  }
  return out;
}

std::vector<std::string> json_member_texts(std::span<const std::pair<std::string, json::Value>> members) {
  std::vector<std::string> out;
  out.reserve(members.size());
  // No Object is built from the pairs, so their order and any repeated keys survive. write_string
  // escapes the key, so one containing a quote still gives valid JSON text.
  for (const auto& [key, value] : members) {
    std::string text;
    json::write_string(text, key);
    text += ':';
    json::write_value(text, value);
    out.push_back(std::move(text));
  }
  return out;
}


}  // namespace tw::importer
