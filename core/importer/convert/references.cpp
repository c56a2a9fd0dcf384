// Translating v1 references. Attachment references are tried by id first (the first UUID-shaped
// window only, so a later id in the same text cannot win) and, for links, by the stored path
// the older app served the file under.
#include "core/importer/convert/references.h"

#include "core/core-pure/view_filters_fold.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/row_ids.h"

namespace tw::importer {

namespace {

// Safe for texts shorter than the prefix: substr clips to what is there, and the shorter piece
// then compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Pairs are tried in their stored order and the first hit wins. An empty match text occurs in
// every reference, so such a pair acts as a catch-all and hides the pairs after it. The search is
// case-sensitive.
std::optional<std::string> match_url_pairs(const ConversionInputs& in, std::string_view text) {
  for (const auto& [match, id] : in.url_pairs) {
    if (text.find(match) != std::string_view::npos) return id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> attachment_id_for_reference(const ConversionInputs& in, std::string_view text) {
  const std::string lower = pure::lower_text(text);
  if (starts_with(lower, "http://") || starts_with(lower, "https://")) return match_url_pairs(in, text);
  if (starts_with(lower, "blob:") || starts_with(lower, "data:")) return std::nullopt;
  // A window of hex digits and hyphens is all ASCII, so it starts and ends on character
  // boundaries by itself.
  for (size_t pos = 0; pos + 36 <= text.size(); ++pos) {
    std::string_view window = text.substr(pos, 36);
    if (!is_hyphenated_uuid(window)) continue;
    // The id is returned as it is spelled in the text, copied because the window only borrows from
    // the caller.
    if (in.known_attachments.find(window) != in.known_attachments.end()) return std::string(window);
    // This leaves the loop rather than the function, because a text that starts with "http" but
    // has no "://" may still match a URL pair below.
    break;
  }
  if (starts_with(lower, "http")) return match_url_pairs(in, text);
  return std::nullopt;
}

AttachmentResolver attachment_resolver(const ConversionInputs& in) {
  return [&in](std::string_view text) { return attachment_id_for_reference(in, text); };
}

std::string photo_property_id(const ConversionInputs& in, ConversionOutputs& out, std::string_view collection_id) {
  auto list = in.settings_by_collection.find(collection_id);
  if (list != in.settings_by_collection.end()) {
    // Points at an id inside the collection's list and means something only when the count ends at
    // exactly one.
    const std::string* only = nullptr;
    size_t live_images = 0;
    for (const std::string& id : list->second) {
      auto it = in.settings_by_id.find(id);
      // An id listed for the collection but without a setting row is passed over and does not
      // count as an image.
      if (it == in.settings_by_id.end()) continue;
      if (!it->second.deleted_at && it->second.kind == "image") {
        ++live_images;
        only = &id;
      }
    }
    // Two live image settings are treated like none: neither is preferred, and the made id below
    // is used.
    if (live_images == 1) return *only;
  }
  // Only collections that needed a made property get an entry here, so the map also tells which
  // collections those are. Repeated calls return the stored id and add nothing.
  auto stored = out.photo_properties.find(collection_id);
  if (stored != out.photo_properties.end()) return stored->second;
  std::string id = import_row_id("photo-property", collection_id);
  out.photo_properties.emplace(std::string(collection_id), id);
  return id;
}

core::CollectionSettings collection_settings_from_v1(const ConversionInputs& in, std::string_view collection_id,
                                                     const json::Value& document, uint64_t* clamped) {
  // Counted locally so that clamping has somewhere to count even when the caller passes no
  // counter. The total is added to the caller's value at the end, not assigned over it.
  uint64_t clamped_here = 0;
  core::CollectionSettings settings;
  if (const std::string* text = non_empty_text_member(document, "agent_instructions")) {
    settings.ai_instructions = *text;
  }
  core::TitleLayout layout;
  bool found = false;
  // Either number alone is enough to make a layout, and the other then keeps its default. With
  // neither readable, as for a span of "wide", title_layout stays unset.
  if (auto span = v1_whole_number(document.find("title_column_span"))) {
    layout.span = clamp_v1_number<uint32_t>(*span, clamped_here);
    found = true;
  }
  if (auto order = v1_whole_number(document.find("title_display_order"))) {
    layout.order = clamp_v1_number<int32_t>(*order, clamped_here);
    found = true;
  }
  if (found) settings.title_layout = std::move(layout);
  settings.tree = collection_id == in.notes_collection_id;
  if (clamped != nullptr) *clamped += clamped_here;
  return settings;
}

// Walks the value recursively and builds a new one. Only object members are translated. Member
// names are tested in their v1 spelling, before camel_case_key changes them, and the scope is
// handed down unchanged to every level.
json::Value convert_automation_value(ConversionStep step, const json::Value& value,
                                     const std::optional<std::string>& scope) {
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const auto& item : value.as_array()) out.push_back(convert_automation_value(step, item, scope));
    return json::Value(std::move(out));
  }
  if (!value.is_object()) return value;
  json::Object out;
  out.reserve(value.as_object().size());
  for (const auto& [key, member] : value.as_object()) {
    if (member.is_string() && key == "agent") {
      // The text is normalised before the lookup, so " Travel-Planner " finds the index key
      // "travel_planner". An agent that is not in the index keeps its original text.
      auto found = step.out.agent_index.find(normalise_agent_key(member.as_string()));
      out.emplace_back(camel_case_key(key), found != step.out.agent_index.end() ? json::Value(found->second) : member);
    } else if (member.is_string() && (key == "changed" || key == "key")) {
      out.emplace_back(camel_case_key(key), rewrite_key(step.keys, scope, member.as_string(), "automation property"));
    } else {
      // Also takes "agent", "changed" and "key" members that are not strings, so objects nested
      // under them are still translated. A plain string comes back unchanged: "when_done":"status"
      // changes its name but not its value.
      out.emplace_back(camel_case_key(key), convert_automation_value(step, member, scope));
    }
  }
  // The Object constructor keeps the last of equal keys: the later v1 key wins.
  return json::Value(std::move(out));
}

}  // namespace tw::importer
