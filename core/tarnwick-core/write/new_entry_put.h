// The put of a brand-new entry by a caller that has just looked for the entry in both files and
// found it in neither, and that holds the entry's collection row as stored now. The new row's
// file then follows from that row, without asking the files again where the entry is or what
// its collection allows. The written rows are those of store_entry_row and apply_entry_put_over.
#pragma once

#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class Writer;

// store_entry_row for such a row; gives whether it was written into locked.sqlite.
Result<bool> store_new_entry_row(Connection& conn, const EntryRow& row, std::string_view field_hlcs,
                                 const CollectionRow& collection);

// apply_entry_put_over with no stored row, for such a row.
Result<void> apply_new_entry_put(Writer& writer, EntryRow row, const CollectionRow& collection);

}  // namespace tw::core
