/*
 * Runs the sidebar phase on small v1 databases and compares the settings it writes as exact JSON
 * text. Each test builds a V1Copy, points a ConversionState at it and passes that state twice,
 * since it serves as both the inputs and the outputs. The commands, row fates and notes are then
 * read back from the same state. The V1Copy must outlive the state's use, because the state holds
 * only a pointer to it.
 */
#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/phases.h"
#include "core/json/write.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::note_count;
using test_support::v1_of;

// Maps each settings key to its JSON text, so a test can look a setting up whatever its place in
// the slot. If a key were set twice, the later command would win.
std::map<std::string, std::string> settings_texts(const ConversionState& state) {
  std::map<std::string, std::string> out;
  for (const auto* s : commands_of<core::SetSetting>(state, Slot::Settings)) out[s->key] = json::to_text(*s->json);
  return out;
}

TEST(WalkSidebar, FavouritesFiledEntriesAndThemePreferences) {
  const V1Copy v1 = v1_of({{"favorites",
                            {{"f2", R"({"item_type":"dashboard","item_id":"d1"})"},
                             {"f1", R"({"item_type":"note"})"},
                             {"f3", R"({"item_type":"collection","item_id":"c1","created_at":"2024-01-01"})"}}},
                           {"user_metadata", {{"u", R"({"theme_preferences":"{\"mode\":\"dark\"}","user_id":"x"})"}}}});
  ConversionState state;
  state.v1 = &v1;
  // The entry without an order key, "e1", is expected ahead of "e2" with "a0", although it is
  // passed second.
  convert_sidebar_theme_and_copies(state, state, {{"e2", "a0"}, {"e1", std::nullopt}});
  const auto texts = settings_texts(state);
  // "f1" has no item id and still makes a favourite, with a null id; a "dashboard" becomes the
  // kind "entry". "f3", the only row with a creation time, comes last.
  EXPECT_EQ(texts.at("sidebar"),
            R"({"favorites":[{"id":null,"kind":"note"},{"id":"d1","kind":"entry"},{"id":"c1","kind":"collection"}],)"
            R"("filed":["e1","e2"],"version":1})");
  EXPECT_EQ(texts.at("theme"), R"({"preferences":{"mode":"dark"},"themes":[],"version":2})");
  // The kept copy holds the preferences as the raw v1 text, while "theme" above holds them parsed.
  // The user id is gone.
  EXPECT_EQ(texts.at("Import/userMetadata"),
            R"({"rows":[{"theme_preferences":"{\"mode\":\"dark\"}"}],"source":"user_metadata","version":1})");
  EXPECT_EQ(*find_row_fate(state.tally, "favorites", "f1"), RowFate::converted("Settings/sidebar favorites"));
  EXPECT_EQ(*find_row_fate(state.tally, "user_metadata", "u"),
            RowFate::converted("kept in Settings/Import/userMetadata (no v2 home yet)"));
}

TEST(WalkSidebar, NothingToKeepMakesNoSettings) {
  // Tables that exist but have no rows must behave like absent ones.
  const V1Copy v1 = v1_of({{"user_metadata", {}}, {"notifications", {}}});
  ConversionState state;
  state.v1 = &v1;
  convert_sidebar_theme_and_copies(state, state, {});
  EXPECT_TRUE(state.slot(Slot::Settings).empty());
}

TEST(WalkSidebar, OnlyFiledEntries) {
  const V1Copy v1 = v1_of({});
  ConversionState state;
  state.v1 = &v1;
  convert_sidebar_theme_and_copies(state, state, {{"e1", std::nullopt}});
  EXPECT_EQ(settings_texts(state).at("sidebar"), R"({"filed":["e1"],"version":1})");
}

TEST(WalkSidebar, KeptCopiesLeaveCredentialsOut) {
  const V1Copy v1 = v1_of({{"provider_connections",
                            {{"p1", R"({"id":"p1","user_id":"u","provider":"mail","access_token":"t0k",
                                        "Refresh_TOKEN":"r","auth":{"clientSecret":"s","ApiKey":"k","user":"me"},
                                        "passwordHint":"x","note":"ok"})"}}},
                           {"ai_turns", {{"t1", "[1,2]"},
                                         {"t2", R"({"input_tokens":12,"output_tokens":3.5,"has_password":true,)"
                                                R"("api_key":null,"tokens":{"access":"a"}})"}}}});
  ConversionState state;
  state.v1 = &v1;
  // Stands in for the value conversion, which does not run in this test.
  state.kept_document_copies.push_back(json::Value(json::Object{{"entryId", json::Value("e1")}}));
  convert_sidebar_theme_and_copies(state, state, {});
  const auto texts = settings_texts(state);
  EXPECT_EQ(texts.at("Import/providerConnections"),
            R"({"rows":[{"auth":{"user":"me"},"id":"p1","note":"ok","provider":"mail"}],)"
            R"("source":"provider_connections","version":1})");
  // Counts and flags under such names are kept: only texts, objects and lists can hold a credential.
  EXPECT_EQ(texts.at("Import/aiTurns"),
            R"({"rows":[[1,2],{"api_key":null,"has_password":true,"input_tokens":12,"output_tokens":3.5}],)"
            R"("source":"ai_turns","version":1})");
  EXPECT_EQ(texts.at("Import/documentTextCopies"),
            R"({"rows":[{"entryId":"e1"}],"source":"entry_values.text_value","version":1})");
  // Five come from "p1": access_token, Refresh_TOKEN, clientSecret, ApiKey and passwordHint. The
  // sixth is the "tokens" object of "t2".
  EXPECT_EQ(note_count(state, "secretMembersDroppedFromKeptCopies"), 6u);
  for (std::string_view key : {"token", "MySecret", "PASSWORD", "apiKey", "x_apikey_y", "openai_API_KEY"}) EXPECT_TRUE(is_secret_key(key)) << key;
  for (std::string_view key : {"tok", "api-key", "pass"}) EXPECT_FALSE(is_secret_key(key)) << key;
}

}  // namespace
}  // namespace tw::importer
