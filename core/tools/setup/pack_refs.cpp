/*
 * Makes the keys that name a pack's records and swaps "@pack:" references for ids. A key map such
 * as "c:books" to an id drives the swap. assign_view_preset_ids must run over the texts first,
 * because resolving turns every reference the map lacks into the gone marker. drop_gone_refs then
 * removes those markers, together with list items and members that make no sense without them. The
 * functions at the end go the other way, from account ids to pack keys and tags.
 */
#include "core/tools/setup/pack_refs.h"

#include <array>

#include "core/core-pure/view_filters_fold.h"
#include "core/schema/unicode_text.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/resolve/near_names.h"

namespace tw::tools {
namespace {

// The folded letter of each character from U+00C0 to U+017F: "." is not folded (those become
// breaks after lower-casing), "#" stands for "ij". Unlike the search folding, ß, Æ, Œ, Ø, Ł, Đ,
// Þ and the dotless i stay unfolded, so keys made by other apps from the same names agree.
constexpr std::string_view kKeyFolds =
    "aaaaaa.ceeeeiiii"
    ".nooooo..uuuuy.."
    "aaaaaa.ceeeeiiii"
    ".nooooo..uuuuy.y"
    "aaaaaaccccccccdd"
    "..eeeeeeeeeegggg"
    "gggghh..iiiiiiii"
    "i.##jjkk.lllllll"
    "l..nnnnnn...oooo"
    "oo..rrrrrrssssss"
    "sstttt..uuuuuuuu"
    "uuuuwwyyyzzzzzzs";
// The table is indexed by the character minus U+00C0, so it needs exactly 192 entries. Ü (U+00DC)
// is entry 28, the thirteenth letter of the second row, and gives "u".
static_assert(kKeyFolds.size() == 0x180 - 0xC0);

// Capitals are not included, so a reference ends where one begins.
bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ref_kind(char c) { return c == 'c' || c == 'p' || c == 'r' || c == 't' || c == 'v'; }

// Appends the characters a key is made from: ASCII as is (letters lowered), folded letters,
// else the Unicode lower-case form; a character outside ASCII that is not a key character
// counts only as a break, so it is given as a space.
void append_key_chars(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    return;
  }
  if (c >= 0xC0 && c < 0x180) {
    char f = kKeyFolds[c - 0xC0];
    if (f == '#') {
      out.append("ij");
      return;
    }
    if (f != '.') {
      out.push_back(f);
      return;
    }
  }
  // Unfolded letters of the table arrive here too. ß has no ASCII lower-case form and becomes a
  // space, so "Straße" gives the key "stra-e".
  for (char32_t l : schema::lower_form(c)) out.push_back(l < 0x80 ? static_cast<char>(l) : ' ');
}

// The length of the reference at the front of `text` (which starts with "@pack:"), or 0.
size_t reference_length(std::string_view text) {
  const size_t start = kPackRefStart.size();
  // The shortest reference has a kind, a colon and one key character after the start. The length
  // test comes first because the two index reads depend on it.
  if (text.size() < start + 3 || !is_ref_kind(text[start]) || text[start + 1] != ':') return 0;
  size_t i = start + 2;
  const size_t run = i;
  while (i < text.size() && is_key_char(text[i])) ++i;
  if (i == run) return 0;
  // The slash belongs to the reference only when a key character follows, so "@pack:c:books/ "
  // ends before it. One such part is taken: of "v:a/b/c" the match is "v:a/b".
  if (i + 1 < text.size() && text[i] == '/' && is_key_char(text[i + 1])) {
    ++i;
    while (i < text.size() && is_key_char(text[i])) ++i;
  }
  return i;
}

// Walks the references of a text: `on_ref(entry text, span)` for each reference, `on_text(span)`
// for everything between them ("@pack:gone" and malformed "@pack:" included).
template <class OnRef, class OnText>
void scan_refs(std::string_view text, OnRef&& on_ref, OnText&& on_text) {
  // `copied` is the end of the last reference and `pos` is where the search goes on. They differ
  // while markers and malformed starts are passed over, so the text around those reaches on_text
  // in one piece.
  size_t copied = 0;
  size_t pos = 0;
  while ((pos = text.find(kPackRefStart, pos)) != std::string_view::npos) {
    const std::string_view rest = text.substr(pos);
    if (size_t n = reference_length(rest)) {
      if (pos > copied) on_text(text.substr(copied, pos - copied));
      // The entry text leaves out "@pack:", as in "v:books/all", which is the form the key map
      // uses.
      on_ref(rest.substr(kPackRefStart.size(), n - kPackRefStart.size()), rest.substr(0, n));
      pos += n;
      copied = pos;
    } else if (rest.starts_with(kPackGone)) {
      pos += kPackGone.size();
    } else {
      // Steps over the "@" alone, so a proper reference right behind a malformed start is still
      // found, as in "@pack:@pack:c:books".
      pos += 1;
    }
  }
  if (copied < text.size()) on_text(text.substr(copied));
}

std::string cut_gone(std::string_view text) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(kPackGone, from)) != std::string_view::npos; from = at + kPackGone.size()) {
    out.append(text.substr(from, at - from));
  }
  out.append(text.substr(from));
  return out;
}

bool is_gone_text(const json::Value& v) { return v.is_string() && v.as_string() == kPackGone; }

std::optional<std::string> lookup(const PackKeyMap& keys, char kind, std::string_view key) {
  std::string entry;
  entry.reserve(key.size() + 2);
  entry.push_back(kind);
  entry.push_back(':');
  entry.append(key);
  auto it = keys.find(entry);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

// Keys without an id are left out, so the result can be shorter than the list and positions need
// not match. Order and repeats are kept.
std::vector<std::string> lookup_all(const PackKeyMap& keys, char kind, std::span<const std::string> list) {
  std::vector<std::string> out;
  for (const auto& key : list) {
    if (auto id = lookup(keys, kind, key)) out.push_back(std::move(*id));
  }
  return out;
}

}  // namespace

// Works in two passes: the text is first brought to lower-case ASCII with spaces as breaks, then
// runs of other characters are joined to single dashes. " Ünder  the_Sea! " becomes " under
// the_sea! " and then "under-the-sea". The result is never empty and holds at most
// kPackKeyMaxChars characters.
std::string make_pack_key(std::string_view text) {
  std::string chars;
  chars.reserve(text.size());
  while (!text.empty()) {
    if (auto c = schema::decode_utf8(text)) {
      append_key_chars(chars, *c);
    } else {
      // A byte that does not decode counts as a break. Dropping it by hand keeps the loop moving.
      chars.push_back(' ');
      text.remove_prefix(1);
    }
  }
  std::string key;
  bool gap = false;
  for (char c : chars) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      gap = true;
      continue;
    }
    // The dash is written only once another letter or digit follows, so a key neither starts nor
    // ends with one at this point.
    if (gap && !key.empty()) key.push_back('-');
    gap = false;
    key.push_back(c);
    if (key.size() >= kPackKeyMaxChars) break;
  }
  // A dash and a character can be added in one step, from 39 to 41. After 39 letters and " b" the
  // cut to 40 leaves a dash at the end, which the next loop removes.
  if (key.size() > kPackKeyMaxChars) key.resize(kPackKeyMaxChars);
  while (!key.empty() && key.back() == '-') key.pop_back();
  return key.empty() ? "item" : key;
}

// Returns the plain key when it is free, else the first free one counting from 2, and records it
// in `taken`. With "books" taken the result is "books-2". All keys that must differ have to go
// through the same set.
std::string unique_key_with_counter(std::string_view text, std::set<std::string>& taken) {
  const std::string base = make_pack_key(text);
  std::string candidate = base;
  for (uint64_t n = 2; taken.contains(candidate); ++n) {
    // A reader cuts every key to 40 characters, so the counter must fit inside them: a longer key
    // would read back as its neighbour's and its references would match nothing.
    std::string counter(1, '-');
    counter += std::to_string(n);
    // A base of 40 characters is cut to 38 before "-2". Dashes left at the cut are removed so that
    // the result has no double dash, which a reader would join and so change the key.
    std::string cut = base.substr(0, kPackKeyMaxChars - counter.size());
    while (!cut.empty() && cut.back() == '-') cut.pop_back();
    candidate = cut + counter;
  }
  taken.insert(candidate);
  return candidate;
}

// Names are compared by their name_key but returned as written, so `taken` must hold name_key
// forms and not the names themselves. If "Books" is taken, the result is "Books 2".
std::string unique_display_name(std::string_view name, std::unordered_set<std::string>& taken) {
  std::string candidate(name);
  for (uint64_t n = 2; taken.contains(name_key(candidate)); ++n) candidate = std::string(name) + " " + std::to_string(n);
  taken.insert(name_key(candidate));
  return candidate;
}

std::optional<SameNameCollision> find_same_name_collection(std::span<const core::CollectionRow> account,
                                                           const PackCollection& collection) {
  const std::string wanted = name_key(collection.name);
  for (const auto& c : account) {
    // Deleted collections do not block a name. Of several live ones that match, the first in the
    // account's order is reported.
    if (c.deleted_at) continue;
    if (name_key(c.name) == wanted) return SameNameCollision{collection.key, collection.name, c.id};
  }
  return std::nullopt;
}

std::vector<SameNameCollision> find_same_name_collections(std::span<const core::CollectionRow> account,
                                                          std::span<const PackCollection> collections) {
  std::vector<SameNameCollision> out;
  for (const auto& c : collections) {
    if (auto hit = find_same_name_collection(account, c)) out.push_back(std::move(*hit));
  }
  return out;
}

void assign_view_preset_ids(PackKeyMap& keys, std::string_view text) {
  scan_refs(
      text,
      [&](std::string_view entry, std::string_view) {
        // Only views and "r" entries get new ids here; other kinds must already be in the map. An
        // entry already present keeps its id, so all references to one view lead to the same id,
        // across calls with the same map as well.
        if ((entry[0] == 'v' || entry[0] == 'r') && !keys.contains(std::string(entry))) {
          keys.emplace(std::string(entry), new_id_text());
        }
      },
      [](std::string_view) {});
}

void assign_view_preset_ids_in_json(PackKeyMap& keys, const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::String:
      assign_view_preset_ids(keys, value.as_string());
      break;
    case json::Value::Kind::Array:
      for (const auto& item : value.as_array()) assign_view_preset_ids_in_json(keys, item);
      break;
    case json::Value::Kind::Object:
      for (const auto& [k, v] : value.as_object()) {
        // Member names can hold references too, and resolving rewrites them, so their ids must
        // exist as well.
        assign_view_preset_ids(keys, k);
        assign_view_preset_ids_in_json(keys, v);
      }
      break;
    default:
      break;
  }
}

std::string resolve_pack_refs(std::string_view text, const PackKeyMap& keys) {
  if (text.find(kPackRefStart) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  scan_refs(
      text,
      [&](std::string_view entry, std::string_view) {
        auto it = keys.find(std::string(entry));
        // A reference without an id leaves the marker instead of vanishing, so that drop_gone_refs
        // can later decide whether to cut the text or drop the item around it.
        out.append(it == keys.end() ? kPackGone : std::string_view(it->second));
      },
      [&](std::string_view plain) { out.append(plain); });
  return out;
}

json::Value resolve_pack_refs_in_json(const json::Value& value, const PackKeyMap& keys) {
  switch (value.kind()) {
    case json::Value::Kind::String:
      return json::Value(resolve_pack_refs(value.as_string(), keys));
    case json::Value::Kind::Array: {
      json::Array out;
      out.reserve(value.as_array().size());
      for (const auto& item : value.as_array()) out.push_back(resolve_pack_refs_in_json(item, keys));
      return json::Value(std::move(out));
    }
    case json::Value::Kind::Object: {
      json::Object out;
      out.reserve(value.as_object().size());
      for (const auto& [k, v] : value.as_object()) out.emplace_back(resolve_pack_refs(k, keys), resolve_pack_refs_in_json(v, keys));
      return json::Value(std::move(out));  // sorting keeps the later of equal keys
    }
    default:
      return value;
  }
}

std::optional<std::string> tag_id_for_key(const PackKeyMap& keys, std::string_view tag_key) {
  return lookup(keys, 't', tag_key);
}

std::optional<std::string> collection_id_for_key(const PackKeyMap& keys, std::string_view collection_key) {
  return lookup(keys, 'c', collection_key);
}

std::vector<std::string> tag_ids_for_keys(const PackKeyMap& keys, std::span<const std::string> tag_keys) {
  return lookup_all(keys, 't', tag_keys);
}

std::vector<std::string> collection_ids_for_keys(const PackKeyMap& keys, std::span<const std::string> collection_keys) {
  return lookup_all(keys, 'c', collection_keys);
}

// A text goes when the marker is anywhere in it, an object only when one of its direct members is
// exactly the marker. So {"id": "@pack:gone"} is dropped, while {"note": "see @pack:gone"} stays
// and only has its text cut.
bool keeps_list_item(const json::Value& item) {
  if (item.is_string()) return item.as_string().find(kPackGone) == std::string::npos;
  if (item.is_object()) {
    for (const auto& [k, v] : item.as_object()) {
      if (is_gone_text(v)) return false;
    }
  }
  return true;
}

// Expects a value whose references are already resolved. A text at the top has no list or member
// to be dropped from, so only the marker is cut out of it.
json::Value drop_gone_refs(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::String:
      if (value.as_string().find(kPackGone) == std::string::npos) return value;
      return json::Value(cut_gone(value.as_string()));
    case json::Value::Kind::Array: {
      json::Array out;
      for (const auto& item : value.as_array()) {
        if (keeps_list_item(item)) out.push_back(drop_gone_refs(item));
      }
      return json::Value(std::move(out));
    }
    case json::Value::Kind::Object: {
      json::Object out;
      for (const auto& [k, v] : value.as_object()) {
        if (k.find(kPackGone) != std::string::npos || is_gone_text(v)) continue;
        json::Value cleaned = drop_gone_refs(v);
        // A list emptied by the cleaning takes its member with it, while one that was empty before
        // stays. {"targets": ["@pack:gone"]} loses "targets", but {"steps": []} is unchanged. An
        // array always cleans to an array, so reading `cleaned` as one holds.
        if (v.is_array() && !v.as_array().empty() && cleaned.as_array().empty()) continue;
        out.emplace_back(k, std::move(cleaned));
      }
      return json::Value(std::move(out));
    }
    default:
      return value;
  }
}

bool mentions_gone(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::String:
      return value.as_string().find(kPackGone) != std::string::npos;
    case json::Value::Kind::Raw:
      // Raw values are searched as plain text, without being parsed first.
      return value.raw_text().find(kPackGone) != std::string::npos;
    case json::Value::Kind::Array:
      for (const auto& item : value.as_array()) {
        if (mentions_gone(item)) return true;
      }
      return false;
    case json::Value::Kind::Object:
      for (const auto& [k, v] : value.as_object()) {
        if (k.find(kPackGone) != std::string::npos || mentions_gone(v)) return true;
      }
      return false;
    default:
      return false;
  }
}

// Tests only the first 36 characters for the 8-4-4-4-12 form of a UUID, in either letter case. Any
// text may follow.
bool starts_with_id_form(std::string_view text) {
  if (text.size() < 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

std::optional<std::string> collection_key_for_id(const PackRefTable& table, std::string_view id) {
  static constexpr std::string_view kCollectionRef = "@pack:c:";
  // An id the table lacks becomes the marker and is then cut, so nothing is left and the result is
  // no key. An id that maps to "@pack:c:books" gives "books"; one that maps to another kind of
  // reference gives none.
  std::string rewritten = cut_gone(replace_id_forms(id, [&](std::string_view found) -> std::string {
    // The id is lower-cased before the search, so the table's keys must be in lower case.
    auto it = table.find(pure::lower_text(found));
    return it == table.end() ? std::string(kPackGone) : it->second;
  }));
  if (!rewritten.starts_with(kCollectionRef)) return std::nullopt;
  return rewritten.substr(kCollectionRef.size());
}

std::optional<PackTag> pack_tag_for_id(const std::unordered_map<std::string, core::TagRow>& tags,
                                       const std::unordered_map<std::string, std::string>& tag_keys,
                                       std::string_view tag_id) {
  const std::string id(tag_id);
  auto tag = tags.find(id);
  auto key = tag_keys.find(id);
  // Both the tag's row and its pack key are needed. pack_tags_for_ids silently leaves out a tag
  // that lacks either.
  if (tag == tags.end() || key == tag_keys.end()) return std::nullopt;
  return PackTag{key->second, tag->second.name, tag->second.color};
}

std::vector<PackTag> pack_tags_for_ids(const std::unordered_map<std::string, core::TagRow>& tags,
                                       const std::unordered_map<std::string, std::string>& tag_keys,
                                       std::span<const std::string> tag_ids) {
  std::vector<PackTag> out;
  for (const auto& id : tag_ids) {
    if (auto tag = pack_tag_for_id(tags, tag_keys, id)) out.push_back(std::move(*tag));
  }
  return out;
}

}  // namespace tw::tools
