// JSON descriptions of the commands and their payloads, for the .cpp files (and other *_json.h
// headers) that read or write them; everyone else calls the plain functions of command.h.
//
// One rule runs through the payloads: required keys are plain fields; every other key may be
// left off the end of the array form and is written only when it holds something
// (.defaulted().when_set()). The exceptions are spelled out where they stand: flags with a
// default are written only when they differ from it, and two optional keys ("parentId" of
// moveEntry, "json" of setSetting) are always written and need their place in the array form.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "core/json/codec.h"
#include "core/json/debug_text.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::json {

// Missing: left alone; null: cleared; anything else is read as T and set.
template <class T>
struct Codec<core::ThreeState<T>> {
  // Absence has no JSON form of its own: write and to_value give null for it, just as for a
  // cleared value. A caller that must keep "leave alone" apart from "clear" therefore has to ask
  // here first and leave the key out.
  static bool is_absent(const core::ThreeState<T>& v) { return v.is_absent(); }
  // The result is either cleared or set, not absent, because a key that is missing has no node to
  // read. With T as std::string, null gives cleared, "x" gives set to "x", and 5 gives the string
  // codec's own error.
  static JsonResult<core::ThreeState<T>> read(const In& in) {
    // Null is taken before T's codec sees it, so it means "clear" even for a T whose codec would
    // accept null itself.
    if (in.node().kind == NodeKind::Null) return core::ThreeState<T>::cleared();
    auto v = Codec<T>::read(in);
    // T's error is passed on unchanged, so a bad value is reported as it would be for a plain T.
    if (!v) return std::unexpected(std::move(v.error()));
    return core::ThreeState<T>(std::move(*v));
  }
  // Only a set value may be asked for value(); the other two states share the null branch. Text is
  // appended to out, so what the caller has already written stays.
  static void write(std::string& out, const core::ThreeState<T>& v) {
    if (v.is_set()) {
      Codec<T>::write(out, v.value());
    } else {
      out += "null";
    }
  }
  // Makes the same choice as write, for the value tree instead of text, so the two forms must be
  // changed together.
  static Value to_value(const core::ThreeState<T>& v) {
    return v.is_set() ? detail::value_of<Codec<T>>(v.value()) : Value();
  }
};

// In debug texts: None when left alone, Some(None) when cleared, Some(Some(...)) when set.
template <class T>
struct DebugOf<core::ThreeState<T>> {
  // The outer Some says that the key was given, the inner one that it was given a value. Both
  // empty states are dealt with first, so value() is reached only when there is one.
  static bool write(DebugSink& s, const core::ThreeState<T>& v) {
    if (v.is_absent()) return debug_none(s);
    if (v.is_cleared()) return s.write("Some(None)");
    // The && chain stops at the first write that reports false, and that false goes back to the
    // caller.
    return s.write("Some(Some(") && debug_text(s, v.value()) && s.write("))");
  }
};

// ---- collections and global collections ----

template <>
struct Record<core::CreateCollection> {
  using R = core::CreateCollection;
  // This is the type name that messages and debug texts show, as in "expected struct EditDocument
  // with 3 elements"; it is not the operation word.
  static constexpr std::string_view name = "CreateCollection";
  // The order of this tuple is part of the format: it is the order in which keys are written and
  // the place each has in the array form. Here orderKey is the eleventh, so an array that gives it
  // must fill the ten places before it. A new optional key belongs at the end, or existing arrays
  // would be read into the wrong fields.
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::name>("name"), field<&R::icon>("icon").defaulted().when_set(),
      field<&R::description>("description").defaulted().when_set(), field<&R::banner>("banner").defaulted().when_set(),
      field<&R::settings>("settings").defaulted().when_set(), field<&R::tags>("tags").defaulted().when_set(),
      field<&R::ai>("ai").defaulted().when_set(), field<&R::hidden>("hidden").defaulted().when_set(),
      field<&R::folder>("folder").defaulted().when_set(), field<&R::order_key>("orderKey").defaulted().when_set(),
      field<&R::created_at>("createdAt").defaulted().when_set(),
      field<&R::updated_at>("updatedAt").defaulted().when_set(),
      field<&R::deleted_at>("deletedAt").defaulted().when_set());
};

// Only id is required, so an object with nothing but an id reads, and is written back as the id
// alone. The eleven keys stand in the same places as the first eleven of CreateCollection; the
// three row times are not part of an update.
template <>
struct Record<core::UpdateCollection> {
  using R = core::UpdateCollection;
  static constexpr std::string_view name = "UpdateCollection";
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::name>("name").defaulted().when_set(), field<&R::icon>("icon").defaulted().when_set(),
      field<&R::description>("description").defaulted().when_set(), field<&R::banner>("banner").defaulted().when_set(),
      field<&R::settings>("settings").defaulted().when_set(), field<&R::tags>("tags").defaulted().when_set(),
      field<&R::ai>("ai").defaulted().when_set(), field<&R::hidden>("hidden").defaulted().when_set(),
      field<&R::folder>("folder").defaulted().when_set(), field<&R::order_key>("orderKey").defaulted().when_set());
};

// There is no ai, hidden, folder or updatedAt here, so the places differ from CreateCollection
// after the seventh: the eighth is orderKey here and ai there. Arrays of the two commands are not
// interchangeable.
template <>
struct Record<core::CreateGlobalCollection> {
  using R = core::CreateGlobalCollection;
  static constexpr std::string_view name = "CreateGlobalCollection";
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::name>("name"), field<&R::icon>("icon").defaulted().when_set(),
      field<&R::description>("description").defaulted().when_set(), field<&R::banner>("banner").defaulted().when_set(),
      field<&R::settings>("settings").defaulted().when_set(), field<&R::tags>("tags").defaulted().when_set(),
      field<&R::order_key>("orderKey").defaulted().when_set(),
      field<&R::created_at>("createdAt").defaulted().when_set(),
      field<&R::deleted_at>("deletedAt").defaulted().when_set());
};

// Matches the first eight places of CreateGlobalCollection, with name made optional. A key added
// to one of the two should keep that shared order.
template <>
struct Record<core::UpdateGlobalCollection> {
  using R = core::UpdateGlobalCollection;
  static constexpr std::string_view name = "UpdateGlobalCollection";
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::name>("name").defaulted().when_set(), field<&R::icon>("icon").defaulted().when_set(),
      field<&R::description>("description").defaulted().when_set(), field<&R::banner>("banner").defaulted().when_set(),
      field<&R::settings>("settings").defaulted().when_set(), field<&R::tags>("tags").defaulted().when_set(),
      field<&R::order_key>("orderKey").defaulted().when_set());
};

// ---- tags ----

template <>
struct Record<core::CreateTag> {
  using R = core::CreateTag;
  static constexpr std::string_view name = "CreateTag";
  // Two elements are enough in the array form, id and name. To give deletedAt, which is fifth,
  // color and createdAt need their places too.
  static constexpr auto fields =
      std::make_tuple(field<&R::id>("id"), field<&R::name>("name"), field<&R::color>("color").defaulted().when_set(),
                      field<&R::created_at>("createdAt").defaulted().when_set(),
                      field<&R::deleted_at>("deletedAt").defaulted().when_set());
};

// The three keys keep the places they have in CreateTag, but here name may be missing, which
// leaves an array of one element valid.
template <>
struct Record<core::UpdateTag> {
  using R = core::UpdateTag;
  static constexpr std::string_view name = "UpdateTag";
  static constexpr auto fields = std::make_tuple(field<&R::id>("id"), field<&R::name>("name").defaulted().when_set(),
                                                 field<&R::color>("color").defaulted().when_set());
};

// ---- the Trash and row times ----

// Every operation's own type reads and writes as the shared record it derives from.
struct DeleteItemRecord {
  // Errors and debug texts for every type that inherits this description show the shared name, so
  // the type name alone does not tell which kind of row was meant; the operation word does.
  static constexpr std::string_view name = "DeleteItem";
  // The member pointer names the base class. A pointer to a base member also applies to objects of
  // a derived class, which is what lets one tuple serve all the delete commands that have no keys
  // of their own.
  static constexpr auto fields = std::make_tuple(field<&core::DeleteItem::id>("id"));
};
struct RestoreItemRecord {
  static constexpr std::string_view name = "RestoreItem";
  // Same shape as the delete record but pointing into RestoreItem, an unrelated type as far as
  // member pointers go, so the two descriptions cannot be merged into one.
  static constexpr auto fields = std::make_tuple(field<&core::RestoreItem::id>("id"));
};
// Inheriting brings in both name and fields. A command that gains a key of its own can no longer
// use this shortcut and needs a full description, as DeleteEntry has.
template <>
struct Record<core::DeleteCollection> : DeleteItemRecord {};
template <>
struct Record<core::RestoreCollection> : RestoreItemRecord {};
template <>
struct Record<core::DeleteProperty> : DeleteItemRecord {};
template <>
struct Record<core::RestoreProperty> : RestoreItemRecord {};
// Entries have only their restore half here, because deleting an entry takes the extra key
// withChildren and is described with the other entry commands.
template <>
struct Record<core::RestoreEntry> : RestoreItemRecord {};
template <>
struct Record<core::DeleteTag> : DeleteItemRecord {};
template <>
struct Record<core::RestoreTag> : RestoreItemRecord {};
template <>
struct Record<core::DeleteGlobalCollection> : DeleteItemRecord {};
template <>
struct Record<core::RestoreGlobalCollection> : RestoreItemRecord {};
template <>
struct Record<core::DeleteChat> : DeleteItemRecord {};
template <>
struct Record<core::RestoreChat> : RestoreItemRecord {};

// One command serves several kinds of row, so kind comes first and id second; in the array form,
// swapping them would put the id where the kind is read.
template <>
struct Record<core::Purge> {
  static constexpr std::string_view name = "Purge";
  static constexpr auto fields = std::make_tuple(field<&core::Purge::kind>("kind"), field<&core::Purge::id>("id"));
};

// As in Purge, the place of the row leads: table, then id. Both times may be left out. In the
// array form updatedAt is third and deletedAt fourth, so giving the second time means filling the
// place of the first.
template <>
struct Record<core::SetRowTimes> {
  using R = core::SetRowTimes;
  static constexpr std::string_view name = "SetRowTimes";
  static constexpr auto fields =
      std::make_tuple(field<&R::table>("table"), field<&R::id>("id"),
                      field<&R::updated_at>("updatedAt").defaulted().when_set(),
                      field<&R::deleted_at>("deletedAt").defaulted().when_set());
};

// ---- settings ----

// "json" is written always (null for none) and, in the array form, must have its place.
template <>
struct Record<core::SetSetting> {
  static constexpr std::string_view name = "SetSetting";
  // Neither defaulted() nor when_set() is put on "json", and that is what keeps it in the output
  // when there is no value. Adding them would make a setting without a value lose its key.
  static constexpr auto fields =
      std::make_tuple(field<&core::SetSetting::key>("key"), field<&core::SetSetting::json>("json"));
};

// Both keys are plain fields, so the array form takes exactly two elements.
template <>
struct Record<core::PatchSetting> {
  static constexpr std::string_view name = "PatchSetting";
  static constexpr auto fields =
      std::make_tuple(field<&core::PatchSetting::key>("key"), field<&core::PatchSetting::set>("set"));
};

// ---- properties, values and members ----

template <>
struct Record<core::CreateProperty> {
  using R = core::CreateProperty;
  static constexpr std::string_view name = "CreateProperty";
  // The first four keys are required, since collectionId and kind are needed beside id and name.
  // In the array form config is fifth, and the row times close the list as they do in the other
  // create records.
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::collection_id>("collectionId"), field<&R::name>("name"), field<&R::kind>("kind"),
      field<&R::config>("config").defaulted().when_set(), field<&R::tag_options>("tagOptions").defaulted().when_set(),
      field<&R::order_key>("orderKey").defaulted().when_set(),
      field<&R::created_at>("createdAt").defaulted().when_set(),
      field<&R::updated_at>("updatedAt").defaulted().when_set(),
      field<&R::deleted_at>("deletedAt").defaulted().when_set());
};

// There is no collectionId, so an update cannot name another collection. Everything after id
// therefore stands one place earlier than in CreateProperty: name is second here and third there.
template <>
struct Record<core::UpdateProperty> {
  using R = core::UpdateProperty;
  static constexpr std::string_view name = "UpdateProperty";
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::name>("name").defaulted().when_set(), field<&R::kind>("kind").defaulted().when_set(),
      field<&R::config>("config").defaulted().when_set(), field<&R::tag_options>("tagOptions").defaulted().when_set(),
      field<&R::order_key>("orderKey").defaulted().when_set());
};

// "value" is a plain field like the two ids, so the array form needs all three places and a writer
// does not drop the key.
template <>
struct Record<core::SetValue> {
  using R = core::SetValue;
  static constexpr std::string_view name = "SetValue";
  static constexpr auto fields =
      std::make_tuple(field<&R::entry_id>("entryId"), field<&R::property_id>("propertyId"), field<&R::value>("value"));
};

// Four required keys name the link and orderKey may follow as the fifth. RemoveMember takes the
// same first four in the same order, so keep the two in step.
template <>
struct Record<core::AddMember> {
  using R = core::AddMember;
  static constexpr std::string_view name = "AddMember";
  static constexpr auto fields =
      std::make_tuple(field<&R::entry_id>("entryId"), field<&R::property_id>("propertyId"), field<&R::kind>("kind"),
                      field<&R::member_id>("memberId"), field<&R::order_key>("orderKey").defaulted().when_set());
};

// Takes exactly the four keys that identify a member, with no orderKey: an array that fits
// AddMember with five elements is one too long here.
template <>
struct Record<core::RemoveMember> {
  using R = core::RemoveMember;
  static constexpr std::string_view name = "RemoveMember";
  static constexpr auto fields = std::make_tuple(field<&R::entry_id>("entryId"), field<&R::property_id>("propertyId"),
                                                 field<&R::kind>("kind"), field<&R::member_id>("memberId"));
};

// ---- entries ----

template <>
struct Record<core::EntryDate> {
  using R = core::EntryDate;
  static constexpr std::string_view name = "EntryDate";
  // allDay is a plain flag that is false unless given, so it is written only as true. If the
  // default in the struct changed without this call, the value left out would be read back as its
  // opposite. In the array form it is fourth, after end and tz.
  static constexpr auto fields =
      std::make_tuple(field<&R::start>("start"), field<&R::end>("end").defaulted().when_set(),
                      field<&R::tz>("tz").defaulted().when_set(), field<&R::all_day>("allDay").defaulted().when_true());
};

// Only id and collectionId are required; title, too, may be missing. skipDefaultChildren comes
// after the row times, in the fourteenth place, and uses when_set() rather than the when_true() of
// allDay, so what counts for writing it is whether it was given.
template <>
struct Record<core::CreateEntry> {
  using R = core::CreateEntry;
  static constexpr std::string_view name = "CreateEntry";
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::collection_id>("collectionId"),
      field<&R::parent_id>("parentId").defaulted().when_set(), field<&R::title>("title").defaulted().when_set(),
      field<&R::icon>("icon").defaulted().when_set(), field<&R::date>("date").defaulted().when_set(),
      field<&R::banner>("banner").defaulted().when_set(), field<&R::ai>("ai").defaulted().when_set(),
      field<&R::hidden>("hidden").defaulted().when_set(), field<&R::order_key>("orderKey").defaulted().when_set(),
      field<&R::created_at>("createdAt").defaulted().when_set(),
      field<&R::updated_at>("updatedAt").defaulted().when_set(),
      field<&R::deleted_at>("deletedAt").defaulted().when_set(),
      field<&R::skip_default_children>("skipDefaultChildren").defaulted().when_set());
};

// Neither collectionId nor parentId can be given here; those belong to MoveToCollection and
// MoveEntry. That makes title the second place, where CreateEntry has it fourth.
template <>
struct Record<core::UpdateEntry> {
  using R = core::UpdateEntry;
  static constexpr std::string_view name = "UpdateEntry";
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::title>("title").defaulted().when_set(),
      field<&R::icon>("icon").defaulted().when_set(), field<&R::date>("date").defaulted().when_set(),
      field<&R::banner>("banner").defaulted().when_set(), field<&R::ai>("ai").defaulted().when_set(),
      field<&R::hidden>("hidden").defaulted().when_set(), field<&R::order_key>("orderKey").defaulted().when_set());
};

// "withChildren" defaults to true and is written only as false.
template <>
struct Record<core::DeleteEntry> {
  using R = core::DeleteEntry;
  static constexpr std::string_view name = "DeleteEntry";
  // when_false() has to mirror the default of true. With the pair in step, an array or object
  // holding just the id means "with children", and only the other choice costs a key. Were the
  // default turned to false alone, true would be left out and come back as false.
  static constexpr auto fields =
      std::make_tuple(field<&R::id>("id"), field<&R::with_children>("withChildren").defaulted().when_false());
};

// The sender supplies the id of the copy as well as that of the source. Both are texts in
// neighbouring places, so changing their order would compile and quietly swap their roles for
// array input.
template <>
struct Record<core::DuplicateEntry> {
  using R = core::DuplicateEntry;
  static constexpr std::string_view name = "DuplicateEntry";
  static constexpr auto fields = std::make_tuple(field<&R::id>("id"), field<&R::new_id>("newId"));
};

// "parentId" is written always (null: the top level) and, in the array form, must have its place.
template <>
struct Record<core::MoveEntry> {
  using R = core::MoveEntry;
  static constexpr std::string_view name = "MoveEntry";
  // parentId lacks defaulted() and when_set() on purpose: null is a destination here, not "no
  // change". ["moveEntry","e1",null] moves e1 to the top level, and orderKey may follow as a
  // further element.
  static constexpr auto fields = std::make_tuple(field<&R::id>("id"), field<&R::parent_id>("parentId"),
                                                 field<&R::order_key>("orderKey").defaulted().when_set());
};

// The first key is a list, so one command can move several entries. An empty propertyMap is not
// written, which makes it the same as a missing one; a reader cannot tell the two apart.
template <>
struct Record<core::MoveToCollection> {
  using R = core::MoveToCollection;
  static constexpr std::string_view name = "MoveToCollection";
  static constexpr auto fields =
      std::make_tuple(field<&R::ids>("ids"), field<&R::collection_id>("collectionId"),
                      field<&R::property_map>("propertyMap").defaulted().when_not_empty());
};

// ---- documents ----

template <>
struct Record<core::ReplaceMarkdown> {
  static constexpr std::string_view name = "ReplaceMarkdown";
  // Naming the union changes how length errors read: "expected struct variant
  // DocEdit::ReplaceMarkdown with 1 element", where a stand-alone record says "expected struct
  // EditDocument with 3 elements".
  static constexpr std::string_view variant_of = "DocEdit";
  static constexpr auto fields = std::make_tuple(field<&core::ReplaceMarkdown::markdown>("markdown"));
};
template <>
struct Record<core::ReplaceMarkdownFrom> {
  static constexpr std::string_view name = "ReplaceMarkdownFrom";
  static constexpr std::string_view variant_of = "DocEdit";
  // markdown comes before base, so ["replaceMarkdownFrom","new","old"] carries the new text first.
  // Both are plain texts, and swapping the fields would raise no error.
  static constexpr auto fields = std::make_tuple(field<&core::ReplaceMarkdownFrom::markdown>("markdown"),
                                                 field<&core::ReplaceMarkdownFrom::base>("base"));
};
template <>
struct Record<core::VornUpdate> {
  static constexpr std::string_view name = "VornUpdate";
  static constexpr std::string_view variant_of = "DocEdit";
  // The update is read and written as ordinary text, so a string that is not base64 passes this
  // codec and is found out when it is decoded.
  static constexpr auto fields = std::make_tuple(field<&core::VornUpdate::update>("update"));
};
template <>
struct Union<core::DocEdit> {
  static constexpr std::string_view name = "DocEdit";
  // In JSON text the tag is written ahead of the kind's own keys, but on reading it may stand
  // anywhere in the object. An array has the tag as its first element.
  static constexpr std::string_view tag = "type";
  // The order must be that of the variant's alternatives, because the index links the two: a
  // numeric tag of 1 and index() == 1 both mean "replaceMarkdownFrom". A new kind goes at the end
  // so that existing numeric tags keep their meaning, and the array size goes up with it.
  static constexpr std::array<std::string_view, 3> tags = {"replaceMarkdown", "replaceMarkdownFrom", "vornUpdate"};
};

// The edit is a nested union with a tag of its own, "type", beside the command's "op". In the
// array form it is the third payload element and may itself be an array.
template <>
struct Record<core::EditDocument> {
  using R = core::EditDocument;
  static constexpr std::string_view name = "EditDocument";
  static constexpr auto fields =
      std::make_tuple(field<&R::entry_id>("entryId"), field<&R::property_id>("propertyId"), field<&R::edit>("edit"));
};

// ---- chats and attachments ----

template <>
struct Record<core::CreateChat> {
  using R = core::CreateChat;
  static constexpr std::string_view name = "CreateChat";
  // incognito follows the flag rule of allDay: written only as true. In the array form it is
  // fourth, so a summary, which is fifth, cannot be given without it.
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::title>("title").defaulted().when_set(),
      field<&R::agent_entry_id>("agentEntryId").defaulted().when_set(),
      field<&R::incognito>("incognito").defaulted().when_true(), field<&R::summary>("summary").defaulted().when_set(),
      field<&R::continued_from>("continuedFrom").defaulted().when_set(),
      field<&R::created_at>("createdAt").defaulted().when_set(),
      field<&R::updated_at>("updatedAt").defaulted().when_set(),
      field<&R::closed_at>("closedAt").defaulted().when_set(),
      field<&R::deleted_at>("deletedAt").defaulted().when_set());
};

// Closing is expressed as "closed" here, while CreateChat carries a time, closedAt. It uses
// when_set() and not when_true(), because an update must be able to leave the matter open. summary
// is third here and fifth in CreateChat.
template <>
struct Record<core::UpdateChat> {
  using R = core::UpdateChat;
  static constexpr std::string_view name = "UpdateChat";
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::title>("title").defaulted().when_set(),
      field<&R::summary>("summary").defaulted().when_set(), field<&R::closed>("closed").defaulted().when_set(),
      field<&R::model>("model").defaulted().when_set(), field<&R::effort>("effort").defaulted().when_set(),
      field<&R::mode>("mode").defaulted().when_set());
};

// role and parts are required along with the two ids, so the shortest array has four elements;
// meta and createdAt may follow in that order.
template <>
struct Record<core::AppendMessage> {
  using R = core::AppendMessage;
  static constexpr std::string_view name = "AppendMessage";
  static constexpr auto fields =
      std::make_tuple(field<&R::id>("id"), field<&R::chat_id>("chatId"), field<&R::role>("role"),
                      field<&R::parts>("parts"), field<&R::meta>("meta").defaulted().when_set(),
                      field<&R::created_at>("createdAt").defaulted().when_set());
};

// Six keys describe the stored file and must be there. The rest start at the seventh place with
// width and height, so an array that adds only a description, which is ninth, still has to fill
// both.
template <>
struct Record<core::AddAttachment> {
  using R = core::AddAttachment;
  static constexpr std::string_view name = "AddAttachment";
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::path>("path"), field<&R::name>("name"), field<&R::mime>("mime"),
      field<&R::size>("size"), field<&R::sha256>("sha256"), field<&R::width>("width").defaulted().when_set(),
      field<&R::height>("height").defaulted().when_set(), field<&R::description>("description").defaulted().when_set(),
      field<&R::text>("text").defaulted().when_set(), field<&R::created_at>("createdAt").defaulted().when_set());
};

// Only the two descriptive texts can change; path, size, sha256 and the other facts about the file
// have no key here.
template <>
struct Record<core::UpdateAttachment> {
  using R = core::UpdateAttachment;
  static constexpr std::string_view name = "UpdateAttachment";
  static constexpr auto fields =
      std::make_tuple(field<&R::id>("id"), field<&R::description>("description").defaulted().when_set(),
                      field<&R::text>("text").defaulted().when_set());
};

// ---- the command ----

template <>
struct Union<core::Command> {
  static constexpr std::string_view name = "Command";
  static constexpr std::string_view tag = "op";
  // The words come from the one list in core, so they cannot drift from it. The size is spelled
  // out: adding an operation there breaks this line until the number follows, a reminder that the
  // new payload needs its Record and its two list entries.
  static constexpr std::array<std::string_view, 38> tags = core::kCommandOps;
  // A debug text names the operation, then its payload record: DeleteTag(DeleteItem { ... }).
  static constexpr bool debug_tuple = true;
};

// Each of these codecs is compiled once, in commands_json.cpp, rather than again in every file
// that reads or writes the records: an optimised build still inlines them where it pays, and
// an unoptimised one (the sanitizer tests) is spared generating the same readers and writers
// over and over. A record added above is added to both lists.
extern template struct RecordCodec<core::CreateCollection>;
// These declarations keep other files from instantiating the codecs themselves. They stand below
// the descriptions because a specialisation of Record has to be declared before anything makes the
// compiler use it.
extern template struct RecordCodec<core::UpdateCollection>;
extern template struct RecordCodec<core::CreateGlobalCollection>;
extern template struct RecordCodec<core::UpdateGlobalCollection>;
extern template struct RecordCodec<core::CreateTag>;
extern template struct RecordCodec<core::UpdateTag>;
extern template struct RecordCodec<core::DeleteCollection>;
extern template struct RecordCodec<core::RestoreCollection>;
extern template struct RecordCodec<core::DeleteProperty>;
extern template struct RecordCodec<core::RestoreProperty>;
extern template struct RecordCodec<core::RestoreEntry>;
extern template struct RecordCodec<core::DeleteTag>;
extern template struct RecordCodec<core::RestoreTag>;
extern template struct RecordCodec<core::DeleteGlobalCollection>;
extern template struct RecordCodec<core::RestoreGlobalCollection>;
extern template struct RecordCodec<core::DeleteChat>;
extern template struct RecordCodec<core::RestoreChat>;
extern template struct RecordCodec<core::Purge>;
extern template struct RecordCodec<core::SetRowTimes>;
extern template struct RecordCodec<core::SetSetting>;
extern template struct RecordCodec<core::PatchSetting>;
extern template struct RecordCodec<core::CreateProperty>;
extern template struct RecordCodec<core::UpdateProperty>;
extern template struct RecordCodec<core::SetValue>;
extern template struct RecordCodec<core::AddMember>;
extern template struct RecordCodec<core::RemoveMember>;
extern template struct RecordCodec<core::EntryDate>;
extern template struct RecordCodec<core::CreateEntry>;
extern template struct RecordCodec<core::UpdateEntry>;
extern template struct RecordCodec<core::DeleteEntry>;
extern template struct RecordCodec<core::DuplicateEntry>;
extern template struct RecordCodec<core::MoveEntry>;
extern template struct RecordCodec<core::MoveToCollection>;
extern template struct RecordCodec<core::ReplaceMarkdown>;
extern template struct RecordCodec<core::ReplaceMarkdownFrom>;
extern template struct RecordCodec<core::VornUpdate>;
// The list keeps the order of commands_json.cpp, so the two can be compared entry by entry.
extern template struct UnionCodec<core::DocEdit>;
extern template struct RecordCodec<core::EditDocument>;
extern template struct RecordCodec<core::CreateChat>;
extern template struct RecordCodec<core::UpdateChat>;
extern template struct RecordCodec<core::AppendMessage>;
extern template struct RecordCodec<core::AddAttachment>;
extern template struct RecordCodec<core::UpdateAttachment>;
extern template struct UnionCodec<core::Command>;

}  // namespace tw::json
