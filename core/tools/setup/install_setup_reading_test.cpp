// install_setup reads every command it plans from its parsed value; a command that does not read
// stops the install with the reader's own message, before anything is written, and the documents
// inside the commands read by the rules of buffered content (a one-key enumeration may carry an
// empty object).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "core/json/write.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/setup/install_setup.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::answer_text;
using test_support::json_of;
using test_support::twk_actor;
using test_support::user_actor;

constexpr std::string_view kNothingChangedFix =
    "Nothing was changed. Make the setup again with make_setup, or ask for a new copy of the file.";

// Gives each test one engine in a fresh temporary folder. Tool calls go in as the twk actor, while
// the names are read back as the user actor, so the check does not depend on what the tool
// answered.
class InstallSetupReading : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes gtest skip the test body, so engine() is not reached with an
  // empty deque.
  void SetUp() override {
    auto e = core::Engine::open_at({dir_ / "b", std::string(test_support::kDevice)});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace_back(std::move(*e));
  }
  core::Engine& engine() { return engine_.front(); }
  ToolAnswer call(std::string_view tool, const json::Value& args) {
    return call_tool_with_approval(tool, engine(), twk_actor(), args);
  }
  // The names of the collections and properties, to see that a refusal wrote nothing.
  std::string names() {
    // EXPECT is used because ASSERT needs a void function; the early return then keeps the failed
    // snapshot from being read.
    auto snapshot = core::host_snapshot(engine(), user_actor());
    EXPECT_TRUE(snapshot) << snapshot.error().text();
    std::string out;
    if (!snapshot) return out;
    for (const auto& c : snapshot->collections) out += "c " + c.name + "\n";
    for (const auto& p : snapshot->properties) out += "p " + p.name + "\n";
    for (const auto& t : snapshot->tags) out += "t " + t.name + "\n";
    return out;
  }

  // Declared first because xdg_ builds its path from it, and destroyed last, after the engine that
  // keeps its data inside.
  tw::testing::TempDir dir_;
  platform::ScopedEnvVar xdg_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  platform::ScopedEnvVar wait_{"TW_APPROVAL_WAIT_SECS", "0"};
  // Starts empty because an engine comes only from open_at, which can fail; SetUp moves the opened
  // one in.
  std::deque<core::Engine> engine_;
};

// The text is a fmt format string, so each literal brace is doubled and the lone {} takes the
// collections. The pack also defines a tag under the key "new", which a collection can name in its
// tags list.
json::Value pack_with_collections(std::string_view collections) {
  return json_of(fmt::format(R"({{"pack":{{"format":"tarnwick-setup","version":1,"tags":[{{"key":"new","name":"New"}}],
      "collections":{}}}}})",
                             collections));
}

TEST_F(InstallSetupReading, ACommandThatDoesNotReadStopsTheInstallWithTheReadersMessage) {
  struct Case {
    std::string_view collections;
    std::string want;
  };
  // Each case is well-formed JSON with one value the command reader rejects. The expected text
  // names the command that failed: a bad property kind surfaces in createProperty, bad view
  // settings in updateCollection.
  const Case cases[] = {
      {R"([{"name":"Books","tags":["new"],"properties":[{"name":"Shade","kind":"Text"}]}])",
       fmt::format("invalid: A part of this setup cannot be read by this app (createProperty: unknown variant `Text`, "
                   "expected one of `text`, `document`, `grid`, `number`, `checkbox`, `date`, `tags`, `relation`, "
                   "`media`, `json`, `stopwatch`, `scaler`, `formula`, `children`). | {}",
                   kNothingChangedFix)},
      {R"([{"name":"Books","settings":{"version":1,"views":[{"id":"@pack:v:books/all","name":"All","kind":"grid"}]}}])",
       fmt::format(
           "invalid: A part of this setup cannot be read by this app (updateCollection: unknown variant `grid`, "
           "expected one of `table`, `board`, `mosaic`, `books`, `calendar`, `gallery`, `feed`, `list`). | {}",
           kNothingChangedFix)},
      // A view kind is never taken by its number from what an AI sends, and a null is named null.
      {R"([{"name":"Books","settings":{"version":1,"views":[{"id":"@pack:v:books/all","name":"All","kind":3}]}}])",
       fmt::format("invalid: A part of this setup cannot be read by this app (updateCollection: invalid type: "
                   "integer `3`, expected string or map). | {}",
                   kNothingChangedFix)},
      {R"([{"name":"Books","settings":{"version":1,"views":[{"id":"@pack:v:books/all","name":"All","kind":"table","columns":null}]}}])",
       fmt::format("invalid: A part of this setup cannot be read by this app (updateCollection: invalid type: "
                   "null, expected a sequence). | {}",
                   kNothingChangedFix)},
  };
  // Taken once, outside the loop: if any case leaked a write, the cases after it would fail as
  // well.
  const std::string before = names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collections);
    EXPECT_EQ(answer_text(call("install_setup", pack_with_collections(c.collections))), c.want);
    // The first case plans a tag and a collection ahead of its bad property, so a partial write
    // would show here as "New" or "Books".
    EXPECT_EQ(names(), before);
  }
}

// The sort direction arrives as {"desc":{}}, a one-key object around an empty object, and has to
// mean the same as plain "desc".
TEST_F(InstallSetupReading, ADirectionWithAnEmptyObjectInstallsAsItsName) {
  auto installed = call("install_setup", pack_with_collections(R"([{"key":"books","name":"Books",
      "properties":[{"key":"pages","name":"Pages","kind":"number"}],
      "settings":{"version":1,"views":[{"id":"@pack:v:books/all","name":"All","kind":"table",
          "sorts":[{"field":"@pack:p:books/pages","dir":{"desc":{}}}]}]}}])"));
  ASSERT_TRUE(installed) << answer_text(installed);
  // The views are read back through another tool, so the check covers what was stored, not what
  // the install reported.
  auto views = call("get_collection_views", json_of(R"({"collection":"Books"})"));
  ASSERT_TRUE(views) << answer_text(views);
  const std::string text = json::to_text(*views);
  EXPECT_NE(text.find(R"("dir":"desc")"), std::string::npos) << text;
  // Checks the other side too: the object form must not survive anywhere in the answer, even
  // beside a correct "desc".
  EXPECT_EQ(text.find(R"("desc":{})"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw::tools
