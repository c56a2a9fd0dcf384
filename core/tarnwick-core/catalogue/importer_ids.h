// The ids of the rows the importer of the older database makes itself (rather than copies with
// their own ids). They come out the same on every device and in every run: a version-8 UUID
// from the SHA-256 of "tarnwick-importer/v1", the row's kind and a key, each part ended by a
// zero byte but the last. The engine keeps the same rule so that sync can tell these rows apart
// from rows a device made itself.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tw::core {

// The 36-character lower-case UUID text for a kind ("collection", "property", "entry") and a
// key. Pure.
std::string importer_row_id(std::string_view kind, std::string_view key);

// The importer's built-in rows.
struct ImporterBuiltinIds {
  std::string notes_collection;       // collection "notes"
  std::string notes_document;         // property "notes/document"
  std::string notes_children;         // property "notes/children"
  std::string dashboards_collection;  // collection "dashboards"
  std::string dashboards_grid;        // property "dashboards/Grid"
  std::string dashboards_look;        // property "dashboards/Look"
  std::string dashboards_overview;    // entry "dashboards/overview"

  // The seven ids in the order above.
  std::array<std::string_view, 7> in_order() const;
};

const ImporterBuiltinIds& importer_builtin_ids();

}  // namespace tw::core
