/*
 * Moves a property's stored data from the shape of its old kind to that of its new one, or narrows
 * it to a changed configuration. Both entry points read the value, member and document rows into
 * memory first and then write row by row, so the loops never see their own writes. A kind change
 * treats values, then members, then documents; each either reaches the new shape through text or
 * the value converter, or is removed and usually counted. The count ends up in one notice on the
 * open write. The property row passed in must already hold its new kind and configuration, because
 * the value check judges against it.
 */
#include "core/tarnwick-core/cases/kind_change.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/kind_change_convert.h"
#include "core/tarnwick-core/cases/kind_change_value_check.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/document_rows.h"

namespace tw::core {
namespace {

constexpr std::string_view kNotConverted = "valueNotConverted";
constexpr std::string_view kKindChangeUndoFix = "Undo the change (undo with its group) to bring the value back.";

// Unicode spaces count as blank too, so a text of such spaces alone is treated as no content.
bool blank(std::string_view text) { return schema::trim_unicode_space(text).empty(); }

template <class Row, class Mapper>
Result<std::vector<Row>> read_rows_of(Connection& conn, std::string_view columns, std::string_view table,
                                      std::string_view property_id, Mapper mapper) {
  // Table and column names come only from the fixed lists of this file's callers.
  auto st = prepare_cached(conn, fmt::format("SELECT {} FROM {} WHERE property_id = ?1", columns, table));
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {property_id}, mapper));
}

// Deletes carry no row: the stored row is what apply_row_changes keeps as the inverse.
Result<void> remove_value(Writer& w, const ValueRow& row) {
  return apply_row_changes(w, RowChange(TableChange<ValueRow>{RowOp::Delete, value_row_key(row), std::nullopt}));
}
Result<void> remove_member_row(Writer& w, const ValueMemberRow& row) {
  return apply_row_changes(w,
                           RowChange(TableChange<ValueMemberRow>{RowOp::Delete, value_member_key(row), std::nullopt}));
}
Result<void> remove_document(Writer& w, const DocumentRow& row) {
  return apply_row_changes(w, RowChange(TableChange<DocumentRow>{RowOp::Delete, pair_key(row), std::nullopt}));
}
// Puts a complete row under the entry and property ids, so a stored value of that pair is replaced
// without a delete before it.
Result<void> write_value(Writer& w, std::string_view entry_id, std::string_view property_id, ValueData data) {
  return apply_row_changes(
      w, put_value_change(value_row_from(std::string(entry_id), std::string(property_id), std::move(data), w.hlc)));
}

// The converted value after the property's value check; a refusal counts as no value.
std::optional<ValueData> checked_or_none(const PropertyRow& property, std::optional<ValueData> data) {
  if (!data) return std::nullopt;
  auto checked = check_converted_value(property, std::move(*data));
  // A value that passes the check but comes out empty counts as none, so no empty row is stored.
  if (!checked || value_data_empty(*checked)) return std::nullopt;
  return std::move(*checked);
}

// Writes the value that a text brings to the value kind of `property`; false when nothing
// survives the conversion and the check.
Result<bool> write_text_as_value(Writer& w, const PropertyRow& property, std::string_view entry_id,
                                 const std::string& text) {
  // Wraps the text as if it were stored in a Text property, so tag names and documents follow the
  // same rules as text values. When the property is itself a Text one, the conversion hands the
  // text back unchanged and only the check can refuse it.
  ValueData source;
  source.text = text;
  auto data = checked_or_none(property, convert_value(PropertyKind::Text, property.kind, source));
  if (!data) return false;
  if (auto r = write_value(w, entry_id, property.id, std::move(*data)); !r) return fail(std::move(r.error()));
  return true;
}

}  // namespace

PropertyConfig property_row_config(const PropertyRow& row) { return row.config; }

// Nothing is returned unless all three reads succeed, so a caller never works on part of the data.
Result<PropertyData> read_property_data(Connection& conn, std::string_view property_id) {
  PropertyData data;
  auto values = read_rows_of<ValueRow>(conn, kValueColumns, "value", property_id, map_value_row);
  if (!values) return fail(std::move(values.error()));
  auto members =
      read_rows_of<ValueMemberRow>(conn, kValueMemberColumns, "value_member", property_id, map_value_member_row);
  if (!members) return fail(std::move(members.error()));
  auto documents = read_rows_of<DocumentRow>(conn, kDocumentColumns, "document", property_id, map_document_row);
  if (!documents) return fail(std::move(documents.error()));
  data.values = std::move(*values);
  data.members = std::move(*members);
  data.documents = std::move(*documents);
  return data;
}

Result<void> write_document_from_text(Writer& writer, std::string_view entry_id, std::string_view property_id,
                                      std::string_view text) {
  // The stored state and the writer's peer go into making the new state, so this read has to come
  // before the row is written.
  auto stored = read_document_crdt(writer.connection(), entry_id, property_id);
  if (!stored) return fail(std::move(stored.error()));
  auto state = document_state_for_markdown(*stored, writer.crdt_peer, text);
  if (!state) return fail(std::move(state.error()));
  DocumentRow row{std::string(entry_id), std::string(property_id), std::string(text), writer.hlc, writer.at};
  return write_document_row(writer, std::move(row), std::move(*state));
}

void push_undo_notice(OpenWrite& write, uint32_t index, std::string code, std::string message,
                      std::optional<std::string> entry_id) {
  write.problems.push_back(
      WriteProblem{std::move(code), std::move(message), std::string(kKindChangeUndoFix), std::move(entry_id), index});
}

// Each loop leaves a row in one of three ways: carried over, removed because it was blank, or
// removed and counted in `removed`. Only the last is reported, since a blank row loses nothing the
// user could miss.
Result<void> change_property_kind(OpenWrite& write, uint32_t index, const PropertyRow& property, PropertyKind from,
                                  PropertyKind to) {
  Writer& w = write.writer;
  auto data = read_property_data(w.connection(), property.id);
  if (!data) return fail(std::move(data.error()));
  uint64_t removed = 0;

  for (const ValueRow& value : data->values) {
    // An empty text has nothing to convert, so it goes without being counted, whatever the new
    // kind is.
    if (from == PropertyKind::Text && (!value.text || blank(*value.text))) {
      if (auto r = remove_value(w, value); !r) return r;
      continue;
    }
    if (holds_document(to)) {
      std::optional<std::string> text;
      // A Text value is used as it stands; other kinds pass through their text form first.
      if (from == PropertyKind::Text) {
        text = value.text;
      } else if (auto converted = convert_value(from, PropertyKind::Text, value_row_to_data(value))) {
        text = std::move(converted->text);
      }
      // No text means the conversion failed, which is a loss and is counted. A blank text is no
      // loss, and it only makes no document.
      if (!text) {
        ++removed;
      } else if (!blank(*text)) {
        if (auto r = write_document_from_text(w, value.entry_id, property.id, *text); !r) return r;
      }
      // The content now lives in the document, so the value row goes even when the conversion
      // succeeded.
      if (auto r = remove_value(w, value); !r) return r;
      continue;
    }
    // The new kind keeps neither documents nor value rows, so a value that is not blank has
    // nowhere to go.
    if (!holds_value_row(to)) {
      ++removed;
      if (auto r = remove_value(w, value); !r) return r;
      continue;
    }
    auto converted = checked_or_none(property, convert_value(from, to, value_row_to_data(value)));
    if (!converted) {
      ++removed;
      if (auto r = remove_value(w, value); !r) return r;
      continue;
    }
    // The put lands on the ids of the old value, which is why this path has no removal.
    if (auto r = write_value(w, value.entry_id, property.id, std::move(*converted)); !r) return r;
  }

  std::vector<ValueMemberRow> members = std::move(data->members);
  // Puts the members of an entry in their display order, with the member id settling equal keys,
  // so the names gathered below are joined in a repeatable order.
  std::sort(members.begin(), members.end(), [](const ValueMemberRow& a, const ValueMemberRow& b) {
    return std::tie(a.entry_id, a.order_key, a.member_id) < std::tie(b.entry_id, b.order_key, b.member_id);
  });
  // Empty when the new kind has no members. An empty optional equals no member kind, so the loop
  // then removes every member.
  const std::optional<MemberKind> kept_kind = member_kind_of(to);
  const bool names_carry = holds_value_row(to) || holds_document(to);
  std::map<std::string, std::vector<std::string>> names;  // by entry id
  for (const ValueMemberRow& member : members) {
    // Members of the kind the new property also uses stay as they are, without a write.
    if (kept_kind == member.kind) continue;
    // Only tags have a name that can become text. A tag whose row is gone has none, so it is
    // counted as lost.
    if (member.kind == MemberKind::Tag && names_carry) {
      auto tag = read_tag_row(w.connection(), member.member_id);
      if (!tag) return fail(std::move(tag.error()));
      if (*tag) {
        names[member.entry_id].push_back((*tag)->name);
      } else {
        ++removed;
      }
    } else {
      ++removed;
    }
    // Reached for carried tags too: their names are already in the map, and the member row does
    // not fit the new kind.
    if (auto r = remove_member_row(w, member); !r) return r;
  }
  // The names of an entry become one text, such as "Red, Blue". A loss here counts once per entry,
  // not per tag: tags "1" and "5" changed to a Number give "1, 5", which is no number, so
  // `removed` grows by one.
  for (const auto& [entry_id, list] : names) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i != 0) text += ", ";
      text += list[i];
    }
    if (holds_document(to)) {
      if (auto r = write_document_from_text(w, entry_id, property.id, text); !r) return r;
      continue;
    }
    auto wrote = write_text_as_value(w, property, entry_id, text);
    if (!wrote) return fail(std::move(wrote.error()));
    if (!*wrote) ++removed;
  }

  // When the new kind holds documents too, the stored ones are left alone.
  if (!holds_document(to)) {
    for (const DocumentRow& doc : data->documents) {
      if (holds_value_row(to)) {
        if (!blank(doc.markdown)) {
          // The markdown source itself is the text that gets converted.
          auto wrote = write_text_as_value(w, property, doc.entry_id, doc.markdown);
          if (!wrote) return fail(std::move(wrote.error()));
          if (!*wrote) ++removed;
        }
      } else if (!blank(doc.markdown)) {
        ++removed;
      }
      // Runs whether or not the text was carried over, because the new kind has no place for a
      // document.
      if (auto r = remove_document(w, doc); !r) return r;
    }
  }

  if (removed != 0) {
    push_undo_notice(write, index, std::string(kNotConverted),
                     fmt::format("{} value(s) of \"{}\" did not convert from {} to {} and were removed.", removed,
                                 property.name, wire_name(from), wire_name(to)),
                     std::nullopt);
  }
  return {};
}

Result<void> adjust_values_to_config(OpenWrite& write, uint32_t index, const PropertyRow& property, bool old_multiple,
                                     std::optional<TimeMode> old_time) {
  const PropertyKind kind = property.kind;
  // Only the step from several values to one needs trimming; a property that held one before has
  // no extras to remove.
  const bool single =
      (kind == PropertyKind::Tags || kind == PropertyKind::Media) && old_multiple && !property.config.multiple;
  // An absent old_time differs from TimeMode::None, so it sets off the check of the dates as well.
  const bool time_none =
      kind == PropertyKind::Date && old_time != TimeMode::None && property.config.time == TimeMode::None;
  // Most updates touch neither flag, and leaving here saves them reading the property's rows.
  if (!single && !time_none) return {};
  Writer& w = write.writer;
  auto data = read_property_data(w.connection(), property.id);
  if (!data) return fail(std::move(data.error()));

  if (single) {
    std::vector<ValueMemberRow> members = std::move(data->members);
    // The trimming loop relies on this order: the members of an entry stand together, and the one
    // with the smallest order key comes first.
    std::sort(members.begin(), members.end(), [](const ValueMemberRow& a, const ValueMemberRow& b) {
      return std::tie(a.entry_id, a.order_key, a.member_id) < std::tie(b.entry_id, b.order_key, b.member_id);
    });
    uint64_t removed = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      // With members e1/a0, e1/a1 and e2/a0, only e1/a1 differs from neither its index nor its
      // neighbour's entry and is removed.
      if (i == 0 || members[i].entry_id != members[i - 1].entry_id) continue;  // the first of its entry stays
      ++removed;
      if (auto r = remove_member_row(w, members[i]); !r) return r;
    }
    if (removed != 0) {
      push_undo_notice(write, index, std::string(kNotConverted),
                       fmt::format("\"{}\" holds one value now: {}; extra value(s) were removed, the first of each "
                                   "entry kept.",
                                   property.name, removed),
                       std::nullopt);
    }
  }
  if (time_none) {
    for (const ValueRow& value : data->values) {
      const ValueData stored = value_row_to_data(value);
      auto checked = check_converted_value(property, stored);
      // Unlike in a kind change, a refused value is not dropped and counted here: the error ends
      // the command.
      if (!checked) return fail(std::move(checked.error()));
      // A date the check leaves as it was gets no write, so its row keeps its hlc.
      if (*checked == stored) continue;
      if (auto r = write_value(w, value.entry_id, property.id, std::move(*checked)); !r) return r;
    }
  }
  return {};
}

}  // namespace tw::core
