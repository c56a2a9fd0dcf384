// Files hung on v1 entries: members of a media property, pictures the entry's Document already
// links, or pictures of the body that only a "Files" property can still hold.
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/importer/convert/command_builders.h"
#include "core/importer/convert/references.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/payloads.h"
#include "core/importer/walk/phases.h"

namespace tw::importer {

namespace {

// A missing or non-text member reads as an empty string, which lets the checks on entry and file
// below deal with it like any other id.
std::string member_field(const json::Value& doc, std::string_view key) {
  const std::string* s = text_member(doc, key);
  return s != nullptr ? *s : std::string();
}

// Creates the "Files" property of a collection the first time a picture needs it and hands back
// the same id afterwards, so a collection gets at most one from this phase. The id is derived from
// the collection's id.
std::string files_property_for(ConversionOutputs& out, std::map<std::string, std::string, std::less<>>& made,
                               const std::string& collection_id) {
  if (auto it = made.find(collection_id); it != made.end()) return it->second;
  std::string id = import_row_id("files-property", collection_id);
  core::CreateProperty p = new_create_property(id, collection_id, "Files", core::PropertyKind::Media);
  core::PropertyConfig config;
  config.multiple = true;
  config.accept = "any";
  p.config = std::move(config);
  p.order_key = "101000000000";
  out.slot(Slot::Properties).emplace_back(std::move(p));
  // Registered like the other properties, so that a lookup by kind finds it as a media property.
  out.property_kinds.insert_or_assign(id, core::PropertyKind::Media);
  made.emplace(collection_id, id);
  return id;
}

}  // namespace

// Must run after the Documents are written and the properties are known, since it reads
// document_texts and property_kinds. Each row ends with exactly one fate, whichever branch it
// takes.
void convert_entry_files(const ConversionInputs& in, ConversionOutputs& out) {
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  std::map<std::string, std::string, std::less<>> files_properties;
  for (const V1Row& row : v1_table(in, "entry_attachments")) {
    const json::Value& doc = row.doc;
    auto fate = [&](RowFate f) { record_row_fate(out, "entry_attachments", row.id, std::move(f)); };
    // Removed rows are sorted out before the duplicate check. Otherwise a removed row could claim
    // the place of a live one with the same entry, file and role.
    if (time_column_ms(doc, "deleted_at")) {
      fate(RowFate::dropped("removed in v1"));
      continue;
    }
    const std::string entry_id = member_field(doc, "entry_id");
    const std::string attachment_id = member_field(doc, "attachment_id");
    std::string role = member_field(doc, "role");
    // Set before the duplicate check, so a row without a role and one marked "primary" for the
    // same entry and file count as duplicates.
    if (role.empty()) role = "primary";
    if (!in.entry_docs.contains(entry_id)) {
      fate(RowFate::dropped("entry missing"));
      continue;
    }
    if (!in.known_attachments.contains(attachment_id)) {
      fate(RowFate::dropped("file record missing"));
      continue;
    }
    // One call both tests and remembers the triple. The first row wins; the same file under
    // "primary" and "body_embed" is two different uses, and both are handled.
    if (!seen.emplace(entry_id, attachment_id, role).second) {
      fate(RowFate::dropped("duplicate of another row"));
      continue;
    }
    auto owner = in.entry_collections.find(entry_id);
    const std::string collection = owner != in.entry_collections.end() ? owner->second : std::string();

    if (role == "body_embed") {
      auto text = out.document_texts.find(entry_id);
      // A file whose id occurs in the entry's text is already held by the Document, so adding a
      // member too would show it twice.
      if (text != out.document_texts.end() && text->second.find(attachment_id) != std::string::npos) {
        fate(RowFate::converted("body picture: a twk://attachment link in the Document"));
        continue;
      }
      const std::string property = files_property_for(out, files_properties, collection);
      add_member(out, entry_id, property, core::MemberKind::File, attachment_id, std::nullopt);
      fate(RowFate::converted("body picture not in the text → Files property"));
      continue;
    }

    std::string property;
    if (const std::string* setting = non_empty_text_member(doc, "property_settings_id")) {
      // The setting is trusted only if it became a media property; an unknown id or another kind
      // leaves the name empty, and the collection's photo property is used instead.
      auto kind = out.property_kinds.find(*setting);
      if (kind != out.property_kinds.end() && kind->second == core::PropertyKind::Media) property = *setting;
    }
    if (property.empty()) property = photo_property_id(in, out, collection);
    std::optional<std::string> order_key;
    // A position that is not a whole number leaves the member without an order key.
    if (auto position = v1_whole_number(doc.find("position"))) order_key = property_order_key(*position);
    add_member(out, entry_id, property, core::MemberKind::File, attachment_id, std::move(order_key));
    fate(RowFate::converted("primary file → media member"));
  }
}

}  // namespace tw::importer
