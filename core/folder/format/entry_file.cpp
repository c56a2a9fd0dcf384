/*
 * Turns one entry of the folder model into the text of its Markdown file, and takes such a text
 * apart again. Writing starts in render_entry_file, which picks the keys once and gives the same
 * set to entry_front_matter and entry_body, so both halves agree on what is included. Property
 * values reach the front matter through value_to_front, and front-matter links are made by
 * folder_link. The model is only read, while the names index is mutable and shared by all link
 * making. Reading takes two steps: read_front_matter cuts off the pairs, then split_sections
 * divides the body by the collection's keys.
 */
#include "core/folder/format/entry_file.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "core/folder/format/folder_lookups.h"
#include "core/folder/model/visibility.h"

namespace tw::folder {
namespace {

using core::MemberKind;
using core::PropertyKind;

// The folder links of the entries a relation value holds, in member order;
// entries without a plain file are left out.
json::Array relation_links(const FolderModel& model, FolderNames& names, const core::EntryRow& entry,
                           const core::PropertyRow& property) {
  json::Array links;
  for (const core::ValueMemberRow* m : entry_property_members(model, entry.id, property.id)) {
    if (m->kind != MemberKind::Relation) continue;
    if (std::optional<std::string> link = folder_link(model, names, m->member_id)) links.emplace_back(std::move(*link));
  }
  return links;
}

// Names come in the order of the member rows. The list may end up empty, which value_to_front
// turns into no key at all.
json::Array tag_names(const FolderModel& model, const core::EntryRow& entry, const core::PropertyRow& property) {
  json::Array out;
  for (const core::ValueMemberRow* m : entry_property_members(model, entry.id, property.id)) {
    if (m->kind != MemberKind::Tag) continue;
    const auto tag = model.tags.find(m->member_id);
    // A tag the model does not hold has no name to write; one in the Trash is on no entry until
    // it is restored.
    if (tag == model.tags.end() || tag->second.deleted_at) continue;
    out.emplace_back(tag->second.name);
  }
  return out;
}

// Each path is the attachment's stored path under "Attachments/", so a stored "a.png" is written
// as "Attachments/a.png". Members of another kind, and attachments that are not in the folder or
// not held by the model, are skipped without a message.
json::Array media_paths(const FolderModel& model, const core::EntryRow& entry, const core::PropertyRow& property) {
  json::Array out;
  for (const core::ValueMemberRow* m : entry_property_members(model, entry.id, property.id)) {
    if (m->kind != MemberKind::File || !attachment_in_folder(model, m->member_id)) continue;
    const auto attachment = model.attachments.find(m->member_id);
    if (attachment == model.attachments.end()) continue;
    out.emplace_back("Attachments/" + attachment->second.path);
  }
  return out;
}

// JSON has no form for NaN or infinity. Null keeps the key in the file, so such a number still
// differs from an unset one, which writes no key.
json::Value finite_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

// The entries with plain files whose value of the relation holds this entry, by title, then id.
json::Array backlinks(const FolderModel& model, FolderNames& names, const core::EntryRow& entry,
                      std::string_view relation_id) {
  std::vector<const core::EntryRow*> sources;
  if (const auto refs = model.relation_back_refs.find(entry.id); refs != model.relation_back_refs.end()) {
    for (const RelationSource& s : refs->second) {
      // The folder test also guards the lookup below: at() throws for an id the model does not
      // hold, so this relies on entry_in_folder being true only for held entries.
      if (s.property_id != relation_id || !entry_in_folder(model, s.entry_id)) continue;
      // The pairs are unique, so within one relation each source entry comes once.
      sources.push_back(&model.entries.at(s.entry_id));
    }
  }
  // The id breaks ties between equal titles, so the same model gives the same list whatever order
  // the back references are stored in.
  std::ranges::sort(sources, [](const core::EntryRow* a, const core::EntryRow* b) {
    return std::tie(a->title, a->id) < std::tie(b->title, b->id);
  });
  json::Array links;
  for (const core::EntryRow* s : sources) {
    if (std::optional<std::string> link = folder_link(model, names, s->id)) links.emplace_back(std::move(*link));
  }
  return links;
}

// The result has one element per id, in the same order. An id the model does not hold stays in the
// list with an empty name, the same fallback entry_body uses when it writes the sections.
std::vector<SectionProperty> section_properties(const FolderModel& model, const std::vector<std::string>& ids) {
  std::vector<SectionProperty> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    const auto p = model.properties.find(id);
    out.push_back(SectionProperty{id, p == model.properties.end() ? std::string() : p->second.name});
  }
  return out;
}

}  // namespace

// The folder test comes before the names index is asked, because asking records a place; an entry
// without a plain file must not get one.
std::optional<std::string> folder_link(const FolderModel& model, FolderNames& names, std::string_view entry_id) {
  if (!entry_in_folder(model, entry_id)) return std::nullopt;
  return entry_folder_link(names, model, entry_id);
}

// The stored value is looked up once and stays null when the entry has no values or none for this
// property. Tags, relations, media and children do not use it: they are built from member rows or
// child entries, so they can give a result even when it is null.
std::optional<json::Value> value_to_front(const FolderModel& model, FolderNames& names, const core::EntryRow& entry,
                                          const core::PropertyRow& property) {
  const core::ValueRow* value = nullptr;
  if (const auto values = model.values.find(entry.id); values != model.values.end()) {
    if (const auto v = values->second.find(property.id); v != values->second.end()) value = &v->second;
  }
  // An empty list becomes no key instead of "[]".
  auto non_empty = [](json::Array list) -> std::optional<json::Value> {
    if (list.empty()) return std::nullopt;
    return json::Value(std::move(list));
  };
  switch (property.kind) {
    case PropertyKind::Text:
      if (value == nullptr || !value->text || value->text->empty()) return std::nullopt;
      return json::Value(*value->text);
    case PropertyKind::Number:
      if (value == nullptr || !value->num) return std::nullopt;
      return finite_or_null(*value->num);
    case PropertyKind::Checkbox:
      // Only an unset checkbox is left out; a stored false is written as false.
      if (value == nullptr || !value->boolean) return std::nullopt;
      return json::Value(*value->boolean);
    case PropertyKind::Date: {
      if (value == nullptr || !value->date_start) return std::nullopt;
      // A missing all-day flag counts as a moment, so the text then carries a time and an offset.
      const bool all_day = value->all_day.value_or(false);
      const std::optional<std::string_view> zone =
          value->date_tz ? std::optional<std::string_view>(*value->date_tz) : std::nullopt;
      std::string text = date_text(*value->date_start, all_day, zone);
      // Start and end share one all-day flag and one zone. All-day values for 11 and 12 October
      // 2026 give "2026-10-11/2026-10-12", the form parse_folder_date_range splits at the slash.
      if (value->date_end) {
        text += '/';
        text += date_text(*value->date_end, all_day, zone);
      }
      return json::Value(std::move(text));
    }
    case PropertyKind::Tags:
      return non_empty(tag_names(model, entry, property));
    case PropertyKind::Relation:
      return non_empty(relation_links(model, names, entry, property));
    case PropertyKind::Media:
      return non_empty(media_paths(model, entry, property));
    case PropertyKind::Json:
      if (value == nullptr || !value->json) return std::nullopt;
      return *value->json;
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler: {
      // Either part alone is enough for a key, and the map holds just the parts that are set: with
      // a number of 2.5 and no JSON it is {"num": 2.5}.
      if (value == nullptr || (!value->num && !value->json)) return std::nullopt;
      json::Object map;
      if (value->json) map.emplace_back("json", *value->json);
      if (value->num) map.emplace_back("num", finite_or_null(*value->num));
      return json::Value(std::move(map));
    }
    case PropertyKind::Children: {
      json::Array links;
      for (const core::EntryRow* child : child_entries(model, entry.id)) {
        if (std::optional<std::string> link = folder_link(model, names, child->id))
          links.emplace_back(std::move(*link));
      }
      return non_empty(std::move(links));
    }
    // Documents and grids are written as body sections by entry_body, so a key here would repeat
    // them.
    case PropertyKind::Document:
    case PropertyKind::Grid:
    case PropertyKind::Formula:
      return std::nullopt;
  }
  // Every case above returns, so this is reached only for a kind that has no case.
  return std::nullopt;
}

// Walks the keys in their given order, which fixes the order of the pairs. A role with nothing to
// write adds no pair, so each key gives at most one.
FrontMatter entry_front_matter(const FolderModel& model, FolderNames& names, const core::EntryRow& entry,
                               const FrontKeys& keys) {
  const std::optional<std::string_view> zone =
      entry.date_tz ? std::optional<std::string_view>(*entry.date_tz) : std::nullopt;
  FrontMatter pairs;
  pairs.reserve(keys.keys.size());
  // Dates are marked, so that they stay plain timestamps for the readers that know them.
  auto add = [&](const FrontKey& key, json::Value value, bool date = false) {
    pairs.push_back(FrontPair{key.key, std::move(value), date});
  };
  for (const FrontKey& key : keys.keys) {
    switch (key.role.kind) {
      case KeyRoleKind::Id:
        add(key, entry.id);
        break;
      case KeyRoleKind::Title:
        add(key, entry.title);
        break;
      case KeyRoleKind::Date:
        add(key, date_text(entry.date_start, entry.all_day, zone), true);
        break;
      case KeyRoleKind::DateEnd:
        if (entry.date_end) add(key, date_text(*entry.date_end, entry.all_day, zone), true);
        break;
      case KeyRoleKind::Parent:
        if (entry.parent_id) {
          if (std::optional<std::string> link = folder_link(model, names, *entry.parent_id)) add(key, std::move(*link));
        }
        break;
      case KeyRoleKind::Icon:
        if (entry.icon && !entry.icon->empty()) add(key, *entry.icon);
        break;
      case KeyRoleKind::Property:
        if (const auto p = model.properties.find(key.role.property_id); p != model.properties.end()) {
          if (std::optional<json::Value> value = value_to_front(model, names, entry, p->second)) {
            // The date mark follows the property's kind, not the look of the value: a text
            // property holding "2026-10-11" is not marked.
            add(key, std::move(*value), p->second.kind == PropertyKind::Date);
          }
        }
        break;
      case KeyRoleKind::ReverseRelation:
        // Here the role's property id names the relation on the source entries that points at this
        // entry, not a property of this entry.
        if (json::Array links = backlinks(model, names, entry, key.role.property_id); !links.empty()) {
          add(key, std::move(links));
        }
        break;
      case KeyRoleKind::Created:
        // The creation time is written as a moment even for an all-day entry, in the entry's own
        // zone.
        add(key, date_text(entry.created_at, false, zone), true);
        break;
    }
  }
  return pairs;
}

std::string entry_body(const FolderModel& model, FolderNames& names, const core::EntryRow& entry, const FrontKeys& keys,
                       const PictureNames& pictures) {
  const DocumentContext context{model, entry, names, pictures};
  // The section texts are kept alive here while the body is laid out.
  auto render = [&](const std::vector<std::string>& ids, std::vector<std::string>& texts,
                    std::vector<SectionText>& sections) {
    texts.reserve(ids.size());
    for (const std::string& id : ids) texts.push_back(render_entry_document(context, id));
    // Sections are built in a second loop, once the list of texts is complete, so no later growth
    // can move a string that a section refers to.
    for (size_t i = 0; i < ids.size(); ++i) {
      const auto p = model.properties.find(ids[i]);
      sections.push_back(SectionText{p == model.properties.end() ? std::string_view() : p->second.name, texts[i]});
    }
  };
  // These texts must outlive the call to entry_body_text, so they are declared here and not inside
  // the lambda.
  std::vector<std::string> document_texts, grid_texts;
  std::vector<SectionText> documents, grids;
  render(keys.document_properties, document_texts, documents);
  render(keys.grid_properties, grid_texts, grids);
  return entry_body_text(documents, grids);
}

std::optional<std::string> render_entry_file(const FolderModel& model, FolderNames& names, std::string_view entry_id,
                                             const PictureNames& pictures, bool include_closed) {
  const auto found = model.entries.find(std::string(entry_id));
  if (found == model.entries.end()) return std::nullopt;
  const core::EntryRow& entry = found->second;
  // Closed properties are dropped or kept at this one point; everything after it follows the
  // chosen keys.
  const FrontKeys keys = collection_keys(model, entry.collection_id, include_closed);
  std::string out = "---\n";
  // Nothing is put between the pairs and the closing fence, so append_front_matter has to end its
  // last line itself. The front matter is also rendered before the body, so its links reach the
  // names index first.
  append_front_matter(out, entry_front_matter(model, names, entry, keys));
  out += "---\n";
  out += entry_body(model, names, entry, keys, pictures);
  return out;
}

std::expected<EntryFileParts, std::string> read_front_matter(std::string_view text) {
  if (const std::optional<FrontMatterSplit> split = split_front_matter(text)) {
    std::expected<FrontMatter, std::string> pairs = parse_front_matter(split->front_matter);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    return EntryFileParts{std::move(*pairs), split->body};
  }
  // Reached only when no split was found: a text that still opens a front matter lacks its closing
  // line and is refused, so its keys are not taken for body text.
  if (opens_front_matter(text)) return std::unexpected(std::string(kNoClosingFenceMessage));
  return EntryFileParts{{}, text};
}

// The keys should cover the same sections as those the file was written with, since the names to
// split by come from them. Names are looked up in the model at this moment, so a property renamed
// since the file was written is passed on under its new name.
std::expected<SectionMap, std::string> split_sections(const FolderModel& model, const FrontKeys& keys,
                                                      std::string_view body) {
  const std::vector<SectionProperty> documents = section_properties(model, keys.document_properties);
  const std::vector<SectionProperty> grids = section_properties(model, keys.grid_properties);
  return split_body_sections(documents, grids, body);
}

}  // namespace tw::folder
