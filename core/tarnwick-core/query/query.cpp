// The JSON form of a Query: compact, members in table order, absent members left out.
#include "core/tarnwick-core/query/query.h"

#include <array>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {
namespace {

// Turns a Query into its JSON text by appending to a string the caller owns. write_query_json
// opens the object with the tag of the variant's active alternative, then std::visit picks the
// write_members overload for that alternative, which adds its members through a QueryMembers bound
// to the same string. The date range and aggregation writers are shared by those overloads and can
// also be called alone.
constexpr std::array<std::string_view, 15> kQueryTags = {"collections", "entries", "entry",   "context",  "tree",
                                                    "backlinks",   "aggregate", "totals", "compare",  "trend",
                                                    "log",         "trash",   "settings", "aiSetup", "storage"};

// Appends members after the opening "{" and "type".
class QueryMembers {
 public:
  explicit QueryMembers(std::string& out) : out_(out) {}
  // Always puts a comma first. That holds only because "type" is already in the object, so this
  // class cannot start a fresh one.
  void key(std::string_view k) {
    out_ += ',';
    json::write_string(out_, k);
    out_ += ':';
  }
  void text(std::string_view k, std::string_view v) {
    key(k);
    json::write_string(out_, v);
  }
  void text(std::string_view k, const std::string& v) { text(k, std::string_view(v)); }
  // Needed for char pointers: without this overload they convert equally well to the string_view,
  // string and optional forms, and the call would be ambiguous.
  void text(std::string_view k, const char* v) { text(k, std::string_view(v)); }
  void text(std::string_view k, const std::optional<std::string>& v) {
    if (v) text(k, std::string_view(*v));
  }
  // Absence is what drops the member, not zero: a limit of 0 is written as "limit":0 and gives
  // another text than no limit.
  void uint(std::string_view k, const std::optional<uint32_t>& v) {
    if (!v) return;
    key(k);
    json::write_uint(out_, *v);
  }
  // Fits only flags whose default is false, since false and left out give the same text.
  void flag(std::string_view k, bool v) {
    if (!v) return;
    key(k);
    out_ += "true";
  }
  void filter(const std::optional<Filter>& f) {
    if (!f) return;
    key("filter");
    json::write_json(out_, *f);
  }
  void fn(AggFn f) {
    key("fn");
    write_agg_fn_json(out_, f);
  }
  void range(std::string_view k, const DateRange& r) {
    key(k);
    write_date_range_json(out_, r);
  }
  void texts(std::string_view k, const std::vector<std::string>& list) {
    key(k);
    out_ += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out_ += ',';
      json::write_string(out_, list[i]);
    }
    out_ += ']';
  }
  std::string& out() { return out_; }

 private:
  std::string& out_;
};

void write_members(QueryMembers& m, const CollectionsQuery& q) {
  m.flag("includeTrashed", q.include_trashed);
  // Defaults to true, so the rule of flag() is turned round and only false is written.
  if (!q.counts) {
    m.key("counts");
    m.out() += "false";
  }
}
void write_members(QueryMembers& m, const EntriesQuery& q) {
  m.text("collection", q.collection);
  m.filter(q.filter);
  if (!q.sort.empty()) {
    m.key("sort");
    json::write_json(m.out(), q.sort);
  }
  m.uint("limit", q.limit);
  m.text("cursor", q.cursor);
  if (q.detail) m.text("detail", *q.detail == ReadDetail::Concise ? "concise" : "detailed");
  m.flag("includeTrashed", q.include_trashed);
}
void write_members(QueryMembers& m, const EntryQuery& q) {
  m.text("id", q.id);
  if (q.detail) m.text("detail", *q.detail == ReadDetail::Concise ? "concise" : "detailed");
}
void write_members(QueryMembers& m, const ContextQuery& q) {
  m.text("id", q.id);
  m.uint("depth", q.depth);
  m.uint("maxTokens", q.max_tokens);
}
void write_members(QueryMembers& m, const TreeQuery& q) {
  m.text("root", q.root);
  m.text("collection", q.collection);
  m.uint("depth", q.depth);
}
void write_members(QueryMembers& m, const BacklinksQuery& q) { m.text("id", q.id); }
void write_members(QueryMembers& m, const AggregateQuery& q) {
  m.text("collection", q.collection);
  m.text("property", q.property);
  m.fn(q.fn);
  m.filter(q.filter);
  // No range and a range open at both ends stay distinct: the first writes nothing, the second
  // writes "range":{}.
  if (q.range) m.range("range", *q.range);
  m.text("groupBy", q.group_by);
  m.text("tz", q.tz);
}
void write_members(QueryMembers& m, const TotalsQuery& q) {
  m.text("collection", q.collection);
  m.filter(q.filter);
  m.key("footer");
  m.out() += '{';
  // The footer's own object needs its own comma handling, because key() would put a comma before
  // the first member. An empty footer still writes "footer":{}.
  bool first = true;
  for (const auto& [k, calc] : q.footer) {
    if (!first) m.out() += ',';
    first = false;
    json::write_string(m.out(), k);
    m.out() += ':';
    json::write_string(m.out(), wire_name(calc));
  }
  m.out() += '}';
  m.text("groupBy", q.group_by);
  if (!q.group_order.empty()) m.texts("groupOrder", q.group_order);
  m.text("tz", q.tz);
}
void write_members(QueryMembers& m, const CompareQuery& q) {
  m.text("collection", q.collection);
  m.text("property", q.property);
  m.fn(q.fn);
  m.range("a", q.a);
  m.range("b", q.b);
  m.filter(q.filter);
  m.text("tz", q.tz);
}
void write_members(QueryMembers& m, const TrendQuery& q) {
  m.text("collection", q.collection);
  m.text("property", q.property);
  m.fn(q.fn);
  m.text("granularity", pure::trend_unit_name(q.granularity));
  m.range("range", q.range);
  m.filter(q.filter);
  m.text("tz", q.tz);
}
void write_members(QueryMembers& m, const LogQuery& q) {
  m.text("entry", q.entry);
  m.text("collection", q.collection);
  if (q.actor) m.text("actor", actor_kind_name(*q.actor));
  m.text("group", q.group);
  if (q.before_seq) {
    m.key("beforeSeq");
    json::write_int(m.out(), *q.before_seq);
  }
  m.uint("limit", q.limit);
}
void write_members(QueryMembers& m, const TrashQuery& q) { m.uint("limit", q.limit); }
void write_members(QueryMembers& m, const SettingsQuery& q) { m.text("key", q.key); }
void write_members(QueryMembers& m, const AiSetupQuery& q) { m.text("ai", q.ai); }
void write_members(QueryMembers& m, const StorageQuery& q) {
  // A list that is present but empty writes "kept":[], which differs from no list at all.
  if (q.kept) m.texts("kept", *q.kept);
}

}  // namespace

// The variant's index picks the tag, so the table must follow the order of the alternatives:
// AggregateQuery is index 6 and gives "aggregate". A new alternative needs its tag at the same
// position.
std::string_view query_tag(const Query& query) { return kQueryTags[query.index()]; }

// Appends without clearing out. A TrashQuery with limit 5 gives {"type":"trash","limit":5}. An
// alternative without a write_members overload does not compile.
void write_query_json(std::string& out, const Query& query) {
  out += "{\"type\":";
  json::write_string(out, query_tag(query));
  QueryMembers m(out);
  std::visit([&](const auto& q) { write_members(m, q); }, query);
  out += '}';
}

// Each end is written only when set, and the comma only when both are: an end of 5 alone gives
// {"to":5}. The order of the two ends is not checked, so a range that ends before it starts is
// written as it stands.
void write_date_range_json(std::string& out, const DateRange& range) {
  out += '{';
  if (range.start) {
    out += "\"from\":";
    json::write_int(out, *range.start);
  }
  if (range.end) {
    if (range.start) out += ',';
    out += "\"to\":";
    json::write_int(out, *range.end);
  }
  out += '}';
}

void write_agg_fn_json(std::string& out, AggFn fn) { json::write_string(out, pure::agg_kind_name(fn)); }

}  // namespace tw::core
