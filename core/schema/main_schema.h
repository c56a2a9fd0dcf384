// The schema script of main.sqlite: every table, index and first row of a new account file.
//
// The script is one SQL batch for an empty file. It uses plain CREATE statements, so running it
// on a file that already has the tables stops at the first statement without changing anything.
// It sets no connection pragmas and opens no transaction: the caller does both. It ends by
// setting `user_version` to the script's version.
//
// locked.sqlite holds some of the same tables (meta, entry, value, value_member, document, log,
// search_fts, attachment, chat, chat_message) with the same columns, types and order, so that
// rows move between the files with INSERT ... SELECT *. Both files take those tables' statements
// from here; locked.sqlite's copies leave out what refers to tables only main.sqlite holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::schema {

// The schema version that new main.sqlite files are made at.
inline constexpr uint32_t SCHEMA_VERSION = 1;

// The whole script of schema version 1, tables in dependency order, each followed by its
// indexes. The text is static and lives as long as the program.
std::string_view main_schema_v1_sql();

// The file a table's statements are for.
enum class SchemaFile : uint8_t { Main, Locked };

// The statements that create `table` and its indexes in `file` (each ending in ";", the whole
// beginning and ending with a line break), as in the script of schema version 1. Empty for a
// table that `file` does not hold or for an unknown name. The text is static.
std::string_view table_sql(std::string_view table, SchemaFile file);

// The index of the entries that decide their own privacy (an AI choice of their own, or Hidden),
// by collection, AI choice and Hidden: the few rows the privacy gate must look at apart from
// their collection's, found without reading the whole table. It is derived from the entry table
// and not part of the versioned schema: every file of an account (main.sqlite and locked.sqlite,
// whichever program made it) is given it where it lacks it, when it is opened for writing.
inline constexpr std::string_view kEntryOwnGateIndex = "entry_with_own_gate";
// Its statement in the attached schema `schema` ("main" or "locked"); making it where it exists
// changes nothing.
std::string entry_own_gate_index_sql(std::string_view schema);
// The condition of the rows it holds, as a query over `entry` must state it for the index to serve.
inline constexpr std::string_view kEntryOwnGateRows = "ai IS NOT NULL OR hidden <> 0";

}  // namespace tw::schema
