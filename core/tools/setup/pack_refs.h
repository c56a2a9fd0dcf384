// Pack keys and pack references: how a setup pack names its own parts without an id of the
// account it came from.
//
// A key is 1 to 40 characters of a-z, 0-9 and "-", never starting or ending with "-" and never
// holding two in a row. A reference stands where the account held an id: "@pack:c:<collection>",
// "@pack:p:<collection>/<property>", "@pack:v:<collection>/<view>", "@pack:r:<collection>/<preset>",
// "@pack:t:<tag>", and "@pack:gone" for something that stays out of the pack. The make road turns
// ids into references (pack_builder.h); the install road turns references back into the ids it
// creates or reuses, through a key map built for one install and dropped after it.
//
// Everything here is a pure function of its arguments (only assign_view_preset_ids extends the
// key map it is given) and none of it fails: an unresolved reference becomes "@pack:gone", a
// malformed "@pack:" stays text, and a key or id without an entry gives none.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tools/setup/pack_records.h"

namespace tw::tools {

inline constexpr size_t kPackKeyMaxChars = 40;
inline constexpr std::string_view kPackGone = "@pack:gone";
inline constexpr std::string_view kPackRefStart = "@pack:";

// ---- keys and names ----

// The key of any text: Latin letters with marks folded by a fixed table (ß, Æ, Ø, Ł and the like
// are not folded), everything else lower-cased; only a-z and 0-9 kept, each run of other
// characters between two kept ones a single "-"; cut to 40 characters, no "-" at either end;
// "item" when nothing is left. A text already in key form of at most 40 characters is unchanged.
std::string make_pack_key(std::string_view text);

// make_pack_key of the text when `taken` lacks it, else that key followed by "-2", "-3", ... (the
// first one free), the key cut first so that with its counter it stays within 40 characters (and
// so reads back unchanged). The key given is added to `taken`.
std::string unique_key_with_counter(std::string_view text, std::set<std::string>& taken);

// The name when its compare form (trimmed, lower-cased: name_key) is not in `taken`, else
// "<name> 2", "<name> 3", ... (the first free); the compare form of the name given is added.
std::string unique_display_name(std::string_view name, std::unordered_set<std::string>& taken);

// A pack collection that meets one of the person's collections by name.
struct SameNameCollision {
  std::string key;            // the pack collection's key
  std::string name;           // the pack collection's name as the pack spells it
  std::string collection_id;  // the person's collection
  bool operator==(const SameNameCollision&) const = default;
};

// The first of `account` (live collections in order-key order, as the account index holds them)
// whose name compares equal to the pack collection's (trimmed, lower-cased); none without one.
std::optional<SameNameCollision> find_same_name_collection(std::span<const core::CollectionRow> account,
                                                           const PackCollection& collection);
// One collision for each pack collection that has one, in pack order.
std::vector<SameNameCollision> find_same_name_collections(std::span<const core::CollectionRow> account,
                                                          std::span<const PackCollection> collections);

// ---- install side ----

// Entry text ("c:tasks", "p:tasks/status", "v:tasks/board", "r:tasks/done", "t:urgent") to id.
using PackKeyMap = std::unordered_map<std::string, std::string>;

// Adds an entry with a new id (a version-7 UUID) for every view and preset reference in the text
// that the map lacks; other references and "@pack:gone" are passed over.
void assign_view_preset_ids(PackKeyMap& keys, std::string_view text);
// The same for every text and every object key of the value, at any depth.
void assign_view_preset_ids_in_json(PackKeyMap& keys, const json::Value& value);

// The text with every reference replaced by its id, or by "@pack:gone" when the map has none.
// "@pack:gone" and every "@pack:" that is no reference are copied unchanged.
std::string resolve_pack_refs(std::string_view text, const PackKeyMap& keys);
// A copy with resolve_pack_refs applied to every text and object key, at any depth; of two keys
// of one object that resolve to the same text, the later in key order wins.
json::Value resolve_pack_refs_in_json(const json::Value& value, const PackKeyMap& keys);

// The id under "t:<key>" / "c:<key>", or none.
std::optional<std::string> tag_id_for_key(const PackKeyMap& keys, std::string_view tag_key);
std::optional<std::string> collection_id_for_key(const PackKeyMap& keys, std::string_view collection_key);
// The list forms: the ids found, in the keys' order; keys without an entry are left out.
std::vector<std::string> tag_ids_for_keys(const PackKeyMap& keys, std::span<const std::string> tag_keys);
std::vector<std::string> collection_ids_for_keys(const PackKeyMap& keys, std::span<const std::string> collection_keys);

// ---- both roads ----

// A copy without "@pack:gone": cut out of texts; a list drops the items keeps_list_item refuses;
// an object drops an entry whose key holds the marker, whose value is exactly the marker, or
// whose non-empty list value cleans to an empty one.
json::Value drop_gone_refs(const json::Value& value);
// False for a text holding the marker and for an object with a value (at its own level) that is
// exactly the marker; true for everything else.
bool keeps_list_item(const json::Value& item);
// Whether the compact JSON text of the value holds "@pack:gone" (keys and parts of texts count).
bool mentions_gone(const json::Value& value);

// ---- make side ----

// The make road's reference table: lower-cased id to its reference.
using PackRefTable = std::unordered_map<std::string, std::string>;

// The pack key of the collection with this id, when the id, rewritten through the table, is a
// collection reference; none for an id of anything else or of a collection outside the pack.
std::optional<std::string> collection_key_for_id(const PackRefTable& table, std::string_view id);

// The PackTag of a tag of the account (`tags` by id) under the key the make road gave it; none
// for an id that is no tag or that has no key.
std::optional<PackTag> pack_tag_for_id(const std::unordered_map<std::string, core::TagRow>& tags,
                                       const std::unordered_map<std::string, std::string>& tag_keys,
                                       std::string_view tag_id);
// The list form: in the ids' order, unknown ones left out.
std::vector<PackTag> pack_tags_for_ids(const std::unordered_map<std::string, core::TagRow>& tags,
                                       const std::unordered_map<std::string, std::string>& tag_keys,
                                       std::span<const std::string> tag_ids);

// Whether the 36 characters at the front of `text` have the form of a UUID: "-" at offsets 8, 13,
// 18 and 23, hexadecimal digits (either case) everywhere else. Nothing else is asked.
bool starts_with_id_form(std::string_view text);

// The text with every run in id form (left to right, never overlapping) replaced by
// `ref_for_id(id)`: the one scan of the make road's rewriting.
template <class RefForId>
std::string replace_id_forms(std::string_view text, RefForId&& ref_for_id) {
  std::string out;
  size_t copied = 0;
  for (size_t pos = 0; pos + 36 <= text.size();) {
    if (!starts_with_id_form(text.substr(pos))) {
      ++pos;
      continue;
    }
    out.append(text.substr(copied, pos - copied));
    out.append(ref_for_id(text.substr(pos, 36)));
    pos += 36;
    copied = pos;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace tw::tools
