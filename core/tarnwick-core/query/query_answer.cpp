// The JSON form of a QueryAnswer: compact, members in table order, absent values as null.
#include "core/tarnwick-core/query/query_answer.h"

#include <algorithm>
#include <limits>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/model/log_op_json.h"
#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/privacy/actor.h"

namespace tw::core {
namespace {

// Writes an object's members in the order they are added.
class Obj {
 public:
  // The braces follow the object's lifetime: the constructor opens and the destructor closes. A
  // nested Obj must therefore be gone before its parent gets another key, or that key lands inside
  // the nested object.
  explicit Obj(std::string& out) : out_(out) { out_ += '{'; }
  ~Obj() { out_ += '}'; }
  // A copy would write a second closing brace when it is destroyed, so copying is ruled out.
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;

  // Hands back the string so that the caller appends the value right behind the colon. Exactly one
  // value must follow each call, or the JSON breaks.
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    json::write_string(out_, k);
    out_ += ':';
    return out_;
  }
  void text(std::string_view k, std::string_view v) { json::write_string(key(k), v); }
  void text(std::string_view k, const std::string& v) { json::write_string(key(k), v); }
  void text(std::string_view k, const char* v) { json::write_string(key(k), v); }
  // Unlike the member writer for queries, an absent value keeps its key here and reads null.
  void text(std::string_view k, const std::optional<std::string>& v) {
    if (v) {
      text(k, *v);
    } else {
      key(k) += "null";
    }
  }
  void integer(std::string_view k, int64_t v) { json::write_int(key(k), v); }
  void integer(std::string_view k, const std::optional<int64_t>& v) {
    if (v) {
      integer(k, *v);
    } else {
      key(k) += "null";
    }
  }
  void uint(std::string_view k, uint64_t v) { json::write_uint(key(k), v); }
  // Null in the text can thus mean either no value or one that is not finite; a reader cannot tell
  // them apart.
  void number(std::string_view k, const std::optional<double>& v) {
    if (v) {
      json::write_float(key(k), *v);  // a value that is not finite is written as null
    } else {
      key(k) += "null";
    }
  }
  void flag(std::string_view k, bool v) { key(k) += v ? "true" : "false"; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Commas go between items only, so an empty vector gives []. The callback gets the same string and
// must append one complete value for each item.
template <class T, class F>
void list(std::string& out, const std::vector<T>& items, F&& write_one) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write_one(out, items[i]);
  }
  out += ']';
}

// For row types that have a json::write_json overload; the other types pass their own writer to
// list().
template <class T>
void rows(std::string& out, const std::vector<T>& items) {
  list(out, items, [](std::string& o, const T& row) { json::write_json(o, row); });
}

std::string_view via_name(LinkVia via) {
  switch (via) {
    case LinkVia::Relation: return "relation";
    case LinkVia::Mention: return "mention";
    case LinkVia::Parent: return "parent";
    case LinkVia::Embed: return "embed";
  }
  // Reached only by a value outside the named cases, which is then written as a relation.
  return "relation";
}

// Adds to an object that is already open instead of opening one. This lets a full entry view carry
// the reference's members flat beside its own, in the same order as a plain reference.
void ref_members(Obj& o, const EntryRef& ref) {
  o.text("id", ref.id);
  o.text("title", ref.title);
  o.text("icon", ref.icon);
  o.text("collectionId", ref.collection_id);
  o.text("collectionName", ref.collection_name);
  o.integer("dateStart", ref.date_start);
  o.integer("dateEnd", ref.date_end);
  o.flag("allDay", ref.all_day);
  o.flag("deleted", ref.deleted);
}

void optional_ref(std::string& out, const std::optional<EntryRef>& ref) {
  if (ref) {
    write_entry_ref_json(out, *ref);
  } else {
    out += "null";
  }
}

void agg_value(std::string& out, const pure::AggValue& v) {
  Obj o(out);
  o.number("value", v.value);
  o.uint("count", static_cast<uint32_t>(v.count));
  if (v.range) {
    write_date_range_json(o.key("range"), *v.range);
  } else {
    o.key("range") += "null";
  }
}

void calc_values(std::string& out, const pure::FooterValues& values) {
  Obj o(out);
  for (const auto& [k, c] : values) {
    // Lives for one pass of the loop, so its brace closes before the next key is added to o.
    Obj v(o.key(k));
    v.text("calc", wire_name(c.calc));
    v.number("value", c.value);
    // Written only when true, so a reader must take a missing "date" as false.
    if (c.date) v.flag("date", true);
    v.text("text", c.text);
  }
}

void file_tally(std::string& out, const FileTally& t) {
  Obj o(out);
  o.integer("count", t.count);
  o.integer("bytes", t.bytes);
}

void optional_tally(Obj& o, std::string_view k, const std::optional<FileTally>& t) {
  if (t) {
    file_tally(o.key(k), *t);
  } else {
    o.key(k) += "null";
  }
}

// The last three members, deletedBy, wentWith and agentEntryId, are left out when absent, while
// the absent texts above them are written as null.
void trash_item(std::string& out, const TrashItem& item) {
  Obj o(out);
  o.text("kind", item.kind);
  o.text("id", item.id);
  o.text("name", item.name);
  o.text("collectionId", item.collection_id);
  o.integer("deletedAt", item.deleted_at);
  o.integer("purgeAt", item.purge_at);
  if (item.deleted_by) {
    // Scoped to this block so that its closing brace is written before wentWith is added to the
    // outer object.
    Obj by(o.key("deletedBy"));
    by.text("kind", actor_kind_name(item.deleted_by->kind));
    by.text("name", item.deleted_by->name);
  }
  if (item.went_with) o.text("wentWith", *item.went_with);
  if (item.agent_entry_id) o.text("agentEntryId", *item.agent_entry_id);
}

void write_variant(Obj& o, const CollectionsAnswer& a) {
  rows(o.key("collections"), a.collections);
  rows(o.key("properties"), a.properties);
  rows(o.key("globalCollections"), a.global_collections);
  rows(o.key("tags"), a.tags);
  // Each count is a two-element array of id and number, not an object, so the list reads like
  // [["c1",40],["c2",6]] and keeps the order of the vector.
  list(o.key("counts"), a.counts, [](std::string& out, const std::pair<std::string, uint32_t>& c) {
    out += '[';
    json::write_string(out, c.first);
    out += ',';
    json::write_uint(out, c.second);
    out += ']';
  });
  o.uint("heldBack", a.held_back);
}
void write_variant(Obj& o, const EntriesAnswer& a) {
  list(o.key("entries"), a.entries, write_entry_view_json);
  o.text("nextCursor", a.next_cursor);
  o.uint("total", a.total);
  o.uint("heldBack", a.held_back);
}
void write_variant(Obj& o, const EntryAnswer& a) { write_entry_view_json(o.key("entry"), a.entry); }
void write_variant(Obj& o, const ContextAnswer& a) {
  write_entry_view_json(o.key("entry"), a.entry);
  optional_ref(o.key("parent"), a.parent);
  list(o.key("children"), a.children, write_entry_ref_json);
  list(o.key("links"), a.links, write_link_json);
  list(o.key("backlinks"), a.backlinks, write_link_json);
  list(o.key("nearby"), a.nearby, write_entry_ref_json);
  o.flag("truncated", a.truncated);
  o.uint("tokens", a.tokens);
  o.uint("heldBack", a.held_back);
}
void write_variant(Obj& o, const TreeAnswer& a) { list(o.key("nodes"), a.nodes, write_tree_node_json); }
void write_variant(Obj& o, const BacklinksAnswer& a) {
  list(o.key("links"), a.links, write_link_json);
  o.uint("heldBack", a.held_back);
}
void write_variant(Obj& o, const AggregateAnswer& a) {
  agg_value(o.key("result"), a.result);
  list(o.key("groups"), a.groups, [](std::string& out, const pure::AggGroup& g) {
    Obj go(out);
    go.text("key", g.key);
    go.text("label", g.label);
    go.number("value", g.value);
    go.uint("count", static_cast<uint32_t>(g.count));
  });
  o.text("unit", a.unit);
}
// Everything sits one level down under "totals", and t closes at the end of this function, before
// the caller's o does. Groups appear only when there are some, and "capped" only when true, so
// their absence means none and false.
void write_variant(Obj& o, const TotalsAnswer& a) {
  Obj t(o.key("totals"));
  t.uint("count", a.totals.count);
  calc_values(t.key("values"), a.totals.values);
  if (!a.totals.groups.empty()) {
    list(t.key("groups"), a.totals.groups, [](std::string& out, const pure::GroupTotals& g) {
      Obj go(out);
      go.text("key", g.key);
      go.text("label", g.label);
      go.uint("count", g.count);
      calc_values(go.key("values"), g.values);
    });
  }
  if (a.totals.capped) t.flag("capped", true);
}
void write_variant(Obj& o, const CompareAnswer& a) {
  agg_value(o.key("a"), a.a);
  agg_value(o.key("b"), a.b);
  o.number("change", a.change);
  o.number("changePercent", a.change_percent);
  o.text("unit", a.unit);
}
// The points keep the vector's order. A point without a value still takes its place, with
// "value":null beside its count.
void write_variant(Obj& o, const TrendAnswer& a) {
  list(o.key("points"), a.points, [](std::string& out, const pure::TrendPoint& p) {
    Obj po(out);
    po.integer("start", p.start);
    po.text("label", p.label);
    po.number("value", p.value);
    po.uint("count", p.count);
  });
  o.number("slope", a.slope);
  o.text("direction", a.direction);
  o.text("unit", a.unit);
}
void write_variant(Obj& o, const LogAnswer& a) {
  rows(o.key("lines"), a.lines);
  o.integer("nextBeforeSeq", a.next_before_seq);
}
void write_variant(Obj& o, const TrashAnswer& a) { list(o.key("items"), a.items, trash_item); }
void write_variant(Obj& o, const SettingsAnswer& a) { rows(o.key("settings"), a.settings); }
void write_variant(Obj& o, const AiSetupAnswer& a) {
  o.text("aiKey", a.ai_key);
  o.text("aiName", a.ai_name);
  o.flag("paired", a.paired);
  o.flag("allowed", a.allowed);
  list(o.key("choices"), a.choices, [](std::string& out, const AiChoiceRow& c) {
    Obj co(out);
    co.text("kind", c.kind);
    co.text("id", c.id);
    co.text("label", c.label);
    co.text("choice", c.choice);
    co.text("link", c.link);
  });
  o.text("mode", wire_name(a.mode));
  o.flag("useMemory", a.use_memory);
  o.text("memoryRules", a.memory_rules);
}
// All members go into the nested "facts" object; nothing is added to o after it, so fo may stay
// open until the function returns. The two optional tallies read null when unset, which differs
// from a tally of zero files.
void write_variant(Obj& o, const StorageAnswer& a) {
  const StorageFacts& f = a.facts;
  Obj fo(o.key("facts"));
  fo.text("databasePath", f.database_path);
  fo.integer("textBytes", f.text_bytes);
  file_tally(fo.key("files"), f.files);
  optional_tally(fo, "filesHere", f.files_here);
  optional_tally(fo, "filesNotHere", f.files_not_here);
  file_tally(fo.key("filesSynced"), f.files_synced);
  file_tally(fo.key("filesDeviceOnly"), f.files_device_only);
  {
    // The extra block ends p here, closing "places" before "syncOn" is added. Without it, "syncOn"
    // would land inside "places".
    Obj p(fo.key("places"));
    p.integer("cloud", f.places.cloud);
    p.integer("endToEnd", f.places.end_to_end);
    p.integer("device", f.places.device);
  }
  fo.flag("syncOn", f.sync_on);
}

// Indexed by the answer variant's position, so its order must follow the alternatives of
// QueryAnswer. The strings match the query tags one for one, so a query and its answer carry the
// same "type"; a change to one table needs the same change in the other.
constexpr std::string_view kTags[] = {"collections", "entries", "entry",   "context",  "tree",
                                      "backlinks",   "aggregate", "totals", "compare",  "trend",
                                      "log",         "trash",   "settings", "aiSetup", "storage"};

}  // namespace

void write_entry_ref_json(std::string& out, const EntryRef& ref) {
  Obj o(out);
  ref_members(o, ref);
}

// Starts with the same members as a plain reference, then adds its own. The parent and the
// children are written as references, not as views, so the output does not recurse through them.
void write_entry_view_json(std::string& out, const EntryView& view) {
  Obj o(out);
  ref_members(o, view.ref);
  o.text("dateTz", view.date_tz);
  optional_ref(o.key("parent"), view.parent);
  o.integer("createdAt", view.created_at);
  o.integer("updatedAt", view.updated_at);
  // The string passed to the callback is the same one o writes to, so each field object lands
  // inside the "fields" array. A field carries both its JSON value and its text.
  list(o.key("fields"), view.fields, [](std::string& out2, const FieldValue& f) {
    Obj fo(out2);
    fo.text("propertyId", f.property_id);
    fo.text("name", f.name);
    fo.text("kind", wire_name(f.kind));
    json::write_value(fo.key("value"), f.value);
    fo.text("text", f.text);
  });
  o.uint("childCount", view.child_count);
  list(o.key("children"), view.children, write_entry_ref_json);
}

void write_link_json(std::string& out, const Link& link) {
  Obj o(out);
  write_entry_ref_json(o.key("entry"), link.entry);
  o.text("via", via_name(link.via));
  o.text("propertyId", link.property_id);
  o.text("propertyName", link.property_name);
}

// Calls itself for each child through list(), so the call depth equals the depth of the node tree;
// a leaf writes "children":[] and ends the recursion. childCount comes from the node's own field,
// not from the length of the children written.
void write_tree_node_json(std::string& out, const TreeNode& node) {
  Obj o(out);
  write_entry_ref_json(o.key("entry"), node.entry);
  list(o.key("children"), node.children, write_tree_node_json);
  o.uint("childCount", node.child_count);
}

// Opens the object before the tag is written and closes it only when o is destroyed on return, so
// the text is complete only after the call. A TrashAnswer without items gives
// {"type":"trash","items":[]}. The write_variant overloads add to this open object, and a new
// alternative needs one to compile.
void write_query_answer_json(std::string& out, const QueryAnswer& answer) {
  Obj o(out);
  o.text("type", kTags[answer.index()]);
  std::visit([&](const auto& a) { write_variant(o, a); }, answer);
}

// Counts one token for every four bytes, rounded down: 1003 bytes give 250, and 3 bytes give 0. It
// measures bytes, not characters, so text outside ASCII counts for more. The cap comes before the
// cast so that a huge size stays at the maximum instead of wrapping to a small number.
uint32_t answer_token_estimate(std::string_view answer_text) {
  return static_cast<uint32_t>(std::min<size_t>(answer_text.size() / 4, std::numeric_limits<uint32_t>::max()));
}

}  // namespace tw::core
