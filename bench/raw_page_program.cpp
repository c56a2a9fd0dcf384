// The raw side of `twk entries <collection> -n 50` in the query benchmark: a minimal program on
// SQLCipher alone, started fresh as `twk` is. In one read transaction on the main.sqlite it is
// given, it reads the newest page of a collection's entries that an AI may see (an indexed
// ORDER BY … LIMIT), each entry's values, and the two counts the answer carries (the entries
// listed and those held back), and prints them.
//
// It leaves out what twk does besides: finding the collection by its name among the account's
// collections and global collections, the locked file (attached and joined), the privacy rules
// beyond "not hidden, no AI choice other than any", entries' tags, relations, sub-entries and
// parents, and date texts in the local time zone. It links nothing of ours. The counts are one
// pass over the entry table ("+" keeps SQLite off the collection index, which would look up every
// row of the collection one by one, several times slower than the pass).
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/raw_program.h"

namespace {

int failed(sqlite3* db) { return tw::bench::raw::failed("twk_raw_page", db); }

using tw::bench::raw::text_of;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: twk_raw_page <main.sqlite> <collection id> <limit>\n", stderr);
    return 2;
  }
  const std::string collection = argv[2];
  const int limit = std::stoi(argv[3]);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return failed(db);
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return failed(db);
  sqlite3_stmt* page = nullptr;
  sqlite3_stmt* values = nullptr;
  sqlite3_stmt* counts = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT id, title, date_start FROM entry WHERE collection_id = ?1 AND deleted_at IS NULL AND "
                         "hidden = 0 AND (ai IS NULL OR ai = 'any') ORDER BY date_start DESC, created_at DESC, id "
                         "LIMIT ?2",
                         -1, &page, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "SELECT p.name, v.text, v.num, v.date_start, v.bool FROM value v JOIN property p ON p.id = "
                         "v.property_id WHERE v.entry_id = ?1 ORDER BY p.order_key",
                         -1, &values, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "SELECT count(*), count(*) FILTER (WHERE hidden = 0 AND (ai IS NULL OR ai = 'any')) FROM "
                         "entry WHERE +collection_id = ?1 AND deleted_at IS NULL",
                         -1, &counts, nullptr) != SQLITE_OK) {
    return failed(db);
  }
  sqlite3_bind_text(page, 1, collection.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int(page, 2, limit);
  std::string out;
  int rc;
  while ((rc = sqlite3_step(page)) == SQLITE_ROW) {
    out += "- ";
    out += text_of(page, 1);
    out += " · ";
    out += std::to_string(sqlite3_column_int64(page, 2));
    out += " [";
    out += text_of(page, 0);
    out += "]\n";
    sqlite3_bind_text(values, 1, text_of(page, 0), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(values) == SQLITE_ROW) {
      out += "    ";
      out += text_of(values, 0);
      out += ": ";
      for (int col = 1; col <= 4; ++col) {
        if (sqlite3_column_type(values, col) != SQLITE_NULL) out += text_of(values, col);
      }
      out += "\n";
    }
    sqlite3_reset(values);
  }
  if (rc != SQLITE_DONE) return failed(db);
  sqlite3_bind_text(counts, 1, collection.c_str(), -1, SQLITE_STATIC);
  if (sqlite3_step(counts) != SQLITE_ROW) return failed(db);
  const long long all = sqlite3_column_int64(counts, 0);
  const long long listed = sqlite3_column_int64(counts, 1);
  for (sqlite3_stmt* st : {page, values, counts}) sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::fputs(out.c_str(), stdout);
  std::printf("held_back: %lld\ntotal: %lld\n", all - listed, listed);
  return 0;
}
