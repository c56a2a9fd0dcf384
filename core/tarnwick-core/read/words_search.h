// Words search: the entries whose full-text rows (write/search_rows.h) match the words of a
// query, best first, each with where it matched and a snippet with the words in "[" and "]".
//
// Privacy is applied twice. The statement reads only the rows of the caller's version: an AI
// caller, or any caller inside an automation the person did not make, the rows whose property id
// does not start with "!"; the person the lower half of each entry's block. Then every candidate passes the privacy gate for its entry, and a match in a
// property closed to AI is dropped for an AI caller or inside an automation. What the gate
// refuses or would ask about is left out silently: the search never asks and never says what it
// left out.
//
// search_words runs inside the caller's read transaction on the reader connection and writes
// nothing; host_search_words is the host operation around it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class Engine;

struct WordsSearch {
  std::string query{};
  // Collection or global collection ids to search in; none for every collection, an empty
  // list for none.
  std::optional<std::vector<std::string>> collections{};
  std::optional<int64_t> from{};  // entries starting at or after (UTC ms)
  std::optional<int64_t> to{};    // entries starting before (UTC ms)
  std::optional<uint32_t> limit{};      // default 20; 0 counts as 1, above 200 as 200
  std::optional<uint32_t> per_entry{};  // default 2; 0 counts as 1
  bool include_trashed = false;
  // The hits, by position, that get their snippet: a page deep in the hits shows only its own,
  // and a caller after the entries alone asks for none. Snippets cost far more than the ranking.
  uint32_t snippets_from = 0;
  uint32_t snippets_count = UINT32_MAX;
};

struct WordHit {
  EntryRef entry;
  std::optional<std::string> property_id;    // none for a match in the entry's own row
  std::optional<std::string> property_name;  // none without a property or when it is gone
  std::string snippet;
  double score = 0;  // the negated bm25 value: higher is better
  bool operator==(const WordHit&) const = default;
};

// The entry part of a hit: "Untitled" for an empty title, the collection's icon when the entry
// has none, deleted when the entry or its collection is in the Trash.
EntryRef entry_ref_from_rows(const EntryRow& entry, const CollectionRow& collection);

// The words of a query: longest runs of letters and digits (Unicode letters and numbers), with
// everything else between them, double quotes taken out.
std::vector<std::string> search_query_words(std::string_view query);

// The FTS5 match text of the words: each quoted, the last as a prefix, joined by blanks; empty
// without words.
std::string search_match_text(const std::vector<std::string>& words);

// One ranked row of a file's full-text table.
struct RankedWordRow {
  int64_t rowid = 0;
  std::string entry_id;
  std::optional<std::string> property_id;  // as stored
  double bm25 = 0;                         // lower is better
};

// The best `limit` rows of one file ("main" or "locked") that match `match` and that the caller
// may search (an AI's rows when `for_ai`, else the person's), whose entry is in that file, has its
// collection, and passes the request's Trash and date filters: ordered by bm25, then rowid.
// The full-text table ranks its matches alone; only the rows taken are looked up, each entry once
// and each collection once, so a word in every entry costs the ranking, not a join per match.
Result<std::vector<RankedWordRow>> rank_file_words(Connection& conn, std::string_view file, const std::string& match,
                                                   const WordsSearch& request, uint64_t limit, bool for_ai);

// The statement that makes the snippets of chosen rows of one file: the match text at ?1 and a
// JSON array of the rows' rowids at ?2. Rows: rowid, the body's snippet, the header's.
std::string word_snippets_sql(std::string_view file);

// The full-text row a hit was found in.
struct WordHitRow {
  bool locked = false;  // in locked.sqlite's rows, else main.sqlite's
  int64_t rowid = 0;
};

// The hits, best first, before their snippets are made: rows[i] is where hits[i] matched.
struct RankedWordHits {
  std::string match;  // the match text, which the snippets need again
  std::vector<WordHit> hits;
  std::vector<WordHitRow> rows;
};

// The hits of search_words with empty snippets.
Result<RankedWordHits> rank_words(Connection& conn, const Actor& caller, const WordsSearch& request);

// Makes the snippets of the chosen hits (positions in ranked.hits), in one pass over the matches
// of each file: the words in "[" and "]", from the body when they stand there, else the header.
Result<void> add_word_snippets(Connection& conn, RankedWordHits& ranked, std::span<const size_t> chosen);

// The hits, best first, with the asked snippets; collection_scope's notFound error for a
// collection id that names nothing, or a storage error.
Result<std::vector<WordHit>> search_words(Connection& conn, const Actor& caller, const WordsSearch& request);

// The host's words search: the caller checked, the outside program noted, then search_words in a
// read transaction on the reader connection, under the caller's approval grants and after the
// AI's read permission check.
Result<std::vector<WordHit>> host_search_words(Engine& engine, const Actor& caller, const WordsSearch& request);

}  // namespace tw::core
