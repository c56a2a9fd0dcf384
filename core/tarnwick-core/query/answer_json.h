// Descriptions of the query answers and the records they nest, for the .cpp files that render
// them: the JSON names of LinkVia, and the debug descriptions of the records that have no JSON
// description of their own (their JSON is written by hand in query_answer.cpp). Each answer is
// named for its kind ("Trend"), its records for their types; members in declaration order.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "core/json/codec.h"
#include "core/json/debug_text.h"
#include "core/tarnwick-core/model/enums_json.h"
#include "core/tarnwick-core/model/log_op_json.h"
#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/model/settings_enums_json.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tarnwick-core/query/query_answer.h"

namespace tw::json {

// Supplies the compile-time tables from which JSON and debug text are made: value names for one
// enum, and for each record or answer a name plus a tuple that ties member pointers to labels.
// Nothing here runs by itself; a renderer picks the specialisation for a type and reads the
// members through its tuple. Records stand before the answers and records that nest them. C++
// requires an explicit specialisation to be declared before its first implicit use, so a .cpp that
// renders one of these types has to include this header first.
template <>
struct Enum<core::LinkVia> {
  // Listed in the order of LinkVia's enumerators, Relation = 0 to Embed = 3, so names[2] is
  // "parent". The size is fixed at 4: a fifth name fails to compile, but one too few compiles and
  // leaves an empty string in the last place.
  static constexpr std::array<std::string_view, 4> names = {"relation", "mention", "parent", "embed"};
};

// ---- records the answers nest ----

template <>
struct DebugRecord<core::EntryRef> {
  using R = core::EntryRef;
  // Static constexpr members are implicitly inline, so several .cpp files can include this header
  // without duplicate definitions. The view points at a string literal, which lasts as long as the
  // program.
  static constexpr std::string_view name = "EntryRef";
  // Removing or renaming a member of EntryRef breaks the build here, but a member added to it
  // compiles unnoticed and stays out of the description until it is given a field. The same holds
  // for the other tables below.
  static constexpr auto fields =
      std::make_tuple(field<&R::id>("id"), field<&R::title>("title"), field<&R::icon>("icon"),
                      field<&R::collection_id>("collection_id"), field<&R::collection_name>("collection_name"),
                      field<&R::date_start>("date_start"), field<&R::date_end>("date_end"),
                      field<&R::all_day>("all_day"), field<&R::deleted>("deleted"));
};
template <>
struct DebugRecord<core::FieldValue> {
  using R = core::FieldValue;
  static constexpr std::string_view name = "FieldValue";
  // FieldValue's equality compares value and text separately, so both need a field: two values
  // that differ in text alone would otherwise be unequal yet described alike.
  static constexpr auto fields =
      std::make_tuple(field<&R::property_id>("property_id"), field<&R::name>("name"), field<&R::kind>("kind"),
                      field<&R::value>("value"), field<&R::text>("text"));
};
template <>
struct DebugRecord<core::EntryView> {
  using R = core::EntryView;
  static constexpr std::string_view name = "EntryView";
  // The member ref is labelled "entry", the label Link and TreeNode also give their EntryRef. The
  // children here are plain EntryRefs, so they go one level deep, unlike those of TreeNode.
  static constexpr auto fields = std::make_tuple(
      field<&R::ref>("entry"), field<&R::date_tz>("date_tz"), field<&R::parent>("parent"),
      field<&R::created_at>("created_at"), field<&R::updated_at>("updated_at"), field<&R::fields>("fields"),
      field<&R::child_count>("child_count"), field<&R::children>("children"));
};
template <>
struct DebugRecord<core::Link> {
  using R = core::Link;
  static constexpr std::string_view name = "Link";
  // property_id and property_name are optional in Link, yet both fields are present whatever via
  // says, because the tuple is fixed for the type and cannot vary with the value.
  static constexpr auto fields =
      std::make_tuple(field<&R::entry>("entry"), field<&R::via>("via"), field<&R::property_id>("property_id"),
                      field<&R::property_name>("property_name"));
};
template <>
struct DebugRecord<core::TreeNode> {
  using R = core::TreeNode;
  static constexpr std::string_view name = "TreeNode";
  // children holds further TreeNodes, so this same table serves each level of the tree.
  // child_count is a stored number of its own; nothing in the type ties it to children.size(), so
  // the two are described separately.
  static constexpr auto fields = std::make_tuple(field<&R::entry>("entry"), field<&R::children>("children"),
                                                 field<&R::child_count>("child_count"));
};
template <>
struct DebugRecord<pure::TrendPoint> {
  using R = pure::TrendPoint;
  static constexpr std::string_view name = "TrendPoint";
  // Shares the labels "label", "value" and "count" with AggGroup below; only the first differs,
  // "start" here and "key" there.
  static constexpr auto fields = std::make_tuple(field<&R::start>("start"), field<&R::label>("label"),
                                                 field<&R::value>("value"), field<&R::count>("count"));
};
template <>
struct DebugRecord<pure::AggGroup> {
  using R = pure::AggGroup;
  static constexpr std::string_view name = "AggGroup";
  static constexpr auto fields = std::make_tuple(field<&R::key>("key"), field<&R::label>("label"),
                                                 field<&R::value>("value"), field<&R::count>("count"));
};
// The range of an aggregate, its ends named as the answer names them.
template <>
struct DebugRecord<pure::DateRange> {
  using R = pure::DateRange;
  static constexpr std::string_view name = "DateRange";
  // The labels differ from the members: start is shown as "from" and end as "to". Text that
  // expects "start" or "end" for a range will not match.
  static constexpr auto fields = std::make_tuple(field<&R::start>("from"), field<&R::end>("to"));
};
template <>
struct DebugRecord<pure::AggValue> {
  using R = pure::AggValue;
  static constexpr std::string_view name = "AggValue";
  static constexpr auto fields =
      std::make_tuple(field<&R::value>("value"), field<&R::range>("range"), field<&R::count>("count"));
};
template <>
struct DebugRecord<pure::CalcValue> {
  using R = pure::CalcValue;
  static constexpr std::string_view name = "CalcValue";
  static constexpr auto fields = std::make_tuple(field<&R::calc>("calc"), field<&R::value>("value"),
                                                 field<&R::date>("date"), field<&R::text>("text"));
};
template <>
struct DebugRecord<pure::GroupTotals> {
  using R = pure::GroupTotals;
  static constexpr std::string_view name = "GroupTotals";
  static constexpr auto fields = std::make_tuple(field<&R::key>("key"), field<&R::label>("label"),
                                                 field<&R::count>("count"), field<&R::values>("values"));
};
template <>
struct DebugRecord<pure::ViewTotals> {
  using R = pure::ViewTotals;
  static constexpr std::string_view name = "ViewTotals";
  // "count" and "values" are labels of GroupTotals too, so tell them apart by the record they sit
  // in, not by the label.
  static constexpr auto fields = std::make_tuple(field<&R::count>("count"), field<&R::values>("values"),
                                                 field<&R::groups>("groups"), field<&R::capped>("capped"));
};
template <>
struct DebugRecord<core::DeletedBy> {
  using R = core::DeletedBy;
  static constexpr std::string_view name = "DeletedBy";
  static constexpr auto fields = std::make_tuple(field<&R::kind>("kind"), field<&R::name>("name"));
};
template <>
struct DebugRecord<core::TrashItem> {
  using R = core::TrashItem;
  static constexpr std::string_view name = "TrashItem";
  // "kind" and "name" are also the labels of DeletedBy, so a search of the text for either can hit
  // the wrong record; go by the label "deleted_by" that leads to the nested one.
  static constexpr auto fields = std::make_tuple(
      field<&R::kind>("kind"), field<&R::id>("id"), field<&R::name>("name"), field<&R::collection_id>("collection_id"),
      field<&R::deleted_at>("deleted_at"), field<&R::purge_at>("purge_at"), field<&R::deleted_by>("deleted_by"),
      field<&R::went_with>("went_with"), field<&R::agent_entry_id>("agent_entry_id"));
};
template <>
struct DebugRecord<core::FileTally> {
  static constexpr std::string_view name = "FileTally";
  // The member pointers are spelled out because this specialisation declares no alias R. The alias
  // is only a shorter name, so the tuple would be the same with it.
  static constexpr auto fields =
      std::make_tuple(field<&core::FileTally::count>("count"), field<&core::FileTally::bytes>("bytes"));
};
template <>
struct DebugRecord<core::PlaceCounts> {
  using R = core::PlaceCounts;
  static constexpr std::string_view name = "PlaceCounts";
  static constexpr auto fields =
      std::make_tuple(field<&R::cloud>("cloud"), field<&R::end_to_end>("end_to_end"), field<&R::device>("device"));
};
template <>
struct DebugRecord<core::StorageFacts> {
  using R = core::StorageFacts;
  static constexpr std::string_view name = "StorageFacts";
  // The compiler does not compare a label with its member: pairing files_here with
  // "files_not_here" would build just as well. With labels this close, check pointer and string
  // together when editing.
  static constexpr auto fields = std::make_tuple(
      field<&R::database_path>("database_path"), field<&R::text_bytes>("text_bytes"), field<&R::files>("files"),
      field<&R::files_here>("files_here"), field<&R::files_not_here>("files_not_here"),
      field<&R::files_synced>("files_synced"), field<&R::files_device_only>("files_device_only"),
      field<&R::places>("places"), field<&R::sync_on>("sync_on"));
};
template <>
struct DebugRecord<core::AiChoiceRow> {
  using R = core::AiChoiceRow;
  static constexpr std::string_view name = "AiChoiceRow";
  static constexpr auto fields =
      std::make_tuple(field<&R::kind>("kind"), field<&R::id>("id"), field<&R::label>("label"),
                      field<&R::choice>("choice"), field<&R::link>("link"));
};

// ---- the answers, one per kind ----

template <>
struct DebugRecord<core::CollectionsAnswer> {
  using R = core::CollectionsAnswer;
  // From here on the type's ending "Answer" is dropped, so CollectionsAnswer becomes
  // "Collections", while the records above keep their whole type name. EntryAnswer's "Entry" thus
  // stays distinct from "EntryRef" and "EntryView".
  static constexpr std::string_view name = "Collections";
  // held_back is described beside the lists, so two answers with equal rows but a different number
  // withheld from the caller do not read the same.
  static constexpr auto fields =
      std::make_tuple(field<&R::collections>("collections"), field<&R::properties>("properties"),
                      field<&R::global_collections>("global_collections"), field<&R::tags>("tags"),
                      field<&R::counts>("counts"), field<&R::held_back>("held_back"));
};
template <>
struct DebugRecord<core::EntriesAnswer> {
  using R = core::EntriesAnswer;
  static constexpr std::string_view name = "Entries";
  // next_cursor and total are read as the answer holds them; neither is worked out here from the
  // size of entries.
  static constexpr auto fields = std::make_tuple(field<&R::entries>("entries"), field<&R::next_cursor>("next_cursor"),
                                                 field<&R::total>("total"), field<&R::held_back>("held_back"));
};
template <>
struct DebugRecord<core::EntryAnswer> {
  static constexpr std::string_view name = "Entry";
  // make_tuple with a single field still gives a std::tuple, so an answer with one member has the
  // same shape as the rest and code that walks the fields needs no special case.
  static constexpr auto fields = std::make_tuple(field<&core::EntryAnswer::entry>("entry"));
};
template <>
struct DebugRecord<core::ContextAnswer> {
  using R = core::ContextAnswer;
  static constexpr std::string_view name = "Context";
  static constexpr auto fields = std::make_tuple(
      field<&R::entry>("entry"), field<&R::parent>("parent"), field<&R::children>("children"),
      field<&R::links>("links"), field<&R::backlinks>("backlinks"), field<&R::nearby>("nearby"),
      field<&R::truncated>("truncated"), field<&R::tokens>("tokens"), field<&R::held_back>("held_back"));
};
template <>
struct DebugRecord<core::TreeAnswer> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = std::make_tuple(field<&core::TreeAnswer::nodes>("nodes"));
};
template <>
struct DebugRecord<core::BacklinksAnswer> {
  using R = core::BacklinksAnswer;
  static constexpr std::string_view name = "Backlinks";
  // The list is labelled "links" although the answer is called "Backlinks". In the Context answer
  // "links" and "backlinks" are two separate fields, so the label alone does not tell which list
  // is meant.
  static constexpr auto fields = std::make_tuple(field<&R::links>("links"), field<&R::held_back>("held_back"));
};
template <>
struct DebugRecord<core::AggregateAnswer> {
  using R = core::AggregateAnswer;
  static constexpr std::string_view name = "Aggregate";
  // unit stands once, at the level of the answer. The tables of AggValue and AggGroup have no such
  // field, so their numbers are to be read together with it; Compare and Trend carry theirs in the
  // same way.
  static constexpr auto fields =
      std::make_tuple(field<&R::result>("result"), field<&R::groups>("groups"), field<&R::unit>("unit"));
};
template <>
struct DebugRecord<core::TotalsAnswer> {
  static constexpr std::string_view name = "Totals";
  static constexpr auto fields = std::make_tuple(field<&core::TotalsAnswer::totals>("totals"));
};
template <>
struct DebugRecord<core::CompareAnswer> {
  using R = core::CompareAnswer;
  static constexpr std::string_view name = "Compare";
  // change and change_percent are two stored members. Nothing here derives one from the other, so
  // whoever fills the answer must set both.
  static constexpr auto fields = std::make_tuple(field<&R::a>("a"), field<&R::b>("b"), field<&R::change>("change"),
                                                 field<&R::change_percent>("change_percent"), field<&R::unit>("unit"));
};
template <>
struct DebugRecord<core::TrendAnswer> {
  using R = core::TrendAnswer;
  static constexpr std::string_view name = "Trend";
  static constexpr auto fields = std::make_tuple(field<&R::points>("points"), field<&R::slope>("slope"),
                                                 field<&R::direction>("direction"), field<&R::unit>("unit"));
};
template <>
struct DebugRecord<core::LogAnswer> {
  using R = core::LogAnswer;
  static constexpr std::string_view name = "Log";
  // The paging field is labelled "next_before_seq" here but "next_cursor" in Entries, so there is
  // no common label to look for.
  static constexpr auto fields =
      std::make_tuple(field<&R::lines>("lines"), field<&R::next_before_seq>("next_before_seq"));
};
template <>
struct DebugRecord<core::TrashAnswer> {
  static constexpr std::string_view name = "Trash";
  static constexpr auto fields = std::make_tuple(field<&core::TrashAnswer::items>("items"));
};
template <>
struct DebugRecord<core::SettingsAnswer> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::make_tuple(field<&core::SettingsAnswer::settings>("settings"));
};
template <>
struct DebugRecord<core::AiSetupAnswer> {
  using R = core::AiSetupAnswer;
  static constexpr std::string_view name = "AiSetup";
  static constexpr auto fields =
      std::make_tuple(field<&R::ai_key>("ai_key"), field<&R::ai_name>("ai_name"), field<&R::paired>("paired"),
                      field<&R::allowed>("allowed"), field<&R::choices>("choices"), field<&R::mode>("mode"),
                      field<&R::use_memory>("use_memory"), field<&R::memory_rules>("memory_rules"));
};
template <>
struct DebugRecord<core::StorageAnswer> {
  static constexpr std::string_view name = "Storage";
  // The one field is facts itself, so its contents are described a level down, under "facts", and
  // not directly in the answer.
  static constexpr auto fields = std::make_tuple(field<&core::StorageAnswer::facts>("facts"));
};

}  // namespace tw::json
