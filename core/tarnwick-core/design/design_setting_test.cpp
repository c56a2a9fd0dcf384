// Designs written through the engine's one setting write: the check runs inside the write, sees
// the merged row of a patch and the options written earlier in the same batch, and a refusal
// leaves nothing of the batch behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/design/design_check.h"

namespace tw::core {
namespace {

using case_test::CaseTest;

constexpr std::string_view kDesignFix =
    "Fix the design and save it again. Settings → Designs shows every problem on its line.";
// Goes with the refusal of an entry-changing action; refusals of a design's content carry
// kDesignFix instead.
constexpr std::string_view kActionFix =
    "Leave out set, addTag and timer, or leave the design where it is. The person can change them in Settings → Designs.";

// Gives the tests a way to write a setting as a chosen actor and to read back what is really
// stored, so each refusal can be checked against the database and not just by its error.
class DesignSettings : public CaseTest {
 protected:
  // Gives nullopt both for a missing row and for a failed read; the EXPECT_TRUE tells them apart
  // by failing the test on a read error. The value is written out again as text, so comparisons
  // are against that form and not the text first sent.
  std::optional<std::string> stored_design(std::string_view key) {
    auto v = engine().read([&](Connection& c) { return read_setting_row(c, key); });
    EXPECT_TRUE(v) << v.error().text();
    if (!v || !*v) return std::nullopt;
    return json::to_text((*v)->json);
  }
  // The key is written as a JSON string, with its quotes and escapes, while `json` is pasted in as
  // it stands and so must already be valid JSON. The doubled braces are fmt's escape for literal
  // ones.
  static std::string set_text(std::string_view key, std::string_view json) {
    return fmt::format(R"({{"op":"setSetting","key":{},"json":{}}})", json::to_text(json::Value(key)), json);
  }
  Result<ApplyOutcome> put(const Actor& actor, std::string_view key, std::string_view json) {
    return apply_as(actor, {set_text(key, json)});
  }

  // Two callers that are not the person, who is the fixture's actor_. The permission tests depend
  // on the kind passed here.
  const Actor mcp_ = Actor::make(schema::ActorKind::Mcp, "claude", "dev-1");
  const Actor twk_ = Actor::make(schema::ActorKind::Twk, "twk", "dev-1");
};

// Members without braces, so that design_look can paste them into an object.
constexpr std::string_view kHeader = R"("version":1,"contract":1,"place":{"kind":"theme"})";

// `members` is one or more JSON members without outer braces. It must not be empty, since the
// comma before it would then leave invalid JSON.
std::string design_look(std::string_view members) {
  return fmt::format(R"({{"kind":"look",{},{}}})", kHeader, members);
}

// Compares whole messages: the first problem, its place in brackets, then the count of the others.
// The design d2 has an unknown key and a wrong kind, so it names "colour" and ends with "1 more
// problems."
TEST_F(DesignSettings, RefusalsNameTheFirstProblemAndStoreNothing) {
  struct Case {
    std::string key;
    std::string json;
    std::string message;
  };
  // 262144 is 256 * 1024, so the name's letters alone fill the 256 KB and the remaining members
  // push the text over the limit.
  const std::string big = design_look(R"("name":")" + std::string(262144, 'n') + "\"");
  const std::vector<Case> cases = {
      {"Design/d1",
       R"({"kind":"look","version":1,"contract":1,"place":{"kind":"theme"},"css":"[data-part~=\"feed.card\"] { background: url(https://x.test/a.png) }"})",
       "Design \"Design/d1\" was not saved: url() may only name an uploaded file, like url(asset:abc123). Web addresses "
       "are not allowed (at css, line 1)."},
      {"Design/s1", R"({"kind":"skin","version":1,"contract":1,"place":{"kind":"theme"},"part":"feed.card","html":"<div onclick=\"x()\">hi</div>"})",
       "Design \"Design/s1\" was not saved: onclick: event attributes are not allowed. A skin never runs code (at html, "
       "line 1)."},
      {"Design/s2", R"({"kind":"skin","version":1,"contract":1,"place":{"kind":"theme"},"part":"feed.card","html":"<p>\n<script>x()</script>"})",
       "Design \"Design/s2\" was not saved: <script> is not allowed in a skin (at html, line 2)."},
      {"Design/s3", R"({"kind":"skin","version":1,"contract":1,"place":{"kind":"theme"},"part":"feed.card","html":"<svg><foreignobject><div onclick=x>"})",
       "Design \"Design/s3\" was not saved: <foreignObject> is not allowed in a skin (at html, line 1). 1 more problems."},
      {"Design/s4", R"({"kind":"skin","version":1,"contract":1,"place":{"kind":"theme"},"part":"feed.card","html":"<select><img src=x onerror=y>"})",
       "Design \"Design/s4\" was not saved: <select> is not allowed in a skin (at html, line 1)."},
      {"Design/s5", R"({"kind":"skin","version":1,"contract":1,"place":{"kind":"theme"},"part":"protected.x"})",
       "Design \"Design/s5\" was not saved: Protected screens cannot be styled (protected.x) (at part)."},
      {"Design/", design_look(R"("name":"x")"),
       "Design \"Design/\" was not saved: \"\" is not a design id: use letters, digits, - and _ (at most 80)."},
      {"Design/a b", design_look(R"("name":"x")"),
       "Design \"Design/a b\" was not saved: \"a b\" is not a design id: use letters, digits, - and _ (at most 80)."},
      {"Design/" + std::string(81, 'i'), design_look(R"("name":"x")"),
       "Design \"Design/" + std::string(81, 'i') + "\" was not saved: \"" + std::string(81, 'i') +
           "\" is not a design id: use letters, digits, - and _ (at most 80)."},
      {"Design/d2", R"({"colour":"red","kind":"card","version":1,"contract":1,"place":{"kind":"theme"}})",
       "Design \"Design/d2\" was not saved: A design has no setting \"colour\" (at colour). 1 more problems."},
      {"Design/d3", big, "Design \"Design/d3\" was not saved: The design is larger than 256 KB."},
      {"Design/d4", R"({"kind":"look","version":1.0,"contract":1,"place":{"kind":"theme"}})",
       "Design \"Design/d4\" was not saved: version is 1 (at version)."},
      {"designOptions", R"({"freeCss":"yes"})", "Design \"designOptions\" was not saved: freeCss is true or false (at freeCss)."},
      {"designOptions", R"([1])", "Design \"designOptions\" was not saved: The design options are an object."},
  };
  for (const Case& c : cases) {
    // The person and the twk actor must get the same refusal, as these rules concern the content
    // and not who writes it. Pointers are used because an initializer_list cannot hold references.
    for (const Actor* actor : std::initializer_list<const Actor*>{&actor_, &twk_}) {
      const EngineError e = apply_error_as(*actor, {set_text(c.key, c.json)});
      EXPECT_EQ(e.code, ErrorCode::Invalid) << c.key;
      EXPECT_EQ(e.message, c.message) << c.key;
      EXPECT_EQ(e.fix, kDesignFix) << c.key;
      // Also guards the next round: both actors write the same key, so a row left by the first
      // would show up here.
      EXPECT_EQ(stored_design(c.key), std::nullopt) << c.key;
    }
  }
}

// The counterpart of the refusals: valid designs pass, and keys that merely resemble a design's
// are left alone. "Designs/x" and "Design" lack the exact "Design/" start, so their numeric kind
// is accepted.
TEST_F(DesignSettings, SoundDesignsAndOtherKeysAreStored) {
  // Uses svg with a namespace attribute and a var() fill next to plain html, so the allowlist is
  // shown to let ordinary markup through.
  const std::string skin =
      R"({"kind":"skin","version":1,"contract":1,"place":{"kind":"collection","id":"c1"},"part":"feed.card",)"
      R"("html":"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"><rect fill=\"var(--accent)\"/></svg><b>hi</b>"})";
  for (const auto& [key, json] : std::vector<std::pair<std::string, std::string>>{
           {"Design/d1", design_look(R"("tokens":{"accent":"#336699"})")},
           {"Design/skin_1", skin},
           // The setting write's own version rule still holds for the options.
           {"designOptions", R"({"version":1,"freeCss":false})"},
           // Not designs: only the setting write's own rules apply.
           {"Designs/x", R"({"version":1,"kind":5})"},
           {"Design", R"({"version":1,"kind":5})"},
           {"Theme/Home", R"({"version":1,"kind":5})"}}) {
    auto r = put(actor_, key, json);
    ASSERT_TRUE(r) << key << ": " << r.error().text();
    EXPECT_NE(stored_design(key), std::nullopt) << key;
  }
  // Removing a design is never checked, whatever is stored.
  exec(R"(INSERT INTO setting (key, json, hlc, updated_at) VALUES ('Design/old', '{"kind":"x"}', '0000000000001-0000-dev-1', 1))");
  // The row was inserted by SQL, past the check. A null value removes it, which keeps a design
  // that would no longer pass from getting stuck in the store.
  ASSERT_TRUE(apply({R"({"op":"setSetting","key":"Design/old","json":null})"}));
  EXPECT_EQ(stored_design("Design/old"), std::nullopt);
}

// A design that is switched off may hold css that would otherwise be refused, so the check has to
// run again at the moment it is switched on.
TEST_F(DesignSettings, ASwitchedOffDesignIsCheckedAgainWhenSwitchedOn) {
  const std::string off = design_look(R"("enabled":false,"css":"[data-part~=\"feed.card\"] { background: url(https://x.test/a.png) }")");
  ASSERT_TRUE(put(actor_, "Design/d1", off));
  ASSERT_NE(stored_design("Design/d1"), std::nullopt);
  // The patch carries nothing but "enabled", yet the refusal is about the css. That can only come
  // from checking the merged row instead of the patch alone.
  const EngineError e = apply_error({R"({"op":"patchSetting","key":"Design/d1","set":{"enabled":true}})"});
  EXPECT_EQ(e.code, ErrorCode::Invalid);
  EXPECT_EQ(e.message,
            "Design \"Design/d1\" was not saved: url() may only name an uploaded file, like url(asset:abc123). Web "
            "addresses are not allowed (at css, line 1).");
  // The refused patch must leave the old row whole, still switched off. The expected text goes
  // through the parser and writer too, so spacing and key order cannot cause a difference.
  EXPECT_EQ(stored_design("Design/d1"), json::to_text(*json::from_text<json::Value>(off)));
}

// The same class selector is tried under three states of the options: no row, freeCss true, and a
// value of the wrong type. Only the second lets it through.
TEST_F(DesignSettings, FreeCssCountsFromTheOptionsWrittenBefore) {
  const std::string classes = design_look(R"("css":".x { color: red }")");
  // No options row exists yet, so this shows that free CSS is off by default.
  const EngineError strict = apply_error({set_text("Design/d1", classes)});
  EXPECT_EQ(strict.code, ErrorCode::Invalid);
  EXPECT_NE(strict.message.find("Classes are not allowed here"), std::string::npos) << strict.message;
  // Options written earlier in the same batch count.
  ASSERT_TRUE(apply({set_text("designOptions", R"({"version":1,"freeCss":true})"), set_text("Design/d1", classes)}));
  EXPECT_NE(stored_design("Design/d1"), std::nullopt);
  // Unreadable options leave free CSS off.
  exec(R"(UPDATE setting SET json = '{"freeCss":"on"}' WHERE key = 'designOptions')");
  // The text is the one just accepted for d1; the options are all that changed, so the refusal
  // must come from them.
  EXPECT_EQ(apply_error({set_text("Design/d2", classes)}).code, ErrorCode::Invalid);
}

// What is guarded is a change of freeCss, not the writing of the options: other actors may save
// them as long as the value stays the same.
TEST_F(DesignSettings, OnlyThePersonTurnsFreeCssOnOrOff) {
  const std::string refused = "Design \"designOptions\" was not saved: only you can turn Free CSS on or off.";
  const std::string fix = "Leave freeCss as it is. The person can change it in Settings → Designs.";
  for (const Actor* other : std::initializer_list<const Actor*>{&mcp_, &twk_}) {
    const EngineError e = apply_error_as(*other, {set_text("designOptions", R"({"version":1,"freeCss":true})")});
    EXPECT_EQ(e.code, ErrorCode::NotAllowed);
    EXPECT_EQ(e.message, refused);
    EXPECT_EQ(e.fix, fix);
  }
  // Must hold before the next write, as it shows that neither refused actor created the row.
  EXPECT_EQ(stored_design("designOptions"), std::nullopt);
  ASSERT_TRUE(put(actor_, "designOptions", R"({"version":1,"freeCss":true})"));
  // Writing the options as they stand passes; turning Free CSS off is the person's too.
  ASSERT_TRUE(put(twk_, "designOptions", R"({"freeCss":true,"version":1})"));
  // setSetting replaces the whole value, so leaving freeCss out turns it off just as writing false
  // would, and is refused in the same way.
  EXPECT_EQ(apply_error_as(twk_, {set_text("designOptions", R"({"version":1})")}).message, refused);
  EXPECT_EQ(apply_error_as(mcp_, {R"({"op":"patchSetting","key":"designOptions","set":{"freeCss":false}})"}).code,
            ErrorCode::NotAllowed);
  ASSERT_TRUE(put(actor_, "designOptions", R"({"version":1,"freeCss":false})"));
  // The keys come back as freeCss, version although they were sent the other way round, so the
  // expected text uses the stored order.
  EXPECT_EQ(stored_design("designOptions"), R"({"freeCss":false,"version":1})");
}

// Walks one design through four writes: another actor may not add the action, the person may, the
// other actor may then restyle the design, but may not alter when the action applies.
TEST_F(DesignSettings, OnlyThePersonAddsEntryChangingActions) {
  // Has looks (css, tokens) and a rule whose click action sets a field, so that later steps can
  // change one side and leave the other as it was.
  const std::string with_set = design_look(
      R"("css":"[data-part~=\"feed.card\"] { color: red }","tokens":{"accent":"red"},)"
      R"("rules":[{"if":"@Done == true","parts":{"feed.card":{"on":{"click":[{"set":{"Done":true}}]}}}}])");
  const EngineError e = apply_error_as(mcp_, {set_text("Design/d1", with_set)});
  EXPECT_EQ(e.code, ErrorCode::NotAllowed);
  EXPECT_EQ(e.message,
            "Design \"Design/d1\" was not saved: only you can add actions that change entries or start a timer (at "
            "rules[0].parts.feed.card.on.click[0]).");
  EXPECT_EQ(e.fix, kActionFix);
  EXPECT_EQ(stored_design("Design/d1"), std::nullopt);
  ASSERT_TRUE(put(actor_, "Design/d1", with_set));

  // The MCP caller may change the looks of that design, never more.
  std::string looks = with_set;
  // The lengths given to replace match the searched texts exactly: 10 for color: red, and 14 for
  // the accent member with its quotes. Changing either text means changing its number.
  looks.replace(looks.find("color: red"), 10, "color: blue");
  looks.replace(looks.find(R"("accent":"red")"), 14, R"("accent":"blue")");
  ASSERT_TRUE(put(mcp_, "Design/d1", looks));
  std::string condition = looks;
  // Starts from the looks already stored, so the rule's condition is the sole difference. The
  // action itself is untouched, yet a new condition changes when it is offered.
  condition.replace(condition.find("@Done == true"), 13, "@Done == false");
  const EngineError more = apply_error_as(mcp_, {set_text("Design/d1", condition)});
  EXPECT_EQ(more.code, ErrorCode::NotAllowed);
  EXPECT_EQ(more.message,
            "Design \"Design/d1\" was not saved: only you can change more than the looks (style, states, css, tokens, "
            "background) of a design with actions that change entries.");
  // Comparing with `looks` proves two things at once: the restyling was stored, and the refused
  // condition did not replace it.
  EXPECT_EQ(stored_design("Design/d1"), json::to_text(*json::from_text<json::Value>(looks)));
}

}  // namespace
}  // namespace tw::core
