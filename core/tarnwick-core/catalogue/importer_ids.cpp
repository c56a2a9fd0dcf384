/*
 * Derives stable UUID texts by hashing a fixed prefix, a kind and a key, and keeps the set of ids
 * for the built-in rows. The set is computed through the same function on first use and then
 * shared for the rest of the run.
 */
#include "core/tarnwick-core/catalogue/importer_ids.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tw::core {
namespace {

// Part of every hashed input: changing a single byte here changes all the ids.
constexpr std::string_view kNamespace = "tarnwick-importer/v1";

}  // namespace

std::string importer_row_id(std::string_view kind, std::string_view key) {
  std::string input;
  input.reserve(kNamespace.size() + kind.size() + key.size() + 2);
  // The zero bytes are appended by count, because a "\0" literal passed as a C string would add
  // nothing.
  input.append(kNamespace).append(1, '\0').append(kind).append(1, '\0').append(key);
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest;
  unsigned int digest_len = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &digest_len, EVP_sha256(), nullptr) != 1) {
    // Only a broken crypto library gets here; ids made otherwise would differ between devices.
    std::fputs("twk: SHA-256 failed; cannot make importer ids\n", stderr);
    std::abort();
  }
  // The high half of byte 6 becomes the version digit 8, and the top two bits of byte 8 become
  // binary 10, so that digit is 8, 9, a or b. The other bits stay as hashed.
  digest[6] = static_cast<uint8_t>(0x80 | (digest[6] & 0x0F));
  digest[8] = static_cast<uint8_t>(0x80 | (digest[8] & 0x3F));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  // Only the first 16 of the 32 digest bytes are used.
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

// The views point into this object's strings, so they must not outlive it.
std::array<std::string_view, 7> ImporterBuiltinIds::in_order() const {
  return {notes_collection, notes_document,  notes_children,     dashboards_collection,
          dashboards_grid,  dashboards_look, dashboards_overview};
}

const ImporterBuiltinIds& importer_builtin_ids() {
  // Filled by position: the order here must match the order in which the fields are declared.
  static const ImporterBuiltinIds ids{
      importer_row_id("collection", "notes"),        importer_row_id("property", "notes/document"),
      importer_row_id("property", "notes/children"), importer_row_id("collection", "dashboards"),
      importer_row_id("property", "dashboards/Grid"), importer_row_id("property", "dashboards/Look"),
      importer_row_id("entry", "dashboards/overview"),
  };
  return ids;
}

}  // namespace tw::core
