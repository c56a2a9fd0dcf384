#include "core/tarnwick-core/read/words_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/read_lookups.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::core {
namespace {

constexpr uint32_t kDefaultLimit = 20;
constexpr uint32_t kMaxLimit = 200;
constexpr uint32_t kDefaultPerEntry = 2;
constexpr uint64_t kMinCandidates = 100;


struct Candidate {
  std::string entry_id;
  std::optional<std::string> property_id;
  WordHitRow row;
  double score = 0;
};

Result<std::vector<Candidate>> file_candidates(Connection& conn, bool locked, const std::string& match,
                                               const WordsSearch& request, uint64_t candidate_limit, bool for_ai) {
  auto rows = rank_file_words(conn, locked ? "locked" : "main", match, request, candidate_limit, for_ai);
  if (!rows) return fail(std::move(rows.error()));
  std::vector<Candidate> out;
  out.reserve(rows->size());
  for (RankedWordRow& r : *rows) {
    Candidate c;
    c.entry_id = std::move(r.entry_id);
    std::string id = r.property_id.value_or(std::string());
    if (!id.empty() && id.front() == '!') id.erase(0, 1);
    if (!id.empty()) c.property_id = std::move(id);
    c.row = WordHitRow{locked, r.rowid};
    c.score = -r.bm25;
    out.push_back(std::move(c));
  }
  return out;
}

// The ranking of one file's matches by the full-text table alone: the match text at ?1, whether
// the caller acts for AI at ?2, the best ?3 rows. A further window asks for more rows and skips
// those it had: an OFFSET bound at run time costs SQLite its bounded sort, twice the ranking here.
std::string words_ranking_sql(std::string_view file) {
  return fmt::format(
      "SELECT f.rowid, f.entry_id, f.property_id, bm25(search_fts, 0.0, 0.0, 0.0, 2.0, 1.0) AS score\n"
      "FROM {0}.search_fts f\n"
      "WHERE search_fts MATCH ?1\n"
      "  AND (CASE WHEN ?2 THEN substr(f.property_id, 1, 1) <> '!' ELSE (f.rowid % 1024) < 512 END)\n"
      "ORDER BY score, f.rowid LIMIT ?3",
      file);
}

// What the filters read of a ranked row's entry, in the file of the row, by its id at ?1: its
// collection, when it went to the Trash, and its date.
std::string words_entry_sql(std::string_view file) {
  return fmt::format("SELECT collection_id, deleted_at, date_start FROM {}.entry WHERE id = ?1", file);
}

struct FilteredEntry {
  std::string collection_id;
  std::optional<int64_t> deleted_at;
  int64_t date_start = 0;
};

struct RowSnippets {
  std::string body;
  std::string header;
};

// The snippets of the given rows of one file, by rowid.
Result<std::map<int64_t, RowSnippets>> file_snippets(Connection& conn, bool locked, const std::string& match,
                                                     const std::string& rowids_json) {
  static const std::array<std::string, 2> kSql = {word_snippets_sql("main"), word_snippets_sql("locked")};
  auto st = prepare_cached(conn, kSql[locked ? 1 : 0]);
  if (!st) return fail(std::move(st.error()));
  std::map<int64_t, RowSnippets> out;
  auto rows = mapped(query_rows(*st, {match, rowids_json}, [&](const Row& row) -> SqlResult<bool> {
    auto rowid = row.get<int64_t>(0);
    if (!rowid) return std::unexpected(std::move(rowid.error()));
    auto body = row.get<std::optional<std::string>>(1);
    if (!body) return std::unexpected(std::move(body.error()));
    auto header = row.get<std::optional<std::string>>(2);
    if (!header) return std::unexpected(std::move(header.error()));
    out[*rowid] = RowSnippets{body->value_or(std::string()), header->value_or(std::string())};
    return true;
  }));
  if (!rows) return fail(std::move(rows.error()));
  return out;
}

}  // namespace

EntryRef entry_ref_from_rows(const EntryRow& entry, const CollectionRow& collection) {
  EntryRef ref;
  ref.id = entry.id;
  ref.title = entry.title.empty() ? "Untitled" : entry.title;
  ref.icon = entry.icon ? entry.icon : collection.icon;
  ref.collection_id = collection.id;
  ref.collection_name = collection.name;
  ref.date_start = entry.date_start;
  ref.date_end = entry.date_end;
  ref.all_day = entry.all_day;
  ref.deleted = entry.deleted_at.has_value() || collection.deleted_at.has_value();
  return ref;
}

std::vector<std::string> search_query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string word;
  const auto close = [&] {
    if (!word.empty()) words.push_back(std::exchange(word, {}));
  };
  while (!query.empty()) {
    std::string_view rest = query;
    const std::optional<char32_t> c = schema::decode_utf8(rest);
    if (!c) {
      // A byte that is not UTF-8 separates like punctuation.
      close();
      query.remove_prefix(1);
      continue;
    }
    if (schema::is_letter_or_number(*c)) {
      word.append(query.data(), query.size() - rest.size());
    } else {
      close();
    }
    query = rest;
  }
  close();
  // A run of letters and digits holds no double quote; the rule stands for a wider tokenizer.
  for (std::string& w : words) std::erase(w, '"');
  std::erase_if(words, [](const std::string& w) { return w.empty(); });
  return words;
}

std::string search_match_text(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i != 0) out += ' ';
    out += '"';
    out += words[i];
    out += '"';
  }
  if (!out.empty()) out += '*';
  return out;
}

Result<std::vector<RankedWordRow>> rank_file_words(Connection& conn, std::string_view file, const std::string& match,
                                                   const WordsSearch& request, uint64_t limit, bool for_ai) {
  const bool locked = file == "locked";
  if (!locked && file != "main") {
    return fail(EngineError::make(ErrorCode::Internal, fmt::format("No file {} holds search rows.", file),
                                  std::string(kBugFix)));
  }
  static const std::array<std::string, 2> kRanking = {words_ranking_sql("main"), words_ranking_sql("locked")};
  static const std::array<std::string, 2> kEntry = {words_entry_sql("main"), words_entry_sql("locked")};
  auto ranking = prepare_cached(conn, kRanking[locked ? 1 : 0]);
  if (!ranking) return fail(std::move(ranking.error()));
  auto entry_st = prepare_cached(conn, kEntry[locked ? 1 : 0]);
  if (!entry_st) return fail(std::move(entry_st.error()));
  std::vector<RankedWordRow> out;
  if (limit == 0) return out;
  // Each entry read once, kept when it has its collection and passes the Trash and date filters.
  std::map<std::string, bool, std::less<>> entries;
  std::map<std::string, std::optional<CollectionRow>, std::less<>> collections;
  const auto kept_entry = [&](const std::string& id) -> Result<bool> {
    if (auto known = entries.find(id); known != entries.end()) return known->second;
    auto read = mapped(query_row_optional(*entry_st, {id}, [](const Row& row) -> SqlResult<FilteredEntry> {
      FilteredEntry e;
      auto collection_id = row.get<std::string>(0);
      if (!collection_id) return std::unexpected(std::move(collection_id.error()));
      auto deleted_at = row.get<std::optional<int64_t>>(1);
      if (!deleted_at) return std::unexpected(std::move(deleted_at.error()));
      auto date_start = row.get<int64_t>(2);
      if (!date_start) return std::unexpected(std::move(date_start.error()));
      e.collection_id = std::move(*collection_id);
      e.deleted_at = *deleted_at;
      e.date_start = *date_start;
      return e;
    }));
    if (!read) return fail(std::move(read.error()));
    bool passes = false;
    if (*read) {
      const FilteredEntry& e = **read;
      auto c = collections.find(e.collection_id);
      if (c == collections.end()) {
        auto row = read_collection_row(conn, e.collection_id);
        if (!row) return fail(std::move(row.error()));
        c = collections.emplace(e.collection_id, std::move(*row)).first;
      }
      passes = c->second && (request.include_trashed || (!e.deleted_at && !c->second->deleted_at)) &&
               (!request.from || e.date_start >= *request.from) && (!request.to || e.date_start < *request.to);
    }
    entries.emplace(id, passes);
    return passes;
  };
  // Most searches keep the rows of the first window; each further one is twice as long, so rows
  // the filters drop cost at most about twice their ranking.
  constexpr int64_t kMaxWindow = INT64_MAX / 4;
  int64_t window = static_cast<int64_t>(std::min<uint64_t>(limit, kMaxWindow));
  int64_t offset = 0;
  for (;;) {
    const Param params[] = {match, for_ai, offset + window};
    auto rows = mapped(query_rows(*ranking, Params(params), [](const Row& row) -> SqlResult<RankedWordRow> {
      RankedWordRow r;
      auto rowid = row.get<int64_t>(0);
      if (!rowid) return std::unexpected(std::move(rowid.error()));
      auto entry_id = row.get<std::string>(1);
      if (!entry_id) return std::unexpected(std::move(entry_id.error()));
      auto property = row.get<std::optional<std::string>>(2);
      if (!property) return std::unexpected(std::move(property.error()));
      auto score = row.get<double>(3);
      if (!score) return std::unexpected(std::move(score.error()));
      r.rowid = *rowid;
      r.entry_id = std::move(*entry_id);
      r.property_id = std::move(*property);
      r.bm25 = *score;
      return r;
    }));
    if (!rows) return fail(std::move(rows.error()));
    const int64_t had = offset;
    const int64_t got = static_cast<int64_t>(rows->size());
    for (RankedWordRow& r : std::span(*rows).subspan(static_cast<size_t>(std::min(had, got)))) {
      auto kept = kept_entry(r.entry_id);
      if (!kept) return fail(std::move(kept.error()));
      if (!*kept) continue;
      out.push_back(std::move(r));
      if (out.size() >= limit) return out;
    }
    if (got < offset + window) return out;
    offset += window;
    window = std::min(window * 2, kMaxWindow);
  }
}

// The snippets are made in one more pass over the matches, each row looked up among the chosen
// ones: led by those, the match would be set up again for every one of them (a prefix term
// merges every term it covers, so each set-up reads all their matches). The "+" keeps the rowid
// test out of the full-text table's own constraints, so the chosen rowids become one list that
// is built once and probed per match; a joined list of them would be scanned for every match.
std::string word_snippets_sql(std::string_view file) {
  return fmt::format(
      "SELECT f.rowid, snippet(search_fts, 4, '[', ']', '\u2026', 16), snippet(search_fts, 3, '[', ']', '\u2026', 16)\n"
      "FROM {0}.search_fts f\n"
      "WHERE search_fts MATCH ?1 AND +f.rowid IN (SELECT value FROM json_each(?2))",
      file);
}

Result<RankedWordHits> rank_words(Connection& conn, const Actor& caller, const WordsSearch& request) {
  RankedWordHits ranked;
  const std::vector<std::string> words = search_query_words(request.query);
  if (words.empty()) return ranked;
  ranked.match = search_match_text(words);

  uint32_t limit = request.limit.value_or(kDefaultLimit);
  limit = std::clamp<uint32_t>(limit, 1, kMaxLimit);
  const uint32_t per_entry = std::max<uint32_t>(request.per_entry.value_or(kDefaultPerEntry), 1);
  const uint64_t candidate_limit = std::max<uint64_t>(uint64_t{limit} * per_entry * 4, kMinCandidates);

  std::optional<std::set<std::string, std::less<>>> scope;
  if (request.collections) {
    scope.emplace();
    for (const std::string& id : *request.collections) {
      auto s = collection_scope(conn, id);
      if (!s) return fail(std::move(s.error()));
      scope->insert(s->collection_ids.begin(), s->collection_ids.end());
    }
    if (scope->empty()) return ranked;
  }

  // An automation the person did not make searches as an AI would: the full rows' snippets
  // would show it text of properties closed to AI.
  const bool for_ai = acts_for_ai(caller) || in_automation();
  std::vector<Candidate> candidates;
  for (const bool locked : {false, true}) {
    if (locked) {
      auto attached = locked_attached(conn);
      if (!attached) return fail(std::move(attached.error()));
      if (!*attached) break;
    }
    auto found = file_candidates(conn, locked, ranked.match, request, candidate_limit, for_ai);
    if (!found) return fail(std::move(found.error()));
    std::move(found->begin(), found->end(), std::back_inserter(candidates));
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (candidates.size() > candidate_limit) candidates.resize(static_cast<size_t>(candidate_limit));

  std::map<std::string, std::optional<CollectionRow>, std::less<>> collections;
  std::map<std::string, uint32_t, std::less<>> per_entry_taken;
  for (Candidate& c : candidates) {
    if (ranked.hits.size() >= limit) break;
    auto entry = read_entry_row(conn, c.entry_id);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) continue;
    const EntryRow& e = **entry;
    if (scope && !scope->contains(e.collection_id)) continue;
    auto known = collections.find(e.collection_id);
    if (known == collections.end()) {
      auto read = read_collection_row(conn, e.collection_id);
      if (!read) return fail(std::move(read.error()));
      known = collections.emplace(e.collection_id, std::move(*read)).first;
    }
    if (!known->second) continue;
    const CollectionRow& collection = *known->second;
    if (!may_read_entry(caller, e, collection)) continue;

    std::optional<PropertyRow> property;
    if (c.property_id) {
      auto read = read_property_row(conn, *c.property_id);
      if (!read) return fail(std::move(read.error()));
      property = std::move(*read);
      if (property && property->config.no_ai && for_ai) continue;
    }
    uint32_t& taken = per_entry_taken[e.id];
    if (taken >= per_entry) continue;
    ++taken;

    WordHit hit;
    hit.entry = entry_ref_from_rows(e, collection);
    hit.property_id = std::move(c.property_id);
    if (property) hit.property_name = property->name;
    hit.score = c.score;
    ranked.hits.push_back(std::move(hit));
    ranked.rows.push_back(c.row);
  }
  return ranked;
}

Result<void> add_word_snippets(Connection& conn, RankedWordHits& ranked, std::span<const size_t> chosen) {
  for (const bool locked : {false, true}) {
    std::string rowids = "[";
    for (const size_t i : chosen) {
      if (ranked.rows[i].locked != locked) continue;
      if (rowids.size() > 1) rowids += ',';
      rowids += std::to_string(ranked.rows[i].rowid);
    }
    if (rowids.size() == 1) continue;
    rowids += ']';
    auto snippets = file_snippets(conn, locked, ranked.match, rowids);
    if (!snippets) return fail(std::move(snippets.error()));
    for (const size_t i : chosen) {
      if (ranked.rows[i].locked != locked) continue;
      auto found = snippets->find(ranked.rows[i].rowid);
      if (found == snippets->end()) continue;
      // The body's snippet when the words stand in the body, else the header's.
      const bool in_body = found->second.body.find('[') != std::string::npos;
      ranked.hits[i].snippet = in_body ? found->second.body : found->second.header;
    }
  }
  return {};
}

Result<std::vector<WordHit>> search_words(Connection& conn, const Actor& caller, const WordsSearch& request) {
  auto ranked = rank_words(conn, caller, request);
  if (!ranked) return fail(std::move(ranked.error()));
  const size_t from = std::min<size_t>(request.snippets_from, ranked->hits.size());
  const size_t to = from + std::min<size_t>(request.snippets_count, ranked->hits.size() - from);
  std::vector<size_t> chosen;
  chosen.reserve(to - from);
  for (size_t i = from; i < to; ++i) chosen.push_back(i);
  if (auto r = add_word_snippets(conn, *ranked, chosen); !r) return fail(std::move(r.error()));
  return std::move(ranked->hits);
}

Result<std::vector<WordHit>> host_search_words(Engine& engine, const Actor& caller, const WordsSearch& request) {
  return host_read<std::vector<WordHit>>(
      engine, caller, HostReadOptions{.note_program = true, .read_permission = true},
      [&](Connection& conn, const Actor& actor) { return search_words(conn, actor, request); });
}

}  // namespace tw::core
