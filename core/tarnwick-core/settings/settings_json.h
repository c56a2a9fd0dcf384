// JSON descriptions of the settings documents, for the .cpp files (and other *_json.h headers)
// that read or write them. Every record keeps the keys it does not list in `unknown`, so none has
// an array form; read from buffered content, a null is named "unit value" in messages. Write
// conditions follow one rule: what equals the absent state (an unset optional, an empty list or
// map, a false flag) is left out, and "version" is always written.
#pragma once

#include "core/json/codec.h"
#include "core/tarnwick-core/model/enums_json.h"
#include "core/tarnwick-core/model/settings_enums_json.h"
#include "core/tarnwick-core/settings/banner.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/device_signature.h"
#include "core/tarnwick-core/settings/global_collection_settings.h"
#include "core/tarnwick-core/settings/preset.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "core/tarnwick-core/settings/property_display.h"
#include "core/tarnwick-core/settings/reason.h"
#include "core/tarnwick-core/settings/view.h"
#include "core/tarnwick-core/settings/view_filter.h"

namespace tw::json {

// A filter can hold further filters in "rules", so this one record describes both a single
// condition and a group such as {"op":"or","rules":[...]}. Only "op" is required, since it is
// neither optional nor defaulted. Reading and writing are marked separately: when_not_empty()
// leaves an empty list out, and defaulted() lets the missing key be read back as an empty list.
// With only the first mark, the codec would refuse its own output.
template <>
struct Record<core::Filter> {
  using T = core::Filter;
  static constexpr std::string_view name = "Filter";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::field>("field").when_set(), field<&T::op>("op"), field<&T::value>("value").when_set(),
      field<&T::rules>("rules").defaulted().when_not_empty(), extra<&T::unknown>());
};

// Both keys are required and written every time, so a sort without a direction is refused instead
// of falling back to ascending.
template <>
struct Record<core::Sort> {
  using T = core::Sort;
  static constexpr std::string_view name = "Sort";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields =
      std::make_tuple(field<&T::field>("field"), field<&T::dir>("dir"), extra<&T::unknown>());
};

// A false "hidden" is the same as a missing one: {"field":"t","hidden":false} is written back as
// {"field":"t"}. The width is optional, so a width of 0 is still a set value and is kept.
template <>
struct Record<core::ViewColumn> {
  using T = core::ViewColumn;
  static constexpr std::string_view name = "ViewColumn";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields =
      std::make_tuple(field<&T::field>("field"), field<&T::hidden>("hidden").defaulted().when_true(),
                      field<&T::width>("width").when_set(), extra<&T::unknown>());
};

// The order of this tuple is the order of keys in the written text, so moving an entry changes the
// text produced for every view that holds the key. The identifier, kind and name are required;
// everything else may be missing. The first argument names the C++ member and the string names the
// JSON key, and only the string must stay fixed for stored documents to be read.
template <>
struct Record<core::View> {
  using T = core::View;
  static constexpr std::string_view name = "View";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::id>("id"), field<&T::kind>("kind"), field<&T::name>("name"), field<&T::icon>("icon").when_set(),
      field<&T::filters>("filters").defaulted().when_not_empty(),
      field<&T::sorts>("sorts").defaulted().when_not_empty(), field<&T::group_by>("groupBy").when_set(),
      field<&T::group_order>("groupOrder").defaulted().when_not_empty(),
      field<&T::hidden_groups>("hiddenGroups").defaulted().when_not_empty(),
      field<&T::collapsed_groups>("collapsedGroups").defaulted().when_not_empty(),
      field<&T::columns>("columns").defaulted().when_not_empty(), field<&T::date_field>("dateField").when_set(),
      field<&T::cards>("cards").when_set(), field<&T::options>("options").defaulted().when_not_empty(),
      field<&T::footer>("footer").defaulted().when_not_empty(), extra<&T::unknown>());
};

// Only "collectionId" is required. A missing "count" stays unset and is not turned into a number,
// so code that uses it must choose what an unset count means.
template <>
struct Record<core::PresetChild> {
  using T = core::PresetChild;
  static constexpr std::string_view name = "PresetChild";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::collection_id>("collectionId"), field<&T::preset_id>("presetId").when_set(),
      field<&T::count>("count").when_set(), field<&T::values>("values").defaulted().when_not_empty(),
      extra<&T::unknown>());
};

// "behavior" is written whenever it is set, whatever it holds: when_set() looks at presence, not
// content, so a stored 0 is not lost. The children are read through the PresetChild description,
// and one bad child refuses the whole preset.
template <>
struct Record<core::Preset> {
  using T = core::Preset;
  static constexpr std::string_view name = "Preset";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::id>("id"), field<&T::name>("name"), field<&T::icon>("icon").when_set(),
      field<&T::values>("values").defaulted().when_not_empty(),
      field<&T::children>("children").defaulted().when_not_empty(),
      field<&T::blocks>("blocks").defaulted().when_not_empty(), field<&T::behavior>("behavior").when_set(),
      extra<&T::unknown>());
};

// Both keys are optional, so {} is a valid layout. The enclosing settings test only whether the
// layout is set, so an empty layout object is not the same as a missing one.
template <>
struct Record<core::TitleLayout> {
  using T = core::TitleLayout;
  static constexpr std::string_view name = "TitleLayout";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(field<&T::span>("span").when_set(),
                                                 field<&T::order>("order").when_set(), extra<&T::unknown>());
};

// Like the title layout, this nested record has no "version" of its own; one found here would be
// kept as an unlisted key.
template <>
struct Record<core::ShowDefaults> {
  using T = core::ShowDefaults;
  static constexpr std::string_view name = "ShowDefaults";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(field<&T::tab>("tab").when_set(),
                                                 field<&T::block>("block").when_set(), extra<&T::unknown>());
};

// "version" is defaulted() but has no write condition, so {} is read as version 1 and written as
// {"version":1}. Null is treated by type: a null "color" reads as unset because the member is
// optional, while a null "tree" is refused because defaulted() covers only a missing key, not a
// wrong value.
template <>
struct Record<core::CollectionSettings> {
  using T = core::CollectionSettings;
  static constexpr std::string_view name = "CollectionSettings";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::version>("version").defaulted(), field<&T::views>("views").defaulted().when_not_empty(),
      field<&T::card_layout>("cardLayout").when_set(), field<&T::presets>("presets").defaulted().when_not_empty(),
      field<&T::one_entry_called>("oneEntryCalled").when_set(),
      field<&T::several_called>("severalCalled").when_set(), field<&T::tree>("tree").defaulted().when_true(),
      field<&T::ai_instructions>("aiInstructions").when_set(), field<&T::title_layout>("titleLayout").when_set(),
      field<&T::title_default>("titleDefault").when_set(), field<&T::child_columns>("childColumns").when_set(),
      field<&T::show>("show").when_set(), field<&T::quick_options>("quickOptions").when_set(),
      field<&T::color>("color").when_set(), extra<&T::unknown>());
};

// Apart from "version", everything is optional, and an empty document is accepted. "scale" is a
// floating value and is written in that form, 3 as 3.0, whereas numbers inside "pageBackground"
// keep the form they were read in.
template <>
struct Record<core::Banner> {
  using T = core::Banner;
  static constexpr std::string_view name = "Banner";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::version>("version").defaulted(), field<&T::attachment_id>("attachmentId").when_set(),
      field<&T::preset_key>("presetKey").when_set(), field<&T::position_x>("positionX").when_set(),
      field<&T::position_y>("positionY").when_set(), field<&T::scale>("scale").when_set(),
      field<&T::page_background>("pageBackground").when_set(), extra<&T::unknown>());
};

// "visibleByDefault" uses when_set() where plain flags elsewhere use when_true(): here false
// differs from unset and must be written. Changing the mark would silently turn a stored false
// into no choice at all. No "version" is listed, so one in the input goes to unknown.
template <>
struct Record<core::PropertyDisplay> {
  using T = core::PropertyDisplay;
  static constexpr std::string_view name = "PropertyDisplay";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::span>("span").when_set(), field<&T::width>("width").when_set(),
      field<&T::page_visibility>("pageVisibility").when_set(),
      field<&T::visible_by_default>("visibleByDefault").when_set(),
      field<&T::options>("options").defaulted().when_not_empty(), extra<&T::unknown>());
};

// The flags marked when_true() ("required", "range", "multiple", "autoStart", "noAi") lose an
// explicit false on rewriting: {"noAi":false} becomes {"version":1}. The optional values behave
// differently, so a "hideEndsMeters" of 0 is written as 0.0. The "default" key maps to
// default_value because default is a reserved word in C++ and cannot name a member.
template <>
struct Record<core::PropertyConfig> {
  using T = core::PropertyConfig;
  static constexpr std::string_view name = "PropertyConfig";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::version>("version").defaulted(), field<&T::description>("description").when_set(),
      field<&T::icon>("icon").when_set(), field<&T::required>("required").defaulted().when_true(),
      field<&T::default_value>("default").when_set(), field<&T::display>("display").when_set(),
      field<&T::format>("format").when_set(), field<&T::unit>("unit").when_set(),
      field<&T::decimals>("decimals").when_set(), field<&T::rating>("rating").when_set(),
      field<&T::time>("time").when_set(), field<&T::range>("range").defaulted().when_true(),
      field<&T::multiple>("multiple").defaulted().when_true(),
      field<&T::targets>("targets").defaulted().when_not_empty(),
      field<&T::reverse_label>("reverseLabel").when_set(),
      field<&T::reverse_page_visibility>("reversePageVisibility").when_set(),
      field<&T::accept>("accept").when_set(), field<&T::record_from>("recordFrom").when_set(),
      field<&T::hide_ends_meters>("hideEndsMeters").when_set(), field<&T::render>("render").when_set(),
      field<&T::target_ms>("targetMs").when_set(), field<&T::auto_start>("autoStart").defaulted().when_true(),
      field<&T::step>("step").when_set(), field<&T::scales>("scales").defaulted().when_not_empty(),
      field<&T::expression>("expression").when_set(), field<&T::output>("output").when_set(),
      field<&T::child_collection>("childCollection").when_set(),
      field<&T::child_preset>("childPreset").when_set(), field<&T::managed_by>("managedBy").when_set(),
      field<&T::sync_level>("syncLevel").when_set(), field<&T::no_ai>("noAi").defaulted().when_true(),
      extra<&T::unknown>());
};

// "mode" is required, but an empty "ids" list is left out whatever the mode.
// {"mode":"include","ids":[]} and {"mode":"include"} therefore read as the same record, and
// nothing here rejects an include without ids.
template <>
struct Record<core::GlobalMembers> {
  using T = core::GlobalMembers;
  static constexpr std::string_view name = "GlobalMembers";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::mode>("mode"), field<&T::ids>("ids").defaulted().when_not_empty(), extra<&T::unknown>());
};

// "kind" is optional here, unlike the kind of a view, so a field may be stored with just its
// identifier and name. Code that uses the kind has to handle the unset case.
template <>
struct Record<core::GlobalField> {
  using T = core::GlobalField;
  static constexpr std::string_view name = "GlobalField";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields =
      std::make_tuple(field<&T::id>("id"), field<&T::name>("name"), field<&T::kind>("kind").when_set(),
                      field<&T::properties>("properties").defaulted().when_not_empty(), extra<&T::unknown>());
};

// "members" is required, so unlike the other versioned documents this one cannot be read from {}.
// The smallest accepted form is one such as {"members":{"mode":"all"}}, which is written back with
// "version":1 in front.
template <>
struct Record<core::GlobalCollectionSettings> {
  using T = core::GlobalCollectionSettings;
  static constexpr std::string_view name = "GlobalCollectionSettings";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::version>("version").defaulted(), field<&T::members>("members"),
      field<&T::fields>("fields").defaulted().when_not_empty(),
      field<&T::views>("views").defaulted().when_not_empty(),
      field<&T::ai_instructions>("aiInstructions").when_set(), field<&T::builtin_key>("builtinKey").when_set(),
      field<&T::limits>("limits").defaulted().when_not_empty(), extra<&T::unknown>());
};

// Strict: only "at" and "sig"; the array form [at, sig] is accepted too.
template <>
struct Record<core::DeviceSignature> {
  using T = core::DeviceSignature;
  static constexpr std::string_view name = "DeviceSignature";
  // There is no extra<>() entry to hold unlisted keys, so they are refused. The order of the two
  // fields also gives the array form its meaning: [5,"s"] reads as at 5 and sig "s", and swapping
  // the entries would change how stored arrays are read.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field<&T::at>("at"), field<&T::sig>("sig"));
};

// All listed keys are optional and there is no "version", so an empty Reason is written as {}. The
// signature may arrive as an array but is always written as an object, and a signature that fails
// to read refuses the whole reason.
template <>
struct Record<core::Reason> {
  using T = core::Reason;
  static constexpr std::string_view name = "Reason";
  static constexpr bool buffered_null_is_unit = true;
  static constexpr auto fields = std::make_tuple(
      field<&T::chat_id>("chatId").when_set(), field<&T::message_id>("messageId").when_set(),
      field<&T::tool_call_id>("toolCallId").when_set(), field<&T::tool>("tool").when_set(),
      field<&T::automation>("automation").when_set(), field<&T::import_id>("importId").when_set(),
      field<&T::file>("file").when_set(), field<&T::note>("note").when_set(),
      field<&T::signature>("signature").when_set(), extra<&T::unknown>());
};

// Each of these codecs is compiled once, in settings_json.cpp, rather than again in every file
// that reads or writes the records: an optimised build still inlines them where it pays, and
// an unoptimised one (the sanitizer tests) is spared generating the same readers and writers
// over and over. A record added above is added to both lists.
extern template struct RecordCodec<core::Filter>;
// The list stands after the descriptions because a Record specialisation must be declared before
// anything instantiates the codec for its type.
extern template struct RecordCodec<core::Sort>;
extern template struct RecordCodec<core::ViewColumn>;
extern template struct RecordCodec<core::View>;
extern template struct RecordCodec<core::PresetChild>;
extern template struct RecordCodec<core::Preset>;
extern template struct RecordCodec<core::TitleLayout>;
extern template struct RecordCodec<core::ShowDefaults>;
extern template struct RecordCodec<core::CollectionSettings>;
extern template struct RecordCodec<core::Banner>;
extern template struct RecordCodec<core::PropertyDisplay>;
extern template struct RecordCodec<core::PropertyConfig>;
extern template struct RecordCodec<core::GlobalMembers>;
extern template struct RecordCodec<core::GlobalField>;
extern template struct RecordCodec<core::GlobalCollectionSettings>;
extern template struct RecordCodec<core::DeviceSignature>;
extern template struct RecordCodec<core::Reason>;

}  // namespace tw::json
