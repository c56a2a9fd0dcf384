// The payloads of commands read from a parsed JSON value, as the setup-pack installer reads them:
// one row per input, with the exact message or, when it reads, the command written back as a
// value (so a cleared field shows as null and a field left alone does not show at all). Every
// row goes through command_from_value on the tools' road, so the payloads are read as buffered
// content made from a parsed document: members in key order, no positions in the messages. The
// last table holds the rows where the engine's own road reads the same value otherwise.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::core {
namespace {

// One input and its expected outcome, in the single string that payload_outcome returns. The "= "
// in front of a good read keeps the two kinds of outcome apart, so a refusal can't be taken for a
// written command.
struct PayloadRow {
  // A view is enough because the tables fill it from string literals, which live as long as the
  // program.
  std::string_view input;  // JSON text of the command
  // This one owns its text, since some rows build it with fmt::format and a view would be left
  // pointing at a destroyed temporary.
  std::string want;        // "= " and the command written back, or the message
};

// Takes one text through the whole chain: parsed to a json::Value, read as a command on the given
// road, turned back into a value and printed. Any step that fails ends the chain with its own
// text. The default road here is the tools' one, which is not the default of command_from_value,
// as the last test of this file shows.
std::string payload_outcome(std::string_view input, json::Road road = json::Road::Tools) {
  auto value = json::from_text<json::Value>(input);
  // The marked text makes a typing mistake in a row's input stand out, so that it can't pass for a
  // refusal by the payload reader.
  if (!value) return "<not JSON: " + value.error().text() + ">";
  // The road has to be handed on. Left out, command_from_value would take enumerations by number,
  // and the rows that expect "expected string or map" for a number would fail.
  auto command = command_from_value(*value, road);
  if (!command) {
    // A json::Value does not come with places in a source text, so an error made from one must not
    // claim a position. EXPECT is used because the ASSERT macros only compile in functions
    // returning void; the message is still returned and compared.
    EXPECT_FALSE(command.error().has_position()) << input;
    return command.error().message;
  }
  // Printing goes through a value, whose keys come out sorted: `{"op":"deleteTag","id":"t1"}`
  // becomes `{"id":"t1","op":"deleteTag"}`. Expected texts must therefore have sorted keys at
  // every level, whatever order the input or the struct has.
  return "= " + json::to_text(command_to_value(*command));
}

// Runs the rows on the tools' road, because it gives payload_outcome no other. A failing row does
// not stop the loop, so one run shows every broken row, each with its input.
void check_payload_rows(const PayloadRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(payload_outcome(rows[i].input), rows[i].want) << rows[i].input;
  }
}

// Takes the table by reference to array so that N is deduced from it; a row added to a table is
// counted without a number to keep in step. Passed by value the array would decay to a pointer and
// lose its length.
template <size_t N>
void check_payload_rows(const PayloadRow (&rows)[N]) {
  // With two arguments only the pointer and count overload fits, so this does not call itself.
  check_payload_rows(rows, N);
}

// A payload can come as an object or as an array with the op in front. The op is not counted:
// `["deleteTag"]` has length 0 and `["deleteTag","a","b"]` length 2. An array may stop once its
// required places are filled, so createCollection is content with id and name out of 14, but one
// element too many is always refused here, while an unknown key in an object is skipped.
TEST(PayloadValueTable, SharedRulesOnItemsCollectionsRowTimesDatesAndValues) {
  // "Invalid type" means the wrong kind of JSON, "invalid value" the right kind out of range. An
  // i64 member refuses 1.0 and 1e16 although both are whole numbers, and refuses
  // 9223372036854775808 as one past the largest int64_t. The other way round is allowed: "num" is
  // an f64, so 3 reads and is written as 3.0. An enumeration may also be a one-key object whose
  // value is null, so `{"local":null}` reads as "local" while `{"local":1}` is refused.
  const PayloadRow rows[] = {
      // One-key payloads: unknown keys skipped whatever they hold, keys matched with case.
      {R"({"op":"deleteTag","id":"t1","color":[1,{"x":null}]})", R"(= {"id":"t1","op":"deleteTag"})"},
      {R"({"op":"deleteTag","ID":"t1"})", "missing field `id`"},
      {R"(["deleteTag"])", "invalid length 0, expected struct DeleteItem with 1 element"},
      {R"(["deleteTag","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"op":"deleteTag","id":null})", "invalid type: null, expected a string"},
      {R"(["deleteTag","t1"])", R"(= {"id":"t1","op":"deleteTag"})"},
      {R"(["restoreEntry"])", "invalid length 0, expected struct RestoreItem with 1 element"},
      {R"({"op":"restoreChat","id":5})", "invalid type: integer `5`, expected a string"},
      // A bad value comes before a missing key; missing keys in declaration order.
      {R"({"op":"createCollection","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"op":"createCollection"})", "missing field `id`"},
      {R"({"op":"createCollection","id":"c1"})", "missing field `name`"},
      {R"(["createCollection","c1"])", "invalid length 1, expected struct CreateCollection with 14 elements"},
      {R"(["createCollection","c1","N"])", R"(= {"id":"c1","name":"N","op":"createCollection"})"},
      {R"(["createCollection","c1","N",null,null,null,null,null,null,null,null,null,null,null,null,1])",
       "invalid length 15, expected 14 elements in sequence"},
      {R"({"op":"createCollection","id":"c1","name":"N","tags":[],"createdAt":null,"settings":null})",
       R"(= {"id":"c1","name":"N","op":"createCollection","tags":[]})"},
      {R"({"op":"createCollection","id":"c1","name":"N","tags":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"op":"createCollection","id":"c1","name":"N","tags":["a",5]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"op":"createCollection","id":"c1","name":"N","banner":[]})",
       "invalid type: sequence, expected struct Banner"},
      {R"({"op":"createCollection","id":"c1","name":"N","folder":"database","ai":{"local":null}})",
       R"(= {"ai":"local","folder":"database","id":"c1","name":"N","op":"createCollection"})"},
      {R"({"op":"createCollection","id":"c1","name":"N","folder":"Database"})",
       "unknown variant `Database`, expected one of `in`, `database`, `out`"},
      {R"({"op":"createCollection","id":"c1","name":"N","ai":{"local":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"op":"createCollection","id":"c1","name":"N","createdAt":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"op":"createCollection","id":"c1","name":"N","createdAt":1e16})",
       "invalid type: floating point `1e16`, expected i64"},
      {R"({"op":"createCollection","id":"c1","name":"N","updatedAt":2.5e20})",
       "invalid type: floating point `2.5e20`, expected i64"},
      // Row times: the table is an enumeration; a number is never a name.
      {R"({"op":"setRowTimes","table":1,"id":"x"})", "invalid type: integer `1`, expected string or map"},
      {R"({"op":"setRowTimes","table":{"tag":null,"attachment":null},"id":"x"})",
       "invalid value: map, expected map with a single key"},
      {R"({"op":"setRowTimes","table":{},"id":"x"})", "invalid value: map, expected map with a single key"},
      {R"({"op":"setRowTimes","table":"row","id":"x"})",
       "unknown variant `row`, expected one of `tag`, `globalCollection`, `attachment`, `chatMessage`"},
      {R"({"op":"setRowTimes","table":null,"id":"x"})", "invalid type: null, expected string or map"},
      {R"(["setRowTimes","tag"])", "invalid length 1, expected struct SetRowTimes with 4 elements"},
      {R"(["setRowTimes","tag","x"])", R"(= {"id":"x","op":"setRowTimes","table":"tag"})"},
      // The date of an entry.
      {R"({"op":"createEntry","id":"e","collectionId":"c","date":{}})", "missing field `start`"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","date":{"start":5.0}})",
       "invalid type: floating point `5.0`, expected i64"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","date":{"start":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","date":{"start":-1,"end":null,"tz":null}})",
       R"(= {"collectionId":"c","date":{"start":-1},"id":"e","op":"createEntry"})"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","date":{"start":1,"allDay":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","date":[]})",
       "invalid length 0, expected struct EntryDate with 4 elements"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","date":[1,2,"Europe/Oslo",true]})",
       R"(= {"collectionId":"c","date":{"allDay":true,"end":2,"start":1,"tz":"Europe/Oslo"},"id":"e","op":"createEntry"})"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","date":[1,2,"Z",true,0]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"op":"updateEntry","id":"e","date":null})", R"(= {"id":"e","op":"updateEntry"})"},
      // The value of a property.
      {R"({"op":"setValue","entryId":"e","propertyId":"p","value":[]})",
       R"(= {"entryId":"e","op":"setValue","propertyId":"p","value":{}})"},
      {R"({"op":"setValue","entryId":"e","propertyId":"p","value":{}})",
       R"(= {"entryId":"e","op":"setValue","propertyId":"p","value":{}})"},
      {R"({"op":"setValue","entryId":"e","propertyId":"p","value":5})",
       "invalid type: integer `5`, expected struct ValueData"},
      {R"({"op":"setValue","entryId":"e","propertyId":"p","value":{"num":3,"json":null,"bool":null}})",
       R"(= {"entryId":"e","op":"setValue","propertyId":"p","value":{"num":3.0}})"},
      {R"({"op":"setValue","entryId":"e","propertyId":"p","value":[null,null,null,null,null,null,null,null,null]})",
       "invalid length 9, expected 8 elements in sequence"},
      {R"({"op":"setValue","entryId":"e","propertyId":"p","value":["x",1.5,1,2,"Z",false,true,{"a":[null]}]})",
       R"(= {"entryId":"e","op":"setValue","propertyId":"p","value":{"allDay":false,"bool":true,"dateEnd":2,"dateStart":1,"dateTz":"Z","json":{"a":[null]},"num":1.5,"text":"x"}})"},
      {R"({"op":"setValue","entryId":"e","propertyId":"p","value":{"dateStart":1.5}})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"op":"setValue","entryId":"e","propertyId":"p","value":{"num":"1"}})",
       "invalid type: string \"1\", expected f64"},
  };
  // The setValue row with a full array fixes the order of the eight places: text, num, dateStart,
  // dateEnd, dateTz, allDay, bool, json. Its "allDay" false is written back, unlike the false of
  // an EntryDate, which is left out as the default. An empty array is a valid value, since none of
  // the eight is required, but an empty array is no valid date, since "start" is.
  check_payload_rows(rows);
}

// Which nulls survive depends on the place they stand in. In `["updateCollection","c",null,null]`
// the first null is the name, which can't be cleared and so is dropped; the second is the icon,
// which is cleared and written back as null. Changing the order of the fields would change the
// meaning of array input without any error.
TEST(PayloadValueTable, CollectionTagAndGlobalCollectionPayloads) {
  // Keys that belong to a different payload count as unknown and are skipped before their value is
  // looked at. CreateTag has no "updatedAt", so the text "skipped" does no harm where a number
  // might be expected, and the "ai" value "x" on createGlobalCollection is not refused although no
  // such choice exists. On updateCollection "createdAt" and the capitalised "Description"
  // disappear in the same way.
  const PayloadRow rows[] = {
      {R"({"op":"updateCollection","id":"c"})", R"(= {"id":"c","op":"updateCollection"})"},
      {R"({"op":"updateCollection","id":"c","icon":null})", R"(= {"icon":null,"id":"c","op":"updateCollection"})"},
      // Only icon, description and banner clear; the others take null as "leave alone".
      {R"({"op":"updateCollection","id":"c","name":null,"banner":null,"settings":null,"tags":null,"ai":null,"hidden":null,"folder":null,"orderKey":null})",
       R"(= {"banner":null,"id":"c","op":"updateCollection"})"},
      {R"({"op":"updateCollection","id":"c","tags":[]})", R"(= {"id":"c","op":"updateCollection","tags":[]})"},
      {R"({"op":"updateCollection","id":"c","hidden":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"op":"updateCollection","id":"c","createdAt":5,"Description":"d"})",
       R"(= {"id":"c","op":"updateCollection"})"},
      {R"(["updateCollection"])", "invalid length 0, expected struct UpdateCollection with 11 elements"},
      {R"(["updateCollection","c"])", R"(= {"id":"c","op":"updateCollection"})"},
      {R"(["updateCollection","c",null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected 11 elements in sequence"},
      {R"(["updateCollection","c",null,null])", R"(= {"icon":null,"id":"c","op":"updateCollection"})"},
      {R"({"op":"updateCollection","id":"c","settings":[]})",
       "invalid type: sequence, expected struct CollectionSettings"},
      {R"({"op":"updateTag","id":"t","color":null})", R"(= {"color":null,"id":"t","op":"updateTag"})"},
      {R"(["updateTag","t"])", R"(= {"id":"t","op":"updateTag"})"},
      {R"({"op":"createTag","id":"t"})", "missing field `name`"},
      {R"({"op":"createTag"})", "missing field `id`"},
      {R"(["createTag","t"])", "invalid length 1, expected struct CreateTag with 5 elements"},
      {R"(["createTag","t","N"])", R"(= {"id":"t","name":"N","op":"createTag"})"},
      {R"({"op":"createTag","id":"t","name":"N","createdAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"op":"createTag","id":"t","name":"N","createdAt":-5,"updatedAt":"skipped"})",
       R"(= {"createdAt":-5,"id":"t","name":"N","op":"createTag"})"},
      {R"(["createTag","t","N",null,null,null,null])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"op":"createGlobalCollection","id":"g","name":"N","banner":null,"hidden":true,"ai":"x"})",
       R"(= {"id":"g","name":"N","op":"createGlobalCollection"})"},
      {R"({"op":"createGlobalCollection","id":"g","name":"N","settings":[]})",
       "invalid type: sequence, expected struct GlobalCollectionSettings"},
      {R"(["createGlobalCollection","g"])",
       "invalid length 1, expected struct CreateGlobalCollection with 10 elements"},
      {R"(["updateGlobalCollection","g","N",null,null,null])",
       R"(= {"banner":null,"description":null,"icon":null,"id":"g","name":"N","op":"updateGlobalCollection"})"},
      {R"(["updateGlobalCollection","g",null,null,null,null,null,null,null,null])",
       "invalid length 9, expected 8 elements in sequence"},
      {R"({"op":"updateGlobalCollection","id":"g","settings":null,"folder":"x"})",
       R"(= {"id":"g","op":"updateGlobalCollection"})"},
  };
  // Settings documents have no array form: `[]` is refused as a sequence, while the payload around
  // them may be an array. Null for the settings means not given, so it leaves no trace in the
  // written command. An empty tag list is different from null: `"tags":[]` is written back, and so
  // can replace a list with an empty one.
  check_payload_rows(rows);
}

// The rows holding nothing but an op show which required field is reported first: "kind" for
// purge, "key" for the two setting commands, "id" for the others. When such a message changes, the
// order of the fields has changed, and with it the meaning of every array form of that command.
TEST(PayloadValueTable, PurgeSettingChatAndAttachmentPayloads) {
  // Null has several outcomes here. A plain flag such as "incognito" on createChat refuses it, an
  // optional one such as "closed" on updateChat drops it, and "title" and "mode" keep it because
  // null clears them. Inside the "set" of patchSetting null is ordinary data, so
  // `{"b":1,"a":null}` comes back with both members; the map itself may be empty but not null,
  // missing or an array.
  const PayloadRow rows[] = {
      {R"({"op":"purge","kind":"entry","id":"e","note":"x"})", R"(= {"id":"e","kind":"entry","op":"purge"})"},
      {R"({"op":"purge","kind":"Entry","id":"e"})",
       "unknown variant `Entry`, expected one of `collection`, `property`, `entry`, `tag`, `globalCollection`, "
       "`chat`, `attachment`"},
      {R"({"op":"purge","kind":"globalCollection","id":"g"})",
       R"(= {"id":"g","kind":"globalCollection","op":"purge"})"},
      {R"({"op":"purge","kind":6,"id":"x"})", "invalid type: integer `6`, expected string or map"},
      {R"({"op":"purge"})", "missing field `kind`"},
      {R"({"op":"setSetting"})", "missing field `key`"},
      {R"({"op":"patchSetting"})", "missing field `key`"},
      {R"({"op":"createChat"})", "missing field `id`"},
      {R"({"op":"appendMessage"})", "missing field `id`"},
      {R"({"op":"addAttachment"})", "missing field `id`"},
      {R"({"op":"updateChat"})", "missing field `id`"},
      {R"({"op":"updateAttachment"})", "missing field `id`"},
      // json: absent and null are alike, but the array form must carry the element.
      {R"({"op":"setSetting","key":"k"})", R"(= {"json":null,"key":"k","op":"setSetting"})"},
      {R"({"op":"setSetting","key":"k","json":null})", R"(= {"json":null,"key":"k","op":"setSetting"})"},
      {R"({"op":"setSetting","key":"k","json":{"a":[1,2]}})", R"(= {"json":{"a":[1,2]},"key":"k","op":"setSetting"})"},
      {R"(["setSetting","k"])", "invalid length 1, expected struct SetSetting with 2 elements"},
      {R"(["setSetting","k",null])", R"(= {"json":null,"key":"k","op":"setSetting"})"},
      {R"({"op":"patchSetting","key":"k","set":{}})", R"(= {"key":"k","op":"patchSetting","set":{}})"},
      {R"({"op":"patchSetting","key":"k","set":{"b":1,"a":null}})",
       R"(= {"key":"k","op":"patchSetting","set":{"a":null,"b":1}})"},
      {R"({"op":"patchSetting","key":"k","set":null})", "invalid type: null, expected a map"},
      {R"({"op":"patchSetting","key":"k","set":[]})", "invalid type: sequence, expected a map"},
      {R"({"op":"patchSetting","key":"k"})", "missing field `set`"},
      {R"({"op":"createChat","id":"c"})", R"(= {"id":"c","op":"createChat"})"},
      {R"({"op":"createChat","id":"c","incognito":null})", "invalid type: null, expected a boolean"},
      {R"(["createChat","c1"])", R"(= {"id":"c1","op":"createChat"})"},
      {R"(["createChat"])", "invalid length 0, expected struct CreateChat with 10 elements"},
      {R"({"op":"updateChat","id":"c","title":null,"closed":null})", R"(= {"id":"c","op":"updateChat","title":null})"},
      {R"({"op":"updateChat","id":"c","mode":"ask-first"})",
       "unknown variant `ask-first`, expected one of `auto`, `ask_first`, `plan`, `read_only`"},
      {R"({"op":"updateChat","id":"c","mode":null})", R"(= {"id":"c","mode":null,"op":"updateChat"})"},
      {R"({"op":"updateChat","id":"c","mode":"ask_first","closed":false})",
       R"(= {"closed":false,"id":"c","mode":"ask_first","op":"updateChat"})"},
      {R"(["updateChat","c",null,null,null,null,null,null,null])", "invalid length 8, expected 7 elements in sequence"},
      {R"({"op":"appendMessage","id":"m","chatId":"c","role":"user","parts":[]})",
       R"(= {"chatId":"c","id":"m","op":"appendMessage","parts":[],"role":"user"})"},
      {R"({"op":"appendMessage","id":"m","chatId":"c","role":"user"})", "missing field `parts`"},
      {R"({"op":"appendMessage","id":"m","chatId":"c","role":"user","parts":null})",
       "invalid type: null, expected a sequence"},
      {R"({"op":"appendMessage","id":"m","chatId":"c","role":"user","parts":[],"meta":[]})",
       "invalid type: sequence, expected struct MessageMeta"},
      {R"({"op":"appendMessage","id":"m","chatId":"c","role":"User","parts":[]})",
       "unknown variant `User`, expected one of `user`, `assistant`, `system`, `tool`"},
      {R"(["appendMessage","m","c","tool"])", "invalid length 3, expected struct AppendMessage with 6 elements"},
      {R"({"op":"addAttachment","id":"a","path":"p","name":"n","mime":"m","size":-1,"sha256":""})",
       R"(= {"id":"a","mime":"m","name":"n","op":"addAttachment","path":"p","sha256":"","size":-1})"},
      {R"({"op":"addAttachment","id":"a","path":"p","name":"n","mime":"m","size":1.5,"sha256":""})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"op":"addAttachment","id":"a","path":"p","name":"n","mime":"m","size":9223372036854775808,"sha256":""})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"op":"addAttachment","id":"a","path":"p","name":"n","mime":"m","size":null,"sha256":""})",
       "invalid type: null, expected i64"},
      {R"({"op":"addAttachment","id":"a","path":"p","name":"n","mime":"m","size":1})", "missing field `sha256`"},
      {R"(["addAttachment","a","p","n","m",1,"h"])",
       R"(= {"id":"a","mime":"m","name":"n","op":"addAttachment","path":"p","sha256":"h","size":1})"},
      {R"(["addAttachment","a","p","n","m",1])", "invalid length 5, expected struct AddAttachment with 11 elements"},
      {R"(["addAttachment","a","p","n","m",1,"h",null,null,null,null,null,null])",
       "invalid length 12, expected 11 elements in sequence"},
      {R"({"op":"updateAttachment","id":"a","text":null})", R"(= {"id":"a","op":"updateAttachment","text":null})"},
      {R"({"op":"updateAttachment","id":"a","description":3})", "invalid type: integer `3`, expected a string"},
  };
  // addAttachment needs six of its eleven places, so the array ending in "h" reads and the one
  // ending in the size stops at length 5. A size of -1 passes: the reader checks that the number
  // is an int64_t, not that it makes sense as a size, so nothing after this step may assume it is
  // positive.
  check_payload_rows(rows);
}

// createProperty takes its array places in the order id, collectionId, name, kind, and these four
// are required. `["createProperty","p","c","N"]` therefore fails with length 3, and the message
// gives the full count of 10, not the 4 that would be enough. A kind given as null counts as a
// wrong type, while a missing kind is a missing field.
TEST(PayloadValueTable, PropertyAndEntryPayloads) {
  // Both ends of the range are tried on the times: 9223372036854775807 reads and comes back
  // unchanged, and one more is refused. "tagOptions" shows the four ways of an optional list: `[]`
  // is kept, null is dropped, a bare string is no sequence, and one number among the strings
  // refuses the whole command.
  const PayloadRow rows[] = {
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"number"})",
       R"(= {"collectionId":"c","id":"p","kind":"number","name":"N","op":"createProperty"})"},
      {R"(["createProperty","p","c","N","number"])",
       R"(= {"collectionId":"c","id":"p","kind":"number","name":"N","op":"createProperty"})"},
      {R"(["createProperty","p","c","N"])", "invalid length 3, expected struct CreateProperty with 10 elements"},
      {R"(["createProperty"])", "invalid length 0, expected struct CreateProperty with 10 elements"},
      {R"(["createProperty","p","c","N","text",null,null,null,null,null,null,"text"])",
       "invalid length 11, expected 10 elements in sequence"},
      {R"({"op":"createProperty","collectionId":"c"})", "missing field `id`"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N"})", "missing field `kind`"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":null})",
       "invalid type: null, expected string or map"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"Text"})",
       "unknown variant `Text`, expected one of `text`, `document`, `grid`, `number`, `checkbox`, `date`, `tags`, "
       "`relation`, `media`, `json`, `stopwatch`, `scaler`, `formula`, `children`"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"text","config":[]})",
       "invalid type: sequence, expected struct PropertyConfig"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"tags","tagOptions":[]})",
       R"(= {"collectionId":"c","id":"p","kind":"tags","name":"N","op":"createProperty","tagOptions":[]})"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"tags","tagOptions":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"tags","tagOptions":null})",
       R"(= {"collectionId":"c","id":"p","kind":"tags","name":"N","op":"createProperty"})"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"tags","tagOptions":"a"})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"text","createdAt":-5,"updatedAt":9223372036854775807})",
       R"(= {"collectionId":"c","createdAt":-5,"id":"p","kind":"text","name":"N","op":"createProperty","updatedAt":9223372036854775807})"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"text","deletedAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"text","createdAt":5.0})",
       "invalid type: floating point `5.0`, expected i64"},
      {R"({"op":"updateProperty","id":null})", "invalid type: null, expected a string"},
      {R"({"op":"updateProperty","id":"p","kind":null,"config":null,"name":null})",
       R"(= {"id":"p","op":"updateProperty"})"},
      {R"(["updateProperty","p",null,null,null,null,null,null])", "invalid length 7, expected 6 elements in sequence"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","junk":[1,"x",null,{"a":[]}]})",
       R"(= {"collectionId":"c","id":"e","op":"createEntry"})"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","hidden":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","skipDefaultChildren":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"op":"createEntry","id":"e","collectionId":"c","banner":null,"ai":null,"icon":null})",
       R"(= {"collectionId":"c","id":"e","op":"createEntry"})"},
      {R"(["createEntry","e"])", "invalid length 1, expected struct CreateEntry with 14 elements"},
      {R"({"op":"updateEntry","ID":"e"})", "missing field `id`"},
      {R"({"op":"updateEntry","id":"e","order_key":"a"})", R"(= {"id":"e","op":"updateEntry"})"},
      {R"({"op":"updateEntry","id":"e","title":null,"hidden":null})", R"(= {"id":"e","op":"updateEntry"})"},
      {R"({"op":"updateEntry","id":"e","icon":null})", R"(= {"icon":null,"id":"e","op":"updateEntry"})"},
      {R"({"op":"updateEntry","id":"e","banner":null,"ai":null,"orderKey":null})",
       R"(= {"ai":null,"banner":null,"id":"e","op":"updateEntry","orderKey":null})"},
      {R"(["updateEntry","e",null,null,null,null,null,null,null,null])",
       "invalid length 9, expected 8 elements in sequence"},
  };
  // The same null on "icon" and "banner" has two outcomes by command: createEntry drops it, since
  // a new entry has nothing to clear, while updateEntry writes it back as a clear. An unknown key
  // is skipped with all that is nested in it, as the "junk" row shows. "ID" is such a key too, so
  // an update that has only that one fails for want of an id.
  check_payload_rows(rows);
}

// Leaving out a key and cutting an array short do not follow the same rule.
// `{"op":"moveEntry","id":"e"}` reads as a move to the top level, but `["moveEntry","e"]` is
// refused, because the parent's place must be filled even if with null. deleteEntry is more
// lenient: `["deleteEntry","e"]` reads, and the missing flag becomes true.
TEST(PayloadValueTable, MoveValueMemberAndDocumentPayloads) {
  // A member kind is a name or an object with exactly one key. The value under that key must be
  // empty, so `{"file":null}` and `{"file":{}}` both read and are written as plain "file", while
  // `{"file":{"a":1}}` is refused, as is `{}`, which names no kind. The property map may be
  // missing, which means no mapping, but it can't be null.
  const PayloadRow rows[] = {
      // withChildren defaults to true and is written only when false.
      {R"({"op":"deleteEntry","id":"e"})", R"(= {"id":"e","op":"deleteEntry"})"},
      {R"({"op":"deleteEntry","id":"e","withChildren":false})",
       R"(= {"id":"e","op":"deleteEntry","withChildren":false})"},
      {R"({"op":"deleteEntry","id":"e","withChildren":null})", "invalid type: null, expected a boolean"},
      {R"(["deleteEntry","e"])", R"(= {"id":"e","op":"deleteEntry"})"},
      {R"(["deleteEntry","e",true,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["deleteEntry"])", "invalid length 0, expected struct DeleteEntry with 2 elements"},
      {R"({"op":"duplicateEntry","newId":"n"})", "missing field `id`"},
      {R"({"op":"duplicateEntry"})", "missing field `id`"},
      {R"(["duplicateEntry","e"])", "invalid length 1, expected struct DuplicateEntry with 2 elements"},
      // parentId is always written, and the array form must carry it.
      {R"({"op":"moveEntry","id":"e"})", R"(= {"id":"e","op":"moveEntry","parentId":null})"},
      {R"({"op":"moveEntry","id":"e","parentId":null})", R"(= {"id":"e","op":"moveEntry","parentId":null})"},
      {R"(["moveEntry","e"])", "invalid length 1, expected struct MoveEntry with 3 elements"},
      {R"(["moveEntry","e",null])", R"(= {"id":"e","op":"moveEntry","parentId":null})"},
      {R"(["moveEntry","e","p"])", R"(= {"id":"e","op":"moveEntry","parentId":"p"})"},
      {R"({"op":"moveToCollection","ids":[],"collectionId":"c"})",
       R"(= {"collectionId":"c","ids":[],"op":"moveToCollection"})"},
      {R"({"op":"moveToCollection","ids":["e"],"collectionId":"c","propertyMap":null})",
       "invalid type: null, expected a map"},
      {R"({"op":"moveToCollection","ids":null,"collectionId":"c"})", "invalid type: null, expected a sequence"},
      {R"({"op":"moveToCollection","ids":["e"],"collectionId":"c","propertyMap":{"a":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"op":"moveToCollection","ids":["e"],"collectionId":"c","propertyMap":{"b":"x","a":"y"}})",
       R"(= {"collectionId":"c","ids":["e"],"op":"moveToCollection","propertyMap":{"a":"y","b":"x"}})"},
      {R"({"op":"setValue","entryId":"e","propertyId":"p"})", "missing field `value`"},
      {R"({"op":"setValue","entryId":"e","propertyId":"p","value":null})",
       "invalid type: null, expected struct ValueData"},
      {R"(["setValue","e","p"])", "invalid length 2, expected struct SetValue with 3 elements"},
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":"relation","memberId":"m"})",
       R"(= {"entryId":"e","kind":"relation","memberId":"m","op":"addMember","propertyId":"p"})"},
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":"Relation","memberId":"m"})",
       "unknown variant `Relation`, expected one of `tag`, `relation`, `file`"},
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":{"file":null},"memberId":"m"})",
       R"(= {"entryId":"e","kind":"file","memberId":"m","op":"addMember","propertyId":"p"})"},
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":{"file":{}},"memberId":"m"})",
       R"(= {"entryId":"e","kind":"file","memberId":"m","op":"addMember","propertyId":"p"})"},
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":{"file":{"a":1}},"memberId":"m"})",
       "invalid type: map, expected unit"},
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":{},"memberId":"m"})",
       "invalid value: map, expected map with a single key"},
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":null,"memberId":"m"})",
       "invalid type: null, expected string or map"},
      {R"(["addMember","e","p","tag","m"])",
       R"(= {"entryId":"e","kind":"tag","memberId":"m","op":"addMember","propertyId":"p"})"},
      {R"(["addMember","e","p","tag"])", "invalid length 3, expected struct AddMember with 5 elements"},
      {R"({"op":"removeMember","entryId":"e","propertyId":"p","kind":"tag","memberId":"m","orderKey":"a"})",
       R"(= {"entryId":"e","kind":"tag","memberId":"m","op":"removeMember","propertyId":"p"})"},
      {R"(["removeMember","e","p","tag","m","a"])", "invalid length 5, expected 4 elements in sequence"},
  };
  // removeMember has four fields and no order key. As an object it skips an "orderKey", but as an
  // array the same fifth item is refused, because an array has no key by which an element could be
  // recognised as unknown.
  check_payload_rows(rows);
}

// The edit of a document, tagged by "type": the tag may be a name or, in buffered content, the
// variant's number.
TEST(PayloadValueTable, DocumentEdits) {
  // Wraps an edit in the rest of the command. Doubled braces are fmt's way to write a literal
  // brace, and the single pair near the end is the slot. The edit is pasted in raw and so must be
  // JSON text.
  auto edit = [](std::string_view e) {
    return fmt::format(R"({{"op":"editDocument","entryId":"e","propertyId":"p","edit":{}}})", e);
  };
  // Builds the expected text for an edit that reads. The outer keys are already sorted, with
  // "edit" in front; the argument is pasted in as it stands, so its own keys must be sorted by
  // hand, "base" before "markdown" before "type".
  auto read = [](std::string_view e) {
    return fmt::format(R"(= {{"edit":{},"entryId":"e","op":"editDocument","propertyId":"p"}})", e);
  };
  // Holds just the edit, as edit() adds what surrounds it. The expected text is an owned string
  // because read() returns a new one for each row.
  struct EditRow {
    std::string_view edit;
    std::string want;
  };
  // A number picks the variant by its position in the list of names, counted from zero: 0 is
  // replaceMarkdown, 1 replaceMarkdownFrom, 2 vornUpdate. So 3 is out of range, and moving a
  // variant would change what stored numbers mean. A negative number or 1.0 is refused by type,
  // before any range check. In the array form the tag comes first and isn't counted, then the
  // members in order, markdown before base.
  const EditRow rows[] = {
      {R"({"type":"replaceMarkdownFrom","markdown":"m","base":"b"})",
       read(R"({"base":"b","markdown":"m","type":"replaceMarkdownFrom"})")},
      {R"({"markdown":"m"})", "missing field `type`"},
      {R"({"type":"replaceMarkdown"})", "missing field `markdown`"},
      {R"({"type":"replaceMarkdownFrom","markdown":"m"})", "missing field `base`"},
      {R"({"type":"replaceMarkdownFrom","base":"b"})", "missing field `markdown`"},
      {R"({"type":"ReplaceMarkdown","markdown":"m"})",
       "unknown variant `ReplaceMarkdown`, expected one of `replaceMarkdown`, `replaceMarkdownFrom`, `vornUpdate`"},
      {R"({"type":1,"markdown":"m","base":"b"})", read(R"({"base":"b","markdown":"m","type":"replaceMarkdownFrom"})")},
      {R"({"type":0,"markdown":"x","note":5})", read(R"({"markdown":"x","type":"replaceMarkdown"})")},
      {R"({"type":3,"markdown":"m"})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"type":"replaceMarkdown","markdown":null})", "invalid type: null, expected a string"},
      {R"(["replaceMarkdown","t"])", read(R"({"markdown":"t","type":"replaceMarkdown"})")},
      {R"(["replaceMarkdownFrom","new","old"])",
       read(R"({"base":"old","markdown":"new","type":"replaceMarkdownFrom"})")},
      {R"(["replaceMarkdownFrom","new"])",
       "invalid length 1, expected struct variant DocEdit::ReplaceMarkdownFrom with 2 elements"},
      {R"(["replaceMarkdown","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["replaceMarkdownFrom","a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["vornUpdate"])", "invalid length 0, expected struct variant DocEdit::VornUpdate with 1 element"},
      {"[]", "missing field `type`"},
      {R"("s")", "invalid type: string \"s\", expected internally tagged enum DocEdit"},
      {"null", "invalid type: null, expected internally tagged enum DocEdit"},
  };
  for (const EditRow& r : rows) {
    const std::string input = edit(r.edit);
    EXPECT_EQ(payload_outcome(input), r.want) << input;
  }
  // Written out in full because the helper above always adds an "edit" key, and this case needs it
  // missing.
  EXPECT_EQ(payload_outcome(R"({"op":"editDocument","entryId":"e","propertyId":"p"})"), "missing field `edit`");
}

// The parts of a chat message and the usage of a turn, inside appendMessage. A part is written
// with every member of its variant, an absent one as null.
TEST(PayloadValueTable, MessagePartsAndTurnUsage) {
  // Builds an appendMessage around the given parts. With an empty `meta` the key is left out
  // altogether; otherwise it is added with its own leading comma, so the text stays valid JSON in
  // both cases.
  auto message = [](std::string_view parts, std::string_view meta) {
    return fmt::format(R"({{"op":"appendMessage","id":"m","chatId":"c","role":"assistant","parts":{}{}}})", parts,
                       meta.empty() ? std::string() : fmt::format(R"(,"meta":{})", meta));
  };
  // The expected counterpart. Sorted keys put "meta" between "id" and "op", so here the comma
  // follows the member rather than leading it, and an empty `meta` again leaves no stray comma
  // behind.
  auto read = [](std::string_view parts, std::string_view meta) {
    return fmt::format(R"(= {{"chatId":"c","id":"m",{}"op":"appendMessage","parts":{},"role":"assistant"}})",
                       meta.empty() ? std::string() : fmt::format(R"("meta":{},)", meta), parts);
  };
  // The tail shared by the refusals of an unknown part name. The order of the names matters beyond
  // the message, since a part may also be chosen by its position in this list.
  constexpr std::string_view kEight =
      "expected one of `text`, `file`, `ref`, `choices`, `plan`, `sources`, `toolCall`, `toolResult`";
  struct PartRow {
    std::string_view parts;
    std::string want;
  };
  // Counted from zero, 2 is ref and 7 is toolResult, the last, so 8 is out of range. An optional
  // member may be missing by key but not by place: a ref object without "label" reads, and the
  // label is written as null, while `["ref","entry","e1"]` is refused at length 2 of 3. Command
  // payloads differ, as their optional places at the end may be cut off. Width takes -5 but not
  // 640.0, because only the type is checked.
  const PartRow parts[] = {
      {R"([{"type":"text","text":"hi","extra":1,"label":"x"}])", read(R"([{"text":"hi","type":"text"}])", "")},
      {R"([{"text":"hi","type":"text"}])", read(R"([{"text":"hi","type":"text"}])", "")},
      {R"([{"type":"toolcall"}])", fmt::format("unknown variant `toolcall`, {}", kEight)},
      {R"([{"type":"Text","text":"a"}])", fmt::format("unknown variant `Text`, {}", kEight)},
      {R"([{"Type":"text","text":"a"}])", "missing field `type`"},
      {R"([{"type":2,"kind":"entry","id":"e1"}])",
       read(R"([{"id":"e1","kind":"entry","label":null,"type":"ref"}])", "")},
      {R"([{"type":7,"callId":"k","result":null,"isError":false}])",
       read(R"([{"callId":"k","isError":false,"result":null,"type":"toolResult"}])", "")},
      {R"([{"type":8}])", "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {R"([{"type":-1}])", "invalid type: integer `-1`, expected variant identifier"},
      {R"([{"type":1.5}])", "invalid type: floating point `1.5`, expected variant identifier"},
      {R"([{"type":null}])", "invalid type: null, expected variant identifier"},
      {R"([["plan",{"steps":[1]}]])", read(R"([{"plan":{"steps":[1]},"type":"plan"}])", "")},
      {R"(["s"])", "invalid type: string \"s\", expected internally tagged enum MessagePart"},
      {"[5]", "invalid type: integer `5`, expected internally tagged enum MessagePart"},
      {"[null]", "invalid type: null, expected internally tagged enum MessagePart"},
      {R"([{"type":"text"}])", "missing field `text`"},
      {R"([{"type":"text","text":null}])", "invalid type: null, expected a string"},
      {R"([{"type":"ref","kind":"entry","id":"e","label":null}])",
       read(R"([{"id":"e","kind":"entry","label":null,"type":"ref"}])", "")},
      {R"([{"type":"ref"}])", "missing field `kind`"},
      {R"([{"type":"choices","options":[1]}])", read(R"([{"options":[1],"prompt":null,"type":"choices"}])", "")},
      {R"([{"type":"choices","prompt":"p"}])", "missing field `options`"},
      {R"([{"type":"plan","plan":null}])", read(R"([{"plan":null,"type":"plan"}])", "")},
      {R"([{"type":"plan"}])", "missing field `plan`"},
      {R"([{"type":"toolResult","callId":"k","result":1}])", "missing field `isError`"},
      {R"([{"type":"toolResult","callId":"k","result":1,"isError":null}])", "invalid type: null, expected a boolean"},
      {R"([{"type":"toolCall","name":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"type":"file","attachmentId":"a","width":-5}])",
       read(R"([{"attachmentId":"a","height":null,"mime":null,"type":"file","width":-5}])", "")},
      {R"([{"type":"file","attachmentId":"a","width":1.5}])", "invalid type: floating point `1.5`, expected i64"},
      {R"([{"type":"file","attachmentId":"a","width":640.0}])", "invalid type: floating point `640.0`, expected i64"},
      {R"([{"type":"file","attachmentId":"a","height":18446744073709551615}])",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"([["text","hi"]])", read(R"([{"text":"hi","type":"text"}])", "")},
      {R"([["ref","entry","e1",null]])", read(R"([{"id":"e1","kind":"entry","label":null,"type":"ref"}])", "")},
      {R"([["ref","entry","e1"]])", "invalid length 2, expected struct variant MessagePart::Ref with 3 elements"},
      {R"([["text","a","b"]])", "invalid length 2, expected 1 element in sequence"},
      {R"([["text"]])", "invalid length 0, expected struct variant MessagePart::Text with 1 element"},
      {R"([["file","a",null,null]])", "invalid length 3, expected struct variant MessagePart::File with 4 elements"},
      {"[[]]", "missing field `type`"},
      // One failing part fails the command.
      {R"([{"type":"text","text":"ok"},{"type":"text"}])", "missing field `text`"},
  };
  // Each part is tried without a meta. Members that hold free JSON, such as "plan" and the
  // "result" of a toolResult, accept null as a value yet still have to be there:
  // `{"type":"plan","plan":null}` reads, and `{"type":"plan"}` is a missing field.
  for (const PartRow& r : parts) {
    const std::string input = message(r.parts, "");
    EXPECT_EQ(payload_outcome(input), r.want) << input;
  }

  // Holds the meta alone; the loop below pairs each one with an empty list of parts, so a failure
  // can only come from the meta.
  struct MetaRow {
    std::string_view meta;
    std::string want;
  };
  // Unlike the payloads, a meta keeps the keys it does not know: "n" and "other" come back, the
  // latter even as null, while the known "model" is dropped when null. The number types differ by
  // member: "inputTokens" is signed and takes -3, "contextTokens" is unsigned, so it refuses -1
  // and takes 18446744073709551615, the largest uint64_t, and "costUsd" is floating, so 3 is
  // written as 3.0. A null meta reads as none.
  const MetaRow metas[] = {
      {R"({"inputTokens":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"inputTokens":-3})", read("[]", R"({"inputTokens":-3})")},
      {R"({"contextTokens":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"contextTokens":18446744073709551615})", read("[]", R"({"contextTokens":18446744073709551615})")},
      {R"({"costUsd":3})", read("[]", R"({"costUsd":3.0})")},
      {R"({"model":null,"extra":null,"other":null})", read("[]", R"({"other":null})")},
      {R"({"turnId":"t1","n":812})", read("[]", R"({"n":812,"turnId":"t1"})")},
      {R"({"extra":{"a":[1]},"status":"done"})", read("[]", R"({"extra":{"a":[1]},"status":"done"})")},
      {"[]", "invalid type: sequence, expected struct MessageMeta"},
      {R"("x")", "invalid type: string \"x\", expected struct MessageMeta"},
      {"null", read("[]", "")},
  };
  for (const MetaRow& r : metas) {
    const std::string input = message("[]", r.meta);
    EXPECT_EQ(payload_outcome(input), r.want) << input;
  }
}

// The envelope: "op" names one of the 38 operations by its exact word, given as a string.
TEST(PayloadValueTable, CommandEnvelope) {
  // The list in the refusal is built from kCommandOps, so a new operation shows up in the expected
  // messages by itself, in the order of that table.
  std::string all_ops;
  for (std::string_view op : kCommandOps) {
    // The separator goes in before each name but the first, which leaves no comma at the end.
    if (!all_ops.empty()) all_ops += ", ";
    all_ops += fmt::format("`{}`", op);
  }
  // The op has to be a string: 0 is refused both as a member and as the first array element,
  // although the "type" of an edit or a message part may be a number. The name is matched exactly,
  // without trimming the space in " deleteTag". A bare "deleteTag" is refused too, since a command
  // must be an object or an array, and an empty array counts as having no op.
  const PayloadRow rows[] = {
      {R"({"op":"CreateCollection","id":"c","name":"N"})",
       fmt::format("unknown variant `CreateCollection`, expected one of {}", all_ops)},
      {R"({"op":"createCollection","id":"c","name":"N"})", R"(= {"id":"c","name":"N","op":"createCollection"})"},
      {R"({"op":" deleteTag","id":"t"})", fmt::format("unknown variant ` deleteTag`, expected one of {}", all_ops)},
      {R"({"op":0})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"op":null,"id":"t"})", "invalid type: null, expected variant identifier"},
      {R"([0,"t"])", "invalid type: integer `0`, expected variant identifier"},
      {R"("x")", "invalid type: string \"x\", expected internally tagged enum Command"},
      {R"("deleteTag")", "invalid type: string \"deleteTag\", expected internally tagged enum Command"},
      {"null", "invalid type: null, expected internally tagged enum Command"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Command"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Command"},
      {"-2.5", "invalid type: floating point `-2.5`, expected internally tagged enum Command"},
      {"[]", "missing field `op`"},
      {R"({"id":"t"})", "missing field `op`"},
      {R"({"op":"deleteTag"})", "missing field `id`"},
      {R"({"id":"t1","op":"deleteTag"})", R"(= {"id":"t1","op":"deleteTag"})"},
  };
  check_payload_rows(rows);
  // A caller's text is quoted up to its first 100 characters.
  const std::string long_op(120, 'x');
  // The 120 letters come back as 100 and one ellipsis character, while the list of operations
  // after them is not shortened. Only the text that came from the caller is cut.
  EXPECT_EQ(payload_outcome(fmt::format(R"({{"op":"{}"}})", long_op)),
            fmt::format("unknown variant `{}…`, expected one of {}", std::string(100, 'x'), all_ops));
  // Adding or removing an operation must change this number on purpose; the messages above would
  // adapt without notice.
  EXPECT_EQ(kCommandOps.size(), 38u);
}

// What command_to_value writes: "op" among the payload's keys, members left out when they hold
// nothing, and the few members written whatever they hold.
TEST(PayloadValueTable, WrittenValues) {
  // Takes a Command by value, so each payload struct below converts to it by itself and the
  // caller's object stays as it was, free to be changed and written again.
  auto written = [](Command c) { return json::to_text(command_to_value(c)); };
  CreateTag tag;
  tag.id = "t";
  tag.name = "N";
  EXPECT_EQ(written(tag), R"({"id":"t","name":"N","op":"createTag"})");
  const json::Value tag_value = command_to_value(tag);
  ASSERT_TRUE(tag_value.is_object());
  // The three members are id, name and op. The fields of the tag that were not set are missing
  // from the object altogether, not present as null.
  EXPECT_EQ(tag_value.as_object().size(), 3u);

  // with_children starts out as true and is left out of the text. The copy below differs in that
  // one flag, so the extra member in the second text can come from nothing else.
  DeleteEntry keep_children;
  keep_children.id = "e";
  EXPECT_EQ(written(keep_children), R"({"id":"e","op":"deleteEntry"})");
  DeleteEntry alone = keep_children;
  alone.with_children = false;
  EXPECT_EQ(written(alone), R"({"id":"e","op":"deleteEntry","withChildren":false})");

  // An unset parent is written as null, not left out, since here the empty value is itself the
  // target: the top level.
  MoveEntry move;
  move.id = "e";
  EXPECT_EQ(written(move), R"({"id":"e","op":"moveEntry","parentId":null})");
  // The "json" of a setting is written even when it was never set, as null, which is what a
  // setSetting without that key reads as.
  SetSetting setting;
  setting.key = "k";
  EXPECT_EQ(written(setting), R"({"json":null,"key":"k","op":"setSetting"})");
  // The two empty containers are treated differently. "ids" is required when a command is read, so
  // leaving it out would give text that fails with "missing field `ids`"; the property map may be
  // missing, so an empty one is dropped.
  MoveToCollection to;
  to.collection_id = "c";
  EXPECT_EQ(written(to), R"({"collectionId":"c","ids":[],"op":"moveToCollection"})");
  // The flag is written only when true, so a chat with the default and one explicitly set to false
  // give the same text.
  CreateChat chat;
  chat.id = "c";
  EXPECT_EQ(written(chat), R"({"id":"c","op":"createChat"})");
  chat.incognito = true;
  EXPECT_EQ(written(chat), R"({"id":"c","incognito":true,"op":"createChat"})");
  Purge purge;
  purge.kind = ItemKind::Tag;
  purge.id = "t";
  EXPECT_EQ(written(purge), R"({"id":"t","kind":"tag","op":"purge"})");
  // None of the times is set, and they are left out; the table is written by its word, not by its
  // number.
  SetRowTimes times;
  times.table = RowTimesTable::Tag;
  times.id = "t";
  EXPECT_EQ(written(times), R"({"id":"t","op":"setRowTimes","table":"tag"})");

  // A cleared icon is written as null and reads back cleared, not left alone.
  UpdateEntry update;
  update.id = "e";
  // A ThreeState made without cleared() is absent and would not be written, so the null in the
  // text depends on this call.
  update.icon = ThreeState<std::string>::cleared();
  EXPECT_EQ(written(update), R"({"icon":null,"id":"e","op":"updateEntry"})");
  auto back = command_from_value(command_to_value(update));
  // Stops the test before the result is dereferenced; an EXPECT here would go on to use a command
  // that isn't there.
  ASSERT_TRUE(back) << back.error().message;
  // std::get throws when the variant holds another type, so the type is asserted before the fields
  // are looked at.
  ASSERT_TRUE(std::holds_alternative<UpdateEntry>(*back));
  EXPECT_TRUE(std::get<UpdateEntry>(*back).icon.is_cleared());
  // The title was never set and so never written, and it reads back as not given, in contrast to
  // the cleared icon.
  EXPECT_TRUE(std::get<UpdateEntry>(*back).title == std::nullopt);
}

// The one reader on its two roads. The tools never take an enumeration by its number and name a
// null "null"; the engine's own readers of buffered content (an automation's commands, rows
// that carry a variant's number) take the number and name a null inside a settings document a
// "unit value". Everything else reads alike, which the first rows pin down.
TEST(PayloadValueTable, TheToolsRoadAndTheEnginesRoad) {
  // One input with its outcome on each road. An empty `tools` marks a row where both roads must
  // read and agree; the loop then ignores `engine` and compares the two outcomes with each other.
  struct RoadRow {
    std::string_view input;
    std::string tools;
    std::string engine;
  };
  // The tail of the refusal for a number on the tools' road, shared by the rows below.
  constexpr std::string_view kStringOrMap = "expected string or map";
  // The engine counts names from zero in their listed order: for a member kind 0 is tag, 2 is file
  // and 3 is out of range; "ai" 1 is ask, "folder" 2 is out, property kind 3 is number and role 1
  // is assistant. Reordering such a list would change what stored numbers mean. The wording for
  // null differs only inside settings and property configs, so the null id of deleteTag reads the
  // same on both roads. Settings without a "version" are written back with 1.
  const RoadRow rows[] = {
      // Alike on both roads: names, one-key objects, the union tags' numbers, null outside settings.
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":"file","memberId":"m"})",
       R"(= {"entryId":"e","kind":"file","memberId":"m","op":"addMember","propertyId":"p"})",
       R"(= {"entryId":"e","kind":"file","memberId":"m","op":"addMember","propertyId":"p"})"},
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":null,"memberId":"m"})",
       "invalid type: null, expected string or map", "invalid type: null, expected string or map"},
      {R"({"op":"editDocument","entryId":"e","propertyId":"p","edit":{"type":1,"markdown":"m","base":"b"}})",
       R"(= {"edit":{"base":"b","markdown":"m","type":"replaceMarkdownFrom"},"entryId":"e","op":"editDocument","propertyId":"p"})",
       R"(= {"edit":{"base":"b","markdown":"m","type":"replaceMarkdownFrom"},"entryId":"e","op":"editDocument","propertyId":"p"})"},
      {R"({"op":"appendMessage","chatId":"c","id":"m","role":"user","parts":[{"type":7,"callId":"k","result":"x","isError":false}]})",
       "", ""},
      {R"({"op":"deleteTag","id":null})", "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
      // An enumeration by its number: refused on the tools' road, read (or refused as out of
      // range) on the engine's.
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":3,"memberId":"m"})",
       fmt::format("invalid type: integer `3`, {}", kStringOrMap),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"op":"addMember","entryId":"e","propertyId":"p","kind":2,"memberId":"m"})",
       fmt::format("invalid type: integer `2`, {}", kStringOrMap),
       R"(= {"entryId":"e","kind":"file","memberId":"m","op":"addMember","propertyId":"p"})"},
      {R"(["removeMember","e","p",0,"m"])", fmt::format("invalid type: integer `0`, {}", kStringOrMap),
       R"(= {"entryId":"e","kind":"tag","memberId":"m","op":"removeMember","propertyId":"p"})"},
      {R"({"op":"createCollection","id":"c","name":"N","ai":1,"folder":2})",
       fmt::format("invalid type: integer `1`, {}", kStringOrMap),
       R"(= {"ai":"ask","folder":"out","id":"c","name":"N","op":"createCollection"})"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":3})",
       fmt::format("invalid type: integer `3`, {}", kStringOrMap),
       R"(= {"collectionId":"c","id":"p","kind":"number","name":"N","op":"createProperty"})"},
      {R"({"op":"updateChat","id":"c","mode":1})", fmt::format("invalid type: integer `1`, {}", kStringOrMap),
       R"(= {"id":"c","mode":"ask_first","op":"updateChat"})"},
      {R"({"op":"appendMessage","chatId":"c","id":"m","role":1,"parts":[]})",
       fmt::format("invalid type: integer `1`, {}", kStringOrMap),
       R"(= {"chatId":"c","id":"m","op":"appendMessage","parts":[],"role":"assistant"})"},
      {R"({"op":"updateCollection","id":"c","settings":{"views":[{"id":"v","name":"N","kind":3}]}})",
       fmt::format("invalid type: integer `3`, {}", kStringOrMap),
       R"(= {"id":"c","op":"updateCollection","settings":{"version":1,"views":[{"id":"v","kind":"books","name":"N"}]}})"},
      // A null inside a settings document: "null" on the tools' road, a "unit value" on the engine's.
      {R"({"op":"updateCollection","id":"c","settings":{"views":[{"id":null,"name":"N","kind":"table"}]}})",
       "invalid type: null, expected a string", "invalid type: unit value, expected a string"},
      {R"({"op":"updateCollection","id":"c","settings":{"version":null}})", "invalid type: null, expected u32",
       "invalid type: unit value, expected u32"},
      {R"({"op":"updateCollection","id":"c","settings":{"tree":null}})", "invalid type: null, expected a boolean",
       "invalid type: unit value, expected a boolean"},
      {R"({"op":"updateCollection","id":"c","settings":{"views":[{"id":"v","name":"N","kind":"table","columns":null}]}})",
       "invalid type: null, expected a sequence", "invalid type: unit value, expected a sequence"},
      {R"({"op":"updateCollection","id":"c","settings":{"views":[{"id":"v","name":"N","kind":"table","footer":null}]}})",
       "invalid type: null, expected a map", "invalid type: unit value, expected a map"},
      {R"({"op":"updateCollection","id":"c","settings":{"presets":[{"id":"p","name":"N","values":null}]}})",
       "invalid type: null, expected a map", "invalid type: unit value, expected a map"},
      {R"({"op":"createGlobalCollection","id":"g","name":"N","settings":{"members":{"mode":null}}})",
       "invalid type: null, expected string or map", "invalid type: unit value, expected string or map"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"number","config":{"required":null}})",
       "invalid type: null, expected a boolean", "invalid type: unit value, expected a boolean"},
      {R"({"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"number","config":{"display":{"options":null}}})",
       "invalid type: null, expected a map", "invalid type: unit value, expected a map"},
  };
  for (const RoadRow& row : rows) {
    const std::string tools = payload_outcome(row.input, json::Road::Tools);
    const std::string engine = payload_outcome(row.input, json::Road::Engine);
    // Only a good read starts with "= ", so the prefix check keeps two equal refusals from passing
    // as agreement.
    if (row.tools.empty()) {
      // A row that reads: both roads give the same command.
      EXPECT_EQ(tools.substr(0, 2), "= ") << row.input << ": " << tools;
      EXPECT_EQ(tools, engine) << row.input;
      // Without this the two comparisons below would hold the outcomes against the row's empty
      // strings and fail.
      continue;
    }
    EXPECT_EQ(tools, row.tools) << row.input;
    EXPECT_EQ(engine, row.engine) << row.input;
  }
  // The engine's default road is the one its callers have always had.
  auto value = json::from_text<json::Value>(R"({"op":"addMember","entryId":"e","propertyId":"p","kind":2,"memberId":"m"})");
  ASSERT_TRUE(value);
  // No road is named here. The kind is given as 2, which the tools' road refuses, so a successful
  // read shows that the default is the engine's road and a changed default would fail the next
  // check.
  auto by_default = command_from_value(*value);
  ASSERT_TRUE(by_default) << by_default.error().message;
  // Besides being read, the number has to come out as the right name: 2 is written as "file".
  EXPECT_EQ(json::to_text(command_to_value(*by_default)),
            R"({"entryId":"e","kind":"file","memberId":"m","op":"addMember","propertyId":"p"})");
}

}  // namespace
}  // namespace tw::core
