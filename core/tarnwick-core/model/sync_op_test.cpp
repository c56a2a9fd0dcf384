/*
 * Checks the reading and writing of sync operations by pushing literal texts through the readers
 * and comparing the result, or the exact fault message, with a literal. Text goes in through
 * sync_op_from_text or sync_ops_from_text and comes back through the writers, while one test takes
 * the route over a json::Value document instead. The expected strings fix key order, omitted
 * fields and fault positions, so a change to any of these in the reader or writer shows up here.
 * The tests share no state and can run in any order.
 */
#include "core/tarnwick-core/model/sync_op.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/model/model_test_support.h"

namespace tw::core {
namespace {

using test_support::kNoError;
using test_support::outcome;

// Reads one operation and writes it again. A failed read becomes an "<error: ...>" string, so the
// comparison in the calling test prints the fault instead of touching a missing result.
std::string sync_rewritten(std::string_view text) {
  auto op = sync_op_from_text(text);
  return op ? sync_op_to_json(*op) : "<error: " + op.error().text() + ">";
}

// These texts are already in written form: tag first, fields in the writer's order, no white
// space. Equality therefore proves that nothing is lost, added or reordered.
TEST(ModelSyncOp, EveryVariantRoundTripsByteForByte) {
  // Edge values sit among the plain ones: a null row beside an empty "fh", an empty string inside
  // "pc", a negative updatedAt, an empty "ids" list, and 18446744073709551615, the largest
  // unsigned 64-bit number, which a signed or floating-point reader would spoil.
  const std::string_view ops[] = {
      R"({"t":"put","table":"entry","key":"E1","row":{"collectionId":"C1","id":"E1","title":"x"},)"
      R"("fh":{"_created":"h0","title":"h1"},"pc":["h0"]})",
      R"({"t":"put","table":"value","key":"E1:P1","row":{"entryId":"E1","num":2.5},"pc":["h0",""]})",
      R"({"t":"put","table":"tag","key":"T1","row":null,"fh":{}})",
      R"({"t":"del","table":"entry","key":"E1"})",
      R"({"t":"doc","key":"E1:P2","inc":"","hlc":"h","updatedAt":-3,"update":"AAE=","pc":["a","b"]})",
      R"({"t":"doc","key":"E1:P2","inc":"h9","hlc":"h","updatedAt":3,"update":""})",
      R"({"t":"answer","device":"D1","from":3,"to":18446744073709551615,"answer":"keep"})",
      R"({"t":"peer","ids":["12","7"]})",
      R"({"t":"peer","ids":[]})",
  };
  for (std::string_view text : ops) EXPECT_EQ(sync_rewritten(text), text);
}

// Here the given text differs from what is written back, so each pair shows one thing the reader
// tolerates and the form it settles on.
TEST(ModelSyncOp, ReadingAndWritingBack) {
  // Keys may come in any order, and unknown fields or fields of another variant are dropped. A
  // null "fh" or "pc" counts as absent, unlike the empty "fh" kept above. Keys inside a row come
  // out sorted at every depth, and a name repeated in "fh" keeps its last value, so A then B gives
  // B. An operation may also be a list with the tag first and the fields by position, where
  // trailing optional ones may be left off.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"key":"E1","t":"del","table":"entry"})", R"({"t":"del","table":"entry","key":"E1"})"},
      {R"({"t":"put","table":"tag","key":"T1","row":{"name":"x"},"fh":null,"pc":null})",
       R"({"t":"put","table":"tag","key":"T1","row":{"name":"x"}})"},
      {R"({"t":"put","table":"tag","key":"T1","row":{"z":1,"a":{"y":2,"b":3}}})",
       R"({"t":"put","table":"tag","key":"T1","row":{"a":{"b":3,"y":2},"z":1}})"},
      {R"({"t":"put","table":"tag","key":"T1","row":{},"fh":{"name":"A","name":"B"}})",
       R"({"t":"put","table":"tag","key":"T1","row":{},"fh":{"name":"B"}})"},
      {R"({"t":"put","inc":"x","table":"tag","key":"T1","row":5,"junk":[{}]})",
       R"({"t":"put","table":"tag","key":"T1","row":5})"},
      {R"({"t":"doc","table":"document","key":"E:P","inc":"i","hlc":"h","updatedAt":1,"update":"u"})",
       R"({"t":"doc","key":"E:P","inc":"i","hlc":"h","updatedAt":1,"update":"u"})"},
      {R"(["put","tag","T1",{"name":"x"}])", R"({"t":"put","table":"tag","key":"T1","row":{"name":"x"}})"},
      {R"(["put","tag","T1",{"name":"x"},{"_created":"h"}])",
       R"({"t":"put","table":"tag","key":"T1","row":{"name":"x"},"fh":{"_created":"h"}})"},
      {R"(["doc","E:P","i","h",1,"u"])", R"({"t":"doc","key":"E:P","inc":"i","hlc":"h","updatedAt":1,"update":"u"})"},
      {R"(["answer","D1",3,7,{"delete":null}])", R"({"t":"answer","device":"D1","from":3,"to":7,"answer":"delete"})"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(sync_rewritten(given), want) << given;
}

// Fault texts are compared whole, including the column, because the position tells how far reading
// had gone when the fault was raised.
TEST(ModelSyncOp, Faults) {
  // Faults in the tag are raised where they stand: "Put" ends at column 10, and a second "t" is
  // reported at column 14, the end of that key. Faults in other fields are raised at the end of
  // the operation: the 5 in "fh" is at column 59, yet column 61, the closing brace, is reported.
  // Lengths of the list form leave out the tag, so ["del","entry"] has length 1 where 2 are
  // needed.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"t":"put","table":"tag","key":"T1"})", "missing field `row` at line 1 column 36"},
      {R"({"t":"put","table":"tag","key":"T1","row":{},"fh":{"name":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 61"},
      {R"({"t":"Put","table":"tag","key":"T1","row":{}})",
       "unknown variant `Put`, expected one of `put`, `del`, `doc`, `answer`, `peer` at line 1 column 10"},
      {R"({"t":0,"table":"tag","key":"T1","row":{}})",
       "invalid type: integer `0`, expected variant identifier at line 1 column 6"},
      {R"({"t":"del","t":"del","table":"tag","key":"T1"})", "duplicate field `t` at line 1 column 14"},
      {R"({"table":"tag","key":"T1"})", "missing field `t` at line 1 column 26"},
      {R"({"t":"doc","key":"k","inc":"","hlc":"h","updatedAt":1.5,"update":"u"})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 69"},
      {R"({"t":"answer","device":"D1","from":-1,"to":2,"answer":"keep"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 61"},
      {R"({"t":"answer","device":"D1","from":1,"to":2,"answer":"Keep"})",
       "unknown variant `Keep`, expected `delete` or `keep` at line 1 column 60"},
      {R"({"t":"peer","ids":[1]})", "invalid type: integer `1`, expected a string at line 1 column 22"},
      {R"({"t":"del","table":"tag","table":"tag","key":"T1"})", "duplicate field `table` at line 1 column 50"},
      {R"(["answer","D1",3,7])",
       "invalid length 3, expected struct variant Op::Answer with 4 elements at line 1 column 19"},
      {R"(["del","entry"])", "invalid length 1, expected struct variant Op::Del with 2 elements at line 1 column 15"},
      {R"(["peer"])", "invalid length 0, expected struct variant Op::Peer with 1 element at line 1 column 8"},
      {R"(["del","entry","E1","x"])", "invalid length 3, expected 2 elements in sequence at line 1 column 24"},
      {R"([])", "missing field `t` at line 1 column 2"},
      {R"(null)", "invalid type: null, expected internally tagged enum Op at line 1 column 4"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(sync_op_from_text(text)), want) << text;
}

// An explicit null row must stay distinct from a missing one, which is a fault, while absent
// clocks must stay distinct from empty ones.
TEST(ModelSyncOp, NullRowIsKeptAndPutsHaveTheirClocks) {
  auto put = sync_op_from_text(R"({"t":"put","table":"tag","key":"T1","row":null})");
  ASSERT_TRUE(put);
  const auto& p = std::get<SyncPut>(*put);
  EXPECT_TRUE(p.row.is_null());
  EXPECT_FALSE(p.fh);
  EXPECT_FALSE(p.pc);
  auto with_clocks = sync_op_from_text(R"(["put","value","E:P",{},{},["c","p"]])");
  ASSERT_TRUE(with_clocks);
  const auto& v = std::get<SyncPut>(*with_clocks);
  // Both must be present before they are dereferenced below; the empty object given for "fh" has
  // to arrive as a present but empty map.
  ASSERT_TRUE(v.fh && v.pc);
  EXPECT_TRUE(v.fh->empty());
  EXPECT_EQ(*v.pc, (std::vector<std::string>{"c", "p"}));
}

// The same operations pass through a parsed document instead of text, which changes key order and
// leaves faults without a position.
TEST(ModelSyncOp, DocumentForm) {
  auto answer = sync_op_from_text(R"({"t":"answer","device":"D1","from":3,"to":7,"answer":"delete"})");
  ASSERT_TRUE(answer);
  const json::Value value = sync_op_to_value(*answer);
  // The document's keys come out sorted, so "t" lands between "from" and "to". Reading it back
  // must therefore find the tag wherever it stands, and the writer restores the usual order.
  EXPECT_EQ(json::to_text(value), R"({"answer":"delete","device":"D1","from":3,"t":"answer","to":7})");
  auto back = sync_op_from_value(value);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(sync_op_to_json(*back), R"({"t":"answer","device":"D1","from":3,"to":7,"answer":"delete"})");
  // A document holds each key once; reading from it never finds a repeated key.
  auto doc = json::from_text<json::Value>(R"({"t":"del","table":"a","table":"tag","key":"T1"})");
  ASSERT_TRUE(doc);
  auto del = sync_op_from_value(*doc);
  ASSERT_TRUE(del) << del.error().text();
  // Of the two "table" keys the later one, "tag", survived in the document. Read straight from
  // text, a repeated "table" is a fault instead.
  EXPECT_EQ(std::get<SyncDel>(*del).table, "tag");
  // The message is the one the text reader gives for a short list, but without line and column,
  // since a document carries neither.
  EXPECT_EQ(outcome(sync_op_from_value(json::Value(json::Array{json::Value("del"), json::Value("tag")}))),
            "invalid length 1, expected struct variant Op::Del with 2 elements");
}

TEST(ModelSyncOp, ListsOfOperations) {
  auto empty = sync_ops_from_text("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // One bad operation fails the whole list. The column counts from the start of the list: 1 for
  // the bracket, 36 for the first object, 1 for the comma and 26 for the second object make 64.
  EXPECT_EQ(outcome(sync_ops_from_text(R"([{"t":"del","table":"tag","key":"T1"},{"table":"tag","key":"T2"}])")),
            "missing field `t` at line 1 column 64");
  const std::string list = R"([{"t":"del","table":"tag","key":"T1"},{"t":"peer","ids":["5"]}])";
  auto ops = sync_ops_from_text(list);
  ASSERT_TRUE(ops);
  std::string out;
  // The writer is handed a string that starts empty, so what it holds afterwards is the list's
  // text alone.
  write_sync_ops_json(out, *ops);
  EXPECT_EQ(out, list);
}

TEST(ModelSyncOp, TagNames) {
  const std::string_view names[] = {"put", "del", "doc", "answer", "peer"};
  // A name maps to its position in this array, so reordering the variants would break the numbers
  // expected here.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(sync_op_from_name(names[i]), i);
  EXPECT_EQ(sync_op_from_name("Answer").error().message,
            "unknown variant `Answer`, expected one of `put`, `del`, `doc`, `answer`, `peer`");
}

// A body is recognised as carrying an answer by its parsed operations. A row (or any other free
// JSON value) may hold the very text that the answer's tag is written as, and must not count.
TEST(ModelSyncOp, AnswerIsFoundByTheOperationsNotByTheirText) {
  const std::string decoy = R"([{"t":"put","table":"setting","key":"k","row":{"hlc":"h","json":{"t":"answer"},)"
                            R"("key":"k","updatedAt":1}}])";
  // Guards the premise: without the tag's text inside the row, the check that no answer is found
  // would pass for the wrong reason.
  ASSERT_NE(decoy.find(R"("t":"answer")"), std::string::npos) << "the body text holds the tag's text";
  auto decoy_ops = sync_ops_from_text(decoy);
  ASSERT_TRUE(decoy_ops) << decoy_ops.error().text();
  EXPECT_FALSE(ops_carry_answer(*decoy_ops));

  // Both objects have their keys shuffled and the answer's tag comes last, so finding it cannot
  // depend on where the tag stands in the text.
  auto answered = sync_ops_from_text(
      R"([{"key":"E1","t":"del","table":"entry"},{"answer":"keep","to":2,"from":1,"device":"D","t":"answer"}])");
  ASSERT_TRUE(answered);
  EXPECT_TRUE(ops_carry_answer(*answered));
  // An empty list carries no answer.
  EXPECT_FALSE(ops_carry_answer({}));
  // The written form is unchanged: the tag first, without white space.
  EXPECT_NE(sync_op_to_json((*answered)[1]).find(R"({"t":"answer",)"), std::string::npos);
}

}  // namespace
}  // namespace tw::core
