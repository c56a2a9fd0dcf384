// The command envelope: every operation round-trips through the compact text and the value form
// with "op" first and the payload's keys in declaration order; the "op" tag, the object and array
// forms, positions of errors, string escapes, batches and the one-key Trash payloads.
#include "core/tarnwick-core/commands/command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json/tree.h"
#include "core/tarnwick-core/commands/command_depth.h"
#include "core/tarnwick-core/commands/command_test_support.h"
#include "core/tarnwick-core/commands/commands_json.h"

namespace tw::core {
namespace {

using test_support::kRead;
using test_support::refusal;
using test_support::rewritten;
using test_support::value_refusal;

// Fills any command, payload, settings document or model record with pseudo-random content,
// walking the JSON descriptions, so that every field of every record takes part.
class Generator {
 public:
  // The engine's sequence is fixed by the C++ standard, so a seed gives the same content on each
  // run as long as the draws come in the same order.
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // Half the draws take a string that is hard to write or read back: empty, multi-byte UTF-8,
  // quotes, backslashes, control characters, or text that looks like JSON. The others are one to
  // eight lowercase letters.
  void fill(std::string& s) {
    static const std::string_view pool[] = {"",         "t1",          "\xc3\xa9\xf0\x9f\x98\x80", "line\nfeed",
                                            "q\"b\\s",  "c\x01\x1f\x7f", "/a/b",                    "\xe2\x80\xa8",
                                            "tab\there", "{\"op\":1}"};
    if (coin()) {
      s = pool[below(std::size(pool))];
      return;
    }
    s.clear();
    for (size_t n = 1 + below(8); n > 0; --n) s += static_cast<char>('a' + below(26));
  }
  void fill(bool& b) { b = coin(); }
  void fill(int64_t& v) {
    static const int64_t pool[] = {0, 1, -1, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                                   1767225600000};
    // The cast keeps all 64 bits, so about half of these random numbers are negative.
    v = coin() ? pool[below(std::size(pool))] : static_cast<int64_t>(rng_());
  }
  void fill(int32_t& v) { v = static_cast<int32_t>(rng_()); }
  void fill(uint32_t& v) { v = coin() ? 4294967295u : static_cast<uint32_t>(below(1000)); }
  void fill(uint64_t& v) { v = coin() ? std::numeric_limits<uint64_t>::max() : rng_(); }
  void fill(double& d) {
    static const double pool[] = {0.0, 0.5, 2.0, -2.5, 1e16, 1.5e16, 1e-6, 2.5e-7, 0.00001, 123.456,
                                  9007199254740992.0, 1e300};
    // Each result must be finite, because a non-finite double is written as null and would not
    // read back equal. The shift leaves 53 bits, which a double holds exactly, and the exponent
    // runs from -80 to 39, so the result stays below 2^92.
    d = coin() ? pool[below(std::size(pool))]
               : std::ldexp(static_cast<double>(rng_() >> 11), static_cast<int>(below(120)) - 80);
  }
  void fill(json::Value& v) { v = value(0); }
  // A free JSON value that is present is never null: null reads back as no value.
  void fill(std::optional<json::Value>& o) {
    if (coin()) {
      o.reset();
      return;
    }
    json::Value v = value(0);
    o = v.is_null() ? json::Value(int64_t{0}) : std::move(v);
  }
  void fill(json::Unknown& u) {
    u.members.clear();
    // Keys no record lists ("~" sorts after every letter), already in key order.
    for (size_t i = 0, n = below(3); i < n; ++i) u.members.emplace_back("~x" + std::to_string(i), value(1));
  }
  // For an optional json::Value the non-template overload above is preferred to this one; that is
  // what keeps a present null out of the round trip.
  template <class T>
  void fill(std::optional<T>& o) {
    if (coin()) {
      o.reset();
      return;
    }
    T v{};
    fill(v);
    o = std::move(v);
  }
  template <class T>
  void fill(ThreeState<T>& s) {
    // Draws the three states with equal weight: left alone, cleared, and set to a filled value.
    switch (below(3)) {
      case 0: s = ThreeState<T>(); break;
      case 1: s = ThreeState<T>::cleared(); break;
      default: {
        T v{};
        fill(v);
        s = ThreeState<T>(std::move(v));
      }
    }
  }
  template <class T>
  void fill(std::vector<T>& list) {
    list.clear();
    // Lists and maps share depth_, so this bounds them together: containers opened at depths 0, 1
    // and 2 may have elements, and a fourth one inside them stays empty. Returning before the
    // increment keeps the count balanced.
    if (depth_ > 2) return;
    ++depth_;
    for (size_t n = below(3); n > 0; --n) {
      T v{};
      fill(v);
      list.push_back(std::move(v));
    }
    --depth_;
  }
  template <class T>
  void fill(std::map<std::string, T, std::less<>>& map) {
    map.clear();
    if (depth_ > 2) return;
    ++depth_;
    for (size_t n = below(3); n > 0; --n) {
      std::string k;
      fill(k);
      // A key drawn twice refills the entry it already has, so the map can end up with fewer
      // entries than were drawn.
      fill(map[k]);
    }
    --depth_;
  }
  // Draws an index into the enum's names and casts it, so the enumerators must be numbered from 0
  // without gaps, in step with that list.
  template <class E>
    requires json::IsEnum<E>
  void fill(E& e) {
    e = static_cast<E>(below(json::Enum<E>::names.size()));
  }
  template <class T>
    requires json::IsRecord<T>
  void fill(T& rec) {
    // The comma fold fills the fields from left to right, in the order the description lists them,
    // which keeps the draws reproducible. A field added to a description is filled without a
    // change here, provided its type matches one of the overloads.
    std::apply([&](const auto&... f) { (fill(rec.*(std::decay_t<decltype(f)>::member)), ...); },
               json::Record<T>::fields);
  }
  template <class U>
    requires json::IsUnion<U>
  void fill(U& u) {
    // A union is described by the std::variant it names as Base; the index is drawn at run time,
    // and pick turns it into a type.
    u = pick<U>(below(std::variant_size_v<typename U::Base>),
                std::make_index_sequence<std::variant_size_v<typename U::Base>>());
  }

  // The alternative `index` of a union, filled.
  template <class U, size_t... I>
  U pick(size_t index, std::index_sequence<I...>) {
    U out;
    ((index == I ? (void)(out = alternative<U, I>()) : void()), ...);
    return out;
  }

 private:
  template <class U, size_t I>
  U alternative() {
    std::variant_alternative_t<I, typename U::Base> a{};
    fill(a);
    // Constructing by index rather than by type keeps the requested alternative even if another
    // one could be built from the same payload.
    return U(std::in_place_index<I>, std::move(a));
  }

  json::Value value(int depth) {
    // From depth 2 on, only the six scalar cases can be drawn, which ends the recursion. A value
    // started at 0 thus holds at most two nested containers, and one started at 1, as for unknown
    // keys, at most one.
    switch (below(depth < 2 ? 8 : 6)) {
      case 0: return json::Value();
      case 1: return json::Value(coin());
      case 2: return json::Value(static_cast<uint64_t>(rng_()));
      // Lies between -2^30 and -1, never 0. Text that is read back gives negative integers the
      // signed kind and the others the unsigned kind, so the signed case here sticks to negatives.
      case 3: return json::Value(-static_cast<int64_t>(below(1u << 30)) - 1);
      case 4: {
        double d;
        fill(d);
        return json::Value(d);
      }
      case 5: {
        std::string s;
        fill(s);
        return json::Value(std::move(s));
      }
      case 6: {
        json::Array a;
        for (size_t n = below(3); n > 0; --n) a.push_back(value(depth + 1));
        return json::Value(std::move(a));
      }
      default: {
        json::Object o;
        // Keys come from the same source as other strings, so they can be empty, need escapes,
        // repeat, or arrive out of order.
        for (size_t n = below(3); n > 0; --n) {
          std::string k;
          fill(k);
          o.emplace_back(std::move(k), value(depth + 1));
        }
        return json::Value(std::move(o));
      }
    }
  }

  bool coin() { return (rng_() & 1) != 0; }
  // `n` must not be zero. The plain remainder is slightly uneven, which does not matter here, and
  // unlike std::uniform_int_distribution it gives the same numbers with every standard library.
  size_t below(size_t n) { return static_cast<size_t>(rng_() % n); }

  std::mt19937_64 rng_;
  // How many lists and maps are being filled right now; back at 0 once the outermost one is done.
  int depth_ = 0;
};

// The keys of a payload record in declaration order.
template <class T>
std::vector<std::string_view> declared_keys() {
  return std::apply([](const auto&... f) { return std::vector<std::string_view>{f.key...}; }, json::Record<T>::fields);
}

// No white space outside strings.
bool command_compact(std::string_view text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character. Otherwise the quote in `\"` would seem to end the
        // string, and a space later in it would count as white space between tokens. For `\\"` it
        // skips the second backslash, so the quote after it does close the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      return false;
    }
  }
  return true;
}

// The written text opens with "op" and then lists the payload's keys in declaration order.
template <class Payload>
void expect_key_order(std::string_view text, std::string_view op) {
  // The tree points into `text`, which must outlive it. A failed ASSERT leaves only this helper;
  // the calling test goes on.
  auto tree = json::Tree::parse(text);
  ASSERT_TRUE(tree) << text;
  const json::Node& root = tree->node(tree->root());
  ASSERT_EQ(root.kind, json::NodeKind::Object) << text;
  ASSERT_GE(root.size, 1u) << text;
  EXPECT_EQ(tree->key(tree->member(root, 0)), "op") << text;
  // The 8 counts the seven characters of `{"op":"` and the closing quote, so for deleteTag the
  // first 17 characters are compared.
  EXPECT_EQ(text.substr(0, 8 + op.size()), "{\"op\":\"" + std::string(op) + "\"") << text;
  const auto keys = declared_keys<Payload>();
  // `next` is the first declared key that may still appear. Keys may be left out, but the search
  // never goes back: with a, b, c declared, the keys a, c pass and `next` goes 0, 1, 3, while c, a
  // fails because the search for a starts at 3 and runs off the end.
  size_t next = 0;
  for (uint32_t k = 1; k < root.size; ++k) {
    const std::string_view key = tree->key(tree->member(root, k));
    size_t at = next;
    while (at < keys.size() && keys[at] != key) ++at;
    ASSERT_LT(at, keys.size()) << "key " << key << " out of order or unknown in " << text;
    next = at + 1;
  }
}

TEST(CommandRoundTrip, EveryOperationReadsBackWhatItWrote) {
  constexpr size_t kOps = std::variant_size_v<Command::Base>;
  // Breaks the build when an operation is added or removed, so that the tables in these tests get
  // updated along with it.
  static_assert(kOps == 38);
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    Generator gen(seed);
    for (size_t op = 0; op < kOps; ++op) {
      // One generator runs through all the operations of a seed, so what an operation gets depends
      // on the draws before it. A new field or operation therefore changes the content of those
      // after it.
      const Command c = gen.pick<Command>(op, std::make_index_sequence<kOps>());
      const std::string text = command_to_json(c);
      SCOPED_TRACE(text);
      EXPECT_TRUE(command_compact(text));
      // The visit recovers the payload type, whose description gives the expected keys. Indexing
      // kCommandOps with the same `op` requires its words to stand in the order of the variant's
      // alternatives.
      std::visit([&](const auto& p) { expect_key_order<std::decay_t<decltype(p)>>(text, kCommandOps[op]); },
                 static_cast<const Command::Base&>(c));

      auto back = command_from_text(text);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, c);
      // Writing again must give the same bytes, which also catches a difference that the equality
      // of commands would not see.
      EXPECT_EQ(command_to_json(*back), text);

      const json::Value value = command_to_value(c);
      // The value form is compared with the text read as a document, not with the text itself: a
      // document lists its keys in sorted order, while the text puts `op` first.
      EXPECT_EQ(json::to_text(value), json::to_text(*json::from_text<json::Value>(text)));
      auto from_value = command_from_value(value);
      ASSERT_TRUE(from_value) << from_value.error().text();
      EXPECT_EQ(*from_value, c);
      EXPECT_EQ(command_op_name(c), kCommandOps[op]);
    }
  }
}

TEST(CommandEnvelope, OpWordsAreMatchedExactly) {
  // The number returned for a word is its index in kCommandOps, so reordering that list changes
  // the result.
  for (size_t i = 0; i < kCommandOps.size(); ++i) EXPECT_EQ(command_op_from_name(kCommandOps[i]), i);
  const std::string all =
      "one of `createCollection`, `updateCollection`, `deleteCollection`, `restoreCollection`, `createProperty`, "
      "`updateProperty`, `deleteProperty`, `restoreProperty`, `createEntry`, `updateEntry`, `deleteEntry`, "
      "`restoreEntry`, `createTag`, `updateTag`, `deleteTag`, `restoreTag`, `createGlobalCollection`, "
      "`updateGlobalCollection`, `deleteGlobalCollection`, `restoreGlobalCollection`, `purge`, `setValue`, "
      "`addMember`, `removeMember`, `moveEntry`, `moveToCollection`, `editDocument`, `setSetting`, `createChat`, "
      "`updateChat`, `appendMessage`, `deleteChat`, `addAttachment`, `updateAttachment`, `setRowTimes`, "
      "`patchSetting`, `duplicateEntry`, `restoreChat`";
  // Compares text() rather than message, which also shows that an error from the bare lookup has
  // no place to append. Case counts, and so does the trailing space tried below.
  EXPECT_EQ(command_op_from_name("DeleteTag").error().text(), "unknown variant `DeleteTag`, expected " + all);
  EXPECT_EQ(command_op_from_name("CreateCollection").error().message,
            "unknown variant `CreateCollection`, expected " + all);
  EXPECT_EQ(command_op_from_name("deleteTag ").error().message, "unknown variant `deleteTag `, expected " + all);
  // A word given as bytes that are not UTF-8 is shown with U+FFFD in their place.
  EXPECT_EQ(command_op_from_name("a\xff" "b").error().message, "unknown variant `a\xef\xbf\xbd" "b`, expected " + all);
  // The cut-off sequence E2 82 becomes a single U+FFFD, not one per byte; the lone F0 at the end
  // becomes the second.
  EXPECT_EQ(command_op_from_name("\xe2\x82" "x\xf0").error().message,
            "unknown variant `\xef\xbf\xbdx\xef\xbf\xbd`, expected " + all);
  // The reader names the same list, at the place of the word.
  EXPECT_EQ(refusal(R"({"op":"DeleteTag","id":"t1"})"),
            "unknown variant `DeleteTag`, expected " + all + " at line 1 column 17");
}

TEST(CommandEnvelope, TagAnywhereAndUnknownKeysDropped) {
  EXPECT_EQ(rewritten(R"({"op":"deleteTag","id":"t1"})"), R"({"op":"deleteTag","id":"t1"})");
  EXPECT_EQ(rewritten(R"({"id":"t1","op":"deleteTag"})"), R"({"op":"deleteTag","id":"t1"})");
  EXPECT_EQ(rewritten(R"({"op":"deleteTag","id":"t1","note":[1,{"x":null}]})"), R"({"op":"deleteTag","id":"t1"})");
  // In the array form the operation word comes first and the payload's fields follow by position.
  // White space around the command is accepted.
  EXPECT_EQ(rewritten(R"( ["deleteTag","t1"] )"), R"({"op":"deleteTag","id":"t1"})");
  // In the value form `id` comes before `op`, because a document's keys are sorted.
  EXPECT_EQ(json::to_text(command_to_value(test_support::read_ok(R"({"op":"deleteTag","id":"t1"})"))),
            R"({"id":"t1","op":"deleteTag"})");
  // Each operation that shares a payload record keeps its own operation.
  EXPECT_TRUE(std::holds_alternative<DeleteTag>(test_support::read_ok(R"({"op":"deleteTag","id":"t1"})")));
  // Both payloads consist of a single `id`, so only the alternative held tells a deleted chat from
  // a deleted tag.
  EXPECT_TRUE(std::holds_alternative<DeleteChat>(test_support::read_ok(R"({"op":"deleteChat","id":"t1"})")));
}

TEST(CommandEnvelope, Refusals) {
  // The columns show when a fault is noticed. A second `op` is refused at once, at column 22, the
  // closing quote of the repeated key. A second `id` is a payload fault and is reported at column
  // 38, the brace that ends the command.
  const test_support::Case cases[] = {
      {R"({"id":"t1"})", "missing field `op` at line 1 column 11"},
      {R"({})", "missing field `op` at line 1 column 2"},
      {R"([])", "missing field `op` at line 1 column 2"},
      {R"({"op":5,"id":"t1"})", "invalid type: integer `5`, expected variant identifier at line 1 column 7"},
      {R"({"op":null})", "invalid type: null, expected variant identifier at line 1 column 10"},
      {R"([5,"t1"])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"({"op":"deleteTag","op":"deleteTag","id":"t1"})", "duplicate field `op` at line 1 column 22"},
      {R"({"op":"deleteTag","id":"t1","id":"t2"})", "duplicate field `id` at line 1 column 38"},
      {"null", "invalid type: null, expected internally tagged enum Command at line 1 column 4"},
      {R"("deleteTag")",
       "invalid type: string \"deleteTag\", expected internally tagged enum Command at line 1 column 11"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Command at line 1 column 4"},
      // Payload faults are found once the whole command is in: they carry the place after it.
      {R"({"op":"deleteTag"})", "missing field `id` at line 1 column 18"},
      {"{\"op\":\"deleteTag\",\n \"id\":7}", "invalid type: integer `7`, expected a string at line 2 column 8"},
      {R"(["deleteTag"])", "invalid length 0, expected struct DeleteItem with 1 element at line 1 column 13"},
      {R"(["deleteTag","t1","t2"])", "invalid length 2, expected 1 element in sequence at line 1 column 23"},
      {R"({"op":"deleteTag","id":"t1"} x)", "trailing characters at line 1 column 30"},
      {R"({"op":"deleteTag","id":"t1")", "EOF while parsing an object at line 1 column 27"},
      // Text is checked to be UTF-8 wherever it stands.
      {"{\"op\":\"deleteTag\",\"id\":\"a\xff\"}", "invalid unicode code point at line 1 column 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.want) << c.text;

  // From a parsed document: the same texts without a place; a document cannot repeat a key.
  EXPECT_EQ(value_refusal("null"), "invalid type: null, expected internally tagged enum Command");
  EXPECT_EQ(value_refusal(R"("x")"), "invalid type: string \"x\", expected internally tagged enum Command");
  EXPECT_EQ(value_refusal(R"({"op":"deleteTag"})"), "missing field `id`");
  EXPECT_EQ(value_refusal(R"({"op":5})"), "invalid type: integer `5`, expected variant identifier");
  // The repeated `id` is already reduced to one when the text becomes a document, so the command
  // reader has nothing to refuse, unlike when it reads the text directly.
  EXPECT_EQ(value_refusal(R"({"op":"deleteTag","id":"t1","id":"t2"})"), kRead);
  // The length counts the payload elements only: `t1` and `t2`, without the operation word.
  EXPECT_EQ(value_refusal(R"(["deleteTag","t1","t2"])"), "invalid length 2, expected 1 element in sequence");
}

TEST(CommandEnvelope, ArrayFormTooShortNamesTheRecordAndItsElementCount) {
  // Pairs each operation with the record name and element count its error shows. Operations that
  // share a record share the name, as deleteTag and deleteChat do with DeleteItem. The count is
  // that of the payload's fields, so adding a field to a record means changing its row.
  const std::pair<std::string_view, std::string_view> records[] = {
      {"createCollection", "CreateCollection with 14 elements"},
      {"updateCollection", "UpdateCollection with 11 elements"},
      {"deleteCollection", "DeleteItem with 1 element"},
      {"restoreCollection", "RestoreItem with 1 element"},
      {"createProperty", "CreateProperty with 10 elements"},
      {"updateProperty", "UpdateProperty with 6 elements"},
      {"deleteProperty", "DeleteItem with 1 element"},
      {"restoreProperty", "RestoreItem with 1 element"},
      {"createEntry", "CreateEntry with 14 elements"},
      {"updateEntry", "UpdateEntry with 8 elements"},
      {"deleteEntry", "DeleteEntry with 2 elements"},
      {"restoreEntry", "RestoreItem with 1 element"},
      {"createTag", "CreateTag with 5 elements"},
      {"updateTag", "UpdateTag with 3 elements"},
      {"deleteTag", "DeleteItem with 1 element"},
      {"restoreTag", "RestoreItem with 1 element"},
      {"createGlobalCollection", "CreateGlobalCollection with 10 elements"},
      {"updateGlobalCollection", "UpdateGlobalCollection with 8 elements"},
      {"deleteGlobalCollection", "DeleteItem with 1 element"},
      {"restoreGlobalCollection", "RestoreItem with 1 element"},
      {"purge", "Purge with 2 elements"},
      {"setValue", "SetValue with 3 elements"},
      {"addMember", "AddMember with 5 elements"},
      {"removeMember", "RemoveMember with 4 elements"},
      {"moveEntry", "MoveEntry with 3 elements"},
      {"moveToCollection", "MoveToCollection with 3 elements"},
      {"editDocument", "EditDocument with 3 elements"},
      {"setSetting", "SetSetting with 2 elements"},
      {"createChat", "CreateChat with 10 elements"},
      {"updateChat", "UpdateChat with 7 elements"},
      {"appendMessage", "AppendMessage with 6 elements"},
      {"deleteChat", "DeleteItem with 1 element"},
      {"addAttachment", "AddAttachment with 11 elements"},
      {"updateAttachment", "UpdateAttachment with 3 elements"},
      {"setRowTimes", "SetRowTimes with 4 elements"},
      {"patchSetting", "PatchSetting with 2 elements"},
      {"duplicateEntry", "DuplicateEntry with 2 elements"},
      {"restoreChat", "RestoreItem with 1 element"},
  };
  // Checks only the number of rows; an operation listed twice in place of another would still
  // compile.
  static_assert(std::size(records) == 38);
  for (const auto& [op, record] : records) {
    // An array holding just the operation word leaves zero payload elements, which is too short
    // for each record in the table.
    EXPECT_EQ(value_refusal("[\"" + std::string(op) + "\"]"), "invalid length 0, expected struct " + std::string(record))
        << op;
  }
}

TEST(CommandEnvelope, TextsAreEscapedAndNothingElse) {
  const Command c = DeleteTag{{"a\nb\"c\xc3\xa9/\x1f\t\\"}};
  EXPECT_EQ(command_to_json(c), "{\"op\":\"deleteTag\",\"id\":\"a\\nb\\\"c\xc3\xa9/\\u001f\\t\\\\\"}");
  EXPECT_EQ(command_from_text(command_to_json(c)), c);
}

TEST(CommandEnvelope, Batches) {
  const std::vector<Command> batch = {DeleteTag{{"t1"}}, RestoreChat{{"c1"}}};
  const std::string text = commands_to_json(batch);
  EXPECT_EQ(text, R"([{"op":"deleteTag","id":"t1"},{"op":"restoreChat","id":"c1"}])");
  EXPECT_EQ(commands_from_text(text), batch);
  EXPECT_EQ(commands_to_json({}), "[]");
  // Starts from a non-empty string to show that write_commands_json appends to its target and does
  // not clear it.
  std::string out = "x";
  write_commands_json(out, batch);
  EXPECT_EQ(out, "x" + text);
  // A failing command fails the batch, with the place after that command.
  EXPECT_EQ(commands_from_text("[{\"op\":\"deleteTag\",\"id\":\"t1\"},\n{\"op\":\"deleteTag\"}]").error().text(),
            "missing field `id` at line 2 column 18");
}

// Arrays nested `levels` deep, the innermost empty.
std::string command_nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(CommandDepth, AValueWhoseLogLineWouldPassTheReadersLimitIsRefused) {
  // setValue holds its json two levels down: in the command object and in "value".
  const std::string head = R"({"op":"setValue","entryId":"e","propertyId":"p","value":{"json":)";
  // Completes `head` with the nested arrays and the two braces that close "value" and the command.
  const auto set_value = [&](int levels) { return head + command_nested_arrays(levels) + "}}"; };
  // The two levels taken off are the command's object and the "value" object. With a reader limit
  // of 127, which the 124 levels mentioned below imply, a command may nest 124 levels, leaving 122
  // for the arrays.
  const int deepest = kMaxCommandDepth - 2;
  ASSERT_TRUE(command_from_text(set_value(deepest))) << "the deepest value a command holds";

  // One array more makes 125 levels in the command. Its log line would need 128, one past the
  // reader's 127.
  const std::string too_deep = fmt::format("command nested {} levels deep; a command holds at most {} levels",
                                           kMaxCommandDepth + 1, kMaxCommandDepth);
  auto one_deeper = command_from_text(set_value(deepest + 1));
  ASSERT_FALSE(one_deeper);
  EXPECT_EQ(one_deeper.error().message, too_deep);
  EXPECT_EQ(one_deeper.error().line, 1u);
  // The arrays start right after `head`, one bracket per column. The first `deepest` of them fit,
  // so the error points at the next bracket, not at the start of the command or its innermost
  // level.
  EXPECT_EQ(one_deeper.error().column, head.size() + static_cast<size_t>(deepest) + 1) << "on the first array too deep";

  // 124 levels of value fit the reader's own limit but not the log line's.
  auto within_reader = command_from_text(set_value(json::kMaxDepth - 3));
  // Here the command nests 126 levels: text the reader itself takes, but a log line of 129 levels.
  // The message gives the full depth of 126, not the first level over the limit.
  ASSERT_FALSE(within_reader);
  EXPECT_EQ(within_reader.error().message,
            fmt::format("command nested {} levels deep; a command holds at most {} levels", json::kMaxDepth - 1,
                        kMaxCommandDepth));

  // The same rule in a batch (its array does not count) and for a parsed document.
  ASSERT_TRUE(commands_from_text("[" + set_value(deepest) + "]"));
  // The first command sits exactly at the limit, so the refusal must come from the second.
  // Counting the batch's own array would have refused the first and already failed the
  // single-command batch above.
  auto batch = commands_from_text("[" + set_value(deepest) + "," + set_value(deepest + 1) + "]");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message, too_deep);
  const std::string deeper_text = set_value(deepest + 1);  // the tree points into its text
  auto doc = json::Tree::parse(deeper_text);
  // The document itself must parse, as 125 levels are within the reader's limit; the refusal then
  // comes from command_from_value alone.
  ASSERT_TRUE(doc);
  auto from_value = command_from_value(doc->to_value(doc->root()));
  ASSERT_FALSE(from_value);
  // text() equals the bare message, since a parsed document has no line or column to report.
  EXPECT_EQ(from_value.error().text(), too_deep);
  const std::string deepest_text = set_value(deepest);
  auto doc_ok = json::Tree::parse(deepest_text);
  ASSERT_TRUE(doc_ok);
  // The deepest command is also accepted as a document, so both ways of reading draw the limit at
  // the same level.
  EXPECT_TRUE(command_from_value(doc_ok->to_value(doc_ok->root())));
}

TEST(CommandTrash, OneKeyPayloads) {
  EXPECT_EQ(rewritten(R"({"op":"deleteCollection","id":"c1"})"), R"({"op":"deleteCollection","id":"c1"})");
  EXPECT_EQ(rewritten(R"(["deleteCollection","c1"])"), R"({"op":"deleteCollection","id":"c1"})");
  EXPECT_EQ(rewritten(R"({"op":"restoreTag","id":"t1","note":1})"), R"({"op":"restoreTag","id":"t1"})");
  // Column 30 is the closing bracket: the surplus element is noticed once the whole array has been
  // read.
  EXPECT_EQ(refusal(R"(["deleteCollection","c1","c2"])"),
            "invalid length 2, expected 1 element in sequence at line 1 column 30");
  EXPECT_EQ(refusal(R"({"op":"deleteChat"})"), "missing field `id` at line 1 column 19");
  // A null `id` is a wrong type, not a missing field, so a required key cannot be left out by
  // setting it to null.
  EXPECT_EQ(refusal(R"({"op":"deleteChat","id":null})"), "invalid type: null, expected a string at line 1 column 29");
  // restoreEntry carries the shared record, deleteEntry one of its own.
  EXPECT_EQ(value_refusal(R"(["restoreEntry"])"), "invalid length 0, expected struct RestoreItem with 1 element");
  EXPECT_TRUE(std::holds_alternative<RestoreEntry>(test_support::read_ok(R"({"op":"restoreEntry","id":"e1"})")));
}

}  // namespace
}  // namespace tw::core
