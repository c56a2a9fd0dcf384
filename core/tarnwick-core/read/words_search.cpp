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
  static const std::array<std::string, 2> kSql = {words_search_sql("main"), words_search_sql("locked")};
  auto st = prepare_cached(conn, kSql[locked ? 1 : 0]);
  if (!st) return fail(std::move(st.error()));
  const Param params[] = {
      match,
      request.include_trashed,
      request.from ? Param(*request.from) : Param(nullptr),
      request.to ? Param(*request.to) : Param(nullptr),
      static_cast<int64_t>(std::min<uint64_t>(candidate_limit, INT64_MAX)),
      for_ai,
  };
  return mapped(query_rows(*st, Params(params), [&](const Row& row) -> SqlResult<Candidate> {
    auto rowid = row.get<int64_t>(0);
    if (!rowid) return std::unexpected(std::move(rowid.error()));
    auto entry_id = row.get<std::string>(1);
    if (!entry_id) return std::unexpected(std::move(entry_id.error()));
    auto property = row.get<std::optional<std::string>>(2);
    if (!property) return std::unexpected(std::move(property.error()));
    auto score = row.get<double>(3);
    if (!score) return std::unexpected(std::move(score.error()));
    Candidate c;
    c.entry_id = std::move(*entry_id);
    std::string id = property->value_or(std::string());
    if (!id.empty() && id.front() == '!') id.erase(0, 1);
    if (!id.empty()) c.property_id = std::move(id);
    c.row = WordHitRow{locked, *rowid};
    c.score = -*score;
    return c;
  }));
}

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

std::string words_search_sql(std::string_view file) {
  return fmt::format(
      "SELECT f.rowid, f.entry_id, f.property_id, bm25(search_fts, 0.0, 0.0, 0.0, 2.0, 1.0) AS score\n"
      "FROM {0}.search_fts f\n"
      "JOIN {0}.entry e ON e.id = f.entry_id\n"
      "JOIN collection c ON c.id = e.collection_id\n"
      "WHERE search_fts MATCH ?1\n"
      "  AND (CASE WHEN ?6 THEN substr(f.property_id, 1, 1) <> '!' ELSE (f.rowid % 1024) < 512 END)\n"
      "  AND (?2 OR (e.deleted_at IS NULL AND c.deleted_at IS NULL))\n"
      "  AND (?3 IS NULL OR e.date_start >= ?3)\n"
      "  AND (?4 IS NULL OR e.date_start < ?4)\n"
      "ORDER BY score, f.rowid LIMIT ?5",
      file);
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
