// Search by words and by meaning together: the host's search_meaning. One call answers with the
// best entries found by the words of the query and, where meaning vectors are stored for the
// account's embedding model, by the nearness of the query's vector, fused into one ranked list.
//
// Search never fails because meaning is unavailable: without a model, an embedder or stored
// vectors it answers from words and the note says why. Whatever the caller may not read is
// dropped, and an AI caller is told how many collections and entries were held back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tarnwick-core/read/words_search.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class Engine;

struct MeaningSearchRequest {
  // The words or question; only its trimmed form is embedded and given to the reranker.
  std::string query;
  // Collection or global collection ids; none for every collection, an empty list for none.
  std::optional<std::vector<std::string>> collections;
  std::optional<int64_t> from;  // entries starting at or after (UTC ms)
  std::optional<int64_t> to;    // entries starting before (UTC ms)
  std::optional<uint32_t> limit;      // default 20; 0 counts as 1, above 200 as 200
  std::optional<uint32_t> per_entry;  // default 2; 0 counts as 1
  bool include_trashed = false;
  // An entry id: its own stored vector is the query, no words search runs and the entry itself
  // is never a hit.
  std::optional<std::string> similar_to;
  bool recency = false;  // newer entries win near-ties
  bool meaning = true;   // false: words only, with a note
  bool rerank = false;   // let the engine's reranker reorder the best hits
  bool words = true;     // run the words search
};

enum class SearchWay : uint8_t { Words, WordsAndMeaning, Meaning };

// One hit: the record the words search gives.
using SearchHit = WordHit;

struct MeaningSearchAnswer {
  std::vector<SearchHit> hits;  // best first
  SearchWay way = SearchWay::Words;
  std::optional<std::string> meaning_model;  // set when the meaning part ran
  // Why meaning did not take part, or what is still waiting; several joined by one space.
  std::optional<std::string> note;
  std::optional<std::string> reranked_by;  // the reranker's name, when its order was applied
  uint32_t held_back_collections = 0;      // AI callers only: collections closed to AI searched
  uint32_t held_back_entries = 0;          // AI callers only: closed entries in open collections
  uint32_t waiting = 0;                    // entries waiting for meaning vectors
};

// The notes an answer may carry, as the caller reads them.
inline constexpr std::string_view kMeaningNotSetUpNote =
    "Meaning search is not set up yet (no embedding model); words only.";
inline constexpr std::string_view kNoEmbedderNote =
    "No embedding model is running (no key, or the local model is not loaded); words only.";
inline constexpr std::string_view kMeaningOffNote = "Meaning was switched off for this search; words only.";

// The host operation: the caller checked and its program noted, the read permission checked in
// one read transaction, the account's model read, the query embedded (no lock held), the fused
// search in a second read transaction and the reranker, when asked for, over the best 20 hits.
Result<MeaningSearchAnswer> host_search_meaning(Engine& engine, const Actor& caller, MeaningSearchRequest request);

// What meaning_search hands the fused search besides the request.
struct FusedSearchExtra {
  std::optional<std::string> model;         // the account's model; none when meaning is off or not set up
  std::optional<std::vector<float>> query;  // the query's vector, when one was made
  std::optional<std::string> note;          // the note so far
};

// The part that runs inside one read transaction: every field of the answer but reranked_by.
Result<MeaningSearchAnswer> fused_search(Connection& conn, const Actor& caller, const MeaningSearchRequest& request,
                                         const FusedSearchExtra& extra);

// The entry part of a hit: "Untitled" for an empty title, the collection's icon when the entry
// has none, deleted when the entry or its collection is in the Trash.
EntryRef entry_ref_from_rows(const EntryRow& entry, const CollectionRow& collection);

}  // namespace tw::core
