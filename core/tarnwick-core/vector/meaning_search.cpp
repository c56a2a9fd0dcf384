/*
 * Merges two candidate lists, one from the query's words and one from vector nearness, into a
 * single ranking of entries and their properties. host_search_meaning settles the caller, the
 * permission and the query vector, then runs fused_search in one read transaction and gives the
 * best hits to the reranker. Embedding and reranking happen between the read steps, so no
 * transaction of this search is open while a model works. A missing model, embedder or vector
 * becomes a note on the answer, while a failed database read or a refused permission ends the call
 * with an error.
 */
#include "core/tarnwick-core/vector/meaning_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/attachment_cases.h"
#include "core/tarnwick-core/cases/chat_cases_checks.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/privacy/tool_permissions.h"
#include "core/tarnwick-core/read/read_lookups.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/vectors.h"
#include "core/tarnwick-core/vector/nearest_chunks.h"
#include "core/tarnwick-core/vector/vector_state.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

constexpr uint32_t kMeaningDefaultLimit = 20;
constexpr uint32_t kMeaningMaxLimit = 200;
constexpr uint32_t kMeaningDefaultPerEntry = 2;
// Floor for the candidates asked of each search, so that a small limit still gives the fusion
// something to merge: limit 1 with 2 per entry would otherwise ask for only 6.
constexpr uint64_t kMeaningMinCandidates = 60;
// Added to a rank before it is inverted, which flattens the lists: a hit at rank 20 in both scores
// 2/80 = 0.025 and beats one that leads a single list with 1/61, about 0.0164.
constexpr double kRankOffset = 60;
// The newest hit gains 0.25/61, about 0.0041, a quarter of what leading a search list gives.
constexpr double kRecencyWeight = 0.25;
// Bounds the texts one search sends to the reranker, and is also the number of hits fetched for it
// when the caller's limit is smaller.
constexpr size_t kRerankCandidates = 20;
constexpr size_t kRerankBodyChars = 200;

// ?1 is a JSON array of collection ids or NULL: NULL counts over the whole account, while an empty
// array matches no id and gives 0.
constexpr std::string_view kHeldBackCollectionsSql =
    "SELECT count(*) FROM collection c WHERE c.deleted_at IS NULL AND (c.hidden = 1 OR c.ai <> 'any')\n"
    "               AND (?1 IS NULL OR c.id IN (SELECT value FROM json_each(?1)))";
// Every entry it counts has a choice of its own: the test of that, written as the condition of the
// index that holds only such entries, lets the count read that index (for the searched
// collections, when given) rather than every entry row of the account.
constexpr std::string_view kHeldBackEntriesSql[] = {
    "SELECT count(*) FROM entry e JOIN collection c ON c.id = e.collection_id\n"
    "             WHERE e.deleted_at IS NULL AND c.deleted_at IS NULL AND c.hidden = 0 AND c.ai = 'any'\n"
    "               AND (e.ai IS NOT NULL OR e.hidden <> 0) AND (e.hidden = 1 OR COALESCE(e.ai, c.ai) <> 'any')",
    "SELECT count(*) FROM entry e JOIN collection c ON c.id = e.collection_id\n"
    "             WHERE e.deleted_at IS NULL AND c.deleted_at IS NULL AND c.hidden = 0 AND c.ai = 'any'\n"
    "               AND (e.ai IS NOT NULL OR e.hidden <> 0) AND (e.hidden = 1 OR COALESCE(e.ai, c.ai) <> 'any')\n"
    "               AND e.collection_id IN (SELECT value FROM json_each(?1))"};
// Counts the whole queue, whatever collections or dates the search is narrowed to.
constexpr std::string_view kWaitingSql = "SELECT count(*) FROM main.vec_queue";
// Indexed by schema: 0 is vec and 1 is locked, which can be named only while that database is
// attached. kFittingVectorSql is laid out the same way.
constexpr std::string_view kAnyVectorSql[] = {"SELECT EXISTS(SELECT 1 FROM vec.vec_item WHERE model = ?1)",
                                              "SELECT EXISTS(SELECT 1 FROM locked.vec_item WHERE model = ?1)"};
// Whether any stored vector of the model has the query's length (in bytes) in a file.
constexpr std::string_view kFittingVectorSql[] = {
    "SELECT EXISTS(SELECT 1 FROM vec.vec_item i JOIN vec.vec_store s ON s.model = i.model AND s.hash = i.hash\n"
    "              WHERE i.model = ?1 AND length(s.vec) = ?2)",
    "SELECT EXISTS(SELECT 1 FROM locked.vec_item i JOIN locked.vec_store s ON s.model = i.model AND s.hash = i.hash\n"
    "              WHERE i.model = ?1 AND length(s.vec) = ?2)"};
// Gives no row for an entry that is hidden, lies in a hidden collection or is not open to AI. The
// entry's own ai value wins; the collection's counts only where the entry has none.
constexpr std::string_view kRerankRowidSql =
    "SELECT e.rowid FROM main.entry e JOIN main.collection c ON c.id = e.collection_id\n"
    "                         WHERE e.id = ?1 AND e.hidden = 0 AND c.hidden = 0 AND COALESCE(e.ai, c.ai) = 'any'";
// A property_id starting with '!' marks a row closed to AI. The bounds are the half-open rowid
// range that rerank_text works out for the entry.
constexpr std::string_view kClosedRowsSql =
    "SELECT EXISTS(SELECT 1 FROM main.search_fts WHERE rowid >= ?1 AND rowid < ?2 AND substr(property_id, 1, 1) = "
    "'!')";
// Matches the property id exactly, so a row stored with the '!' mark does not answer for the plain
// id.
constexpr std::string_view kOpenBodySql =
    "SELECT body FROM main.search_fts WHERE rowid >= ?1 AND rowid < ?2 AND property_id = ?3 LIMIT 1";

constexpr std::string_view kWaitingNote =
    "{} entries are still being indexed for meaning; until then they are found by their words only.";
constexpr std::string_view kNoVectorYetNote = "This entry has no meaning vector yet.";
constexpr std::string_view kNoStoredVectorsNote = "No entries have meaning vectors yet ({} waiting); words only.";
constexpr std::string_view kOtherModelNote = "The embedder ({}) is not the account's model ({}); words only.";
constexpr std::string_view kCouldNotRunNote = "Meaning search could not run ({}); words only.";
constexpr std::string_view kOtherLengthReason = "The stored meaning vectors have another length than the query's.";
constexpr std::string_view kRerankBadNote = "The reranker answered badly; the fused order stands.";
constexpr std::string_view kRerankFailedNote = "The reranker did not run ({}); the fused order stands.";

// Adds the text after one space when there is a note already; an absent or empty note is replaced,
// so no stray space leads it.
void append_note(std::optional<std::string>& note, std::string_view text) {
  if (note && !note->empty()) {
    *note += ' ';
    *note += text;
  } else {
    note = std::string(text);
  }
}

uint32_t clamped_limit(std::optional<uint32_t> limit) {
  return std::clamp<uint32_t>(limit.value_or(kMeaningDefaultLimit), 1, kMeaningMaxLimit);
}

// Has a floor but no ceiling, so the product in fused_search has to be taken in 64 bits.
uint32_t clamped_per_entry(std::optional<uint32_t> per_entry) {
  return std::max<uint32_t>(per_entry.value_or(kMeaningDefaultPerEntry), 1);
}

// Negative counts become 0 and counts above the 32-bit range stop at its top, where a plain cast
// would wrap round.
uint32_t to_u32(int64_t n) { return static_cast<uint32_t>(std::clamp<int64_t>(n, 0, UINT32_MAX)); }

Result<int64_t> count_of(Connection& conn, std::string_view sql, std::initializer_list<Param> params) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row(*st, params, column<int64_t>(0)));
}

// One step of the search in its own read transaction; its COMMIT failing changes nothing, since
// the step only read.
Result<void> in_read_step(Engine& engine, const std::function<Result<void>(Connection&)>& step) {
  // The transaction lives as long as tx and so ends when the step returns. A step must copy or
  // move out what is needed later and keep no reference to the connection.
  auto tx = engine.begin_read();
  if (!tx) return fail(std::move(tx.error()));
  return step(tx->conn());
}

using Key = std::pair<std::string, std::optional<std::string>>;

// Property ids in order with "no property" first, as the tie-breaks want.
bool property_sorts_before(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two absent ids compare as equal, which the strict ordering of the sort requires.
  if (!a || !b) return !a && b;
  return *a < *b;
}

struct EntryRows {
  EntryRow entry;
  CollectionRow collection;
};

// One entry and property as found by either search or by both, so at least one rank is set. rows
// points into the EntryCache, which must outlive the hit.
struct FusedHit {
  const EntryRows* rows = nullptr;
  std::optional<uint64_t> words_rank;  // the position among the words hits, from 1
  std::optional<uint64_t> meaning_rank;
  std::string snippet;  // the meaning excerpt; a words hit's snippet is made once it is chosen
  std::optional<std::string> property_id;
  double score = 0;
};

// Spares repeated reads when an entry has several hits. Pointers handed out stay valid as more
// entries are added, since a std::map does not move its nodes.
class EntryCache {
 public:
  explicit EntryCache(Connection& conn) : conn_(conn) {}
  // The entry with its collection, none when either row is missing.
  Result<const EntryRows*> find(const std::string& id) {
    auto it = rows_.find(id);
    if (it == rows_.end()) {
      auto entry = read_entry_row(conn_, id);
      if (!entry) return fail(std::move(entry.error()));
      std::optional<EntryRows> both;
      if (*entry) {
        auto collection = read_collection_row(conn_, (*entry)->collection_id);
        if (!collection) return fail(std::move(collection.error()));
        if (*collection) both = EntryRows{std::move(**entry), std::move(**collection)};
      }
      // A missing row is stored as an empty value too, so the next hit of the same entry does not
      // read again. A failed read has returned by now and stores nothing.
      it = rows_.emplace(id, std::move(both)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  Connection& conn_;
  std::map<std::string, std::optional<EntryRows>, std::less<>> rows_;
};

// Whether any vector of the model is stored in a file. Only "any" matters to the search, and the
// first row answers it, where a count would walk every vector of the model on each search.
Result<bool> has_model_vectors(Connection& conn, std::string_view model) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  // A statement naming the locked schema cannot be prepared unless that database is attached, so
  // without it the loop stops after vec.
  for (int schema = 0; schema < (*locked ? 2 : 1); ++schema) {
    auto n = count_of(conn, kAnyVectorSql[schema], {model});
    if (!n) return fail(std::move(n.error()));
    if (*n != 0) return true;
  }
  return false;
}

// Keeps the nearest-vector search from running with a query whose length matches nothing stored.
// One fitting vector in either database is enough.
Result<bool> has_fitting_vector(Connection& conn, std::string_view model, size_t floats) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  for (int schema = 0; schema < (*locked ? 2 : 1); ++schema) {
    // Stored vectors are measured in bytes, 4 to a float: a query of 3 floats looks for blobs of
    // 12 bytes.
    auto n = count_of(conn, kFittingVectorSql[schema], {model, static_cast<int64_t>(floats * 4)});
    if (!n) return fail(std::move(n.error()));
    if (*n != 0) return true;
  }
  return false;
}

// The text the reranker reads for one hit, or none when the hit must not be sent: an entry that
// is hidden, closed to AI or locked never leaves the program.
Result<std::optional<std::string>> rerank_text(Connection& conn, bool for_ai, const SearchHit& hit) {
  auto st = prepare_cached(conn, kRerankRowidSql);
  if (!st) return fail(std::move(st.error()));
  auto rowid = mapped(query_row_optional(*st, {hit.entry.id}, column<int64_t>(0)));
  if (!rowid) return fail(std::move(rowid.error()));
  if (!*rowid) return std::optional<std::string>();
  // Each entry has a block of 1024 rowids in the text index: the entry with rowid 3 has 3072 up
  // to, but not including, 4096.
  const int64_t low = **rowid * 1024;
  const int64_t high = low + 1024;
  auto closed = count_of(conn, kClosedRowsSql, {low, high});
  if (!closed) return fail(std::move(closed.error()));
  std::string text = hit.snippet;
  // The person's snippet may come from a row closed to AI; the model gets the open row instead.
  if (!for_ai && *closed != 0) {
    auto body_st = prepare_cached(conn, kOpenBodySql);
    if (!body_st) return fail(std::move(body_st.error()));
    const std::string property = hit.property_id.value_or("");
    // No matching row, or one with a NULL body, leaves the text empty, and then only the
    // collection name and the title are sent.
    auto body = mapped(query_row_optional(*body_st, {low, high, property}, column<std::optional<std::string>>(0)));
    if (!body) return fail(std::move(body.error()));
    const std::string collapsed = collapse_white_space(body->value_or(std::nullopt).value_or(""));
    text = std::string(first_chars(collapsed, kRerankBodyChars));
    if (text.size() < collapsed.size()) text += "\u2026";
  }
  if (text.empty()) return std::optional(fmt::format("{} \u00b7 {}", hit.entry.collection_name, hit.entry.title));
  return std::optional(fmt::format("{} \u00b7 {} \u00b7 {}", hit.entry.collection_name, hit.entry.title, text));
}

// Lets the reranker reorder the best hits in place; the fused order stands when it fails.
Result<void> rerank_hits(Engine& engine, const Actor& caller, Reranker& reranker, std::string_view query,
                         MeaningSearchAnswer& answer) {
  // positions[k] is the place in answer.hits of the hit whose text is texts[k]. The two grow
  // together, so a score can be traced back to its hit.
  std::vector<size_t> positions;
  std::vector<std::string> texts;
  auto gathered = in_read_step(engine, [&](Connection& conn) -> Result<void> {
    const size_t n = std::min(answer.hits.size(), kRerankCandidates);
    for (size_t i = 0; i < n; ++i) {
      auto text = rerank_text(conn, acts_for_ai(caller), answer.hits[i]);
      if (!text) return fail(std::move(text.error()));
      // A hit that may not be sent keeps its place, and the others are reordered around it.
      if (!*text) continue;
      positions.push_back(i);
      texts.push_back(std::move(**text));
    }
    return {};
  });
  if (!gathered) return gathered;
  if (texts.size() < 2) return {};
  auto scores = reranker.rerank(query, texts);
  if (!scores) {
    append_note(answer.note, fmt::format(fmt::runtime(kRerankFailedNote), scores.error().text()));
    return {};
  }
  // Scores belong to texts by position alone, so with another count there is no telling which
  // score goes with which text.
  if (scores->size() != texts.size()) {
    append_note(answer.note, kRerankBadNote);
    return {};
  }
  std::vector<size_t> order(texts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Highest score first; equal scores keep the fused order because the sort is stable.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return (*scores)[a] > (*scores)[b]; });
  std::vector<SearchHit> picked;
  picked.reserve(order.size());
  // Hits are moved out first and back afterwards, as writing in place would overwrite some not yet
  // moved. With positions 0, 2, 3 and scores 1, 5, 3 the order is 1, 2, 0: slot 0 gets the hit
  // from 2, slot 2 the one from 3 and slot 3 the one from 0. Each hit keeps its fused score, so
  // scores need not fall along a reranked list.
  for (size_t i : order) picked.push_back(std::move(answer.hits[positions[i]]));
  for (size_t i = 0; i < positions.size(); ++i) answer.hits[positions[i]] = std::move(picked[i]);
  answer.reranked_by = reranker.reranker_name();
  return {};
}

}  // namespace

// Goes through counts, candidates, merging, scoring, choosing and snippets in that order; a read
// error on the way returns no partial answer. Without extra.model the meaning part is skipped, and
// with similar_to the words part is.
Result<MeaningSearchAnswer> fused_search(Connection& conn, const Actor& caller, const MeaningSearchRequest& request,
                                         const FusedSearchExtra& extra) {
  const uint32_t limit = clamped_limit(request.limit);
  const uint32_t per_entry = clamped_per_entry(request.per_entry);
  // Three times what could be shown, since the per-entry cap and the access checks thin the
  // candidates later. The defaults give 20 * 2 * 3 = 120; limit 5 gives 30, raised to 60.
  const uint64_t wanted = std::max<uint64_t>(uint64_t{limit} * per_entry * 3, kMeaningMinCandidates);
  const bool for_ai = acts_for_ai(caller);

  // Stays absent for every collection, while an empty request list becomes [] and matches none.
  // The set drops repeats, as several references may expand to the same id.
  std::optional<std::string> scope_json;
  if (request.collections) {
    std::set<std::string, std::less<>> scope;
    for (const std::string& ref : *request.collections) {
      auto expanded = expand_collection_ref(conn, ref);
      if (!expanded) return fail(std::move(expanded.error()));
      scope.insert(expanded->collection_ids.begin(), expanded->collection_ids.end());
    }
    scope_json.emplace("[");
    for (const std::string& id : scope) {
      if (scope_json->size() > 1) *scope_json += ',';
      json::write_string(*scope_json, id);
    }
    *scope_json += ']';
  }

  MeaningSearchAnswer answer;
  answer.note = extra.note;
  if (for_ai) {
    auto collections = count_of(conn, kHeldBackCollectionsSql, {scope_json});
    if (!collections) return fail(std::move(collections.error()));
    auto entries = scope_json ? count_of(conn, kHeldBackEntriesSql[1], {*scope_json})
                              : count_of(conn, kHeldBackEntriesSql[0], {});
    if (!entries) return fail(std::move(entries.error()));
    answer.held_back_collections = to_u32(*collections);
    answer.held_back_entries = to_u32(*entries);
  }
  auto waiting = count_of(conn, kWaitingSql, {});
  if (!waiting) return fail(std::move(waiting.error()));
  answer.waiting = to_u32(*waiting);

  RankedWordHits words;
  const bool words_ran = !request.similar_to && request.words;
  if (words_ran) {
    WordsSearch search{.query = request.query,
                       .collections = request.collections,
                       .from = request.from,
                       .to = request.to,
                       .limit = static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX)),
                       .per_entry = per_entry,
                       .include_trashed = request.include_trashed};
    auto found = rank_words(conn, caller, search);
    if (!found) return fail(std::move(found.error()));
    words = std::move(*found);
  } else if (request.similar_to) {
    // A source entry that is missing or closed to the caller is an error, unlike a closed hit,
    // which is dropped silently.
    auto entry = read_entry_row(conn, *request.similar_to);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) return fail(EngineError::not_found("entry", *request.similar_to));
    auto collection = read_collection_row(conn, (*entry)->collection_id);
    if (!collection) return fail(std::move(collection.error()));
    if (*collection) {
      if (auto r = check_entry_access(caller, **entry, **collection); !r) return fail(std::move(r.error()));
    }
  }

  std::vector<MeaningHit> meaning;
  bool meaning_ran = false;
  if (extra.model) {
    auto stored = has_model_vectors(conn, *extra.model);
    if (!stored) return fail(std::move(stored.error()));
    // For similar_to the entry's own stored vector takes the place of the query's. Either may be
    // absent, and then no vector search runs.
    std::optional<std::vector<float>> vector = extra.query;
    if (request.similar_to) {
      auto own = entry_vector(conn, for_ai, *extra.model, *request.similar_to);
      if (!own) return fail(std::move(own.error()));
      vector = std::move(*own);
    }
    if (*stored && vector) {
      auto fits = has_fitting_vector(conn, *extra.model, vector->size());
      if (!fits) return fail(std::move(fits.error()));
      if (!*fits) {
        append_note(answer.note, fmt::format(fmt::runtime(kCouldNotRunNote), kOtherLengthReason));
      } else {
        NearestChunks ask{.for_ai = for_ai,
                          .model = *extra.model,
                          .query = *vector,
                          .from = request.from,
                          .to = request.to,
                          .include_trashed = request.include_trashed,
                          .collections = scope_json,
                          .leave_out = request.similar_to,
                          .wanted = wanted};
        auto found = vector_nearest(conn, ask);
        if (!found) return fail(std::move(found.error()));
        meaning = std::move(*found);
        meaning_ran = true;
        answer.meaning_model = extra.model;
        // Replaces the note rather than adding to it: meaning took part, so what is left to tell
        // is how many entries still wait.
        if (answer.waiting > 0) answer.note = fmt::format(fmt::runtime(kWaitingNote), answer.waiting);
      }
    } else if (*stored) {
      // A text query without a vector adds nothing here: the host's note already gives the reason,
      // or the query was blank.
      if (request.similar_to && !answer.note) answer.note = std::string(kNoVectorYetNote);
    } else if (!answer.note && request.meaning) {
      // An earlier note, such as the one for a missing embedder, is kept in place of this one.
      answer.note = fmt::format(fmt::runtime(kNoStoredVectorsNote), answer.waiting);
    }
  }

  EntryCache cache(conn);
  // Gives the place in fused of an entry and property, so a hit found by both searches becomes one
  // record with two ranks.
  std::map<Key, size_t> index;
  std::vector<FusedHit> fused;
  for (size_t i = 0; i < words.hits.size(); ++i) {
    WordHit& hit = words.hits[i];
    Key key(hit.entry.id, hit.property_id);
    // A repeated key keeps its first and so best place. Ranks come from i and not from the size of
    // fused, so a skipped hit leaves a gap and rank - 1 still finds the hit in words.hits.
    if (index.contains(key)) continue;
    auto rows = cache.find(hit.entry.id);
    if (!rows) return fail(std::move(rows.error()));
    if (!*rows) continue;
    index.emplace(std::move(key), fused.size());
    fused.push_back(FusedHit{*rows, i + 1, std::nullopt, std::string(), std::move(hit.property_id), 0});
  }
  for (size_t i = 0; i < meaning.size(); ++i) {
    MeaningHit& hit = meaning[i];
    Key key(hit.entry_id, hit.property_id);
    if (auto it = index.find(key); it != index.end()) {
      fused[it->second].meaning_rank = i + 1;
      continue;
    }
    auto rows = cache.find(hit.entry_id);
    if (!rows) return fail(std::move(rows.error()));
    // Closed meaning hits go before scoring, so they take no place in the date order below.
    if (!*rows || !check_entry_access(caller, (*rows)->entry, (*rows)->collection)) continue;
    index.emplace(std::move(key), fused.size());
    fused.push_back(FusedHit{*rows, std::nullopt, i + 1, std::move(hit.excerpt), std::move(hit.property_id), 0});
  }

  // Rank 1 in both lists gives 2/61, about 0.0328; rank 2 in one list alone gives 1/62, about
  // 0.0161. Using ranks avoids comparing word scores with vector distances, which have no common
  // scale.
  for (FusedHit& h : fused) {
    if (h.words_rank) h.score += 1.0 / (kRankOffset + static_cast<double>(*h.words_rank));
    if (h.meaning_rank) h.score += 1.0 / (kRankOffset + static_cast<double>(*h.meaning_rank));
  }
  std::vector<FusedHit*> order;
  order.reserve(fused.size());
  // Pointers are taken only now that fused has stopped growing, as a later push_back could move
  // the hits.
  for (FusedHit& h : fused) order.push_back(&h);
  // Keys are unique after the merge, so this settles every tie and the order does not depend on
  // which search found a hit first.
  const auto by_key = [](const FusedHit* a, const FusedHit* b) {
    if (a->rows->entry.id != b->rows->entry.id) return a->rows->entry.id < b->rows->entry.id;
    return property_sorts_before(a->property_id, b->property_id);
  };
  // Dates act as a third, lighter list. Ranks 1 and 2 of one search differ by 1/61 - 1/62, about
  // 0.00026. Being newest instead of tenth newest is worth 0.25 * (1/61 - 1/70), about 0.00053,
  // and can swap them; being one place newer is worth about 0.00007 and cannot.
  if (request.recency && !request.similar_to) {
    std::vector<FusedHit*> by_date = order;
    std::stable_sort(by_date.begin(), by_date.end(), [&](const FusedHit* a, const FusedHit* b) {
      if (a->rows->entry.date_start != b->rows->entry.date_start) {
        return a->rows->entry.date_start > b->rows->entry.date_start;
      }
      return by_key(a, b);
    });
    for (size_t i = 0; i < by_date.size(); ++i) {
      by_date[i]->score += kRecencyWeight * (1.0 / (kRankOffset + static_cast<double>(i + 1)));
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](const FusedHit* a, const FusedHit* b) {
    if (a->score != b->score) return a->score > b->score;
    return by_key(a, b);
  });

  std::map<std::string_view, uint32_t> taken;
  // The words hits the answer shows, and where: only their snippets are made.
  std::vector<size_t> words_chosen;
  std::vector<size_t> shown_at;
  for (FusedHit* h : order) {
    if (answer.hits.size() >= limit) break;
    const EntryRows& rows = *h->rows;
    uint32_t& count = taken[rows.entry.id];
    // Passes over a surplus hit but goes on down the list, so other entries can still fill the
    // limit.
    if (count >= per_entry) continue;
    if (!check_entry_access(caller, rows.entry, rows.collection)) continue;
    // Counted only after the access check, so a refused hit uses up none of the entry's share.
    ++count;
    SearchHit hit;
    if (h->property_id) {
      auto property = read_property_row(conn, *h->property_id);
      if (!property) return fail(std::move(property.error()));
      if (*property) hit.property_name = (*property)->name;
    }
    hit.entry = entry_ref_from_rows(rows.entry, rows.collection);
    // A hit found by both searches takes the words snippet. Its rank counts from 1, so one less is
    // its index in words.hits, and shown_at remembers which answer hit to fill in below.
    if (h->words_rank) {
      words_chosen.push_back(static_cast<size_t>(*h->words_rank - 1));
      shown_at.push_back(answer.hits.size());
    } else {
      hit.snippet = std::move(h->snippet);
    }
    hit.property_id = std::move(h->property_id);
    hit.score = h->score;
    answer.hits.push_back(std::move(hit));
  }
  // Runs once the limit and the per-entry cap have chosen the hits: by default at most 20 snippets
  // are made, however many candidates there were.
  if (auto r = add_word_snippets(conn, words, words_chosen); !r) return fail(std::move(r.error()));
  for (size_t i = 0; i < words_chosen.size(); ++i) {
    answer.hits[shown_at[i]].snippet = std::move(words.hits[words_chosen[i]].snippet);
  }

  // With similar_to no words search ran, so Words here goes with an empty list of hits.
  if (request.similar_to) {
    answer.way = meaning_ran ? SearchWay::Meaning : SearchWay::Words;
  } else if (!meaning_ran) {
    answer.way = SearchWay::Words;
  } else {
    answer.way = words_ran ? SearchWay::WordsAndMeaning : SearchWay::Meaning;
  }
  return answer;
}

Result<MeaningSearchAnswer> host_search_meaning(Engine& engine, const Actor& caller_in, MeaningSearchRequest request) {
  WriteServices& services = engine.write_services();
  auto resolved = services.read_ai_pairing(engine, caller_in);
  if (!resolved) return fail(std::move(resolved.error()));
  const Actor& caller = *resolved;
  services.note_connected_program(engine, caller);

  // Comes before the embedding, so the query of a refused caller does not reach the embedder.
  auto allowed = in_read_step(engine, [&](Connection& conn) {
    return services.with_approvals(conn, caller, [&] { return check_read_permission(conn, caller); });
  });
  if (!allowed) return fail(std::move(allowed.error()));

  std::optional<std::string> model;
  auto read_model = in_read_step(engine, [&](Connection& conn) -> Result<void> {
    auto m = read_embed_model(conn);
    if (!m) return fail(std::move(m.error()));
    model = std::move(*m);
    return {};
  });
  if (!read_model) return fail(std::move(read_model.error()));

  VectorState& state = engine.shared()->vectors;
  // Holding the pointer keeps this embedder alive for the whole call, even if another one is set
  // meanwhile.
  const std::shared_ptr<Embedder> embedder = state.embedder();
  const std::string trimmed(schema::trim_unicode_space(request.query));

  FusedSearchExtra extra;
  // Each branch with a model sets extra.model even when no vector comes of it, so that
  // fused_search can still look for stored vectors and choose its own note.
  if (request.meaning && !request.similar_to) {
    if (!model) {
      extra.note = std::string(kMeaningNotSetUpNote);
    } else {
      extra.model = model;
      if (trimmed.empty()) {
        // A blank query has nothing to embed, and nothing needs saying.
      } else if (!embedder) {
        extra.note = std::string(kNoEmbedderNote);
      } else if (const std::string id = embedder->model_id(); id != *model) {
        extra.note = fmt::format(fmt::runtime(kOtherModelNote), id, *model);
      } else if (auto vector = embed_query(state, embedder, trimmed); vector) {
        extra.query = std::move(*vector);
      } else {
        extra.note = fmt::format(fmt::runtime(kCouldNotRunNote), vector.error().text());
      }
    }
  } else if (!model) {
    // Reached for similar_to or with meaning off; a missing model is reported first, whichever of
    // the two it was.
    extra.note = std::string(kMeaningNotSetUpNote);
  } else if (request.meaning) {
    extra.model = model;  // the entry's own vector is the query
  } else {
    extra.note = std::string(kMeaningOffNote);
  }

  std::shared_ptr<Reranker> reranker;
  if (request.rerank && !request.similar_to && !trimmed.empty()) reranker = state.reranker();
  const uint32_t limit = clamped_limit(request.limit);
  // Limit 5 fetches 20 hits, so that one from below fifth place can rise into the answer. Limit 50
  // stays 50 and only the first 20 are reordered. The local limit keeps the caller's number for
  // the final cut.
  if (reranker) request.limit = std::max<uint32_t>(limit, kRerankCandidates);

  std::optional<MeaningSearchAnswer> answer;
  auto searched = in_read_step(engine, [&](Connection& conn) {
    return services.with_approvals(conn, caller, [&]() -> Result<void> {
      auto found = fused_search(conn, caller, request, extra);
      if (!found) return fail(std::move(found.error()));
      answer = std::move(*found);
      return {};
    });
  });
  if (!searched) return fail(std::move(searched.error()));

  if (reranker && answer->hits.size() >= 2) {
    // A reranker that fails only adds a note; an error here comes from reading the texts to send.
    if (auto r = rerank_hits(engine, caller, *reranker, trimmed, *answer); !r) return fail(std::move(r.error()));
  }
  // Needed even when the reranker's order was not applied, since the larger limit was already used
  // for the search.
  if (answer->hits.size() > limit) answer->hits.resize(limit);
  return std::move(*answer);
}

}  // namespace tw::core
