/*
 * Looks entries up, lists and searches them, and follows their links and parents. The tools read
 * their arguments, turn names into ids, take the engine's typed answer and shape it into JSON; an
 * error ends the call instead of giving a partial answer. query_entries splits in two: with a
 * query it pages keyword hits itself, without one the engine pages. A cursor therefore belongs to
 * the mode that made it: the listing hands it to the engine unread, while keyword and merged
 * searches treat it as a position in a list rebuilt on each call.
 */
#include "core/tools/read/entry_tools.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/object_builder.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tarnwick-core/privacy/agent_model.h"
#include "core/tarnwick-core/read/words_search.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/read/read_answers.h"
#include "core/tools/resolve/app_links.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/values/conditions.h"

namespace tw::tools {
namespace {

constexpr std::string_view kKeywordNote = "Keyword hits, best first. An empty result is not proof of absence.";
// Each collection of search_entries gives at most this many entries, the newest first.
constexpr uint32_t kPerCollection = 500;

json::Value document_item(std::string_view kind, const json::Value& markdown, std::string_view name,
                          std::string_view id) {
  return json::Object{{"kind", kind}, {"markdown", markdown}, {"property", name}, {"property_id", id}};
}

// The from and to arguments as one range in the zone; neither given is no range.
Result<std::optional<pure::DateRange>> date_range_arg(const ToolArgs& args, const std::optional<std::string>& tz) {
  auto from = get_string_arg(args, "from");
  if (!from) return fail(std::move(from.error()));
  auto to = get_string_arg(args, "to");
  if (!to) return fail(std::move(to.error()));
  return parse_date_range_args(*from, *to, tz);
}

// The collection argument with its name and id, and the date range every mode shares.
struct QueryStart {
  ResolvedCollection collection;
  std::string id;
  std::string name;
  std::optional<pure::DateRange> range;
  std::optional<std::string> tz;
};

// Asks the words search for the best hits from the start each time and cuts the page out of them.
// For offset 100 and a page of 50, wanted is 151: if 151 hits come back a further page exists, if
// only 120 do, the page has 20 hits and no cursor.
ToolAnswer keyword_page(ToolContext& ctx, const ToolArgs& args, const QueryStart& start, const std::string& query) {
  auto limit = get_whole_number_arg(args, "limit");
  if (!limit) return fail(std::move(limit.error()));
  const uint32_t page_size = std::min<uint32_t>(limit->value_or(50), 500);
  auto offset = get_cursor_arg(args);
  if (!offset) return fail(std::move(offset.error()));
  auto trashed = get_bool_arg(args, "include_trashed");
  if (!trashed) return fail(std::move(trashed.error()));

  // One hit more than the page needs tells whether another page exists. The words search gives
  // at most kWordsSearchMaxHits hits, so a page that would need more cannot be answered whole.
  const uint64_t wanted = *offset + page_size + 1;
  // Offsets count from zero, so 199 is the last one that can show a hit; 200 is turned away before
  // the engine is asked.
  if (*offset >= kWordsSearchMaxHits) {
    return fail(invalid_error(
        fmt::format("Keyword pages end at {} hits; the cursor {} is past them.", kWordsSearchMaxHits, *offset),
        "Use more or other words, or narrow with from/to, to find the rest."));
  }
  core::WordsSearch request;
  request.query = query;
  request.collections = std::vector<std::string>{start.id};
  if (start.range) {
    request.from = start.range->start;
    request.to = start.range->end;
  }
  // The limit counts from the first hit, not from the offset, so the hits of earlier pages are
  // fetched again. With offset 150 and a page of 100, wanted is 251 and the request stops at 200.
  request.limit = static_cast<uint32_t>(std::min<uint64_t>(wanted, kWordsSearchMaxHits));
  request.per_entry = 1;
  request.include_trashed = trashed->value_or(false);
  request.snippets_from = static_cast<uint32_t>(std::min<uint64_t>(*offset, UINT32_MAX));
  request.snippets_count = page_size;
  auto hits = core::host_search_words(ctx.engine(), ctx.caller, request);
  if (!hits) return fail(std::move(hits.error()));

  auto page = page_list<core::WordHit>(*hits, *offset, page_size);
  // Hits cut at the search's bound: more may follow, and the next page says so plainly.
  if (!page.next_cursor && hits->size() == kWordsSearchMaxHits && wanted > kWordsSearchMaxHits &&
      *offset + page.items.size() == hits->size() && !page.items.empty()) {
    // Offset 150 with a page of 100 gets 200 hits and shows the last 50, so the cursor becomes
    // 200, and a call with it gets the error above. The same happens when exactly 200 hits exist,
    // since the two cases look alike from here.
    page.next_cursor = std::to_string(hits->size());
  }
  json::Array out;
  out.reserve(page.items.size());
  for (const core::WordHit& h : page.items) {
    json::Value hit = entry_ref_json(h.entry);
    hit.set("snippet", h.snippet);
    if (h.property_name) hit.set("in", *h.property_name);
    out.push_back(std::move(hit));
  }
  // No total is given: the hits were cut at request.limit, so their number says only how far the
  // search went.
  return json::ObjectBuilder(6)
      .add("collection", start.name)
      .add("collection_id", start.id)
      .add("hits", std::move(out))
      .add("next_cursor", text_or_null(page.next_cursor))
      .add("note", std::string(kKeywordNote))
      .add("query", query)
      .done();
}

ToolAnswer listing_page(ToolContext& ctx, const ToolArgs& args, const QueryStart& start) {
  // Property names in where and sort are looked up in these collections, which for a global
  // collection are its members; the query itself still names the collection asked for.
  auto members = member_collection_ids(ctx, start.collection);
  if (!members) return fail(std::move(members.error()));
  auto filter = parse_where_arg(ctx, *members, json_map_get(args.args, "where"), start.range, start.tz);
  if (!filter) return fail(std::move(filter.error()));
  auto sort = parse_sorts_arg(ctx, *members, json_map_get(args.args, "sort"));
  if (!sort) return fail(std::move(sort.error()));
  auto detailed = get_detail_arg(args, false);
  if (!detailed) return fail(std::move(detailed.error()));
  auto limit = get_whole_number_arg(args, "limit");
  if (!limit) return fail(std::move(limit.error()));
  auto cursor = get_string_arg(args, "cursor");
  if (!cursor) return fail(std::move(cursor.error()));
  auto trashed = get_bool_arg(args, "include_trashed");
  if (!trashed) return fail(std::move(trashed.error()));

  core::EntriesQuery q;
  q.collection = start.id;
  q.filter = std::move(*filter);
  q.sort = std::move(*sort);
  // Unlike the keyword page, this limit is not bounded here, so 0 or a very large number is for
  // the engine to settle.
  q.limit = limit->value_or(50);
  q.cursor = std::move(*cursor);
  q.detail = *detailed ? core::ReadDetail::Detailed : core::ReadDetail::Concise;
  q.include_trashed = trashed->value_or(false);
  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{std::move(q)});
  if (!answer) return fail(std::move(answer.error()));
  auto entries = entries_answer(*answer);
  if (!entries) return fail(std::move(entries.error()));
  core::EntriesAnswer& e = **entries;
  return json::ObjectBuilder(6)
      .add("collection", start.name)
      .add("collection_id", start.id)
      .add("entries", entries_json_text(e.entries, *detailed))
      .add("held_back", static_cast<uint64_t>(e.held_back))
      .add("next_cursor", text_or_null(e.next_cursor))
      .add("total", static_cast<uint64_t>(e.total))
      .done();
}

}  // namespace

// The pointer leads into the caller's answer and is valid only as long as that answer lives and
// keeps its kind. It is not const, which lets search_entries_tool move the entries out.
Result<core::EntriesAnswer*> entries_answer(core::QueryAnswer& answer) {
  auto* entries = std::get_if<core::EntriesAnswer>(&answer);
  if (entries == nullptr) return fail(unexpected_answer_error("entries", answer));
  return entries;
}

Result<core::EntryView> resolve_entry_arg(ToolContext& ctx, const ToolArgs& args) {
  auto collection = get_string_arg(args, "collection");
  if (!collection) return fail(std::move(collection.error()));
  auto entry = require_string_arg(args, "entry");
  if (!entry) return fail(std::move(entry.error()));
  return resolve_entry(ctx, *entry,
                       *collection ? std::optional<std::string_view>(**collection) : std::optional<std::string_view>());
}

// Detailed is the default here, unlike in the list tools. The links use the resolved id, not the
// text the caller gave, so a title works as input and the answer still names one entry.
ToolAnswer read_tool(ToolContext& ctx, const ToolArgs& args) {
  auto detailed = get_detail_arg(args, true);
  if (!detailed) return fail(std::move(detailed.error()));
  auto view = resolve_entry_arg(ctx, args);
  if (!view) return fail(std::move(view.error()));
  json::Value out = entry_json(*view, *detailed);
  out.set("link", fmt::format("{}/entry/{}", kWebAppAddress, view->ref.id));
  out.set("app_link", fmt::format("tarnwick://entry/{}", view->ref.id));
  auto model = core::host_agent_model(ctx.engine(), ctx.caller, view->ref.id);
  if (!model) return fail(std::move(model.error()));
  if (*model) {
    const json::Value* line = (*model)->find("line");
    if (line != nullptr && line->is_string()) out.set("model", *line);
  }
  return out;
}

// Looks for stored documents first and falls back on the collection's property definitions only
// when none was found. As soon as one stored document matches, properties without one are not
// listed.
ToolAnswer get_entry_body_tool(ToolContext& ctx, const ToolArgs& args) {
  auto view = resolve_entry_arg(ctx, args);
  if (!view) return fail(std::move(view.error()));
  auto property = get_string_arg(args, "property");
  if (!property) return fail(std::move(property.error()));

  json::Array documents;
  for (const core::FieldValue& f : view->fields) {
    // Without a property argument each document field passes. holds_document decides the kinds
    // taken here, while the fallback below takes PropertyKind::Document alone.
    if (!core::holds_document(f.kind) || !property_matches(f.property_id, f.name, *property)) continue;
    documents.push_back(document_item(core::property_kind_name(f.kind),
                                      f.value.is_string() ? f.value : json::Value(""), f.name, f.property_id));
  }
  // An empty result for a named property can mean an unknown name or a property with nothing
  // stored. resolve_property is called only for its error, which settles that: an unknown name
  // ends as notFound, a known one goes on to the fallback.
  if (documents.empty() && *property) {
    auto cat = context_catalogue(ctx);
    if (!cat) return fail(std::move(cat.error()));
    auto known = resolve_property(**cat, view->ref.collection_id, **property);
    if (!known) return fail(std::move(known.error()));
  }
  if (documents.empty()) {
    // A document property without a stored document still names where the body would go.
    auto cat = context_catalogue(ctx);
    if (!cat) return fail(std::move(cat.error()));
    for (const core::PropertyRow* p : collection_properties(**cat, view->ref.collection_id)) {
      if (p->kind != core::PropertyKind::Document || !property_matches(p->id, p->name, *property)) continue;
      documents.push_back(document_item("document", json::Value(""), p->name, p->id));
    }
  }
  // Copied before documents is moved into the object below, since the move leaves nothing to read
  // it from. It repeats the first document, or is empty when there is none.
  json::Value markdown = documents.empty() ? json::Value("") : *documents.front().find("markdown");
  return json::Value(json::Object{
      {"documents", std::move(documents)}, {"entry", entry_ref_json(view->ref)}, {"markdown", std::move(markdown)}});
}

ToolAnswer query_entries_tool(ToolContext& ctx, const ToolArgs& args) {
  auto tz = get_string_arg(args, "tz");
  if (!tz) return fail(std::move(tz.error()));
  auto text = require_string_arg(args, "collection");
  if (!text) return fail(std::move(text.error()));
  auto collection = resolve_collection(ctx, *text);
  if (!collection) return fail(std::move(collection.error()));
  auto range = date_range_arg(args, *tz);
  if (!range) return fail(std::move(range.error()));
  auto query = get_string_arg(args, "query");
  if (!query) return fail(std::move(query.error()));

  QueryStart start{.collection = std::move(*collection), .id = {}, .name = {}, .range = *range, .tz = *tz};
  std::visit(
      [&](const auto& row) {
        start.id = row.id;
        start.name = row.name;
      },
      start.collection);
  // Presence alone picks the mode. Arguments used by one mode only are read in its page function,
  // so their errors come after those for tz, collection, from, to and query.
  if (*query) return keyword_page(ctx, args, start, **query);
  return listing_page(ctx, args, start);
}

// Runs one query per collection, merges the answers and pages the merged list. Without a
// collections argument it tries the whole catalogue and skips collections lacking a property; with
// one, each name must resolve and each condition must fit.
ToolAnswer search_entries_tool(ToolContext& ctx, const ToolArgs& args) {
  auto tz = get_string_arg(args, "tz");
  if (!tz) return fail(std::move(tz.error()));
  auto detailed = get_detail_arg(args, false);
  if (!detailed) return fail(std::move(detailed.error()));
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  auto names = get_string_list_arg(args, "collections");
  if (!names) return fail(std::move(names.error()));
  std::vector<core::CollectionRow> collections;
  if (*names) {
    for (const std::string& name : **names) {
      auto c = resolve_plain_collection(ctx, name);
      if (!c) return fail(std::move(c.error()));
      collections.push_back(std::move(*c));
    }
  } else {
    collections = (*cat)->collections;
  }
  auto range = date_range_arg(args, *tz);
  if (!range) return fail(std::move(range.error()));

  const json::Value* where = json_map_get(args.args, "where");
  json::Array searched;
  json::Array skipped;
  // The queries go to the engine together, in one read: a condition that cannot be read for a
  // collection ends the call once the queries of the collections before it have run.
  std::vector<core::EntriesQuery> queries;
  std::optional<EngineError> unreadable;
  for (const core::CollectionRow& c : collections) {
    auto filter = parse_where_arg(ctx, {c.id}, where, *range, *tz);
    if (!filter) {
      // Only NotFound, and only when the caller named no collections, is passed over. For two
      // collections A and B where only B has the property, A lands in skipped and B in searched.
      if (filter.error().code == ErrorCode::NotFound && !*names) {
        skipped.push_back(json::Value(c.name));
        continue;
      }
      unreadable = std::move(filter.error());
      break;
    }
    searched.push_back(json::Value(c.name));
    core::EntriesQuery q;
    q.collection = c.id;
    q.filter = std::move(*filter);
    // The cap holds per collection, so three collections merge to at most 1500 entries, and the
    // total of the answer is taken from that merged list.
    q.limit = kPerCollection;
    q.detail = *detailed ? core::ReadDetail::Detailed : core::ReadDetail::Concise;
    queries.push_back(std::move(q));
  }
  std::vector<core::EntryView> merged;
  uint64_t held_back = 0;
  if (!queries.empty()) {
    auto answers = core::host_entries_queries(ctx.engine(), ctx.caller, queries);
    if (!answers) return fail(std::move(answers.error()));
    for (core::QueryAnswer& answer : *answers) {
      // An answer of another kind is the engine and the tools disagreeing: said, not passed over.
      auto entries = entries_answer(answer);
      if (!entries) return fail(std::move(entries.error()));
      auto& list = (*entries)->entries;
      merged.insert(merged.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
      held_back += (*entries)->held_back;
    }
  }
  // Kept until now so that an engine error from an earlier collection, returned above, comes
  // before it.
  if (unreadable) return fail(std::move(*unreadable));
  // Each call merges anew and the cursor is a position, so the order has to come out the same each
  // time. Equal dates are therefore settled by id, smallest first: of two entries on one day, 402
  // comes before 403.
  std::ranges::stable_sort(merged, [](const core::EntryView& a, const core::EntryView& b) {
    if (a.ref.date_start != b.ref.date_start) return a.ref.date_start > b.ref.date_start;
    return a.ref.id < b.ref.id;
  });

  auto page = page_by_args<core::EntryView>(args, merged, 50);
  if (!page) return fail(std::move(page.error()));
  return json::ObjectBuilder(6)
      .add("entries", entries_json_text(page->items, *detailed))
      .add("held_back", held_back)
      .add("next_cursor", text_or_null(page->next_cursor))
      .add("searched", std::move(searched))
      .add("skipped_without_those_properties", std::move(skipped))
      .add("total", page->total)
      .done();
}

ToolAnswer get_backlinks_tool(ToolContext& ctx, const ToolArgs& args) {
  auto view = resolve_entry_arg(ctx, args);
  if (!view) return fail(std::move(view.error()));
  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{core::BacklinksQuery{view->ref.id}});
  if (!answer) return fail(std::move(answer.error()));
  const auto* links = std::get_if<core::BacklinksAnswer>(&*answer);
  if (links == nullptr) return fail(unexpected_answer_error("backlinks", *answer));
  json::Array backlinks;
  backlinks.reserve(links->links.size());
  for (const core::Link& l : links->links) backlinks.push_back(link_json(l));
  return json::Value(json::Object{{"backlinks", std::move(backlinks)},
                                  {"entry", entry_ref_json(view->ref)},
                                  {"held_back", static_cast<uint64_t>(links->held_back)}});
}

// An entry argument wins and makes that entry the root; collection then only narrows the search
// for it. With collection alone the whole collection is asked for, and with neither the query
// carries no starting point.
ToolAnswer tree_tool(ToolContext& ctx, const ToolArgs& args) {
  auto collection = get_string_arg(args, "collection");
  if (!collection) return fail(std::move(collection.error()));
  auto entry = get_string_arg(args, "entry");
  if (!entry) return fail(std::move(entry.error()));
  core::TreeQuery q;
  if (*entry) {
    auto view = resolve_entry(
        ctx, **entry, *collection ? std::optional<std::string_view>(**collection) : std::optional<std::string_view>());
    if (!view) return fail(std::move(view.error()));
    q.root = view->ref.id;
  } else if (*collection) {
    auto c = resolve_collection(ctx, **collection);
    if (!c) return fail(std::move(c.error()));
    // Returned by value: std::visit needs one result type for all rows, and the id must outlast c.
    q.collection = std::visit([](const auto& row) { return row.id; }, *c);
  }
  auto depth = get_whole_number_arg(args, "depth");
  if (!depth) return fail(std::move(depth.error()));
  q.depth = *depth;
  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{std::move(q)});
  if (!answer) return fail(std::move(answer.error()));
  const auto* tree = std::get_if<core::TreeAnswer>(&*answer);
  if (tree == nullptr) return fail(unexpected_answer_error("tree", *answer));
  json::Array nodes;
  nodes.reserve(tree->nodes.size());
  for (const core::TreeNode& n : tree->nodes) nodes.push_back(tree_node_json(n));
  return json::Value(json::Object{{"nodes", std::move(nodes)}});
}

}  // namespace tw::tools
