// The raw side of `twk read <entry>` in the command-line benchmark: a minimal program on
// SQLCipher alone, started fresh as `twk` is. In one read transaction on the main.sqlite it is
// given, it reads the entry's row and its collection's name, its values with their properties'
// names in the collection's order, and the Markdown of its documents, and prints them.
//
// It leaves out what twk does besides: finding the entry by a title or a short id, the locked file,
// the privacy gate, tags, relations, sub-entries and parents, and dates in the local time zone. It
// links nothing of ours.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/raw_program.h"

namespace {

int failed(sqlite3* db) { return tw::bench::raw::failed("twk_raw_read", db); }

using tw::bench::raw::text_of;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: twk_raw_read <main.sqlite> <entry id>\n", stderr);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return failed(db);
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return failed(db);
  sqlite3_stmt* entry = nullptr;
  sqlite3_stmt* values = nullptr;
  sqlite3_stmt* documents = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT e.id, e.title, e.date_start, e.created_at, e.updated_at, c.name FROM entry e JOIN "
                         "collection c ON c.id = e.collection_id WHERE e.id = ?1 AND e.deleted_at IS NULL",
                         -1, &entry, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "SELECT p.name, v.text, v.num, v.date_start, v.bool FROM value v JOIN property p ON p.id = "
                         "v.property_id WHERE v.entry_id = ?1 ORDER BY p.order_key",
                         -1, &values, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "SELECT p.name, d.markdown FROM document d JOIN property p ON p.id = d.property_id WHERE "
                         "d.entry_id = ?1 ORDER BY p.order_key",
                         -1, &documents, nullptr) != SQLITE_OK) {
    return failed(db);
  }
  for (sqlite3_stmt* st : {entry, values, documents}) sqlite3_bind_text(st, 1, argv[2], -1, SQLITE_STATIC);
  if (sqlite3_step(entry) != SQLITE_ROW) return failed(db);
  std::string out = "# ";
  out += text_of(entry, 1);
  out += "\nid: ";
  out += text_of(entry, 0);
  out += "\ncollection: ";
  out += text_of(entry, 5);
  for (int col = 2; col <= 4; ++col) {
    out += "\n";
    out += text_of(entry, col);
  }
  out += "\n";
  int rc;
  while ((rc = sqlite3_step(values)) == SQLITE_ROW) {
    out += text_of(values, 0);
    out += ": ";
    for (int col = 1; col <= 4; ++col) {
      if (sqlite3_column_type(values, col) != SQLITE_NULL) out += text_of(values, col);
    }
    out += "\n";
  }
  if (rc != SQLITE_DONE) return failed(db);
  while ((rc = sqlite3_step(documents)) == SQLITE_ROW) {
    out += "## ";
    out += text_of(documents, 0);
    out += "\n";
    out.append(text_of(documents, 1), static_cast<size_t>(sqlite3_column_bytes(documents, 1)));
    out += "\n";
  }
  if (rc != SQLITE_DONE) return failed(db);
  for (sqlite3_stmt* st : {entry, values, documents}) sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::fputs(out.c_str(), stdout);
  return 0;
}
