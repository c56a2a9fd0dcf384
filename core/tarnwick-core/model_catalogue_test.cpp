/*
 * Tests the catalogue's content, its single shared parse, the form of a model id and the choice of
 * default chat model. The first three need no storage; the last uses a fixture that writes the
 * setting "ai" straight into the table and then asks default_chat_model. Expected names are
 * written out here, so a change to the catalogue has to be made in both places.
 */
#include "core/tarnwick-core/model_catalogue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

TEST(ModelCatalogue, DefaultsAndTiersAsCompiledIn) {
  // The byte count catches edits that the parsed comparisons below cannot see, such as changed
  // white space.
  EXPECT_EQ(kAiModelCatalogue.size(), 622u);
  const json::Value& catalogue = ai_model_catalogue();
  ASSERT_TRUE(catalogue.is_object());
  EXPECT_EQ(catalogue.find("version")->as_number(), 2);
  EXPECT_EQ(catalogue.find("updated")->as_string(), "2026-11-13");
  EXPECT_EQ(catalogue.find("defaults")->find("chat")->as_string(), "anthropic/claude-sonnet-5.5");
  EXPECT_EQ(catalogue.find("defaults")->find("quickLog")->as_string(), "openai/gpt-6-luna");

  // Labels, ids and models are gathered across the tiers in reading order, so moving a model to a
  // different place in that order fails as surely as renaming it.
  std::vector<std::string> ids, labels, models;
  for (const json::Value& tier : catalogue.find("tiers")->as_array()) {
    ids.push_back(tier.find("id")->as_string());
    labels.push_back(tier.find("label")->as_string());
    for (const json::Value& m : tier.find("models")->as_array()) {
      EXPECT_TRUE(is_model_id(m.as_string())) << m.as_string();
      models.push_back(m.as_string());
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"capable", "everyday", "fast"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Most capable", "Everyday", "Fast and cheap"}));
  EXPECT_EQ(models, (std::vector<std::string>{"anthropic/claude-fable-5.2", "anthropic/claude-opus-5.5",
                                              "openai/gpt-6-astra", "anthropic/claude-sonnet-5.5", "openai/gpt-6.1-sol",
                                              "google/gemini-4-carbon", "anthropic/claude-haiku-5.5",
                                              "openai/gpt-6-luna"}));
}

// Compares addresses, not contents: equal copies made by separate parses would fail.
TEST(ModelCatalogue, ParsedOnceAndSharedAcrossThreads) {
  std::vector<const json::Value*> seen(4);
  std::vector<std::thread> threads;
  // Every thread writes its own slot of a vector sized beforehand, so no lock is needed. The index
  // is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &ai_model_catalogue(); });
  // The slots may be read only after all threads have been joined.
  for (auto& t : threads) t.join();
  for (const json::Value* v : seen) EXPECT_EQ(v, &ai_model_catalogue());
}

TEST(ModelCatalogue, ModelIdForm) {
  // Exactly one slash with a non-empty part on both sides passes. Spaces, tabs, colons and letters
  // outside ASCII fail, as does a second slash.
  const std::pair<std::string_view, bool> cases[] = {
      {"anthropic/claude-sonnet-5.5", true}, {"a/b", true},       {"A_1/x.y-z", true},  {"claude", false},
      {"/model", false},                     {"provider/", false}, {"a/b/c", false},    {"a/b c", false},
      {"a:b/c", false},                      {"", false},          {"é/x", false},      {"a/\tb", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_model_id(text), ok) << text;
}

class DefaultChatModelTest : public row_test::RowStoreTest {
 protected:
  // Replaces the row on every call, so the cases can run one after another on the same store. The
  // text is placed between single quotes in the statement and must not contain one itself.
  void set_ai(std::string_view json) {
    exec(fmt::format("INSERT OR REPLACE INTO setting (key, json, hlc, updated_at) VALUES ('ai', '{}', 'h', 1)", json));
  }
  std::string chat_model() {
    auto m = default_chat_model(conn_);
    // EXPECT is used because the ASSERT macros cannot stand in a function that returns a value;
    // the placeholder then makes the caller's comparison fail too.
    EXPECT_TRUE(m) << m.error().text();
    return m.value_or("<error>");
  }
};

TEST_F(DefaultChatModelTest, ThePersonsValidChoiceElseTheCatalogueDefault) {
  // Must come before the loop, while the table has no "ai" row yet.
  EXPECT_EQ(chat_model(), "anthropic/claude-sonnet-5.5") << "no setting";
  // Only the first choice is accepted: its \n is a JSON escape that becomes a real line break when
  // parsed and is then trimmed away with the spaces. The others fail by form, by being blank, by
  // not being a string, or because the path does not lead to a model, and all of them end at the
  // default without an error.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"routes":{"chat":{"model":"  openai/gpt-6-astra \n"}}})", "openai/gpt-6-astra"},
      {R"({"routes":{"chat":{"model":"claude"}}})", "anthropic/claude-sonnet-5.5"},
      {R"({"routes":{"chat":{"model":"/claude"}}})", "anthropic/claude-sonnet-5.5"},
      {R"({"routes":{"chat":{"model":"anthropic/"}}})", "anthropic/claude-sonnet-5.5"},
      {R"({"routes":{"chat":{"model":"anthropic/claude sonnet"}}})", "anthropic/claude-sonnet-5.5"},
      {R"({"routes":{"chat":{"model":"anthropic:x/claude"}}})", "anthropic/claude-sonnet-5.5"},
      {R"({"routes":{"chat":{"model":"   "}}})", "anthropic/claude-sonnet-5.5"},
      {R"({"routes":{"chat":{"model":7}}})", "anthropic/claude-sonnet-5.5"},
      {R"({"routes":{"chat":"openai/gpt-6-astra"}})", "anthropic/claude-sonnet-5.5"},
      {R"([1,2])", "anthropic/claude-sonnet-5.5"},
  };
  for (const auto& [json, want] : cases) {
    set_ai(json);
    EXPECT_EQ(chat_model(), want) << json;
  }
}

// Dropping the table makes the read itself fail, which must reach the caller as a storage error
// and not as the default model.
TEST_F(DefaultChatModelTest, AFailingReadIsTheAnswer) {
  exec("DROP TABLE setting");
  auto m = default_chat_model(conn_);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().code, ErrorCode::Storage);
}

}  // namespace
}  // namespace tw::core
