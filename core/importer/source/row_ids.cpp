/*
 * Passes id making and hashing on to the core library, and checks the shape of UUID texts itself.
 */
#include "core/importer/source/row_ids.h"

#include "core/tarnwick-core/catalogue/importer_ids.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::importer {

std::string import_row_id(std::string_view name_space, std::string_view key) {
  return core::importer_row_id(name_space, key);
}

std::string import_sha256_hex(std::string_view bytes) { return core::sha256_hex(bytes); }


// The version and variant digits are not examined, so 32 zeros with correctly placed hyphens pass.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace tw::importer
