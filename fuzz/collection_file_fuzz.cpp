// Reads arbitrary bytes as a collection's `_collection.json`. What reads is written again as a
// collection file and read once more: the collection's own fields, tags and properties must
// come back the same, so the writer and the reader agree on every text they let through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/folder/format/collection_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto file = folder::read_collection_file(text);
  if (!file) {
    if (file.error().message.empty()) std::abort();
    return 0;
  }
  core::CollectionRow collection;
  collection.id = file->id;
  collection.name = file->name;
  collection.icon = file->icon;
  collection.description = file->description;
  if (file->ai) collection.ai = *file->ai;
  if (file->hidden) collection.hidden = *file->hidden;
  if (file->folder) collection.folder = *file->folder;
  if (file->settings) collection.settings = *file->settings;
  std::vector<core::PropertyRow> rows(file->properties.size());
  std::vector<folder::PropertyFileSource> properties;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const folder::PropertyFile& p = file->properties[i];
    rows[i].id = p.id;
    rows[i].name = p.name;
    rows[i].kind = p.kind;
    if (p.config) rows[i].config = *p.config;
    rows[i].config.no_ai = p.closed_to_ai;
    properties.push_back({&rows[i], p.tag_options});
  }
  const std::string written =
      folder::pretty_json_file_text(folder::collection_file_value(collection, file->tags, properties));
  const auto again = folder::read_collection_file(written);
  if (!again) std::abort();
  if (again->id != file->id || again->name != file->name || again->icon != file->icon ||
      again->description != file->description || again->tags != file->tags ||
      again->properties.size() != file->properties.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const folder::PropertyFile& a = again->properties[i];
    if (a.id != rows[i].id || a.name != rows[i].name || a.kind != rows[i].kind ||
        a.closed_to_ai != rows[i].config.no_ai) {
      std::abort();
    }
  }
  return 0;
}
