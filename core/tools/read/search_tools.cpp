/*
 * Turns the arguments of two tool calls into engine requests, and the engine's answers into JSON.
 * search_tool checks its arguments one by one and returns the first error before anything is
 * searched; it then asks for one hit more than the page needs and cuts the page from the result.
 * related_tool resolves one entry, runs a context query for its parent, children and links, and
 * adds a similar-entries search unless zero were asked for. Both render hits through
 * search_hit_json and pass the caller on with each request. Nothing is kept between calls: paging
 * rests on the cursor the caller sends back.
 */
#include "core/tools/read/search_tools.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lists/link_groups.h"
#include "core/tools/read/entry_tools.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {
namespace {

constexpr uint32_t kSearchDefaultLimit = 20;
constexpr uint32_t kSearchMaxLimit = 100;
constexpr uint32_t kSimilarDefault = 5;
constexpr uint32_t kSimilarMax = 20;
// The whole context of an entry, so that its links are not cut by a budget.
constexpr uint32_t kRelatedTokenBudget = 50000;
constexpr std::string_view kSearchNote =
    "An empty result is not proof of absence. Numbers come from aggregate, not from counting hits.";

}  // namespace

json::Value search_hit_json(const core::SearchHit& hit) {
  json::Value out = entry_ref_json(hit.entry);
  out.set("snippet", hit.snippet);
  // The key is left out, not set to null, when no property is named, so a reader must test for its
  // presence.
  if (hit.property_name) out.set("in", *hit.property_name);
  return out;
}

std::string_view search_way_word(core::SearchWay way) {
  switch (way) {
    case core::SearchWay::Words:
      return "words";
    case core::SearchWay::WordsAndMeaning:
      return "hybrid";
    case core::SearchWay::Meaning:
      return "meaning";
  }
  // The three enumerators all return above. This line gives any other value a defined result,
  // since running off the end of a non-void function is undefined.
  return "words";
}

std::string search_method_text(const core::MeaningSearchAnswer& outcome) {
  std::string text;
  // A missing model name counts as words only whatever the way is, which also keeps the
  // dereferences below from reading an empty optional.
  if (outcome.way == core::SearchWay::Words || !outcome.meaning_model) {
    text = "words only";
  } else if (outcome.way == core::SearchWay::WordsAndMeaning) {
    text = fmt::format("words and meaning ({})", *outcome.meaning_model);
  } else {
    text = fmt::format("meaning ({})", *outcome.meaning_model);
  }
  // The reranker is added to whichever text was chosen, so "words only, reranked (rr-1)" is
  // possible.
  if (outcome.reranked_by) text = fmt::format("{}, reranked ({})", text, *outcome.reranked_by);
  return text;
}

core::MeaningSearchRequest similar_entries_request(const std::string& entry_id, uint32_t similar) {
  core::MeaningSearchRequest r;
  r.query = "";
  // 50 becomes 20 and 5 stays 5. related_tool doesn't call this for 0.
  r.limit = std::min(similar, kSimilarMax);
  r.per_entry = 1;
  r.include_trashed = false;
  r.similar_to = entry_id;
  r.recency = false;
  r.meaning = true;
  r.rerank = false;
  r.words = true;
  return r;
}

ToolAnswer search_tool(ToolContext& ctx, const ToolArgs& args) {
  auto tz = get_string_arg(args, "tz");
  if (!tz) return fail(std::move(tz.error()));
  auto query = require_string_arg(args, "query");
  if (!query) return fail(std::move(query.error()));
  auto collection_texts = get_string_list_arg(args, "collections");
  if (!collection_texts) return fail(std::move(collection_texts.error()));
  std::optional<std::vector<std::string>> collections;
  // The names for the `searched` line come from the resolved rows: a search of every collection
  // never needs the call's catalogue, whose first load reads every collection's entries.
  std::string searched;
  // Two layers: the outer result says whether the argument could be read, the inner optional
  // whether it was given. Without it, collections stays unset.
  if (*collection_texts) {
    collections.emplace();
    for (const std::string& text : **collection_texts) {
      auto c = resolve_collection(ctx, text);
      if (!c) return fail(std::move(c.error()));
      // The resolved row is a variant, and the generic lambda fits each alternative that has an id
      // and a name. Duplicates are kept: "Books" and "books" add the same collection twice and
      // read "Books, Books".
      std::visit(
          [&](const auto& row) {
            collections->push_back(row.id);
            if (!searched.empty()) searched += ", ";
            searched += row.name;
          },
          *c);
    }
  } else {
    searched = "every collection open to AI";
  }
  auto limit = get_whole_number_arg(args, "limit");
  if (!limit) return fail(std::move(limit.error()));
  // A limit over the maximum is lowered, not refused: 250 gives 100. A given 0 stays 0 and makes
  // an empty page; only an absent limit takes the default.
  const uint32_t page_size = limit->has_value() ? std::min(**limit, kSearchMaxLimit) : kSearchDefaultLimit;
  auto offset = get_cursor_arg(args);
  if (!offset) return fail(std::move(offset.error()));
  auto range = read_date_range_args(args, *tz);
  if (!range) return fail(std::move(range.error()));
  auto per_entry = get_whole_number_arg(args, "per_entry");
  if (!per_entry) return fail(std::move(per_entry.error()));
  auto include_trashed = get_bool_arg(args, "include_trashed");
  if (!include_trashed) return fail(std::move(include_trashed.error()));
  auto recency = get_bool_arg(args, "recency");
  if (!recency) return fail(std::move(recency.error()));

  core::MeaningSearchRequest request;
  if (*range) {
    request.from = (*range)->start;
    request.to = (*range)->end;
  }
  // Copied, because the answer repeats the query after the request has been moved away.
  request.query = *query;
  request.collections = collections;
  // One hit past the page tells whether another page follows; the search caps the count itself.
  const uint64_t wanted = *offset + page_size + 1;
  // With cursor 20 and a page of 20, wanted is 41. Clamping before the cast turns a value past 32
  // bits into UINT32_MAX instead of wrapping it to a small limit.
  request.limit = static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX));
  request.per_entry = *per_entry;
  // Left out, the Trash is not searched and recency is on. per_entry above gets no default here.
  request.include_trashed = include_trashed->value_or(false);
  request.recency = recency->value_or(true);
  request.meaning = true;
  request.rerank = true;
  request.words = true;
  auto outcome = core::host_search_meaning(ctx.engine(), ctx.caller, std::move(request));
  if (!outcome) return fail(std::move(outcome.error()));

  // The engine is given no offset, so its hits start at the first one and the earlier pages are
  // cut off here. With 25 matches and cursor 20, the last five remain.
  const auto page = page_list(std::span<const core::SearchHit>(outcome->hits), *offset, page_size);
  json::Array hits;
  hits.reserve(page.items.size());
  for (const core::SearchHit& h : page.items) hits.push_back(search_hit_json(h));

  // The order is fixed: collections, then the range if there is one, then the method, as in "Books
  // · from 2020-01-01 · words only".
  if (*range) searched += " · " + describe_range(*range, *tz);
  searched += " · " + search_method_text(*outcome);

  // The count of held-back collections is sent twice, inside held_back and as
  // held_back_collections. The tests read both places.
  json::Object o{
      {"held_back", json::Object{{"collections", json::Value(static_cast<uint64_t>(outcome->held_back_collections))},
                                 {"entries", json::Value(static_cast<uint64_t>(outcome->held_back_entries))}}},
      {"held_back_collections", json::Value(static_cast<uint64_t>(outcome->held_back_collections))},
      {"hits", std::move(hits)},
      {"mode", search_way_word(outcome->way)},
      {"next_cursor", page.next_cursor ? json::Value(*page.next_cursor) : json::Value(nullptr)},
      {"note", kSearchNote},
      {"query", *query},
      {"searched", searched},
  };
  if (outcome->note) o.emplace_back("meaning_note", *outcome->note);
  return json::Value(std::move(o));
}

ToolAnswer related_tool(ToolContext& ctx, const ToolArgs& args) {
  auto entry = resolve_entry_arg(ctx, args);
  if (!entry) return fail(std::move(entry.error()));
  auto answer = core::host_query(
      ctx.engine(), ctx.caller, core::ContextQuery{.id = entry->ref.id, .depth = 1, .max_tokens = kRelatedTokenBudget});
  if (!answer) return fail(std::move(answer.error()));
  // get_if gives null for another kind of answer, which becomes an Internal error below instead of
  // an exception.
  const auto* c = std::get_if<core::ContextAnswer>(&*answer);
  if (c == nullptr) {
    return fail(tool_error(ErrorCode::Internal, "The context query answered another type.",
                           "This is a bug in the engine. Try again; if it repeats, report it with this message."));
  }
  json::Array children;
  children.reserve(c->children.size());
  for (const core::EntryRef& r : c->children) children.push_back(entry_ref_json(r));
  json::Object o{
      {"children", std::move(children)},
      {"entry", entry_ref_json(entry->ref)},
      {"held_back", json::Value(static_cast<uint64_t>(c->held_back))},
      {"incoming", group_links_json(c->backlinks)},
      {"outgoing", group_links_json(c->links)},
      {"parent", c->parent ? entry_ref_json(*c->parent) : json::Value(nullptr)},
      {"truncated", c->truncated},
  };
  // Read only now, so a bad "similar" is reported after the entry was resolved and the context
  // query has run.
  auto similar = get_whole_number_arg(args, "similar");
  if (!similar) return fail(std::move(similar.error()));
  const uint32_t wanted = similar->value_or(kSimilarDefault);
  // An explicit 0 skips the search and leaves out both "similar" and "similar_note"; an absent
  // argument asks for 5.
  if (wanted > 0) {
    auto outcome = core::host_search_meaning(ctx.engine(), ctx.caller, similar_entries_request(entry->ref.id, wanted));
    // A failed similar search fails the whole call, although the links and children are ready.
    if (!outcome) return fail(std::move(outcome.error()));
    json::Array hits;
    hits.reserve(outcome->hits.size());
    for (const core::SearchHit& h : outcome->hits) hits.push_back(search_hit_json(h));
    o.emplace_back("similar", std::move(hits));
    // Tells the reader that these hits come from words alone. The engine's own note wins over the
    // standard text.
    if (outcome->way == core::SearchWay::Words) {
      o.emplace_back("similar_note", outcome->note ? *outcome->note : std::string(meaning_search_missing_text()));
    }
  }
  return json::Value(std::move(o));
}

}  // namespace tw::tools
