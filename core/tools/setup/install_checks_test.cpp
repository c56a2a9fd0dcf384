/*
 * Drives the install checks with packs built in code or parsed from short JSON texts, and compares
 * the complete refusal, code, message and fix together. Helpers build packs of a chosen number of
 * parts or an exact byte size, so the limits can be tried on both sides. The later tests go one
 * stage further: a pack that passed read_checked_pack goes into check_unknown_fields, and planned
 * commands are read on their own.
 */
#include "core/tools/setup/install_checks.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::tools {
namespace {

// A text that does not parse marks the test as failed but does not stop it; the caller then goes
// on with a null value.
json::Value checks_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// Folds a result into one line, "code: message | fix", so a table can hold the whole expected
// answer as a single string and a pass is simply "ok".
std::string checked_text(const Result<SetupPack>& r) {
  if (r) return "ok";
  return fmt::format("{}: {} | {}", error_code_text(r.error().code), r.error().message, r.error().fix);
}

// Spelled out again instead of using kPassPackFix, so that a change to the wording makes these
// tests fail.
constexpr std::string_view kPassFix =
    "Pass the pack exactly as make_setup returned it, or the text of a .tarnwick.json file saved from Share a setup.";

// A pack object of the given parts: `collections` collections with `properties` properties each,
// `skills` skills and `automations` automations.
json::Value pack_of(size_t collections, size_t properties, size_t skills, size_t automations) {
  json::Value pack = checks_json(R"({"format":"tarnwick-setup","version":1,"name":"Big"})");
  json::Array cs;
  for (size_t i = 0; i < collections; ++i) {
    json::Array ps;
    for (size_t k = 0; k < properties; ++k) ps.push_back(json::Object{{"name", fmt::format("p{}", k)}, {"kind", "text"}});
    cs.push_back(json::Object{{"name", fmt::format("c{}", i)}, {"properties", json::Value(std::move(ps))}});
  }
  pack.set("collections", json::Value(std::move(cs)));
  json::Array ss;
  for (size_t i = 0; i < skills; ++i) ss.push_back(json::Object{{"title", fmt::format("s{}", i)}});
  pack.set("skills", json::Value(std::move(ss)));
  json::Array as;
  for (size_t i = 0; i < automations; ++i) as.push_back(json::Object{{"name", fmt::format("a{}", i)}});
  pack.set("automations", json::Value(std::move(as)));
  return pack;
}

// A pack whose compact text is exactly `bytes` long, padded in its description.
json::Value pack_of_size(size_t bytes) {
  json::Value pack = checks_json(R"({"format":"tarnwick-setup","version":1,"description":""})");
  // The size with an empty description is the fixed part, and each "x" adds exactly one byte
  // because JSON does not escape it. `bytes` must be at least that fixed size, or the unsigned
  // subtraction wraps around.
  const size_t base = json::to_text(pack).size();
  pack.set("description", std::string(bytes - base, 'x'));
  EXPECT_EQ(json::to_text(pack).size(), bytes);
  return pack;
}

TEST(InstallChecks, RefusesWhatIsNoPackWithItsOwnText) {
  const std::string not_setup = fmt::format(
      "invalid: This is not a Tarnwick setup: it has no \"format\": \"tarnwick-setup\". | {}", kPassFix);
  // The JSON part is 39 bytes long and the rest is trailing spaces, which makes 524,289 bytes, one
  // more than 512 * 1024. Its compact form would be only 39 bytes, so the refusal can only come
  // from the check of the raw text.
  const std::string big_text = std::string(R"({"format":"tarnwick-setup","version":1})") + std::string(524'289 - 39, ' ');
  ASSERT_EQ(big_text.size(), 524'289u);
  struct Case {
    std::string name;
    // A string value is taken as the text of a pack and parsed first; a value of another kind is
    // checked as the pack itself.
    json::Value arg;
    std::string want;
  };
  // The two size cases expect different messages: a text is refused on its raw length, an object
  // on its compact size, and only the second message names the 512 KB. The two id cases show that
  // the scan accepts a capital hex digit, finds an id in the middle of a sentence, and finds one
  // inside a member name right after another letter.
  const std::vector<Case> cases = {
      {"a text holding an array", json::Value("[1]"), not_setup},
      {"a text holding a number", json::Value("5"), not_setup},
      {"a text holding an empty object", json::Value("{}"), not_setup},
      {"no pack at all", json::Value(), not_setup},
      {"an array", checks_json("[1]"), not_setup},
      {"format in another case", checks_json(R"({"format":"Tarnwick-Setup","version":1})"), not_setup},
      {"format with a space", checks_json(R"({"format":"tarnwick-setup ","version":1})"), not_setup},
      {"no format", checks_json(R"({"version":1})"), not_setup},
      {"a text that is not JSON", json::Value("{\"format\":"),
       fmt::format("invalid: This is not a Tarnwick setup: it is not JSON. | {}", kPassFix)},
      {"a text one byte too big", json::Value(big_text),
       fmt::format("invalid: This setup is too big to be a Tarnwick setup. | {}", kPassFix)},
      {"version as a text", checks_json(R"({"format":"tarnwick-setup","version":"1"})"),
       fmt::format("invalid: This setup has no version. | {}", kPassFix)},
      {"no version", checks_json(R"({"format":"tarnwick-setup"})"),
       fmt::format("invalid: This setup has no version. | {}", kPassFix)},
      {"a newer version", checks_json(R"({"format":"tarnwick-setup","version":1.5})"),
       "invalid: This setup was made by a newer Tarnwick. | Ask the person to update the app, then try again."},
      {"an object one byte too big", pack_of_size(524'289),
       fmt::format("invalid: This setup is too big to be a Tarnwick setup (at most 512 KB). | {}", kPassFix)},
      {"an id in a collection description",
       checks_json(R"({"format":"tarnwick-setup","version":1,"collections":[{"name":"Books","description":)"
                   R"("See 0189aaaa-0000-7000-8000-00000000000A here."}]})"),
       "refused: This setup holds ids from someone's account, so it was not opened. | Make it again with make_setup "
       "(it holds keys, never ids), or ask for a new copy of the file."},
      {"an id in an object key",
       checks_json(R"({"format":"tarnwick-setup","version":1,"collections":[{"name":"Books","settings":)"
                   R"({"version":1,"x0189aaaa-0000-7000-8000-000000000001":1}}]})"),
       "refused: This setup holds ids from someone's account, so it was not opened. | Make it again with make_setup "
       "(it holds keys, never ids), or ask for a new copy of the file."},
  };
  for (const Case& c : cases) {
    // The case name is printed on a mismatch, since many cases expect the same text.
    EXPECT_EQ(checked_text(read_checked_pack(c.arg)), c.want) << c.name;
  }
}

TEST(InstallChecks, PartCountsStopAtTheLimits) {
  const std::string too_many = fmt::format(
      "invalid: This setup holds more than a setup may: at most 40 collections, 400 properties, 100 skills and 40 "
      "automations. | {}",
      kPassFix);
  struct Case {
    // `properties` is the number in each collection, while the limit holds for the whole pack, so
    // the total to compare with 400 is collections times properties.
    size_t collections, properties, skills, automations;
    bool passes;
  };
  // Each limit is tried at its exact value and beyond it. The first case sits on all four at once,
  // with 40 * 10 = 400 properties, and {1, 400} shows that one collection may hold all of them.
  const Case cases[] = {
      {40, 10, 100, 40, true}, {41, 0, 0, 0, false}, {40, 11, 0, 0, false},  // 440 properties
      {1, 400, 0, 0, true},    {1, 401, 0, 0, false}, {0, 0, 101, 0, false}, {0, 0, 0, 41, false},
  };
  for (const Case& c : cases) {
    auto r = read_checked_pack(pack_of(c.collections, c.properties, c.skills, c.automations));
    EXPECT_EQ(checked_text(r), c.passes ? "ok" : too_many)
        << c.collections << " " << c.properties << " " << c.skills << " " << c.automations;
  }
  // Items that are no objects do not count.
  json::Value pack = pack_of(40, 0, 0, 0);
  // The list is copied out, extended and set back. It then has 41 items, one more than the limit,
  // but only 40 of them are objects.
  json::Value list = *pack.find("collections");
  list.as_array().push_back(json::Value("not a collection"));
  pack.set("collections", std::move(list));
  EXPECT_EQ(checked_text(read_checked_pack(pack)), "ok");
}

TEST(InstallChecks, SizesAtTheLimitAndIdLikeTextsPass) {
  // 524,288 bytes is 512 * 1024, the largest size that passes, so the limit itself is allowed for
  // an object and, below, for a text.
  EXPECT_EQ(checked_text(read_checked_pack(pack_of_size(524'288))), "ok");
  const std::string at_limit = std::string(R"({"format":"tarnwick-setup","version":1})") + std::string(524'288 - 39, ' ');
  EXPECT_EQ(checked_text(read_checked_pack(json::Value(at_limit))), "ok");
  // 35 characters of an id's shape are no id.
  EXPECT_EQ(checked_text(read_checked_pack(checks_json(
                R"({"format":"tarnwick-setup","version":1,"description":"0189aaaa-0000-7000-8000-00000000000"})"))),
            "ok");
  // Zero, negative and fractional versions pass as long as they are not above 1. The doubled
  // braces in the format string are literal braces; the remaining pair takes the version.
  for (std::string_view version : {"1", "0", "-3", "0.5", "1.0"}) {
    EXPECT_EQ(checked_text(read_checked_pack(
                  checks_json(fmt::format(R"({{"format":"tarnwick-setup","version":{}}})", version)))),
              "ok")
        << version;
  }
}

// The same JSON goes in once parsed and once as a string, and both must give equal packs. The text
// also leaves gaps for the reader to fill: a name of spaces only becomes "A setup", packVersion
// 2.7 is cut to 2, and a collection with no key gets "books" from its name.
TEST(InstallChecks, ReadsTheSamePackFromTheObjectAndFromItsText) {
  const std::string text = R"({"format":"tarnwick-setup","version":1,"name":"   ","packVersion":2.7,
    "collections":[{"name":"Books","properties":[{"name":"Status","kind":"tags","tagOptions":["done"]}]}],
    "tags":[{"key":"done","name":"Done"}]})";
  auto from_object = read_checked_pack(checks_json(text));
  auto from_text = read_checked_pack(json::Value(text));
  // These must stop the test on failure, because the lines after them dereference both results.
  ASSERT_TRUE(from_object) << checked_text(from_object);
  ASSERT_TRUE(from_text) << checked_text(from_text);
  EXPECT_EQ(*from_object, *from_text);
  EXPECT_EQ(from_object->name, "A setup");
  EXPECT_EQ(from_object->pack_version, 2u);
  ASSERT_EQ(from_object->collections.size(), 1u);
  EXPECT_EQ(from_object->collections[0].key, "books");

  // A packVersion below 1, or one given as a text, reads as 1, so "\"3\"" gives 1 where the number
  // 3 gives 3.
  for (auto [given, want] : {std::pair{"-1", 1u}, std::pair{"0", 1u}, std::pair{"\"3\"", 1u}, std::pair{"3", 3u}}) {
    auto r = read_checked_pack(
        checks_json(fmt::format(R"({{"format":"tarnwick-setup","version":1,"packVersion":{}}})", given)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pack_version, want) << given;
  }
}

// Takes only the JSON list of collections and wraps it in a minimal pack. That pack has to pass
// read_checked_pack first; if it does not, the test is marked as failed and the empty string
// returned matches no expected text.
std::string unknown_text(std::string_view collections) {
  auto pack = read_checked_pack(
      checks_json(fmt::format(R"({{"format":"tarnwick-setup","version":1,"collections":{}}})", collections)));
  EXPECT_TRUE(pack) << checked_text(pack);
  if (!pack) return "";
  auto r = check_unknown_fields(pack->collections);
  if (r) return "ok";
  return fmt::format("{}: {} | {}", error_code_text(r.error().code), r.error().message, r.error().fix);
}

TEST(InstallChecks, UnknownSettingsMembersRefuseTheFirstDocument) {
  struct Case {
    std::string_view name;
    std::string_view collections;
    std::string want;
  };
  // The third case has an unknown member in both the settings and a property, and expects the
  // settings to be named, which fixes the order of the search. Members inside a list are reported
  // with the id of their item, as in `views[@pack:v:books/all].glow`. Settings that are a text, or
  // whose "views" is a number, pass even with an unknown `colour` beside it, because nothing is
  // reported for a document that does not read.
  const Case cases[] = {
      {"a top-level member of the settings", R"([{"name":"Books","settings":{"version":1,"colour":"red"}}])",
       fmt::format("invalid: This setup cannot be installed: the settings of Books hold a field this app does not know "
                   "(`colour`). | {}",
                   kPassFix)},
      {"a property of the second collection",
       R"([{"name":"Books"},{"name":"Films","properties":[{"name":"Rating","kind":"number",
           "config":{"version":1,"stars":5}}]}])",
       fmt::format("invalid: This setup cannot be installed: the property Rating of Films holds a field this app does "
                   "not know (`stars`). | {}",
                   kPassFix)},
      {"settings before their properties",
       R"([{"name":"Books","settings":{"version":1,"colour":"red"},"properties":[{"name":"Rating","kind":"number",
           "config":{"version":1,"stars":5}}]}])",
       fmt::format("invalid: This setup cannot be installed: the settings of Books hold a field this app does not know "
                   "(`colour`). | {}",
                   kPassFix)},
      {"a member inside a view", R"([{"name":"Books","settings":{"version":1,"views":[{"id":"@pack:v:books/all",
           "name":"All","kind":"table","glow":true}]}}])",
       fmt::format("invalid: This setup cannot be installed: the settings of Books hold a field this app does not know "
                   "(`views[@pack:v:books/all].glow`). | {}",
                   kPassFix)},
      {"settings that are a text", R"([{"name":"Books","settings":"colour"}])", "ok"},
      {"settings that cannot be read", R"([{"name":"Books","settings":{"version":1,"views":5,"colour":1}}])", "ok"},
      {"known members only", R"([{"name":"Books","settings":{"version":1,"aiInstructions":"Be brief."},
           "properties":[{"name":"Rating","kind":"number","config":{"version":1}}]}])",
       "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(unknown_text(c.collections), c.want) << c.name;
}

TEST(InstallChecks, TheFirstUnreadableCommandNamesItsOp) {
  // The first two commands can be read and the last two cannot. The error has to name
  // createProperty, the third, so reading stops there and does not go on to "unknownThing".
  const std::vector<json::Value> planned = {
      checks_json(R"({"op":"createTag","id":"t1","name":"Done","color":null})"),
      checks_json(R"({"op":"createCollection","id":"c1","name":"Books","settings":{"version":1}})"),
      checks_json(R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"Status","kind":"colour"})"),
      checks_json(R"({"op":"unknownThing"})"),
  };
  auto r = read_planned_commands(planned);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Invalid);
  EXPECT_TRUE(r.error().message.starts_with("A part of this setup cannot be read by this app (createProperty: "))
      << r.error().message;
  // The reader's own words are part of the message, so the kind it could not accept appears in it.
  EXPECT_NE(r.error().message.find("colour"), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().fix, "Nothing was changed. Make the setup again with make_setup, or ask for a new copy of the file.");

  // Without an "op" the place for its name stays empty, which leaves "(: " in front of the
  // reader's words.
  auto no_op = read_planned_commands({checks_json(R"({"id":"x"})")});
  ASSERT_FALSE(no_op);
  EXPECT_TRUE(no_op.error().message.starts_with("A part of this setup cannot be read by this app (: ")) << no_op.error().message;

  // The two leading commands read well when given alone, so the refusal above came from the third
  // one and not from them.
  auto fine = read_planned_commands({planned[0], planned[1]});
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(fine->size(), 2u);
}

}  // namespace
}  // namespace tw::tools
