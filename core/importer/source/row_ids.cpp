#include "core/importer/source/row_ids.h"

#include "core/tarnwick-core/catalogue/importer_ids.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::importer {

std::string import_row_id(std::string_view name_space, std::string_view key) {
  return core::importer_row_id(name_space, key);
}

std::string import_sha256_hex(std::string_view bytes) { return core::sha256_hex(bytes); }

}  // namespace tw::importer
