// The entry read-out.
#include "core/tarnwick-core/read/entry_readout.h"

#include <fmt/format.h>

#include <cmath>

#include "core/core-pure/formula/text_form.h"
#include "core/core-pure/formula_property.h"
#include "core/core-pure/time_texts.h"
#include "core/json/write.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/read_lookups.h"

namespace tw::core {
namespace {

using json::Value;

// A value as JSON together with its readable text. A default one, null with an empty text, means
// the property has no value; read_into tests the null, not the text, to leave a field out when no
// detail is asked for.
struct Shown {
  Value value;
  std::string text;
};

// Object members must come in key order; callers pass them so. The members are moved in, not
// copied as out of an initializer list.
template <size_t N>
Value object(std::pair<std::string, Value> (&&members)[N]) {
  json::Object o;
  o.reserve(N);
  for (auto& m : members) o.push_back(std::move(m));
  return Value(std::move(o));
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

// The length of the first `limit` characters of UTF-8 text, in bytes.
size_t prefix_bytes(std::string_view text, size_t limit) {
  // Counts the bytes that start a character, since UTF-8 continuation bytes have the form
  // 10xxxxxx. It stops at the start of the character after the limit, so a cut never splits one:
  // "héllo" with limit 2 gives 3, one byte for h and two for é.
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == limit) return i;
      ++chars;
    }
  }
  return text.size();
}

// An all-day date is read in UTC, so its day does not shift with the reader's zone. Otherwise the
// value's own zone wins if its name resolves, and the query's zone serves when there is none or it
// is unknown.
pure::TimeZone zone_of_value(const pure::ValueData& v, const pure::TimeContext& clock) {
  if (v.all_day.value_or(false)) return pure::TimeZone::utc();
  if (v.date_tz) {
    if (auto z = pure::TimeZone::from_name(*v.date_tz)) return *z;
  }
  return clock.zone;
}

// Needs a start date, which it dereferences without a test; field_shown checks for it first. The
// end is optional and is written in the same zone as the start.
Shown date_shown(const pure::ValueData& v, const pure::TimeContext& clock) {
  const bool all_day = v.all_day.value_or(false);
  Value value = object({{"allDay", Value(all_day)},
                        {"end", v.date_end ? Value(*v.date_end) : Value()},
                        {"start", Value(*v.date_start)},
                        {"tz", v.date_tz ? Value(*v.date_tz) : Value()}});
  const pure::TimeZone zone = zone_of_value(v, clock);
  std::string text = pure::date_text(zone, all_day, *v.date_start);
  if (v.date_end) {
    text += " – ";
    text += pure::date_text(zone, all_day, *v.date_end);
  }
  return {std::move(value), std::move(text)};
}

Shown formula_shown(const ReadRows& rows, const LoadedProperty& property, const LoadedEntry& entry,
                    const pure::TimeContext& clock) {
  // A closed formula is not computed for AI rows and looks like one with no value, so neither its
  // result nor an error text gets out.
  if (rows.ai && property.stored.config.no_ai) return {};
  pure::FormulaOutcome outcome = pure::compute_formula_property(property, entry, rows, clock);
  // The error goes into the text and the value stays null, so the field is listed only when detail
  // is asked for.
  if (!outcome) return {Value(), "Error: " + outcome.error()};
  const pure::FormulaValue& f = outcome->value;
  Value value;
  switch (f.kind()) {
    case pure::ValueKind::Number:
      // JSON has no form for infinity or NaN, so such a result keeps a null value; its display
      // text is still returned.
      if (std::isfinite(f.as_number())) value = Value(f.as_number());
      break;
    case pure::ValueKind::Text: value = Value(f.as_text()); break;
    case pure::ValueKind::Boolean: value = Value(f.as_boolean()); break;
    case pure::ValueKind::Datetime:
      value = object({{"allDay", Value(false)}, {"start", Value(f.as_datetime())}});
      break;
    case pure::ValueKind::Duration: {
      // Minutes become milliseconds, the unit stopwatch values use as well: 1.5 gives 90000. The
      // product is tested for being finite because the multiplication itself can overflow.
      const double ms = f.as_duration() * 60000.0;
      if (std::isfinite(ms)) value = Value(ms);
      break;
    }
    case pure::ValueKind::Json: value = f.as_json(); break;
    default: break;
  }
  return {std::move(value), std::move(outcome->display)};
}

// Returns an empty Shown wherever the entry holds nothing to show, and leaves it to read_into
// whether the field is listed. The children must already be filtered for the reader, since they
// are used here without another check.
Shown field_shown(const ReadRows& rows, const std::optional<Actor>& reader, const LoadedProperty& property,
                  const LoadedEntry& entry, const std::vector<EntryRef>& children, const pure::TimeContext& clock) {
  const PropertyRow& p = property.stored;
  const pure::ValueData* v = entry.value(property);
  switch (p.kind) {
    case PropertyKind::Text:
      if (v && v->text) return {Value(*v->text), *v->text};
      return {};
    case PropertyKind::Document:
    case PropertyKind::Grid: {
      const std::string* doc = entry.document(p.id);
      if (!doc || doc->empty()) return {};
      // The value carries the whole document; only the text is cut.
      return {Value(*doc), cut_text(*doc)};
    }
    case PropertyKind::Number:
    case PropertyKind::Scaler:
      if (v && v->num && std::isfinite(*v->num))
        return {Value(*v->num), readout_number_text(*v->num, p.config.decimals, p.config.unit)};
      return {};
    case PropertyKind::Checkbox:
      if (v && v->boolean) return {Value(*v->boolean), *v->boolean ? "yes" : "no"};
      return {};
    case PropertyKind::Date:
      if (v && v->date_start) return date_shown(*v, clock);
      return {};
    case PropertyKind::Tags: {
      const auto* members = entry.member_list(p.id);
      if (!members || members->empty()) return {};
      json::Array items;
      std::vector<std::string> names;
      for (const std::string& id : *members) {
        // A tag in the Trash is on no entry; its member row stays, so a restore of the tag gives
        // it back. A tag no row names shows with an empty name.
        if (rows.tag_in_trash(id)) continue;
        std::string name = rows.tag_name(id).value_or(std::string());
        items.push_back(object({{"id", Value(id)}, {"name", Value(name)}}));
        names.push_back(std::move(name));
      }
      if (items.empty()) return {};
      return {Value(std::move(items)), join_parts(names)};
    }
    case PropertyKind::Relation: {
      const auto* members = entry.member_list(p.id);
      if (!members) return {};
      json::Array items;
      std::vector<std::string> titles;
      for (const std::string& id : *members) {
        // Must come before the lookup below, whose result is dereferenced without a null test.
        // Relations the reader may not see vanish from both the items and the text, and if none
        // remain the property counts as empty.
        if (!is_visible_related(rows, reader, id)) continue;
        const EntryRef ref = loaded_entry_ref(rows, *rows.loaded_entry(id));
        items.push_back(
            object({{"collectionId", Value(ref.collection_id)}, {"id", Value(ref.id)}, {"title", Value(ref.title)}}));
        titles.push_back(ref.title);
      }
      if (items.empty()) return {};
      return {Value(std::move(items)), join_parts(titles)};
    }
    case PropertyKind::Media: {
      const auto* members = entry.member_list(p.id);
      if (!members || members->empty()) return {};
      json::Array items;
      std::vector<std::string> names;
      for (const std::string& id : *members) {
        auto a = rows.attachments.find(id);
        // A member whose attachment is not loaded stays in the list with its id and an empty name
        // and path, so the number of items still matches the members.
        const std::string name = a == rows.attachments.end() ? std::string() : a->second.name;
        const std::string path = a == rows.attachments.end() ? std::string() : a->second.path;
        items.push_back(object({{"id", Value(id)}, {"name", Value(name)}, {"path", Value(path)}}));
        names.push_back(name);
      }
      return {Value(std::move(items)), join_parts(names)};
    }
    case PropertyKind::Json: {
      if (!v || !v->json) return {};
      return {*v->json, cut_text(json::to_text(*v->json))};
    }
    case PropertyKind::Stopwatch:
      if (v && v->num) return {Value(*v->num), readout_duration_text(*v->num)};
      return {};
    case PropertyKind::Formula: return formula_shown(rows, property, entry, clock);
    case PropertyKind::Children: {
      // Without a configured collection the property lists children in the entry's own collection.
      // Children elsewhere are left out of this field but still count in the view's child_count.
      const std::string& target = p.config.child_collection ? *p.config.child_collection : entry.stored.collection_id;
      json::Array items;
      for (const EntryRef& kid : children) {
        if (kid.collection_id == target) items.push_back(object({{"id", Value(kid.id)}, {"title", Value(kid.title)}}));
      }
      if (items.empty()) return {};
      // Taken before the return, because the braces are evaluated left to right and the items have
      // been moved from by the time the text is formatted.
      const size_t n = items.size();
      return {Value(std::move(items)), fmt::format("{} item(s)", n)};
    }
  }
  return {};
}

// Whether a property of this kind shows only the entry's own values (and its documents, tags and
// attachments), whoever reads and whenever: formulas, relations and children read other entries
// or the clock.
bool shows_own_values(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Formula:
    case PropertyKind::Relation:
    case PropertyKind::Children: return false;
    default: return true;
  }
}

// The same zone: the same kind, name and offset, and the very same rules.
bool same_zone(const pure::TimeZone& a, const pure::TimeZone& b) {
  return a.kind() == b.kind() && a.name() == b.name() && a.fixed_offset() == b.fixed_offset() && a.rules() == b.rules();
}

}  // namespace

std::string cut_text(std::string_view text) {
  // The ellipsis comes on top of the limit: 200 characters stay as they are, while 201 become the
  // first 200 and "…".
  const size_t bytes = prefix_bytes(text, kReadoutTextLimit);
  if (bytes == text.size()) return std::string(text);
  return std::string(text.substr(0, bytes)) + "…";
}

// With decimals set, that many digits are printed, trailing zeros included, so 2 with two decimals
// gives "2.00". Without them, a whole number prints without a point and anything else is rounded
// to three places: 2.34567 gives "2.346". A unit follows after a space.
std::string readout_number_text(double n, std::optional<uint32_t> decimals, const std::optional<std::string>& unit) {
  std::string out;
  if (decimals) {
    out = fmt::format("{:.{}f}", n, std::min<uint32_t>(*decimals, 65535));
  } else if (std::fabs(n) < 1e15 && n == std::trunc(n)) {
    out = fmt::format("{}", static_cast<int64_t>(n));
  } else {
    const double rounded = std::round(n * 1000.0) / 1000.0;
    // A value that rounds to zero from below keeps its sign, as the shortest form of -0.0 does.
    out = rounded == 0 && std::signbit(rounded) ? "-0" : pure::number_text(rounded);
  }
  if (unit) {
    out += ' ';
    out += *unit;
  }
  return out;
}

std::string readout_duration_text(double ms) {
  // Rounded to whole minutes before the hours are split off, so the minutes part never reads 60:
  // 5,400,000 ms is 90 minutes and gives "1 h 30 min", and 59.6 minutes gives "1 h 0 min".
  const double minutes = std::round(ms / 60000.0);
  if (!(minutes >= 60)) return fmt::format("{} min", static_cast<int64_t>(minutes));
  const auto whole = static_cast<int64_t>(minutes);
  return fmt::format("{} h {} min", whole / 60, whole % 60);
}

EntryView read_entry(const ReadRows& rows, const LoadedEntry& entry, bool detail, const pure::TimeContext& clock,
                     const Actor& reader) {
  return EntryReadout(rows, detail, clock, reader).read(entry);
}

EntryReadout::EntryReadout(const ReadRows& rows, bool detail, const pure::TimeContext& clock, const Actor& reader,
                           KeptReadouts* kept)
    : rows_(rows),
      detail_(detail),
      clock_(clock),
      reader_(reader),
      who_(reader),
      hide_closed_(acts_for_ai(reader) || in_automation()),
      kept_(kept) {
  // Both stores are emptied together, since the property lists depend on hide_closed_ and the
  // field texts on the zone as well. On first use made_ is false, so the settings are recorded
  // whatever they are.
  if (kept_ != nullptr && (!kept_->made_ || kept_->hide_closed_ != hide_closed_ || !same_zone(kept_->zone_, clock.zone))) {
    kept_->kept_.clear();
    kept_->listed_.clear();
    kept_->made_ = true;
    kept_->hide_closed_ = hide_closed_;
    kept_->zone_ = clock.zone;
  }
}

// Looks at the last collection met, then at the others met by this reader, then at the lists kept
// with the copy, and only then builds one. The reference points into properties_, so a later call
// that adds a collection can invalidate it; read_into calls this once per entry.
const EntryReadout::Listed& EntryReadout::properties_of(const std::string& collection_id) {
  if (last_ < properties_.size() && properties_[last_].first == collection_id) return properties_[last_].second;
  // The member itself is the loop counter: a hit leaves it on the found place, and a miss leaves
  // it at the size, which the bounds test above allows for.
  for (last_ = 0; last_ < properties_.size(); ++last_) {
    if (properties_[last_].first == collection_id) return properties_[last_].second;
  }
  if (kept_ != nullptr) {
    for (const auto& [id, listed] : kept_->listed_) {
      if (id == collection_id) {
        properties_.emplace_back(collection_id, Listed{listed.first, listed.second});
        last_ = properties_.size() - 1;
        return properties_.back().second;
      }
    }
  }
  Listed shown;
  if (auto list = rows_.property_lists.find(collection_id); list != rows_.property_lists.end()) {
    shown.properties.reserve(list->second.size());
    for (const std::string& id : list->second) {
      auto p = rows_.property_map.find(id);
      // An id in the list with no loaded property is passed over, and a collection with no list at
      // all gets an empty one, which still counts as own values.
      if (p == rows_.property_map.end()) continue;
      if (p->second.stored.config.no_ai && hide_closed_) continue;
      shown.properties.push_back(&p->second);
      // One such property is enough to keep the whole collection's read-outs from being shared.
      if (!shows_own_values(p->second.stored.kind)) shown.own = false;
    }
  }
  // Copied before the move in the next statement empties it.
  if (kept_ != nullptr) kept_->listed_.emplace_back(collection_id, std::make_pair(shown.properties, shown.own));
  properties_.emplace_back(collection_id, std::move(shown));
  last_ = properties_.size() - 1;
  return properties_.back().second;
}

// Done for each reader, even when the fields come from the kept read-outs. A parent that is not
// loaded, not live or not readable leaves view.parent unset, just as if there were none.
void EntryReadout::read_parent_and_children(const LoadedEntry& entry, EntryView& view, std::vector<EntryRef>& children,
                                            bool may_have_children) const {
  if (entry.stored.parent_id) {
    const LoadedEntry* parent = rows_.loaded_entry(*entry.stored.parent_id);
    if (parent != nullptr && entry_live(rows_, *parent) && may_read_loaded_entry(rows_, reader_, *parent))
      view.parent = loaded_entry_ref(rows_, *parent);
  }
  if (may_have_children) children = visible_children(rows_, who_, entry.stored.id);
}

EntryView EntryReadout::read(const LoadedEntry& entry) {
  EntryView view;
  read_into(entry, view);
  return view;
}

// Takes the fields from a kept read-out when the collection shows only own values, and otherwise
// computes them for this reader. Both ways must fill the view alike, so a field added to EntryView
// that comes from the entry has to be set in both branches and in Kept.
void EntryReadout::read_into(const LoadedEntry& entry, EntryView& view) {
  const Listed& listed = properties_of(entry.stored.collection_id);
  std::vector<EntryRef> children;
  if (kept_ != nullptr && listed.own) {
    // The key is the entry's address, so the entry passed in must be the one inside the cached
    // rows and not a copy of it.
    auto found = kept_->kept_.find(&entry);
    if (found == kept_->kept_.end()) {
      // A full store is emptied whole rather than trimmed. This makes the iterator found above
      // unusable, and it is set again by the emplace below.
      if (kept_->kept_.size() >= kMaxKeptReadouts) kept_->kept_.clear();
      KeptReadouts::Kept made;
      made.ref = loaded_entry_ref(rows_, entry);
      made.date_tz = entry.stored.date_tz;
      made.created_at = entry.stored.created_at;
      made.updated_at = entry.stored.updated_at;
      // Lets later reads skip the child lookup for entries with no loaded child. It says nothing
      // about who may see the children, so a true still leads to the filtered lookup.
      made.has_children = rows_.children_index.contains(entry.stored.id);
      made.fields.reserve(listed.properties.size());
      // No property of the collection shows children, so none are passed.
      const std::vector<EntryRef> none;
      for (const LoadedProperty* p : listed.properties) {
        Shown shown = field_shown(rows_, who_, *p, entry, none, clock_);
        // Empty fields are stored too, so one kept read-out serves requests with and without
        // detail; the filter is applied when copying out.
        made.fields.push_back(
            FieldValue{p->stored.id, p->stored.name, p->stored.kind, std::move(shown.value), std::move(shown.text)});
      }
      found = kept_->kept_.emplace(&entry, std::move(made)).first;
    }
    const KeptReadouts::Kept& ready = found->second;
    // Copied and not moved, because the kept read-out must serve the next request as well.
    view.ref = ready.ref;
    view.date_tz = ready.date_tz;
    view.created_at = ready.created_at;
    view.updated_at = ready.updated_at;
    read_parent_and_children(entry, view, children, ready.has_children);
    if (detail_) {
      view.fields = ready.fields;
    } else {
      view.fields.reserve(ready.fields.size());
      for (const FieldValue& f : ready.fields) {
        if (!f.value.is_null()) view.fields.push_back(f);
      }
    }
  } else {
    view.ref = loaded_entry_ref(rows_, entry);
    view.date_tz = entry.stored.date_tz;
    view.created_at = entry.stored.created_at;
    view.updated_at = entry.stored.updated_at;
    // Has to run before the fields, as a children property is built from the list filled here. The
    // true asks for the lookup every time, since no kept flag tells whether there are any.
    read_parent_and_children(entry, view, children, true);
    view.fields.reserve(listed.properties.size());
    for (const LoadedProperty* p : listed.properties) {
      Shown shown = field_shown(rows_, who_, *p, entry, children, clock_);
      if (!detail_ && shown.value.is_null()) continue;
      view.fields.push_back(
          FieldValue{p->stored.id, p->stored.name, p->stored.kind, std::move(shown.value), std::move(shown.text)});
    }
  }
  // Counted before the move below and set without detail too, so a short read-out still tells how
  // many children this reader may see.
  view.child_count = static_cast<uint32_t>(children.size());
  if (detail_) view.children = std::move(children);
}

}  // namespace tw::core
