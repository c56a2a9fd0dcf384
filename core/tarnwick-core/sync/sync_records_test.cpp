// The sync line records read from text, from a parsed document and from bytes, and written back.
#include "core/tarnwick-core/sync/sync_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/write.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::core::sync {
namespace {

// The readers take a hash as plain text and check neither its length nor its digits, so these
// values need not match any content. Other cases here pass "h" or "abc" instead.
constexpr std::string_view kHashA = "3b7e0c1d9f2a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
constexpr std::string_view kHashB = "0000000000000000000000000000000000000000000000000000000000000abc";

std::span<const uint8_t> bytes_of(std::string_view s) {
  return platform::as_bytes(s);
}

// The message of a failed read, or "<read>".
template <class T>
std::string message_of(const json::JsonResult<T>& r) {
  // A success becomes "<read>", so one table column can hold either outcome. The message leaves
  // out the place; error().text() adds the line and column.
  return r ? std::string("<read>") : r.error().message;
}

// A body read three ways and written back each time.
struct BodyReadings {
  std::string from_text, from_tree, from_bytes;
};
// A failed reading is shown as its error between angle brackets. That can never equal a body's
// text, so a comparison fails and prints the reason.
BodyReadings body_rewritten(std::string_view text) {
  auto show = [](const json::JsonResult<Body>& b) { return b ? write_body_json(*b) : "<" + b.error().text() + ">"; };
  BodyReadings out;
  out.from_text = show(parse_body_json(text));
  out.from_bytes = show(parse_body_json_bytes(bytes_of(text)));
  // A parsed Value holds its keys in key order, not in the order of the text. The tree reading
  // therefore also shows that the writer puts the keys back into declaration order.
  auto tree = json::from_text<json::Value>(text);
  out.from_tree = tree ? show(body_from_value(*tree)) : "<no tree>";
  return out;
}

// Fills every field of Body with values that are easily damaged: a negative at, the largest
// uint64_t (18446744073709551615) in seen, an escaped quote, a tab and a control character, a bare
// "/" and "é", and a reason key unknown to the reader. The keys must stay in the order and
// spelling the writer uses, because the round trip compares bytes.
const std::string kFullBody = std::string(R"({"v":1,"id":"L1","group":"G1","hlc":"0001700000000000-0000-D1",)") +
                              R"("at":-1700000000000,"actor":{"kind":"ai","name":"Cl\"au/de é"},)" +
                              R"("reason":{"chatId":"C1","note":"a\tb\u0001c","zz":[1,{"q":null}]},)" +
                              R"("collection":"C1","command":{"op":"deleteEntry","id":"E1"},)" +
                              R"("seen":{"D2":4,"D3":18446744073709551615},"dl":2,"dlh":")" + std::string(kHashA) +
                              R"(","ops":[{"t":"put","table":"tag","key":"T1","row":{"id":"T1","name":"x|y"},)" +
                              R"("fh":{"_created":"h0"}},{"t":"del","table":"entry","key":"E1"},)" +
                              R"({"t":"answer","device":"D2","from":1,"to":3,"answer":"keep"}]})";

TEST(SyncRecords, BodiesWriteReadWriteByteForByteFromTextTreeAndBytes) {
  // Each text is already in written form: compact, keys in declaration order, and "command"
  // present even when null. A text with spaces or reordered keys could be read too, but would not
  // come back equal, so it does not belong in this list.
  const std::string bodies[] = {
      kFullBody,
      // An extra body: no reason, collection or command.
      R"({"v":1,"id":"X1","group":"X2","hlc":"h","at":0,"actor":{"kind":"user","name":""},"command":null,)"
      R"("seen":{},"dl":0,"ops":[{"t":"peer","ids":["7"]}]})",
      // A carrier body.
      R"({"v":2,"id":"X1","group":"X2","hlc":"h","at":5,"actor":{"kind":"twk","name":"twk"},"command":null,)"
      R"("seen":{"D9":1},"dl":3,"dlh":"abc","ops":[]})",
  };
  for (const std::string& text : bodies) {
    const BodyReadings r = body_rewritten(text);
    EXPECT_EQ(r.from_text, text);
    EXPECT_EQ(r.from_tree, text);
    EXPECT_EQ(r.from_bytes, text);
  }
}

TEST(SyncRecords, AnAbsentCommandIsWrittenAsNullAndAbsentOptionalsNotAtAll) {
  Body body;
  // The fields left alone keep their initialisers: v is 1, at and dl are 0, and seen and ops are
  // empty. The writer still puts all of these out; only reason, collection and dlh vanish when
  // unset.
  body.id = "I";
  body.group = "G";
  body.hlc = "H";
  body.actor.kind = schema::ActorKind::User;
  const std::string text = write_body_json(body);
  EXPECT_EQ(text,
            R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user","name":""},"command":null,)"
            R"("seen":{},"dl":0,"ops":[]})");
  // Read back, and read without the key at all: no command either way.
  auto back = parse_body_json(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, body);
  auto without = parse_body_json(R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[]})");
  ASSERT_TRUE(without) << without.error().text();
  // That text also lacks the actor's name, seen and dl. Each takes its default, so the result
  // equals the body whose written text spells them out.
  EXPECT_EQ(*without, body);
}

TEST(SyncRecords, SeenMapsComeOutInKeyOrderWhateverTheInsertionOrder) {
  Body body;
  body.seen.emplace("b", 2);
  body.seen.emplace("B", 1);
  body.seen.emplace("a", 3);
  body.seen.emplace("é", 4);
  // The order is by byte value, not by alphabet: "B" is 0x42, "a" 0x61, "b" 0x62, and "é" starts
  // with 0xC3 in UTF-8. Since hashes cover the body text, a locale-aware order would change the
  // bytes being hashed.
  EXPECT_NE(write_body_json(body).find(R"("seen":{"B":1,"a":3,"b":2,"é":4})"), std::string::npos);
  HealNeed need;
  need.gone.emplace("z", 1);
  need.gone.emplace("m", 2);
  // seq and since are written even at 0, whereas waiting appears only when it has a value.
  EXPECT_EQ(write_heal_need_json(need), R"({"gone":{"m":2,"z":1},"seq":0,"since":0})");
}

TEST(SyncRecords, BodyReadingRules) {
  // Holds the required keys except v and ops, which each case adds itself so that it can spoil
  // them or leave them out.
  const std::string head = R"("id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"})";
  struct Case {
    std::string_view rule;
    std::string text;
    std::string_view message;  // "<read>" when it reads
  };
  // Defaulted and optional are different things here: seen and dl may be missing but not null,
  // while reason, collection, command and dlh may be either. In the array form with 9 elements,
  // seen, dl and dlh fill places 10 to 12 from their defaults, so the error counts 12 and falls on
  // ops, the 13th. 4294967296 is 2^32, one more than a uint32_t can hold.
  const Case cases[] = {
      {"seen null is an error", R"({"v":1,)" + head + R"(,"seen":null,"ops":[]})",
       "invalid type: null, expected a map"},
      {"dl null is an error", R"({"v":1,)" + head + R"(,"dl":null,"ops":[]})", "invalid type: null, expected u64"},
      {"reason, collection, command and dlh null are absent",
       R"({"v":1,)" + head + R"(,"reason":null,"collection":null,"command":null,"dlh":null,"ops":[]})", "<read>"},
      {"v past 32 bits", R"({"v":4294967296,)" + head + R"(,"ops":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"v 3 is the caller's to judge", R"({"v":3,)" + head + R"(,"ops":[]})", "<read>"},
      {"at with a fraction", R"({"v":1,"id":"I","group":"G","hlc":"H","at":1.5,"actor":{"kind":"user"},"ops":[]})",
       "invalid type: floating point `1.5`, expected i64"},
      {"dl negative", R"({"v":1,)" + head + R"(,"dl":-1,"ops":[]})", "invalid value: integer `-1`, expected u64"},
      {"id twice", R"({"v":1,"id":"I",)" + head + R"(,"ops":[]})", "duplicate field `id`"},
      {"an unknown key anywhere is skipped", R"({"x":{"y":[1,2]},"v":1,)" + head + R"(,"x":3,"ops":[]})", "<read>"},
      {"ops required", R"({"v":1,)" + head + "}", "missing field `ops`"},
      {"an actor without its kind", R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"name":"n"},"ops":[]})",
       "missing field `kind`"},
      {"an actor kind in another case",
       R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"User"},"ops":[]})",
       "unknown variant `User`, expected one of `user`, `ai`, `twk`, `mcp`, `folder`, `import`, `automation`"},
      {"an actor in array form without its name",
       R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":["twk"],"ops":[]})", "<read>"},
      {"the array form with 12 elements",
       R"([1,"I","G","H",0,{"kind":"user"},null,null,null,{},0,null])",
       "invalid length 12, expected struct Body with 13 elements"},
      {"the array form with 9 elements names ops, not the optional members before it",
       R"([1,"I","G","H",0,{"kind":"user"},null,null,null])",
       "invalid length 12, expected struct Body with 13 elements"},
      {"the array form with all 13", R"([1,"I","G","H",0,["user",""],null,null,null,{},0,null,[]])", "<read>"},
      {"an op whose tag is not known", R"({"v":1,)" + head + R"(,"ops":[{"t":"move"}]})",
       "unknown variant `move`, expected one of `put`, `del`, `doc`, `answer`, `peer`"},
      {"a second value after the body", R"({"v":1,)" + head + R"(,"ops":[]} {})", "trailing characters"},
      {"white space after the body", R"({"v":1,)" + head + ",\"ops\":[]} \n\t\r", "<read>"},
      {"a body given as a string", R"("body")", R"(invalid type: string "body", expected struct Body)"},
  };
  // Text and bytes must give the same message for every case, so a rule changed for one reader
  // shows up as a difference here.
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(parse_body_json(c.text)), c.message) << c.rule;
    EXPECT_EQ(message_of(parse_body_json_bytes(bytes_of(c.text))), c.message) << c.rule;
  }
  // Text errors say where reading stopped.
  auto e = parse_body_json(R"({"v":1,"id":"I","id":"J"})");
  ASSERT_FALSE(e);
  // Column 20 is the closing quote of the second "id" key, so reading stops at the repeated key
  // and never reaches its value. It also stops before the missing group, hlc and other required
  // keys could be reported.
  EXPECT_EQ(e.error().text(), "duplicate field `id` at line 1 column 20");
}

// A body's reason keeps the keys this version does not know, and its device signature refuses
// them; the byte reader and the text reader agree on both.
TEST(SyncRecords, ReasonsAndSignaturesInsideABody) {
  // The reason is pasted in as raw JSON, so a case can pass null, an array or an object with
  // repeated keys.
  auto with_reason = [](std::string_view reason) {
    return std::string(R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"reason":)") +
           std::string(reason) + R"(,"ops":[]})";
  };
  struct Case {
    std::string_view rule;
    std::string reason;
    std::string_view outcome;  // the reason written back, "<none>", or the error message
  };
  // Repeated keys are handled in two ways: an unknown key keeps its last value, so x:1 then x:2
  // gives 2, but a known key is refused even when its first value was null. The reason has no
  // array form, while the signature inside it does and is written back as an object.
  const Case cases[] = {
      {"null is no reason", "null", "<none>"},
      {"an unknown key twice keeps its last value", R"({"chatId":"C","x":1,"x":2})", R"({"chatId":"C","x":2})"},
      {"known keys come first, then the kept ones in key order", R"({"z":[1],"note":"n","a":{"b":null}})",
       R"({"note":"n","a":{"b":null},"z":[1]})"},
      {"a known key twice, the first null", R"({"chatId":null,"chatId":"C"})", "duplicate field `chatId`"},
      {"no array form", R"(["C"])", "invalid type: sequence, expected struct Reason"},
      {"a signature with a third key", R"({"signature":{"at":1,"sig":"s","by":"D"}})",
       "unknown field `by`, expected `at` or `sig`"},
      {"a signature in array form", R"({"signature":[5,"c2ln"]})", R"({"signature":{"at":5,"sig":"c2ln"}})"},
  };
  for (const Case& c : cases) {
    const std::string text = with_reason(c.reason);
    for (const auto& body : {parse_body_json(text), parse_body_json_bytes(bytes_of(text))}) {
      // Comparing the reason as written back, not field by field, also shows which unknown keys
      // were kept and in what order.
      const std::string got = !body ? body.error().message
                              : body->reason ? reason_to_json(*body->reason)
                                             : std::string("<none>");
      EXPECT_EQ(got, c.outcome) << c.rule;
    }
  }
  // Extra keys in the actor and in tombs are skipped, not refused.
  EXPECT_TRUE(parse_body_json(R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"ai","x":1},"ops":[]})"));
}

TEST(SyncRecords, ExtensionKeysAfterOpsAndRepeatedSeenKeys) {
  const std::string plain =
      R"({"v":2,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user","name":""},"command":null,)"
      R"("seen":{"D":1},"dl":0,"ops":[]})";
  // Cutting off the final "}" lets the extra keys follow ops inside the same object.
  const std::string extended = plain.substr(0, plain.size() - 1) + R"(,"sealed":"AAAA","keys":{"v":1},"recv":"x"})";
  auto a = parse_body_json(plain);
  auto b = parse_body_json(extended);
  ASSERT_TRUE(a && b);
  // The extra keys leave no trace in the Body, so writing the second one again would give the
  // plain text without them. Code that needs the exact text of an extended body has to keep that
  // text and not rebuild it from the record.
  EXPECT_EQ(*a, *b);
  auto twice = parse_body_json(
      R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"seen":{"D":1,"E":5,"D":9},"ops":[]})");
  ASSERT_TRUE(twice) << twice.error().text();
  // Keys of a map are data, not fields: the second "D" replaces the first, so 9 wins over 1 and
  // two entries remain. A repeated field such as id is an error instead.
  EXPECT_EQ(twice->seen.at("D"), 9u);
  EXPECT_EQ(twice->seen.size(), 2u);
}

TEST(SyncRecords, AnAnswerOperationShowsInTheBodyText) {
  Body body;
  body.ops.push_back(SyncAnswer{"D2", 1, 2, AnswerChoice::Delete});
  // Only the tag is looked for, so the spelling of the Delete choice is not covered here; the full
  // body's round trip covers "keep".
  EXPECT_NE(write_body_json(body).find(R"("t":"answer")"), std::string::npos);
}

TEST(SyncRecords, BytesMustHoldValidUtf8InsideStrings) {
  // In order: a byte that UTF-8 never uses, an overlong form of U+0000, the surrogate U+D800, a
  // three-byte character cut off after two bytes, and U+110000, one past the last code point.
  const std::string_view bad[] = {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"};
  for (std::string_view b : bad) {
    const std::string text = std::string(R"({"v":1,"id":")") + std::string(b) +
                             R"(","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[]})";
    EXPECT_EQ(message_of(parse_body_json_bytes(bytes_of(text))), "invalid unicode code point");
  }
  // The id mixes characters of two, three and four bytes, so a check that refused too much would
  // fail here.
  const std::string good = R"({"v":1,"id":"é€😀","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[]})";
  auto b = parse_body_json_bytes(bytes_of(good));
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->id, "é€😀");
}

TEST(SyncRecords, NestingStopsAt127Levels) {
  // The body's own object is the first level; an unknown member nests the rest.
  auto body_nested = [](int arrays) {
    // The brackets sit under the unknown key x, whose value is skipped. Skipped values must count
    // towards the depth as well, or deep input could pass through them unnoticed.
    return std::string(R"({"v":1,"id":"I","group":"G","hlc":"H","at":0,"actor":{"kind":"user"},"ops":[],"x":)") +
           std::string(static_cast<size_t>(arrays), '[') + std::string(static_cast<size_t>(arrays), ']') + "}";
  };
  // 126 arrays and the body's own object make 127 levels, which still reads; one more array makes
  // 128 and is refused.
  EXPECT_EQ(message_of(parse_body_json_bytes(bytes_of(body_nested(126)))), "<read>");
  EXPECT_EQ(message_of(parse_body_json_bytes(bytes_of(body_nested(127)))), "recursion limit exceeded");
  EXPECT_EQ(message_of(parse_body_json(body_nested(127))), "recursion limit exceeded");
  // And as a whole text of nothing but arrays.
  const std::string arrays127 = std::string(127, '[') + std::string(127, ']');
  const std::string arrays128 = std::string(128, '[') + std::string(128, ']');
  // Without an object around them, 127 arrays are exactly 127 levels, so the limit depends on
  // depth alone and not on the kind of container.
  EXPECT_TRUE(json::from_text<json::Value>(arrays127));
  EXPECT_EQ(message_of(json::from_text<json::Value>(arrays128)), "recursion limit exceeded");
}

// n is pasted in unquoted and unchecked, so a case can pass "-1", "1.5" or even a quoted number.
// device, prev and body go through write_string, which escapes them; that is how a body's JSON
// becomes one JSON string. The keys follow declaration order, as the byte-for-byte test needs.
std::string line_text(std::string_view device, std::string_view n, std::string_view prev, std::string_view body) {
  std::string out = R"({"device":)";
  json::write_string(out, device);
  out += R"(,"n":)";
  out += n;
  out += R"(,"prev":)";
  json::write_string(out, prev);
  out += R"(,"hash":")" + std::string(kHashB) + R"(","sig":"c2lnbmF0dXJl","body":)";
  json::write_string(out, body);
  out += "}";
  return out;
}

TEST(SyncRecords, LinesWriteReadWriteByteForByteAndCarryTheBodyText) {
  // The full body already contains escapes, and inside the line its quotes and backslashes are
  // escaped once more. Reading the line must undo exactly one layer, or the body would no longer
  // be the text that was hashed.
  const std::string text = line_text("D1", "7", kHashA, kFullBody);
  auto line = parse_line_json(text);
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_EQ(line->body, kFullBody);
  EXPECT_EQ(line->n, 7u);
  EXPECT_EQ(write_line_json(*line), text);
  auto tree = json::from_text<json::Value>(text);
  ASSERT_TRUE(tree);
  auto from_tree = line_from_value(*tree);
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(write_line_json(*from_tree), text);
  // Both sides are values with their keys in key order, so they can be compared directly although
  // the line's text uses declaration order.
  EXPECT_EQ(line_to_value(*line), *tree);
  // The body inside reads and writes back to the very text the hash covers.
  auto body = parse_body_json(line->body);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(write_body_json(*body), line->body);
}

TEST(SyncRecords, LineReadingRules) {
  struct Case {
    std::string_view rule;
    std::string text;
    std::string_view message;
  };
  // No Line field has a default, so the array form needs all six elements: five give a length
  // error, and a seventh counts as trailing characters. 18446744073709551615 is the largest
  // uint64_t and must read without losing digits.
  const Case cases[] = {
      {"n as a string of digits", line_text("D1", R"("7")", kHashA, "{}"),
       R"(invalid type: string "7", expected u64)"},
      {"n negative", line_text("D1", "-1", kHashA, "{}"), "invalid value: integer `-1`, expected u64"},
      {"n with a fraction", line_text("D1", "1.5", kHashA, "{}"), "invalid type: floating point `1.5`, expected u64"},
      {"n at the top of its range", line_text("D1", "18446744073709551615", kHashA, "{}"), "<read>"},
      {"a key missing", R"({"device":"D","n":1,"prev":"p","hash":"h","sig":"s"})", "missing field `body`"},
      {"the array form", R"(["D",1,"p","h","s","{}"])", "<read>"},
      {"the array form one short", R"(["D",1,"p","h","s"])", "invalid length 5, expected struct Line with 6 elements"},
      {"the array form one long", R"(["D",1,"p","h","s","{}",0])", "trailing characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(parse_line_json(c.text)), c.message) << c.rule;
}

// The line hash joins base, device, n, prev and body with "|" and escapes nothing, so a "|"
// inside a field would let two lines of different fields hash alike ("a|b" + "c" and "a" +
// "b|c"). Every field before the last of such a text is refused with a "|" in it.
TEST(SyncRecords, FieldsJoinedIntoHashedTextsCannotHoldTheJoiner) {
  // The same message is expected for device and for prev, in the object and array forms and from a
  // parsed value, so no way of reading a line gets round the refusal.
  const std::string refused = R"(invalid value: string "b|c", expected a text without `|`)";
  EXPECT_EQ(message_of(parse_line_json(line_text("b|c", "1", kHashA, "{}"))), refused);
  EXPECT_EQ(message_of(parse_line_json(line_text("D", "1", "b|c", "{}"))), refused);
  EXPECT_EQ(message_of(parse_line_json(R"(["b|c",1,"p","h","s","{}"])")), refused);
  auto tree = json::from_text<json::Value>(line_text("b|c", "1", kHashA, "{}"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(message_of(line_from_value(*tree)), refused);
  // The body is the last field: it may hold "|" freely.
  EXPECT_EQ(message_of(parse_line_json(line_text("D", "1", kHashA, R"({"a":"x|y"})"))), "<read>");
  auto placed = parse_line_json(line_text("a|b", "1", kHashA, "{}"));
  ASSERT_FALSE(placed);
  // Column 15 is the closing quote of "a|b": the refusal comes after the whole line has been read,
  // yet its place is that of the offending field and not the end of the line.
  EXPECT_EQ(placed.error().text(), R"(invalid value: string "a|b", expected a text without `|` at line 1 column 15)");
}

TEST(SyncRecords, HealNeedsReadWithDefaults) {
  struct Case {
    std::string_view text;
    std::string_view written;  // or the error message
  };
  // Every field has a default, so "{}" and "[]" both read. Array elements fill gone, seq, since
  // and waiting in that order, and a fifth is trailing characters. since is signed and accepts -2;
  // a null waiting means no value, but a null gone is an error because it is a map, not an
  // optional.
  const Case cases[] = {
      {"{}", R"({"gone":{},"seq":0,"since":0})"},
      {"[]", R"({"gone":{},"seq":0,"since":0})"},
      {R"([{"D":3},5])", R"({"gone":{"D":3},"seq":5,"since":0})"},
      {R"([{},1,-2,"why"])", R"({"gone":{},"seq":1,"since":-2,"waiting":"why"})"},
      {R"({"waiting":null,"since":9})", R"({"gone":{},"seq":0,"since":9})"},
      {R"({"gone":null})", "invalid type: null, expected a map"},
      {R"([{},1,-2,"why",0])", "trailing characters"},
      {R"({"gone":{"D":1,"D":2}})", R"({"gone":{"D":2},"seq":0,"since":0})"},
  };
  for (const Case& c : cases) {
    auto need = parse_heal_need_json(c.text);
    EXPECT_EQ(need ? write_heal_need_json(*need) : need.error().message, c.written) << c.text;
  }
}

TEST(SyncRecords, OperationsByTheirOwnEntryPoints) {
  // In the array form the tag comes first and the variant's fields follow in order.
  auto del = op_from_json_text(R"(["del","entry","E1"])");
  ASSERT_TRUE(del) << del.error().text();
  // Here the tag comes last, so the reader cannot count on knowing the variant when it meets table
  // and key.
  auto last = op_from_json_text(R"({"table":"entry","key":"E1","t":"del"})");
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_EQ(*del, *last);
  std::string out;
  write_op_json(out, *del);
  EXPECT_EQ(out, R"({"t":"del","table":"entry","key":"E1"})");
  // The value form sorts its keys, which puts "key" ahead of "t", so reading from a value must not
  // depend on the tag being first either.
  auto back = op_from_json_value(op_to_json_value(*del));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *del);
  EXPECT_EQ(message_of(op_from_json_text("5")), "invalid type: integer `5`, expected internally tagged enum Op");
  EXPECT_EQ(message_of(op_from_json_text(R"({"table":"entry"})")), "missing field `t`");
}

}  // namespace
}  // namespace tw::core::sync
