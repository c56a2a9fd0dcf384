// Chat, message and attachment commands: the incognito flag, the three states of the updates,
// the nested parts and meta, integer sizes and times, and the refusals.
#include <gtest/gtest.h>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/command_test_support.h"

namespace tw::core {
namespace {

using test_support::Case;
using test_support::message;
using test_support::payload;
using test_support::rewritten;

// The expected text has the payload's keys in declaration order, whatever order the input used,
// and omits a field that holds nothing. A cleared ThreeState field still writes its null, since
// leaving it out would read back as no change.
TEST(CommandChat, WrittenBack) {
  // Incognito false and a null title both vanish, so the first two rows end in the same text. The
  // row with closedAt first comes out with createdAt first, and -1 and the largest int64_t pass
  // unchanged. In the updates a null title stays while a null closed goes, as closed is a plain
  // optional.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"op":"createChat","id":"c1"})", R"({"op":"createChat","id":"c1"})"},
      {R"({"op":"createChat","id":"c1","incognito":false,"title":null})", R"({"op":"createChat","id":"c1"})"},
      {R"({"op":"createChat","id":"c1","incognito":true,"closedAt":9223372036854775807,"createdAt":-1})",
       R"({"op":"createChat","id":"c1","incognito":true,"createdAt":-1,"closedAt":9223372036854775807})"},
      {R"(["createChat","c1"])", R"({"op":"createChat","id":"c1"})"},
      {R"({"op":"updateChat","id":"c1"})", R"({"op":"updateChat","id":"c1"})"},
      {R"({"op":"updateChat","id":"c1","title":null})", R"({"op":"updateChat","id":"c1","title":null})"},
      {R"({"op":"updateChat","id":"c1","closed":null})", R"({"op":"updateChat","id":"c1"})"},
      {R"({"op":"updateChat","id":"c1","closed":false})", R"({"op":"updateChat","id":"c1","closed":false})"},
      {R"({"op":"updateChat","id":"c1","mode":null,"effort":"high","model":null})",
       R"({"op":"updateChat","id":"c1","model":null,"effort":"high","mode":null})"},
      {R"({"op":"updateChat","id":"c1","mode":"ask_first"})", R"({"op":"updateChat","id":"c1","mode":"ask_first"})"},
      {R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"user","parts":[]})",
       R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"user","parts":[]})"},
      {R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"tool","parts":[],"meta":null})",
       R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"tool","parts":[]})"},
      // Inside a command a part's tag may be its index; meta keeps the keys it does not name.
      {R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"assistant","parts":[{"type":0,"text":"hi"}],)"
       R"("meta":{"zz":1,"model":"m"}})",
       R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"assistant","parts":[{"type":"text","text":"hi"}],)"
       R"("meta":{"model":"m","zz":1}})"},
  };
  // The input is streamed into the failure text because the rows share this line, and EXPECT lets
  // the remaining rows run after a mismatch.
  for (const auto& [text, want] : cases) EXPECT_EQ(rewritten(text), want) << text;
  // A missing flag and a false one are written alike, so the default has to be checked on the
  // payload itself.
  EXPECT_FALSE(payload<CreateChat>(R"({"op":"createChat","id":"c1"})").incognito);
  const auto u = payload<UpdateChat>(R"({"op":"updateChat","id":"c1","mode":null,"closed":false})");
  EXPECT_TRUE(u.mode.is_cleared());
  // EXPECT_FALSE would test for an empty optional and so pass for a lost value; this comparison
  // holds only when false was stored.
  EXPECT_EQ(u.closed, false);
  EXPECT_TRUE(u.title.is_absent());

  // Array lengths leave out the operation word: appendMessage with three values stops before
  // parts, the fourth of six fields and a required one, hence length 3. The integer
  // 9223372036854775808 is one above the int64_t maximum. The key chatid counts as unknown and is
  // skipped, so the error names chatId as missing.
  const Case refused[] = {
      {R"({"op":"createChat","id":"c1","incognito":null})", "invalid type: null, expected a boolean"},
      {R"({"op":"createChat","id":"c1","createdAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"op":"updateChat","id":"c1","mode":"readOnly"})",
       "unknown variant `readOnly`, expected one of `auto`, `ask_first`, `plan`, `read_only`"},
      {R"({"op":"updateChat","id":"c1","closed":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"user"})", "missing field `parts`"},
      {R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"user","parts":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"op":"appendMessage","id":"m1","chatid":"c1","role":"user","parts":[]})", "missing field `chatId`"},
      {R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"User","parts":[]})",
       "unknown variant `User`, expected one of `user`, `assistant`, `system`, `tool`"},
      {R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"user","parts":[{"type":"text"}]})",
       "missing field `text`"},
      {R"({"op":"appendMessage","id":"m1","chatId":"c1","role":"user","parts":[],"meta":[]})",
       "invalid type: sequence, expected struct MessageMeta"},
      {R"(["appendMessage","m1","c1","user"])", "invalid length 3, expected struct AppendMessage with 6 elements"},
      {R"(["updateChat"])", "invalid length 0, expected struct UpdateChat with 7 elements"},
  };
  for (const auto& c : refused) EXPECT_EQ(message(c.text), c.want) << c.text;
}

TEST(CommandAttachment, WrittenBackAndRefused) {
  // An unfinished object that ends in a comma after mime, so a row has to supply size, sha256 and
  // the closing brace.
  const std::string_view add = R"({"op":"addAttachment","id":"a1","path":"2026-10/p.jpg","name":"p.jpg","mime":"image/jpeg",)";
  // The inputs are std::string because they are built by concatenation; a string_view would point
  // into a temporary that is gone before the loop runs.
  const std::pair<std::string, std::string_view> cases[] = {
      {std::string(add) + R"("size":-1,"sha256":"ab","width":null,"text":null})",
       R"({"op":"addAttachment","id":"a1","path":"2026-10/p.jpg","name":"p.jpg","mime":"image/jpeg","size":-1,"sha256":"ab"})"},
      {std::string(add) + R"("size":0,"sha256":"ab","createdAt":1,"height":2,"width":3})",
       R"({"op":"addAttachment","id":"a1","path":"2026-10/p.jpg","name":"p.jpg","mime":"image/jpeg","size":0,"sha256":"ab",)"
       R"("width":3,"height":2,"createdAt":1})"},
      {R"({"op":"updateAttachment","id":"a1","text":"x","description":null})",
       R"({"op":"updateAttachment","id":"a1","description":null,"text":"x"})"},
      {R"(["updateAttachment","a1",null])", R"({"op":"updateAttachment","id":"a1","description":null})"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rewritten(text), want) << text;
  // The null fills the description place and clears it, while the text place lies past the end of
  // the array and reads as absent.
  const auto u = payload<UpdateAttachment>(R"(["updateAttachment","a1",null])");
  EXPECT_TRUE(u.description.is_cleared());
  EXPECT_TRUE(u.text.is_absent());

  // The first row lacks both path and size, and path, declared earlier, is the one reported. The
  // number 1e3 is whole in value, but its exponent makes it floating point, so an integer field
  // refuses it. Five array values end at size, one short of the required sha256.
  const Case refused[] = {
      {R"({"op":"addAttachment","id":"a1","name":"n","mime":"m","sha256":"s"})", "missing field `path`"},
      {R"({"op":"addAttachment","id":"a1","path":"p","name":"n","mime":"m","sha256":"s"})", "missing field `size`"},
      {R"({"op":"addAttachment","id":"a1","path":"p","name":"n","mime":"m","size":12.5,"sha256":"s"})",
       "invalid type: floating point `12.5`, expected i64"},
      {R"({"op":"addAttachment","id":"a1","path":"p","name":"n","mime":"m","size":null,"sha256":"s"})",
       "invalid type: null, expected i64"},
      {R"({"op":"addAttachment","id":"a1","path":"p","name":"n","mime":"m","size":1,"sha256":"s","width":1e3})",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"(["addAttachment","a1","p","n","m",1])", "invalid length 5, expected struct AddAttachment with 11 elements"},
      {R"(["updateAttachment"])", "invalid length 0, expected struct UpdateAttachment with 3 elements"},
  };
  for (const auto& c : refused) EXPECT_EQ(message(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tw::core
