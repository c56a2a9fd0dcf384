// The words search as a person writes it in plain SQL on plain SQLCipher: one FTS5 statement that
// ranks with bm25, joins each match to its entry and collection, applies the same filters (the
// Trash, the rows a caller may read) and makes the snippets of the page it returns. The ranking
// picks the page first, so the snippets are made for its rows alone, as any careful statement
// does; FTS5 makes a snippet from the match it is walking, hence the one more pass over the
// matches, in which CROSS JOIN keeps the page's rows ahead of the entry and collection reads
// (left to itself the planner reads them for every match). It leaves out what the engine adds per hit: the per-entry cap (the benchmark data has
// one row per entry, so the cap takes nothing), the privacy gate on each entry, the property's
// name, and the choice of the body's or the header's snippet (both are returned).
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace tw::bench {

// ?1 the FTS5 match text, ?2 the page size. `for_ai` keeps the rows an AI may read: no row whose
// property id starts with "!", and only entries and collections that are neither hidden nor
// closed to AI.
inline std::string plain_words_page_sql(bool for_ai) {
  const char* rows = for_ai ? "substr(f.property_id, 1, 1) <> '!' AND e.hidden = 0 AND c.hidden = 0 "
                              "AND COALESCE(e.ai, c.ai) = 'any'"
                            : "(f.rowid % 1024) < 512";
  return fmt::format(
      "WITH page(rid, score) AS MATERIALIZED (\n"
      "  SELECT f.rowid, bm25(search_fts, 0.0, 0.0, 0.0, 2.0, 1.0) AS score\n"
      "  FROM main.search_fts f\n"
      "  JOIN main.entry e ON e.id = f.entry_id\n"
      "  JOIN main.collection c ON c.id = e.collection_id\n"
      "  WHERE search_fts MATCH ?1 AND {} AND e.deleted_at IS NULL AND c.deleted_at IS NULL\n"
      "  ORDER BY score, f.rowid LIMIT ?2)\n"
      "SELECT e.id, e.title, e.icon, e.date_start, e.date_end, e.all_day, c.id, c.name, f.property_id,\n"
      "  snippet(search_fts, 4, '[', ']', '\u2026', 16), snippet(search_fts, 3, '[', ']', '\u2026', 16), page.score\n"
      "FROM main.search_fts f CROSS JOIN page ON page.rid = f.rowid\n"
      "CROSS JOIN main.entry e ON e.id = f.entry_id\n"
      "CROSS JOIN main.collection c ON c.id = e.collection_id\n"
      "WHERE search_fts MATCH ?1\n"
      "ORDER BY page.score, page.rid",
      rows);
}

// Runs the statement prepared from plain_words_page_sql in a read transaction, every column of
// every row read; gives the entry ids in order.
inline std::vector<std::string> run_plain_words_page(sqlite3* db, sqlite3_stmt* s, const std::string& match,
                                                     int64_t page) {
  exec(db, "BEGIN DEFERRED");
  bind_borrowed(s, 1, match);
  sqlite3_bind_int64(s, 2, page);
  std::vector<std::string> ids;
  while (next_row(s)) {
    ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    for (int col = 1; col < 12; ++col) benchmark::DoNotOptimize(sqlite3_column_text(s, col));
  }
  sqlite3_reset(s);
  exec(db, "COMMIT");
  return ids;
}

}  // namespace tw::bench
