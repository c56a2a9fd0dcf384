// Document edits: the "type" tag (a word anywhere in the object, or an index), each kind's keys,
// the array forms, the written order, and the lenient base64 of update bytes.
#include <gtest/gtest.h>

#include <string>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/command_test_support.h"

namespace tw::core {
namespace {

using test_support::message;
using test_support::rewritten;

// The edit is spliced in as raw text, without escaping, so that malformed or oddly typed edits
// reach the reader unchanged.
std::string with_edit(std::string_view edit) {
  return R"({"op":"editDocument","entryId":"e1","propertyId":"p1","edit":)" + std::string(edit) + "}";
}

// The edit written back after reading it inside a command, or the reading error.
std::string edit_written(std::string_view edit) {
  // std::get throws if another command came back, which would fail the test. The message used here
  // carries no line or column, so the expected texts do not depend on the length of the edit.
  auto r = command_from_text(with_edit(edit));
  return r ? doc_edit_to_json(std::get<EditDocument>(*r).edit) : "<error: " + r.error().message + ">";
}

TEST(CommandDocEdit, KindsAndTags) {
  // Extra keys are ignored, as "base" is for replaceMarkdown, but a repeated key is refused. When
  // both texts are missing, the one first in field order is named. An index of 3 is an invalid
  // value, whereas -1 and 1.0 are of an invalid type. Lengths leave out the tag:
  // ["replaceMarkdownFrom","x"] counts as 1.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"replaceMarkdown","markdown":""})", R"({"type":"replaceMarkdown","markdown":""})"},
      {R"({"markdown":"x","type":"replaceMarkdown"})", R"({"type":"replaceMarkdown","markdown":"x"})"},
      {R"({"type":"replaceMarkdown","markdown":"x","base":"y"})", R"({"type":"replaceMarkdown","markdown":"x"})"},
      {R"({"base":"y","markdown":"x","type":"replaceMarkdownFrom"})",
       R"({"type":"replaceMarkdownFrom","markdown":"x","base":"y"})"},
      {R"({"type":1,"markdown":"x","base":"y"})", R"({"type":"replaceMarkdownFrom","markdown":"x","base":"y"})"},
      {R"({"type":2,"update":"QQ=="})", R"({"type":"vornUpdate","update":"QQ=="})"},
      {R"(["replaceMarkdown","x"])", R"({"type":"replaceMarkdown","markdown":"x"})"},
      {R"(["replaceMarkdownFrom","x","y"])", R"({"type":"replaceMarkdownFrom","markdown":"x","base":"y"})"},
      {R"({"type":"replaceMarkdownFrom","markdown":"x"})", "<error: missing field `base`>"},
      {R"({"type":"replaceMarkdownFrom"})", "<error: missing field `markdown`>"},
      {R"({"type":3,"markdown":"x"})", "<error: invalid value: integer `3`, expected variant index 0 <= i < 3>"},
      {R"({"type":-1,"markdown":"x"})", "<error: invalid type: integer `-1`, expected variant identifier>"},
      {R"({"type":1.0,"markdown":"x"})", "<error: invalid type: floating point `1.0`, expected variant identifier>"},
      {R"({"type":"ReplaceMarkdown","markdown":"x"})",
       "<error: unknown variant `ReplaceMarkdown`, expected one of `replaceMarkdown`, `replaceMarkdownFrom`, "
       "`vornUpdate`>"},
      {R"({"markdown":"x"})", "<error: missing field `type`>"},
      {R"({"type":"replaceMarkdown","type":"replaceMarkdown","markdown":"x"})", "<error: duplicate field `type`>"},
      {R"({"type":"replaceMarkdown","markdown":"x","markdown":"y"})", "<error: duplicate field `markdown`>"},
      {R"([])", "<error: missing field `type`>"},
      {"null", "<error: invalid type: null, expected internally tagged enum DocEdit>"},
      {R"("replaceMarkdown")", "<error: invalid type: string \"replaceMarkdown\", expected internally tagged enum DocEdit>"},
      {R"({"type":"vornUpdate","update":null})", "<error: invalid type: null, expected a string>"},
      {R"({"type":"replaceMarkdown","markdown":5})", "<error: invalid type: integer `5`, expected a string>"},
      {R"(["replaceMarkdownFrom","x"])",
       "<error: invalid length 1, expected struct variant DocEdit::ReplaceMarkdownFrom with 2 elements>"},
      {R"(["replaceMarkdown"])", "<error: invalid length 0, expected struct variant DocEdit::ReplaceMarkdown with 1 element>"},
      {R"(["vornUpdate"])", "<error: invalid length 0, expected struct variant DocEdit::VornUpdate with 1 element>"},
      {R"(["vornUpdate","a","b"])", "<error: invalid length 2, expected 1 element in sequence>"},
  };
  for (const auto& [edit, want] : cases) EXPECT_EQ(edit_written(edit), want) << edit;

  const DocEdit from = ReplaceMarkdownFrom{"x", "y"};
  // The value tree comes out with its keys in alphabetical order, so the tag is last here, unlike
  // in doc_edit_to_json, which puts it first.
  EXPECT_EQ(json::to_text(doc_edit_to_value(from)), R"({"base":"y","markdown":"x","type":"replaceMarkdownFrom"})");
  EXPECT_EQ(doc_edit_kind_name(from), "replaceMarkdownFrom");
  EXPECT_EQ(doc_edit_kind_from_name("vornUpdate"), 2u);
  // The literals are split after the hex escape because "\xffb" would be read as one longer
  // escape. The bytes ef bf bd are U+FFFD in UTF-8, standing in for the single bad byte.
  EXPECT_EQ(doc_edit_kind_from_name("a\xff" "b").error().message,
            "unknown variant `a\xef\xbf\xbd" "b`, expected one of `replaceMarkdown`, `replaceMarkdownFrom`, `vornUpdate`");
}

TEST(CommandDocEdit, EditDocumentPayload) {
  // Both levels are given as arrays and both come back as objects with their tags first.
  EXPECT_EQ(rewritten(R"(["editDocument","e1","p1",["replaceMarkdownFrom","new","old"]])"),
            R"({"op":"editDocument","entryId":"e1","propertyId":"p1","edit":{"type":"replaceMarkdownFrom","markdown":"new","base":"old"}})");
  EXPECT_EQ(rewritten(R"({"edit":{"markdown":"m","type":"replaceMarkdown"},"propertyId":"p1","entryId":"e1","op":"editDocument"})"),
            R"({"op":"editDocument","entryId":"e1","propertyId":"p1","edit":{"type":"replaceMarkdown","markdown":"m"}})");
  // In the first case entryId and edit are both missing, and the earlier field is reported. The
  // array cases count payload elements without the operation word: e1 and p1 make a length of 2.
  const test_support::Case cases[] = {
      {R"({"op":"editDocument","propertyId":"p1"})", "missing field `entryId`"},
      {R"({"op":"editDocument","entryId":"e1","propertyId":"p1"})", "missing field `edit`"},
      {R"({"op":"editDocument","entryId":"e1","propertyId":"p1","edit":null})",
       "invalid type: null, expected internally tagged enum DocEdit"},
      {R"({"op":"editDocument","entryId":null,"propertyId":"p1","edit":["replaceMarkdown",""]})",
       "invalid type: null, expected a string"},
      {R"(["editDocument","e1","p1"])", "invalid length 2, expected struct EditDocument with 3 elements"},
      {R"(["editDocument","e1","p1",["replaceMarkdown",""],1])", "invalid length 4, expected 3 elements in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.text), c.want) << c.text;
  // A fault inside the edit is placed at the end of the command, like every payload fault.
  EXPECT_EQ(test_support::refusal(with_edit(R"({"type":9})")),
            "invalid value: integer `9`, expected variant index 0 <= i < 3 at line 1 column 72");
}

TEST(CommandDocEdit, UpdateBytesAreBase64OfEitherAlphabet) {
  // Gives failure as a text, so that good and bad input can be compared in the same way.
  const auto bytes = [](std::string_view text) -> std::string {
    auto r = base64_decode_lenient(text);
    return r ? std::string(r->begin(), r->end()) : "<not base64>";
  };
  EXPECT_EQ(bytes("aGVsbG8="), "hello");
  // Seven characters carry 42 bits, enough for the 40 of "hello"; the missing padding changes
  // nothing.
  EXPECT_EQ(bytes("aGVsbG8"), "hello");
  EXPECT_EQ(bytes(" aG\tVs\r\nbG8 ="), "hello");
  EXPECT_EQ(bytes("aG=VsbG8"), "hello") << "\"=\" is skipped wherever it stands";
  EXPECT_EQ(bytes("+/8="), bytes("-_8="));
  // "+", "/" and "8" stand for 62, 63 and 60, which gives the bits 11111011 11111111 and two spare
  // zeros.
  EXPECT_EQ(bytes("+/8="), "\xfb\xff");
  EXPECT_EQ(bytes("QUJD"), "ABC");
  // The fifth character brings 6 bits, too few for another byte.
  EXPECT_EQ(bytes("QUJDR"), "ABC") << "a last lone character adds nothing";
  EXPECT_EQ(bytes(""), "");
  EXPECT_EQ(bytes("=="), "");
  // Line breaks every 76 characters decode like the single line.
  std::string data;
  // The products wrap round at 256, so the data holds 200 different byte values, many of them not
  // printable: 0, 7, 14 and, at i = 37, 3.
  for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 7);
  auto plain = base64_decode_lenient(
      "AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0JJUFdeZWxzeoGIj5adpKuyucDHztXc4+rx+P8GDRQbIikw"
      "Nz5FTFNaYWhvdn2Ei5KZoKeutbzDytHY3+bt9PsCCRAXHiUsMzpBSE9WXWRrcnmAh46VnKOqsbi/xs3U2+Lp8Pf+BQwTGiEoLzY9REtSWWBn"
      "bnV8g4qRmJ+mrbS7wsnQ197l7PP6AQgPFh0kKzI5QEdOVVxjanE=");
  // Must be an ASSERT: the next line dereferences the result.
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), data);
  // Mixes "\n" and "\r\n" breaks and drops the final "=", so both kinds of leniency are tried on
  // one long input.
  const std::string wrapped =
      "AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0JJUFdeZWxzeoGI\n"
      "j5adpKuyucDHztXc4+rx+P8GDRQbIikwNz5FTFNaYWhvdn2Ei5KZoKeutbzDytHY3+bt9PsCCRAX\n"
      "HiUsMzpBSE9WXWRrcnmAh46VnKOqsbi/xs3U2+Lp8Pf+BQwTGiEoLzY9REtSWWBnbnV8g4qRmJ+m\r\n"
      "rbS7wsnQ197l7PP6AQgPFh0kKzI5QEdOVVxjanE";
  EXPECT_EQ(base64_decode_lenient(wrapped), plain);

  // Leniency stops at white space and "=": another character is refused even amid good ones, and
  // so are bytes outside ASCII, here the UTF-8 form of an accented letter.
  for (std::string_view bad : {"*", "aGVs*bG8=", "aGVs.bG8", "\xc3\xa9"}) {
    EXPECT_EQ(bytes(bad), "<not base64>") << bad;
  }
}

}  // namespace
}  // namespace tw::core
