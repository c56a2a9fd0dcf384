/*
 * Compares loosely written names with stored ones and picks the tag for a name. Property headers
 * are compared with ASCII case folding only, whereas collections and tags go through `lower_name`.
 * Choosing a tag also changes its inputs: a name not yet known appends a command and is entered in
 * the known map, so one map and one command list must serve a whole run.
 */
#include "core/folder/format/name_matching.h"

#include "core/folder/format/file_names.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/model/folder_model.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/storage/ids.h"

namespace tw::folder {
namespace {

bool header_equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Folding ASCII letters never changes the byte count, so texts of different length cannot match.
  // Bytes of multi-byte UTF-8 letters lie outside A to Z and are compared as they are.
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool property_named_like(const FolderModel& model, std::string_view header, std::string_view property_id) {
  auto it = model.properties.find(std::string(property_id));
  if (it == model.properties.end()) return false;
  return header_equals_ignoring_ascii_case(schema::trim_unicode_space(it->second.name),
                                           schema::trim_unicode_space(header));
}

bool collection_named_like(const core::CollectionRow& collection, std::string_view requested) {
  if (collection.deleted_at) return false;
  return lower_name(schema::trim_unicode_space(collection.name)) == requested ||
         lower_name(safe_file_name(collection.name)) == requested;
}

std::string tag_id_for_name(std::map<std::string, std::string>& known, const std::map<std::string, BackupTag>& backup,
                            std::string_view name, std::vector<core::Command>& commands,
                            const std::function<std::string()>& new_id) {
  const std::string_view trimmed = schema::trim_unicode_space(name);
  std::string key = lower_name(trimmed);
  // A known tag wins over the backup's, so no second tag is created under the same name.
  if (auto it = known.find(key); it != known.end()) return it->second;

  core::CreateTag tag;
  tag.name = std::string(trimmed);
  if (auto it = backup.find(key); it != backup.end()) {
    tag.id = it->second.id;
    tag.color = it->second.color;
  } else {
    tag.id = new_id ? new_id() : core::new_row_id_text();
  }
  // The id is copied first because the tag is moved into the command list on the next line.
  std::string id = tag.id;
  commands.emplace_back(std::move(tag));
  known.emplace(std::move(key), id);
  return id;
}

}  // namespace tw::folder
