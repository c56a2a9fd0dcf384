// What the plain baseline programs share: reporting a SQLite failure under the program's name,
// and a column's text with NULL read as "".
#pragma once

#include <sqlite3.h>

#include <cstdio>

namespace tw::bench::raw {

// Prints SQLite's message for `db` as "<program>: <message>", closes it and gives exit status 1.
inline int failed(const char* program, sqlite3* db) {
  std::fprintf(stderr, "%s: %s\n", program, sqlite3_errmsg(db));
  sqlite3_close(db);
  return 1;
}

inline const char* text_of(sqlite3_stmt* st, int col) {
  const unsigned char* t = sqlite3_column_text(st, col);
  return t == nullptr ? "" : reinterpret_cast<const char*>(t);
}

}  // namespace tw::bench::raw
