// The raw side of `twk search <words>` in the command-line benchmark: a minimal program on
// SQLCipher alone, started fresh as `twk` is. In one read transaction on the main.sqlite it is
// given, one FTS5 statement ranks the matches with bm25 (the header weighed twice the body, as
// the engine weighs them), keeps those of entries and collections not in the Trash, picks the
// page, and makes each row's snippet; the program prints one line per hit.
//
// It leaves out what twk does besides: the locked file (attached and searched), the privacy gate
// on each hit, the per-entry cap, the property's name, dates in the local time zone, and the
// cursor of the next page. It links nothing of ours.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/raw_program.h"

namespace {

int failed(sqlite3* db) { return tw::bench::raw::failed("twk_raw_search", db); }

using tw::bench::raw::text_of;

// The ranking picks the page first, so the snippets are made for its rows alone; CROSS JOIN keeps
// the page's rows ahead of the entry and collection reads.
constexpr const char* kSql =
    "WITH page(rid, score) AS MATERIALIZED (\n"
    "  SELECT f.rowid, bm25(search_fts, 0.0, 0.0, 0.0, 2.0, 1.0) AS score\n"
    "  FROM main.search_fts f\n"
    "  JOIN main.entry e ON e.id = f.entry_id\n"
    "  JOIN main.collection c ON c.id = e.collection_id\n"
    "  WHERE search_fts MATCH ?1 AND e.deleted_at IS NULL AND c.deleted_at IS NULL\n"
    "  ORDER BY score, f.rowid LIMIT ?2)\n"
    "SELECT e.id, e.title, c.name, snippet(search_fts, 4, '[', ']', '\u2026', 16)\n"
    "FROM main.search_fts f CROSS JOIN page ON page.rid = f.rowid\n"
    "CROSS JOIN main.entry e ON e.id = f.entry_id\n"
    "CROSS JOIN main.collection c ON c.id = e.collection_id\n"
    "WHERE search_fts MATCH ?1\n"
    "ORDER BY page.score, page.rid";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: twk_raw_search <main.sqlite> <fts5 match> <limit>\n", stderr);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return failed(db);
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return failed(db);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, kSql, -1, &st, nullptr) != SQLITE_OK) return failed(db);
  sqlite3_bind_text(st, 1, argv[2], -1, SQLITE_STATIC);
  sqlite3_bind_int(st, 2, std::stoi(argv[3]));
  std::string out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    out += "- ";
    out += text_of(st, 1);
    out += " · ";
    out += text_of(st, 2);
    out += " [";
    out += text_of(st, 0);
    out += "]\n    ";
    out += text_of(st, 3);
    out += "\n";
  }
  if (rc != SQLITE_DONE) return failed(db);
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::fputs(out.c_str(), stdout);
  return 0;
}
