#include "core/tools/fmt/entry_json.h"

#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/read/answer_rows.h"

namespace tw::tools {
namespace {

std::string_view via_word(core::LinkVia via) {
  switch (via) {
    case core::LinkVia::Relation: return "relation";
    case core::LinkVia::Mention: return "mention";
    case core::LinkVia::Parent: return "parent";
    case core::LinkVia::Embed: return "embed";
  }
  return "relation";
}

void put_dates(json::Value& out, const core::EntryRef& ref, const std::optional<std::string>& zone) {
  out.set("date", format_ms_in_zone(ref.date_start, zone, ref.all_day));
  if (ref.date_end) out.set("date_end", format_ms_in_zone(*ref.date_end, zone, ref.all_day));
}

// The reference with its dates in `zone` (this computer's when none).
json::Value ref_json_in(const core::EntryRef& ref, const std::optional<std::string>& zone) {
  json::Value out = json::Object{
      {"id", ref.id},
      {"title", ref.title},
      {"collection", ref.collection_name},
      {"collection_id", ref.collection_id},
  };
  put_dates(out, ref, zone);
  if (ref.icon) out.set("icon", *ref.icon);
  if (ref.deleted) out.set("in_trash", true);
  return out;
}

}  // namespace

json::Value entry_ref_json(const core::EntryRef& ref) { return ref_json_in(ref, std::nullopt); }

json::Value entry_json(const core::EntryView& view, bool full) {
  json::Value out = ref_json_in(view.ref, view.date_tz);
  if (view.parent) out.set("parent", json::Object{{"id", view.parent->id}, {"title", view.parent->title}});
  if (full) {
    put_unless_null(out, "tz", view.date_tz ? json::Value(*view.date_tz) : json::Value());
    out.set("created", format_ms_in_zone(view.created_at, view.date_tz, false));
    out.set("updated", format_ms_in_zone(view.updated_at, view.date_tz, false));
    json::Array values;
    values.reserve(view.fields.size());
    for (const core::FieldValue& f : view.fields) values.push_back(field_value_json(f));
    out.set("values", std::move(values));
    out.set("child_count", static_cast<uint64_t>(view.child_count));
    if (!view.children.empty()) {
      json::Array children;
      for (const core::EntryRef& c : view.children) children.push_back(entry_ref_json(c));
      out.set("children", std::move(children));
    }
    return out;
  }
  json::Value values = json::Object{};
  bool any = false;
  for (const core::FieldValue& f : view.fields) {
    if (f.value.is_null()) continue;
    values.set(f.name, f.text);
    any = true;
  }
  if (any) out.set("values", std::move(values));
  if (view.child_count > 0) out.set("children", static_cast<uint64_t>(view.child_count));
  return out;
}

json::Value link_json(const core::Link& link) {
  json::Value out = entry_ref_json(link.entry);
  out.set("via", via_word(link.via));
  put_unless_null(out, "property", link.property_name ? json::Value(*link.property_name) : json::Value());
  put_unless_null(out, "property_id", link.property_id ? json::Value(*link.property_id) : json::Value());
  return out;
}

}  // namespace tw::tools
