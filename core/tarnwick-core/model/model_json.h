// JSON descriptions of the data model's records, unions and enumerations, for the .cpp files
// (and other *_json.h headers) that read or write them. Callers elsewhere use the plain
// functions of the model's headers.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/json/codec.h"
#include "core/schema/actor_kind.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/enums_json.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/message_meta.h"
#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/model/sync_op.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::json {

// ---- rows ----

template <>
struct Record<core::CollectionRow> {
  using R = core::CollectionRow;
  // The name appears in fault messages, as in "expected struct LogOp with 2 elements"; it is not
  // written into the JSON.
  static constexpr std::string_view name = "CollectionRow";
  // The order here is the order in which keys are written, and also the position of each field in
  // the array form, so moving an entry changes both. The string is the JSON key and is independent
  // of the member's name. debug_wrapped leaves the JSON alone: an hlc of "h" is written as plain
  // "h".
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::name>("name"), field<&R::icon>("icon"), field<&R::description>("description"),
      field<&R::banner>("banner"), field<&R::settings>("settings"), field<&R::tags>("tags"), field<&R::ai>("ai"),
      field<&R::hidden>("hidden"), field<&R::folder>("folder"), field<&R::order_key>("orderKey"),
      field<&R::hlc>("hlc").debug_wrapped("Hlc"), field<&R::created_at>("createdAt"),
      field<&R::updated_at>("updatedAt"), field<&R::deleted_at>("deletedAt"));
};

template <>
struct Record<core::PropertyRow> {
  using R = core::PropertyRow;
  static constexpr std::string_view name = "PropertyRow";
  // None of these fields is marked when_set, so every key is written even when there is no value
  // to show.
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::collection_id>("collectionId"), field<&R::name>("name"), field<&R::kind>("kind"),
      field<&R::config>("config"), field<&R::order_key>("orderKey"), field<&R::hlc>("hlc").debug_wrapped("Hlc"),
      field<&R::created_at>("createdAt"), field<&R::updated_at>("updatedAt"), field<&R::deleted_at>("deletedAt"));
};

template <>
struct Record<core::EntryRow> {
  using R = core::EntryRow;
  static constexpr std::string_view name = "EntryRow";
  // Seventeen fields. The date keys dateStart, dateEnd, dateTz and allDay are spelled as in
  // ValueRow and ValueData, but each record lists them for itself, so a renamed key has to be
  // changed in all three.
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::collection_id>("collectionId"), field<&R::parent_id>("parentId"),
      field<&R::title>("title"), field<&R::icon>("icon"), field<&R::date_start>("dateStart"),
      field<&R::date_end>("dateEnd"), field<&R::date_tz>("dateTz"), field<&R::all_day>("allDay"),
      field<&R::banner>("banner"), field<&R::ai>("ai"), field<&R::hidden>("hidden"), field<&R::order_key>("orderKey"),
      field<&R::hlc>("hlc").debug_wrapped("Hlc"), field<&R::created_at>("createdAt"),
      field<&R::updated_at>("updatedAt"), field<&R::deleted_at>("deletedAt"));
};

template <>
struct Record<core::ValueRow> {
  using R = core::ValueRow;
  static constexpr std::string_view name = "ValueRow";
  // The member is called boolean because bool is a C++ keyword, while the JSON key stays "bool".
  // The eight keys from "text" to "json" are those of ValueData in the same order, but here they
  // are always written.
  static constexpr auto fields =
      std::make_tuple(field<&R::entry_id>("entryId"), field<&R::property_id>("propertyId"), field<&R::text>("text"),
                      field<&R::num>("num"), field<&R::date_start>("dateStart"), field<&R::date_end>("dateEnd"),
                      field<&R::date_tz>("dateTz"), field<&R::all_day>("allDay"), field<&R::boolean>("bool"),
                      field<&R::json>("json"), field<&R::hlc>("hlc").debug_wrapped("Hlc"));
};

template <>
struct Record<core::ValueMemberRow> {
  using R = core::ValueMemberRow;
  static constexpr std::string_view name = "ValueMemberRow";
  // This row has no id of its own and no created, updated or deleted time; hlc closes the list.
  static constexpr auto fields = std::make_tuple(
      field<&R::entry_id>("entryId"), field<&R::property_id>("propertyId"), field<&R::kind>("kind"),
      field<&R::member_id>("memberId"), field<&R::order_key>("orderKey"), field<&R::hlc>("hlc").debug_wrapped("Hlc"));
};

template <>
struct Record<core::TagRow> {
  using R = core::TagRow;
  static constexpr std::string_view name = "TagRow";
  // A tag with id T1, name red, no colour, hlc h, both times 1 and no deletion is written as
  // `{"id":"T1","name":"red","color":null,"hlc":"h","createdAt":1,"updatedAt":1,"deletedAt":null}`.
  // The empty color and deletedAt keep their keys.
  static constexpr auto fields =
      std::make_tuple(field<&R::id>("id"), field<&R::name>("name"), field<&R::color>("color"),
                      field<&R::hlc>("hlc").debug_wrapped("Hlc"), field<&R::created_at>("createdAt"),
                      field<&R::updated_at>("updatedAt"), field<&R::deleted_at>("deletedAt"));
};

template <>
struct Record<core::PropertyTagRow> {
  using R = core::PropertyTagRow;
  static constexpr std::string_view name = "PropertyTagRow";
  // As in ValueMemberRow, the row is described by the ids it joins, an order key and hlc, without
  // times.
  static constexpr auto fields =
      std::make_tuple(field<&R::property_id>("propertyId"), field<&R::tag_id>("tagId"),
                      field<&R::order_key>("orderKey"), field<&R::hlc>("hlc").debug_wrapped("Hlc"));
};

template <>
struct Record<core::DocumentRow> {
  using R = core::DocumentRow;
  static constexpr std::string_view name = "DocumentRow";
  // The only time written is updatedAt; there is no createdAt or deletedAt key.
  static constexpr auto fields = std::make_tuple(
      field<&R::entry_id>("entryId"), field<&R::property_id>("propertyId"), field<&R::markdown>("markdown"),
      field<&R::hlc>("hlc").debug_wrapped("Hlc"), field<&R::updated_at>("updatedAt"));
};

template <>
struct Record<core::GlobalCollectionRow> {
  using R = core::GlobalCollectionRow;
  static constexpr std::string_view name = "GlobalCollectionRow";
  // The keys of CollectionRow without ai, hidden and folder. The array forms are therefore not
  // interchangeable: orderKey is the eighth element here and the eleventh there.
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::name>("name"), field<&R::icon>("icon"), field<&R::description>("description"),
      field<&R::banner>("banner"), field<&R::settings>("settings"), field<&R::tags>("tags"),
      field<&R::order_key>("orderKey"), field<&R::hlc>("hlc").debug_wrapped("Hlc"), field<&R::created_at>("createdAt"),
      field<&R::updated_at>("updatedAt"), field<&R::deleted_at>("deletedAt"));
};

template <>
struct Record<core::SettingRow> {
  using R = core::SettingRow;
  static constexpr std::string_view name = "SettingRow";
  static constexpr auto fields =
      std::make_tuple(field<&R::key>("key"), field<&R::json>("json"), field<&R::hlc>("hlc").debug_wrapped("Hlc"),
                      field<&R::updated_at>("updatedAt"));
};

template <>
struct Record<core::AttachmentRow> {
  using R = core::AttachmentRow;
  static constexpr std::string_view name = "AttachmentRow";
  // The description and text fields stand between the sizes and hlc, so a field added among them
  // shifts the array positions of hlc and the times.
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::path>("path"), field<&R::name>("name"), field<&R::mime>("mime"),
      field<&R::size>("size"), field<&R::sha256>("sha256"), field<&R::width>("width"), field<&R::height>("height"),
      field<&R::description>("description"), field<&R::text>("text"), field<&R::hlc>("hlc").debug_wrapped("Hlc"),
      field<&R::created_at>("createdAt"), field<&R::updated_at>("updatedAt"), field<&R::deleted_at>("deletedAt"));
};

template <>
struct Record<core::ChatRow> {
  using R = core::ChatRow;
  static constexpr std::string_view name = "ChatRow";
  // The fields model, effort and mode come after deletedAt, which closes the list in the other
  // rows that have it. Moving them up beside the related fields would change the written text and
  // the positions in the array form.
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::title>("title"), field<&R::agent_entry_id>("agentEntryId"),
      field<&R::incognito>("incognito"), field<&R::summary>("summary"), field<&R::continued_from>("continuedFrom"),
      field<&R::hlc>("hlc").debug_wrapped("Hlc"), field<&R::created_at>("createdAt"),
      field<&R::updated_at>("updatedAt"), field<&R::closed_at>("closedAt"), field<&R::deleted_at>("deletedAt"),
      field<&R::model>("model"), field<&R::effort>("effort"), field<&R::mode>("mode"));
};

template <>
struct Record<core::ChatMessageRow> {
  using R = core::ChatMessageRow;
  static constexpr std::string_view name = "ChatMessageRow";
  // The parts and meta fields are nested JSON, handled by the MessagePart union and the
  // MessageMeta record described further down. A fault inside either one therefore fails the
  // reading of the whole row. There is no updatedAt key.
  static constexpr auto fields =
      std::make_tuple(field<&R::id>("id"), field<&R::chat_id>("chatId"), field<&R::role>("role"),
                      field<&R::parts>("parts"), field<&R::meta>("meta"), field<&R::hlc>("hlc").debug_wrapped("Hlc"),
                      field<&R::created_at>("createdAt"), field<&R::deleted_at>("deletedAt"));
};

// Every field may be missing, in the object and in the array form; written only when set.
template <>
struct Record<core::ValueData> {
  using R = core::ValueData;
  static constexpr std::string_view name = "ValueData";
  // Here defaulted lets a key be absent when reading and when_set leaves it out when writing, so a
  // ValueData with nothing set is `{}`. The two belong together: with when_set alone, a field
  // whose type must be present could be written in a form that its own reader refuses.
  static constexpr auto fields = std::make_tuple(
      field<&R::text>("text").defaulted().when_set(), field<&R::num>("num").defaulted().when_set(),
      field<&R::date_start>("dateStart").defaulted().when_set(), field<&R::date_end>("dateEnd").defaulted().when_set(),
      field<&R::date_tz>("dateTz").defaulted().when_set(), field<&R::all_day>("allDay").defaulted().when_set(),
      field<&R::boolean>("bool").defaulted().when_set(), field<&R::json>("json").defaulted().when_set());
};

// ---- message parts and turn usage ----

template <>
struct Record<core::TextPart> {
  // The name and variant_of are joined in fault messages, as in "struct variant MessagePart::Text
  // with 1 element". The lower-case "text" seen in the JSON comes from the union's tag list below,
  // so changing this name does not change stored data.
  static constexpr std::string_view name = "Text";
  static constexpr std::string_view variant_of = "MessagePart";
  static constexpr auto fields = std::make_tuple(field<&core::TextPart::text>("text"));
};
template <>
struct Record<core::FilePart> {
  using R = core::FilePart;
  static constexpr std::string_view name = "File";
  static constexpr std::string_view variant_of = "MessagePart";
  // Without when_set, a part that gives only attachmentId is written with mime, width and height
  // as null.
  static constexpr auto fields = std::make_tuple(field<&R::attachment_id>("attachmentId"), field<&R::mime>("mime"),
                                                 field<&R::width>("width"), field<&R::height>("height"));
};
template <>
struct Record<core::RefPart> {
  using R = core::RefPart;
  static constexpr std::string_view name = "Ref";
  static constexpr std::string_view variant_of = "MessagePart";
  // In the array form the tag comes before these fields: `["ref","entry","e1",null]` gives kind
  // "entry", id "e1" and no label.
  static constexpr auto fields =
      std::make_tuple(field<&R::kind>("kind"), field<&R::id>("id"), field<&R::label>("label"));
};
template <>
struct Record<core::ChoicesPart> {
  using R = core::ChoicesPart;
  static constexpr std::string_view name = "Choices";
  static constexpr std::string_view variant_of = "MessagePart";
  // A missing prompt reads as no value, but a missing options is a fault. Options given as null is
  // accepted, because null is itself a JSON value.
  static constexpr auto fields = std::make_tuple(field<&R::prompt>("prompt"), field<&R::options>("options"));
};
template <>
struct Record<core::PlanPart> {
  static constexpr std::string_view name = "Plan";
  static constexpr std::string_view variant_of = "MessagePart";
  // The plan is free JSON; its own keys are written sorted, whatever order they were read in.
  static constexpr auto fields = std::make_tuple(field<&core::PlanPart::plan>("plan"));
};
template <>
struct Record<core::SourcesPart> {
  static constexpr std::string_view name = "Sources";
  static constexpr std::string_view variant_of = "MessagePart";
  // The key must be present, but its value may be null and is then written back as null.
  static constexpr auto fields = std::make_tuple(field<&core::SourcesPart::sources>("sources"));
};
template <>
struct Record<core::ToolCallPart> {
  using R = core::ToolCallPart;
  static constexpr std::string_view name = "ToolCall";
  static constexpr std::string_view variant_of = "MessagePart";
  // The args field has no default, so a call without arguments still has to carry something such
  // as `{}`; leaving the key out is a fault.
  static constexpr auto fields =
      std::make_tuple(field<&R::call_id>("callId"), field<&R::name>("name"), field<&R::args>("args"));
};
template <>
struct Record<core::ToolResultPart> {
  using R = core::ToolResultPart;
  static constexpr std::string_view name = "ToolResult";
  static constexpr std::string_view variant_of = "MessagePart";
  // The struct starts is_error at false, but that serves only objects built in C++. The field is
  // not marked defaulted here, so JSON without isError is refused.
  static constexpr auto fields =
      std::make_tuple(field<&R::call_id>("callId"), field<&R::result>("result"), field<&R::is_error>("isError"));
};
template <>
struct Union<core::MessagePart> {
  static constexpr std::string_view name = "MessagePart";
  static constexpr std::string_view tag = "type";
  // Position ties each tag to an alternative of the variant, so this order must follow
  // MessagePart::Base; index 7 in buffered content means "toolResult" for that reason. Swapping
  // two entries still compiles but reads parts as the wrong type. A new variant needs a place in
  // the base, a tag at the same position, a Record with variant_of, and a line in both codec
  // lists.
  static constexpr std::array<std::string_view, 8> tags = {"text", "file",    "ref",      "choices",
                                                           "plan", "sources", "toolCall", "toolResult"};
};

template <>
struct Record<core::MessageMeta> {
  using R = core::MessageMeta;
  static constexpr std::string_view name = "MessageMeta";
  // Two different things are called extra here. The field with the key "extra" is a named member
  // holding free JSON, while extra<&R::unknown>() collects the keys that no named field claims.
  // From `{"extra":[1],"zeta":1}`, the list goes to the member extra and zeta goes to unknown.
  static constexpr auto fields = std::make_tuple(
      field<&R::turn_id>("turnId").when_set(), field<&R::model>("model").when_set(),
      field<&R::input_tokens>("inputTokens").when_set(), field<&R::output_tokens>("outputTokens").when_set(),
      field<&R::cost_usd>("costUsd").when_set(), field<&R::context_tokens>("contextTokens").when_set(),
      field<&R::status>("status").when_set(), field<&R::extra>("extra").when_set(), extra<&R::unknown>());
};

// ---- row changes ----

namespace model_detail {

// Names for fault messages, looked up by an alternative's index in RowChange::Base, so the order
// must match that variant. The JSON tags come from the RowTable enumeration instead. A row type
// inserted in the middle of the variant needs its name at the same place, or the later ones are
// reported under their neighbour's name.
inline constexpr std::array<std::string_view, 13> kRowVariantNames = {
    "Collection", "Property",         "Entry",   "Value",      "ValueMember", "Tag",        "PropertyTag",
    "Document",   "GlobalCollection", "Setting", "Attachment", "Chat",        "ChatMessage"};

// Declared without a body, so that using it with anything but a std::variant fails to compile.
template <class T, class V>
struct AlternativeIndex;
template <class T, class... A>
struct AlternativeIndex<T, std::variant<A...>> {
  // The lambda is called on the spot, and its result must be a compile-time constant, so the
  // search costs nothing at run time.
  static constexpr size_t value = [] {
    // One flag for each alternative, true where it is exactly T. For T as the third of three types
    // the flags are false, false, true, and the loop below stops at 2.
    constexpr bool same[] = {std::is_same_v<T, A>...};
    size_t i = 0;
    while (!same[i]) ++i;
    // If T is not an alternative, the loop runs past the end of the flags. That is not allowed in
    // a constant expression, so the mistake stops the build instead of giving a wrong index. If T
    // is listed twice, the first index is returned.
    return i;
  }();
};

}  // namespace model_detail

// One description serves all row types, since a change differs between tables only in the type of
// its row.
template <class Row>
struct Record<core::TableChange<Row>> {
  using C = core::TableChange<Row>;
  // The lookup uses the whole TableChange type, not Row, because that is what the variant holds.
  // If the change for TagRow is alternative 5, this gives "Tag".
  static constexpr std::string_view name =
      model_detail::kRowVariantNames[model_detail::AlternativeIndex<C, core::RowChange::Base>::value];
  static constexpr std::string_view variant_of = "RowChange";
  // Written after the "table" tag, as in `{"table":"tag","op":"put","id":"T1","row":{...}}`.
  // Missing fields are reported in this order, so a change with only its table and op is refused
  // for the missing `id`.
  static constexpr auto fields = std::make_tuple(field<&C::op>("op"), field<&C::id>("id"), field<&C::row>("row"));
};

template <>
struct Union<core::RowChange> {
  static constexpr std::string_view name = "RowChange";
  static constexpr std::string_view tag = "table";
  // Taken from the enumeration so that table names are spelled in one place. A list of another
  // length would not compile, but a different order would, and would then pair tables with the
  // wrong row type. The enumeration and RowChange::Base must therefore keep the same order.
  static constexpr std::array<std::string_view, 13> tags = Enum<core::RowTable>::names;
};

// ---- sync operations ----

template <>
struct Record<core::SyncPut> {
  using R = core::SyncPut;
  static constexpr std::string_view name = "Put";
  static constexpr std::string_view variant_of = "Op";
  // The first three keys are expected in each put. The last two may be absent when reading and are
  // written only when set, so a put without them has just its tag, table, key and row.
  static constexpr auto fields =
      std::make_tuple(field<&R::table>("table"), field<&R::key>("key"), field<&R::row>("row"),
                      field<&R::fh>("fh").defaulted().when_set(), field<&R::pc>("pc").defaulted().when_set());
};
template <>
struct Record<core::SyncDel> {
  static constexpr std::string_view name = "Del";
  static constexpr std::string_view variant_of = "Op";
  // A deletion names its target by table and key alone and carries no row.
  static constexpr auto fields =
      std::make_tuple(field<&core::SyncDel::table>("table"), field<&core::SyncDel::key>("key"));
};
template <>
struct Record<core::SyncDoc> {
  using R = core::SyncDoc;
  static constexpr std::string_view name = "Doc";
  static constexpr std::string_view variant_of = "Op";
  // There is no table key here, unlike in put and del. Only the last field may be left out; the
  // others carry no default.
  static constexpr auto fields = std::make_tuple(
      field<&R::key>("key"), field<&R::inc>("inc"), field<&R::hlc>("hlc").debug_wrapped("Hlc"),
      field<&R::updated_at>("updatedAt"), field<&R::update>("update"), field<&R::pc>("pc").defaulted().when_set());
};
template <>
struct Record<core::SyncAnswer> {
  using R = core::SyncAnswer;
  static constexpr std::string_view name = "Answer";
  static constexpr std::string_view variant_of = "Op";
  // Nothing is marked defaulted or when_set, so all four keys are written each time.
  static constexpr auto fields = std::make_tuple(field<&R::device>("device"), field<&R::from>("from"),
                                                 field<&R::to>("to"), field<&R::answer>("answer"));
};
template <>
struct Record<core::SyncPeer> {
  static constexpr std::string_view name = "Peer";
  static constexpr std::string_view variant_of = "Op";
  // Written as an object with the single key "ids" after the tag, not as a bare list, so it has
  // the same tagged shape as the other operations.
  static constexpr auto fields = std::make_tuple(field<&core::SyncPeer::ids>("ids"));
};
template <>
struct Union<core::SyncOp> {
  // Messages call this union "Op" although the C++ type is SyncOp. The variants above repeat the
  // same word in variant_of, so a change of name has to be made in all six places.
  static constexpr std::string_view name = "Op";
  static constexpr std::string_view tag = "t";
  // Matched by position with the alternatives of SyncOp, so both must be kept in the same order. A
  // deletion comes out as an object that starts with `"t":"del"`, followed by its table and key.
  static constexpr std::array<std::string_view, 5> tags = {"put", "del", "doc", "answer", "peer"};
};

// Each of these codecs is compiled once, in model_json.cpp, rather than again in every file
// that reads or writes the records: an optimised build still inlines them where it pays, and
// an unoptimised one (the sanitizer tests) is spared generating the same readers and writers
// over and over. A record added above is added to both lists.
extern template struct RecordCodec<core::CollectionRow>;
extern template struct RecordCodec<core::PropertyRow>;
extern template struct RecordCodec<core::EntryRow>;
extern template struct RecordCodec<core::ValueRow>;
extern template struct RecordCodec<core::ValueMemberRow>;
extern template struct RecordCodec<core::TagRow>;
extern template struct RecordCodec<core::PropertyTagRow>;
extern template struct RecordCodec<core::DocumentRow>;
extern template struct RecordCodec<core::GlobalCollectionRow>;
extern template struct RecordCodec<core::SettingRow>;
extern template struct RecordCodec<core::AttachmentRow>;
extern template struct RecordCodec<core::ChatRow>;
extern template struct RecordCodec<core::ChatMessageRow>;
extern template struct RecordCodec<core::ValueData>;
extern template struct RecordCodec<core::TextPart>;
extern template struct RecordCodec<core::FilePart>;
extern template struct RecordCodec<core::RefPart>;
extern template struct RecordCodec<core::ChoicesPart>;
extern template struct RecordCodec<core::PlanPart>;
extern template struct RecordCodec<core::SourcesPart>;
extern template struct RecordCodec<core::ToolCallPart>;
extern template struct RecordCodec<core::ToolResultPart>;
// A codec needs its Union or Record specialisation to be visible before it is first instantiated,
// which is why these lists stand below all the descriptions.
extern template struct UnionCodec<core::MessagePart>;
extern template struct RecordCodec<core::MessageMeta>;
extern template struct UnionCodec<core::RowChange>;
extern template struct RecordCodec<core::SyncPut>;
extern template struct RecordCodec<core::SyncDel>;
extern template struct RecordCodec<core::SyncDoc>;
extern template struct RecordCodec<core::SyncAnswer>;
extern template struct RecordCodec<core::SyncPeer>;
extern template struct UnionCodec<core::SyncOp>;
// The partial specialisation above covers any row type, but an extern declaration has to name a
// concrete one. A row type left out here still works; its codec is then generated again in each
// file that uses it.
extern template struct RecordCodec<core::TableChange<core::CollectionRow>>;
extern template struct RecordCodec<core::TableChange<core::PropertyRow>>;
extern template struct RecordCodec<core::TableChange<core::EntryRow>>;
extern template struct RecordCodec<core::TableChange<core::ValueRow>>;
extern template struct RecordCodec<core::TableChange<core::ValueMemberRow>>;
extern template struct RecordCodec<core::TableChange<core::TagRow>>;
extern template struct RecordCodec<core::TableChange<core::PropertyTagRow>>;
extern template struct RecordCodec<core::TableChange<core::DocumentRow>>;
extern template struct RecordCodec<core::TableChange<core::GlobalCollectionRow>>;
extern template struct RecordCodec<core::TableChange<core::SettingRow>>;
extern template struct RecordCodec<core::TableChange<core::AttachmentRow>>;
extern template struct RecordCodec<core::TableChange<core::ChatRow>>;
extern template struct RecordCodec<core::TableChange<core::ChatMessageRow>>;

}  // namespace tw::json
