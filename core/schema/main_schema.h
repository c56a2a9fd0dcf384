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

}  // namespace tw::schema
