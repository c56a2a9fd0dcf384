/*
 * Answers a query vector with the closest stored text, and looks up the vector an entry already
 * has. `vector_nearest` has `nearest_in_schema` collect candidate chunks from the plain file and,
 * when it is attached, from the locked one, then merges them by distance and reads each one's
 * full-text row to cut the excerpt. Filtering happens in two places: the chunk statement applies
 * privacy, trash, dates and collections, while the property marker is checked later, when the row
 * is read. `entry_vector` takes its vector from the same tables, so its result can serve as a
 * query here.
 */
#include "core/tarnwick-core/vector/nearest_chunks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/attachment_cases.h"
#include "core/tarnwick-core/cases/chat_cases_checks.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

constexpr size_t kExcerptChars = 200;
constexpr std::string_view kChunkEllipsis = "\u2026";

// The search runs in two steps so that the costly per-chunk reads happen only near the top of the
// ranking. First the stored vectors of the model alone are ranked by distance, as one sequential
// pass over the vector table. Then the chunks that use each ranked vector are read, nearest vector
// first, with the caller's privacy and the request's filters, until enough chunks passed or the
// cut-off is crossed. When too many near chunks were filtered out, the ranking is taken again
// deeper, so the answer is that of ranking every chunk that passes.
//
// Vectors of another length than the query's are left out: sqlite-vec's distance fails on them,
// and that would fail the words search too. The model is matched with "+" so the planner keeps
// the sequential pass instead of visiting the table in the order of the model index.
std::string ranked_vectors_sql(std::string_view vectors) {
  // Both lengths are byte lengths of blobs, so equal lengths mean equal dimensions. ?3 is the
  // depth that `nearest_in_schema` raises from pass to pass.
  return fmt::format(
      "SELECT hash, vec_distance_cosine(vec, ?1) AS d FROM {0}.vec_store\n"
      "             WHERE +model = ?2 AND length(vec) = length(?1) ORDER BY d LIMIT ?3",
      vectors);
}

// The chunks that use one vector, with the filters bound as parameters so a single cached
// statement serves every request. An entry's own `ai` setting wins over its collection's, and the
// collection's counts only where the entry has none. For an AI caller an entry waiting in the
// queue is left out, as its stored chunks may be out of date. Dates are half-open: `from` is
// included and `to` is not, and an entry without `date_start` fails as soon as either bound is
// set.
std::string vector_chunks_sql(std::string_view vectors, std::string_view entries) {
  return fmt::format(
      "SELECT i.entry_id, i.fts_rowid, i.start, i.len\n"
      "             FROM {0}.vec_item i\n"
      "             JOIN {1}.entry e ON e.id = i.entry_id\n"
      "             JOIN collection c ON c.id = e.collection_id\n"
      "             WHERE i.model = ?1 AND i.hash = ?2\n"
      "               AND (?3 = 0 OR (i.ai_ok = 1 AND e.hidden = 0 AND c.hidden = 0 AND COALESCE(e.ai, c.ai) = 'any'\n"
      "                               AND NOT EXISTS (SELECT 1 FROM main.vec_queue q WHERE q.entry_id = i.entry_id)))\n"
      "               AND (?4 OR (e.deleted_at IS NULL AND c.deleted_at IS NULL))\n"
      "               AND (?5 IS NULL OR e.date_start >= ?5) AND (?6 IS NULL OR e.date_start < ?6)\n"
      "               AND (?7 IS NULL OR e.collection_id IN (SELECT value FROM json_each(?7)))\n"
      "               AND (?8 IS NULL OR i.entry_id <> ?8)\n"
      "             ORDER BY i.fts_rowid, i.chunk",
      vectors, entries);
}

// The "+" keeps the model from being used as an index term, leaving `entry_id` to drive the
// lookup. The order makes the answer the same on each call: lowest search rowid first, then lowest
// chunk number.
std::string entry_vector_sql(std::string_view vectors) {
  return fmt::format(
      "SELECT s.vec FROM {0}.vec_item i JOIN {0}.vec_store s ON s.model = i.model AND s.hash = i.hash\n"
      "             WHERE i.entry_id = ?1 AND +i.model = ?2\n"
      "               AND (?3 = 0 OR (i.ai_ok = 1 AND NOT EXISTS (SELECT 1 FROM main.vec_queue q WHERE q.entry_id = "
      "i.entry_id)))\n"
      "             ORDER BY i.fts_rowid, i.chunk LIMIT 1",
      vectors);
}

// A candidate that passed the statement's filters but whose text is still unread. `start` and
// `len` are bytes in the row's body, and `locked` must travel with `fts_rowid`, because the two
// files number their search rows separately.
struct Chunk {
  std::string entry_id;
  int64_t fts_rowid = 0;
  int64_t start = 0;
  int64_t len = 0;
  double distance = 0;
  bool locked = false;
};

struct SearchRow {
  std::string entry_id;
  std::optional<std::string> property_id;
  std::string body;
};

// In UTF-8 the second and later bytes of a character have the form 10xxxxxx, which the mask picks
// out.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Moves a byte offset down to the first byte of the character it falls in.
size_t char_floor(std::string_view text, int64_t at) {
  size_t i = static_cast<size_t>(std::clamp<int64_t>(at, 0, static_cast<int64_t>(text.size())));
  while (i > 0 && i < text.size() && is_continuation(static_cast<unsigned char>(text[i]))) --i;
  return i;
}

// One hash can stand for several chunks, since `vec_item` rows refer to `vec_store` by model and
// hash.
struct RankedVector {
  std::string hash;
  double distance = 0;
};

// The nearest chunks of one file that pass the caller's privacy and the request's filters, at
// most `rows_wanted` and none beyond the cut-off, appended to `out` nearest first.
Result<void> nearest_in_schema(Connection& conn, bool locked, const NearestChunks& ask,
                               std::span<const uint8_t> query, uint64_t rows_wanted, std::vector<Chunk>& out) {
  // Index 0 is the plain file and index 1 the locked one, in both arrays. Schema names can't be
  // bound as parameters, so each file needs its own text.
  static const std::array<std::string, 2> kRankSql = {ranked_vectors_sql("vec"), ranked_vectors_sql("locked")};
  static const std::array<std::string, 2> kChunkSql = {vector_chunks_sql("vec", "main"),
                                                       vector_chunks_sql("locked", "locked")};
  auto rank = prepare_cached(conn, kRankSql[locked ? 1 : 0]);
  if (!rank) return fail(std::move(rank.error()));
  auto chunk_st = prepare_cached(conn, kChunkSql[locked ? 1 : 0]);
  if (!chunk_st) return fail(std::move(chunk_st.error()));

  std::vector<Chunk> found;
  // Each pass looks four times deeper: with 180 rows wanted the depths are 180, 720, 2880 and so
  // on. The test before multiplying stops the product from passing INT64_MAX, the largest value
  // the LIMIT can be bound to.
  for (uint64_t depth = rows_wanted;; depth = depth > INT64_MAX / 4 ? INT64_MAX : depth * 4) {
    auto ranked = mapped(query_rows(*rank, {std::span<const uint8_t>(query), ask.model, static_cast<int64_t>(depth)},
                                    [](const Row& row) -> SqlResult<RankedVector> {
                                      auto hash = row.get<std::string>(0);
                                      if (!hash) return std::unexpected(std::move(hash.error()));
                                      auto d = row.get<double>(1);
                                      if (!d) return std::unexpected(std::move(d.error()));
                                      return RankedVector{std::move(*hash), *d};
                                    }));
    if (!ranked) return fail(std::move(ranked.error()));
    // A deeper pass starts again from the nearest vector, so chunks kept from the pass before
    // would appear twice.
    found.clear();
    bool enough = false;
    for (const RankedVector& v : *ranked) {
      // Nothing past the cut-off is ever used, and everything after it is farther still.
      if (v.distance > kMeaningCutOff) {
        enough = true;
        break;
      }
      // The order must match ?1 to ?8 in `vector_chunks_sql`. An unset filter is bound as NULL,
      // which switches its condition off.
      const Param params[] = {
          ask.model,
          v.hash,
          ask.for_ai,
          ask.include_trashed,
          ask.from ? Param(*ask.from) : Param(nullptr),
          ask.to ? Param(*ask.to) : Param(nullptr),
          Param(ask.collections),
          ask.leave_out ? Param(*ask.leave_out) : Param(nullptr),
      };
      auto rows = mapped(query_rows(*chunk_st, Params(params), [&](const Row& row) -> SqlResult<Chunk> {
        Chunk c;
        auto id = row.get<std::string>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto rowid = row.get<int64_t>(1);
        if (!rowid) return std::unexpected(std::move(rowid.error()));
        auto start = row.get<int64_t>(2);
        if (!start) return std::unexpected(std::move(start.error()));
        auto len = row.get<int64_t>(3);
        if (!len) return std::unexpected(std::move(len.error()));
        c.entry_id = std::move(*id);
        c.fts_rowid = *rowid;
        c.start = *start;
        c.len = *len;
        // The distance belongs to the vector, so all chunks sharing it tie and stay in rowid and
        // chunk order.
        c.distance = v.distance;
        c.locked = locked;
        return c;
      }));
      if (!rows) return fail(std::move(rows.error()));
      std::move(rows->begin(), rows->end(), std::back_inserter(found));
      if (found.size() >= rows_wanted) {
        enough = true;
        break;
      }
    }
    // Fewer vectors than asked for means every one was ranked.
    if (enough || ranked->size() < depth || depth == INT64_MAX) break;
  }
  // The last vector read may bring several chunks at once and overshoot the number wanted.
  if (found.size() > rows_wanted) found.resize(rows_wanted);
  std::move(found.begin(), found.end(), std::back_inserter(out));
  return {};
}

}  // namespace

// Shifting the bits out by hand gives little-endian bytes on any host: 1.0f is 0x3F800000 and is
// stored as 00 00 80 3F.
std::vector<uint8_t> vector_blob(std::span<const float> vector) {
  std::vector<uint8_t> out(vector.size() * 4);
  for (size_t i = 0; i < vector.size(); ++i) {
    uint32_t bits = std::bit_cast<uint32_t>(vector[i]);
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return out;
}

// The integer division drops trailing bytes that don't fill a float, so a 10-byte blob gives two
// floats. The bytes are joined one by one because a blob need not be aligned for floats.
std::vector<float> vector_from_blob(std::span<const uint8_t> blob) {
  std::vector<float> out(blob.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= uint32_t{blob[i * 4 + b]} << (8 * b);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::string chunk_excerpt(std::string_view body, int64_t start, int64_t len) {
  const size_t from = char_floor(body, start);
  // The comparison is arranged so that `start + len` can't overflow. A length of zero or less, or
  // one that would overflow, gives an empty slice.
  const int64_t end_at = len > 0 && start <= INT64_MAX - len ? start + len : start;
  const size_t to = std::max(from, char_floor(body, end_at));
  const std::string_view text = schema::trim_unicode_space(body.substr(from, to - from));
  std::string kept(first_chars(text, kExcerptChars));
  // The closing ellipsis marks only the cut at the character limit, not text that follows the
  // chunk in the body.
  if (kept.size() < text.size()) kept += kChunkEllipsis;
  if (from > 0) kept.insert(0, kChunkEllipsis);
  return collapse_white_space(kept);
}

Result<std::vector<MeaningHit>> vector_nearest(Connection& conn, const NearestChunks& ask) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  const std::vector<uint8_t> query = vector_blob(ask.query);
  // Asks for three chunks per hit, because several chunks of one property collapse into one hit:
  // 60 wanted hits mean up to 180 chunks from each file. Dividing before multiplying keeps the
  // product within int64.
  const uint64_t rows_wanted = std::min<uint64_t>(ask.wanted, INT64_MAX / 3) * 3;

  std::vector<Chunk> chunks;
  for (int schema = 0; schema < (*locked ? 2 : 1) && rows_wanted > 0; ++schema) {
    if (auto r = nearest_in_schema(conn, schema == 1, ask, query, rows_wanted, chunks); !r) return fail(std::move(r.error()));
  }
  // Each file's chunks arrive sorted, but the locked ones were appended after the plain ones. The
  // stable sort merges them and leaves plain chunks ahead on equal distances.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.distance < b.distance; });

  static const std::array<std::string, 2> kRowSql = {
      "SELECT entry_id, property_id, body FROM main.search_fts WHERE rowid = ?1",
      "SELECT entry_id, property_id, body FROM locked.search_fts WHERE rowid = ?1"};
  // Keyed by entry and property, so only the nearest chunk of each pair becomes a hit.
  std::set<std::pair<std::string, std::optional<std::string>>> seen;
  std::vector<MeaningHit> hits;
  for (const Chunk& c : chunks) {
    if (c.distance > kMeaningCutOff || hits.size() >= ask.wanted) break;
    auto st = prepare_cached(conn, kRowSql[c.locked ? 1 : 0]);
    if (!st) return fail(std::move(st.error()));
    auto row = mapped(query_row_optional(*st, {c.fts_rowid}, [](const Row& r) -> SqlResult<SearchRow> {
      auto id = r.get<std::optional<std::string>>(0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto property = r.get<std::optional<std::string>>(1);
      if (!property) return std::unexpected(std::move(property.error()));
      auto body = r.get<std::optional<std::string>>(2);
      if (!body) return std::unexpected(std::move(body.error()));
      return SearchRow{id->value_or(""), std::move(*property), body->value_or("")};
    }));
    if (!row) return fail(std::move(row.error()));
    // The chunk tables are written separately from the search rows, so a rowid may be gone or now
    // belong to another entry. Such a chunk is skipped, or the excerpt would show the wrong
    // entry's text.
    if (!*row || (*row)->entry_id != c.entry_id) continue;
    std::string property = (*row)->property_id.value_or("");
    // A leading "!" on the property id keeps the row from AI callers. Others get the hit with the
    // marker removed, so "!p" and "p" count as the same property below.
    if (!property.empty() && property.front() == '!') {
      if (ask.for_ai) continue;
      property.erase(0, 1);
    }
    // An empty or NULL property id both end up as none, which stands for the title-and-values row.
    std::optional<std::string> property_id;
    if (!property.empty()) property_id = std::move(property);
    if (!seen.emplace(c.entry_id, property_id).second) continue;
    hits.push_back(MeaningHit{c.entry_id, chunk_excerpt((*row)->body, c.start, c.len), std::move(property_id)});
  }
  return hits;
}

Result<std::optional<std::vector<float>>> entry_vector(Connection& conn, bool for_ai, std::string_view model,
                                                       std::string_view entry_id) {
  static const std::array<std::string, 2> kSql = {entry_vector_sql("vec"), entry_vector_sql("locked")};
  auto place = entry_schema(conn, entry_id);
  if (!place) return fail(std::move(place.error()));
  // An entry that `entry_schema` doesn't find is looked up in the plain tables.
  const bool locked = *place && (*place)->side == Side::Locked;
  auto st = prepare_cached(conn, kSql[locked ? 1 : 0]);
  if (!st) return fail(std::move(st.error()));
  auto blob = mapped(query_row_optional(*st, {entry_id, model, for_ai}, column<Blob>(0)));
  if (!blob) return fail(std::move(blob.error()));
  // Having no vector is a normal answer, kept apart from a failed read, which returns an error
  // above.
  if (!*blob) return std::optional<std::vector<float>>();
  return std::optional(vector_from_blob(**blob));
}

}  // namespace tw::core
