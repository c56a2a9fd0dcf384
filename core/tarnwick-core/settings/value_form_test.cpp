// The settings documents, values and message records written as JSON values, and the small
// shared readers of optional parts, free values and one-entry enumerations, against the layer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {
namespace {

// The record read from JSON text and written back as a JSON value, printed compact.
template <class T>
std::string written_value(std::string_view text) {
  // A refusal comes back as the error text in angle brackets, so it cannot equal an expected
  // document, and the failing row shows the reason while the table goes on.
  auto r = json::from_text<T>(text);
  if (!r) return "<" + r.error().text() + ">";
  return json::to_text(json::to_value(*r));
}

template <class T>
std::string document_outcome(std::string_view text) {
  // Parses to a json::Value first and converts that, so the reader under test works on a finished
  // tree and not on text. A refusal gives its bare message, which the tables compare just as they
  // compare a written document.
  auto v = json::from_text<json::Value>(text);
  if (!v) return "<bad json>";
  auto r = json::from_value<T>(*v);
  return r ? json::to_text(json::to_value(*r)) : r.error().message;
}

template <class T>
std::string buffered_outcome(std::string_view text) {
  // The rules on this path are not quite those of from_value: for a sort direction `{"desc":{}}`
  // is accepted here, while `{"asc":{}}` taken from a json::Value is refused.
  auto r = json::from_buffered_text<T>(text);
  return r ? json::to_text(json::to_value(*r)) : r.error().message;
}

// A false `tree` or `hidden` and empty lists and maps go, while a present 0 such as `decimals`
// stays. What becomes of an absent member depends on the record: a ValueData with nothing set is
// `{}`, a MessagePart writes null. A column width read as 3 is held as a float and comes out as
// 3.0.
TEST(ValueForm, RecordsWrittenWithTheirOmissionRules) {
  const struct {
    // The instances of written_value share one signature whatever their record type, so a row
    // names its type through a function pointer and a single loop serves the whole table.
    std::string (*write)(std::string_view);
    std::string_view given;
    std::string_view written;
  } cases[] = {
      {written_value<ValueData>, R"({"num":2.0})", R"({"num":2.0})"},
      {written_value<ValueData>, R"({"dateStart":-1000})", R"({"dateStart":-1000})"},
      {written_value<ValueData>, R"({})", R"({})"},
      // Every member of a message part is written, an absent one as null; keys in byte order.
      {written_value<MessagePart>, R"({"type":"ref","kind":"entry","id":"e1"})",
       R"({"id":"e1","kind":"entry","label":null,"type":"ref"})"},
      {written_value<MessagePart>, R"({"type":"file","attachmentId":"a1"})",
       R"({"attachmentId":"a1","height":null,"mime":null,"type":"file","width":null})"},
      {written_value<MessageMeta>, R"({"model":"m","zeta":[1]})", R"({"model":"m","zeta":[1]})"},
      {written_value<CollectionSettings>, R"({"version":1,"tree":false})", R"({"version":1})"},
      {written_value<CollectionSettings>, R"({"tree":true})", R"({"tree":true,"version":1})"},
      {written_value<ViewColumn>, R"({"field":"f","hidden":false})", R"({"field":"f"})"},
      {written_value<ViewColumn>, R"({"field":"f","hidden":true,"width":3})",
       R"({"field":"f","hidden":true,"width":3.0})"},
      {written_value<PropertyDisplay>, R"({"visibleByDefault":false})", R"({"visibleByDefault":false})"},
      {written_value<View>,
       R"({"id":"v","kind":"board","name":"N","filters":[],"sorts":[],"columns":[],"options":{},"footer":{}})",
       R"({"id":"v","kind":"board","name":"N"})"},
      {written_value<TitleLayout>, R"({"order":-2})", R"({"order":-2})"},
      {written_value<Filter>, R"({"op":"and","rules":[{"field":"a","op":"eq","value":1},{"op":"empty","field":"b"}]})",
       R"({"op":"and","rules":[{"field":"a","op":"eq","value":1},{"field":"b","op":"empty"}]})"},
      {written_value<Sort>, R"({"field":"due","dir":"desc"})", R"({"dir":"desc","field":"due"})"},
      {written_value<PropertyConfig>, R"({"decimals":0,"required":false})", R"({"decimals":0,"version":1})"},
      {written_value<GlobalCollectionSettings>, R"({"members":{"mode":"all"}})",
       R"({"members":{"mode":"all"},"version":1})"},
      // A catch-all key that is no declared one is written like any other.
      {written_value<View>, R"({"id":"v","kind":"list","name":"N","zz":{"b":1,"a":2.0}})",
       R"({"id":"v","kind":"list","name":"N","zz":{"a":2.0,"b":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.write(c.given), c.written) << c.given;
}

TEST(ValueForm, DoublesStayDoublesAndTheUnwritableOnesAreNull) {
  ValueData v;
  // NaN has no JSON spelling. The key stays and holds null, which keeps it apart from a number
  // that was not set, whose key is left out.
  v.num = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(json::to_text(json::to_value(v)), R"({"num":null})");
  // The assigned 3 becomes a double, and the value form must keep it as one: the kind is Float and
  // the text 3.0, not the integer 3.
  v.num = 3;
  const json::Value written = json::to_value(v);
  ASSERT_TRUE(written.find("num") != nullptr);
  EXPECT_EQ(written.find("num")->kind(), json::Value::Kind::Float);
  EXPECT_EQ(json::to_text(written), R"({"num":3.0})");
}

// The written object has room for one `icon`, and two sources can supply it: the declared member
// and the kept keys. The entry in `unknown` must win whether the member is unset, as in the first
// check, or set to `declared`, as in the second, and the key must appear once.
TEST(ValueForm, AnUnknownEntryUnderADeclaredKeyWinsOverTheMember) {
  View view;
  view.id = "v";
  view.name = "N";
  view.unknown.members = {{"icon", json::Value("from unknown")}};
  EXPECT_EQ(json::to_text(json::to_value(view)), R"({"icon":"from unknown","id":"v","kind":"table","name":"N"})");
  view.icon = "declared";
  EXPECT_EQ(json::to_text(json::to_value(view)), R"({"icon":"from unknown","id":"v","kind":"table","name":"N"})");
}

// The filter is read with `value` first and written with `field` first: the order of the record
// counts, not the order of reading.
TEST(ValueForm, AFilterAsTextKeepsTheOrderOfItsMembers) {
  auto f = json::from_text<Filter>(R"({"value":"done","op":"eq","field":"status"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(json::to_json(*f), R"({"field":"status","op":"eq","value":"done"})");
  std::string list = "[";
  // The parentheses are needed because + binds tighter than ?:. Without them the second round
  // would add only a comma, and the filter would appear once.
  for (int i = 0; i < 2; ++i) list += (i ? "," : "") + json::to_json(*f);
  EXPECT_EQ(list + "]", R"([{"field":"status","op":"eq","value":"done"},{"field":"status","op":"eq","value":"done"}])");
}

// The outcome is the document written again, or the reader's message if it refused. A free value
// keeps false, 0, an empty string and empty containers; only null makes it absent. Absence is not
// written alike in all records: an `updatedAt` of null disappears, while a `parentId` that was not
// given comes out as null.
TEST(ValueForm, SharedReadersOfOptionalPartsFreeValuesAndWholeNumbers) {
  const struct {
    std::string (*read)(std::string_view);
    std::string_view given;
    // The refused integer `updatedAt` is 2^63, one more than the largest signed 64-bit number,
    // 9223372036854775807. 1.0 is refused too, although its value is whole: a number spelled with
    // a fraction is a float and is not converted.
    std::string_view outcome;
  } cases[] = {
      // An optional nested part: null is absent, an object is read, anything else is refused.
      {document_outcome<PropertyConfig>, R"({"display":null})", R"({"version":1})"},
      {document_outcome<PropertyConfig>, R"({"display":{}})", R"({"display":{},"version":1})"},
      {document_outcome<PropertyConfig>, R"({"display":[]})",
       "invalid type: sequence, expected struct PropertyDisplay"},
      {document_outcome<CollectionSettings>, R"({"titleLayout":[1,2]})",
       "invalid type: sequence, expected struct TitleLayout"},
      {document_outcome<CollectionSettings>, R"({"show":"tab"})",
       R"(invalid type: string "tab", expected struct ShowDefaults)"},
      // A free value: null is absent, every other value is kept as it is.
      {document_outcome<PropertyConfig>, R"({"default":null})", R"({"version":1})"},
      {document_outcome<PropertyConfig>, R"({"default":false,"rating":0,"render":""})",
       R"({"default":false,"rating":0,"render":"","version":1})"},
      {document_outcome<PropertyConfig>, R"({"default":[],"rating":{},"render":-0.0})",
       R"({"default":[],"rating":{},"render":-0.0,"version":1})"},
      // A one-entry enumeration.
      {document_outcome<Sort>, R"({"field":"f","dir":{"asc":null}})", R"({"dir":"asc","field":"f"})"},
      {document_outcome<Sort>, R"({"field":"f","dir":{"asc":true}})", "invalid type: boolean `true`, expected unit"},
      {document_outcome<Sort>, R"({"field":"f","dir":{"asc":{}}})", "invalid type: map, expected unit"},
      {buffered_outcome<Sort>, R"({"field":"f","dir":{"desc":{}}})", R"({"dir":"desc","field":"f"})"},
      {document_outcome<Sort>, R"({"field":"f","dir":{"asc":null,"desc":null}})",
       "invalid value: map, expected map with a single key"},
      {document_outcome<Sort>, R"({"field":"f","dir":{"up":5}})", "unknown variant `up`, expected `asc` or `desc`"},
      {document_outcome<Sort>, R"({"field":"f","dir":"Asc"})", "unknown variant `Asc`, expected `asc` or `desc`"},
      // An optional whole number read from buffered content (a setRowTimes payload).
      {buffered_outcome<SetRowTimes>, R"({"table":"tag","id":"t","updatedAt":null})", R"({"id":"t","table":"tag"})"},
      {buffered_outcome<SetRowTimes>, R"({"table":"tag","id":"t","updatedAt":-1})",
       R"({"id":"t","table":"tag","updatedAt":-1})"},
      {buffered_outcome<SetRowTimes>, R"({"table":"tag","id":"t","updatedAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {buffered_outcome<SetRowTimes>, R"({"table":"tag","id":"t","updatedAt":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      // Keys match byte for byte: a key that differs in case is skipped.
      {buffered_outcome<MoveEntry>, R"({"id":"e","parentid":"p"})", R"({"id":"e","parentId":null})"},
      {buffered_outcome<MoveEntry>, R"({"id":"e","parentId":"p","":1})", R"({"id":"e","parentId":"p"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.given), c.outcome) << c.given;
}

// Enumeration names match byte for byte, so `Sum` and `sum ` with a trailing space are both
// refused. The message lists the accepted names in the order of their values, so a new enumerator
// changes these texts too. An object with one key holding null, such as `{"median":null}`, also
// names a value, but `{}` has no key and is refused.
TEST(ValueForm, EnumerationNamesAndFieldNamesFromAJsonValue) {
  const struct {
    // What happens to an undeclared key depends on the record: CollectionSettings and MessageMeta
    // keep it, ValueData drops it. So `Version` and `card_layout` survive beside the declared
    // `version`, which still gets its default of 1.
    std::string (*read)(std::string_view);
    std::string_view given;
    // The parsed object gives its members in byte order, and that decides which error is reported.
    // For `{"name":5,"kind":7}` it is the 7 under `kind`, although `name` was written first and
    // `id` is missing altogether. In the row with a null `format`, the null passes as absent and
    // the list under `output` is refused.
    std::string_view outcome;
  } cases[] = {
      {document_outcome<View>, R"({"id":"v","kind":"table","name":"N","footer":{"a":"sum","b":{"median":null}}})",
       R"({"footer":{"a":"sum","b":"median"},"id":"v","kind":"table","name":"N"})"},
      {document_outcome<View>, R"({"id":"v","kind":"table","name":"N","footer":{"a":"Sum"}})",
       "unknown variant `Sum`, expected one of `countAll`, `countValues`, `countEmpty`, `countUnique`, "
       "`percentEmpty`, `percentNotEmpty`, `sum`, `average`, `median`, `min`, `max`, `range`, `earliest`, "
       "`latest`, `dateRange`, `checked`, `unchecked`, `percentChecked`, `percentUnchecked`"},
      {document_outcome<View>, R"({"id":"v","kind":"table","name":"N","footer":{"a":"sum "}})",
       "unknown variant `sum `, expected one of `countAll`, `countValues`, `countEmpty`, `countUnique`, "
       "`percentEmpty`, `percentNotEmpty`, `sum`, `average`, `median`, `min`, `max`, `range`, `earliest`, "
       "`latest`, `dateRange`, `checked`, `unchecked`, `percentChecked`, `percentUnchecked`"},
      {document_outcome<View>, R"({"id":"v","kind":"table","name":"N","footer":{"a":5}})",
       "invalid type: integer `5`, expected string or map"},
      {document_outcome<View>, R"({"id":"v","kind":"grid","name":"N"})",
       "unknown variant `grid`, expected one of `table`, `board`, `mosaic`, `books`, `calendar`, `gallery`, "
       "`feed`, `list`"},
      {document_outcome<Filter>, R"({"op":"or","rules":[{"op":"and"}]})", R"({"op":"or","rules":[{"op":"and"}]})"},
      {document_outcome<Filter>, R"({"op":"ne"})",
       "unknown variant `ne`, expected one of `eq`, `neq`, `contains`, `notContains`, `startsWith`, `endsWith`, "
       "`empty`, `notEmpty`, `gt`, `gte`, `lt`, `lte`, `before`, `after`, `between`, `anyOf`, `noneOf`, "
       "`allOf`, `and`, `or`"},
      {document_outcome<PropertyConfig>, R"({"time":"none"})", R"({"time":"none","version":1})"},
      {document_outcome<PropertyConfig>, R"({"time":"never"})",
       "unknown variant `never`, expected one of `none`, `optional`, `required`"},
      {document_outcome<PropertyConfig>, R"({"format":null,"output":[]})",
       "invalid type: sequence, expected string or map"},
      {document_outcome<PropertyConfig>, R"({"format":{}})", "invalid value: map, expected map with a single key"},
      // Keys are matched exactly: another spelling is an unknown key, kept by the catch-all.
      {document_outcome<CollectionSettings>, R"({"views":[],"Version":2,"card_layout":1,"":0,"color":"red"})",
       R"({"":0,"Version":2,"card_layout":1,"color":"red","version":1})"},
      {document_outcome<ValueData>, R"({"extra":1,"text":"t"})", R"({"text":"t"})"},
      {document_outcome<MessageMeta>, R"({"extra":{"a":1}})", R"({"extra":{"a":1}})"},
      // Lists of records take objects only.
      {document_outcome<View>, R"({"id":"v","kind":"table","name":"N","columns":null})",
       "invalid type: null, expected a sequence"},
      {document_outcome<View>, R"({"id":"v","kind":"table","name":"N","columns":[null]})",
       "invalid type: null, expected struct ViewColumn"},
      {document_outcome<View>, R"({"id":"v","kind":"table","name":"N","columns":[["f",true]]})",
       "invalid type: sequence, expected struct ViewColumn"},
      {document_outcome<View>, R"({"id":"v","kind":"table","name":"N","columns":[{"field":"f","width":3}]})",
       R"({"columns":[{"field":"f","width":3.0}],"id":"v","kind":"table","name":"N"})"},
      {document_outcome<View>, R"({"id":"v","kind":"table","name":"N","columns":[{"field":"f","width":"3"}]})",
       R"(invalid type: string "3", expected f64)"},
      // Of two faulty members the one whose key sorts first is reported, before a missing key.
      {document_outcome<View>, R"({"name":5,"kind":7})", "invalid type: integer `7`, expected string or map"},
      {document_outcome<View>, R"({"kind":"table","name":5})", "invalid type: integer `5`, expected a string"},
      {document_outcome<View>, R"([])", "invalid type: sequence, expected struct View"},
  };
  // The input text is printed on a mismatch because the rows have no name of their own; EXPECT
  // lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.given), c.outcome) << c.given;
}

}  // namespace
}  // namespace tw::core
