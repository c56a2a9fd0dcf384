// The schema script of main.sqlite: every table, index and first row of a new account file.
//
// The script is one SQL batch for an empty file. It uses plain CREATE statements, so running it
// on a file that already has the tables stops at the first statement without changing anything.
// It sets no connection pragmas and opens no transaction: the caller does both. It ends by
// setting `user_version` to the script's version.
#pragma once

#include <cstdint>
#include <string_view>

namespace tw::schema {

// The schema version that new main.sqlite files are made at.
inline constexpr uint32_t SCHEMA_VERSION = 1;

// The whole script of schema version 1, tables in dependency order, each followed by its
// indexes. The text is static and lives as long as the program.
std::string_view main_schema_v1_sql();

}  // namespace tw::schema
