#include "core/tarnwick-core/read/property_lookup.h"

#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core {

const PropertyRow* find_keyed_property(std::span<const PropertyRow> properties, PropertyKey key) {
  for (const PropertyRow& p : properties) {
    if (p.id == key.id) return &p;
  }
  for (const PropertyRow& p : properties) {
    if (p.name == key.name) return &p;
  }
  return nullptr;
}

Result<std::optional<std::string>> entry_text_value(std::span<const PropertyRow> properties, Connection& conn,
                                                    std::string_view entry_id, PropertyKey key) {
  const PropertyRow* property = find_keyed_property(properties, key);
  if (property == nullptr) return std::optional<std::string>();
  auto row = read_value_row(conn, entry_id, property->id);
  if (!row) return fail(std::move(row.error()));
  if (!*row || !(*row)->text || (*row)->text->empty()) return std::optional<std::string>();
  return std::move((*row)->text);
}

Result<bool> entry_has_value(std::span<const PropertyRow> properties, Connection& conn, std::string_view entry_id,
                             PropertyKey key) {
  const PropertyRow* property = find_keyed_property(properties, key);
  if (property == nullptr) return false;
  auto row = read_value_row(conn, entry_id, property->id);
  if (!row) return fail(std::move(row.error()));
  if (*row) return true;
  auto document = read_document_row(conn, entry_id, property->id);
  if (!document) return fail(std::move(document.error()));
  return document->has_value();
}

}  // namespace tw::core
