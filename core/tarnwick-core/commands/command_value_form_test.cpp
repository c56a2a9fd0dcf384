// The value form of commands and the documents inside them is built straight from the
// descriptions; it must be exactly the document that their compact text reads back as. Tried on
// arbitrary values of every operation and of every settings document, and on the few cases
// where the two could part: doubles that are not finite, finished text inside a free value,
// unknown keys that repeat a declared key, the three states of an update.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/arbitrary_test_support.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::json::test_support {

template <class T>
struct Arbitrary<core::ThreeState<T>> {
  static core::ThreeState<T> make(Gen& g) {
    switch (g.below(3)) {
      case 0: return core::ThreeState<T>();
      case 1: return core::ThreeState<T>::cleared();
      default: return core::ThreeState<T>(arbitrary<T>(g));
    }
  }
};

}  // namespace tw::json::test_support

namespace tw::core {
namespace {

using json::test_support::Arbitrary;
using json::test_support::Gen;
using json::test_support::value_read_back;

template <class T>
void expect_forms_agree(const T& v, std::string_view what) {
  const json::Value built = json::to_value(v);
  const json::Value read_back = value_read_back(v);
  ASSERT_EQ(built, read_back) << what << "\nbuilt:     " << json::to_text(built)
                              << "\nread back: " << json::to_text(read_back);
}

TEST(CommandValueForm, EveryOperationGivesTheDocumentItsTextReadsBackAs) {
  Gen g(75);
  for (size_t op = 0; op < kCommandOps.size(); ++op) {
    for (int round = 0; round < 60; ++round) {
      const Command c = Arbitrary<Command>::make_alternative(g, op);
      expect_forms_agree(c, kCommandOps[op]);
      if (HasFatalFailure()) return;
      // The value form is what command_to_value gives, and it reads back as the same command
      // wherever the command could have been read at all.
      EXPECT_EQ(command_to_value(c), json::to_value(c)) << kCommandOps[op];
    }
  }
}

template <class T>
void try_document(std::string_view name) {
  Gen g(std::hash<std::string_view>{}(name));
  for (int round = 0; round < 200; ++round) {
    expect_forms_agree(json::test_support::arbitrary<T>(g), name);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(CommandValueForm, EverySettingsDocumentGivesTheDocumentItsTextReadsBackAs) {
  try_document<CollectionSettings>("CollectionSettings");
  try_document<GlobalCollectionSettings>("GlobalCollectionSettings");
  try_document<PropertyConfig>("PropertyConfig");
  try_document<View>("View");
  try_document<Banner>("Banner");
  try_document<PropertyDisplay>("PropertyDisplay");
}

TEST(CommandValueForm, TheCasesWhereTheFormsCouldPart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // A double that is not finite is null in the text, so null in the value.
  ValueData data;
  data.num = nan;
  const Command set = SetValue{.entry_id = "e", .property_id = "p", .value = data};
  const json::Value set_value = command_to_value(set);
  ASSERT_NE(set_value.find("value"), nullptr);
  EXPECT_EQ(json::to_text(*set_value.find("value")), json::to_text(*value_read_back(set).find("value")));
  expect_forms_agree(set, "setValue of NaN");

  // Finished text inside a free value becomes the document it holds; a non-finite double
  // inside a free value is null.
  PropertyConfig config;
  config.default_value = json::Value(json::Array{json::Value(json::RawText{R"({"b":[1,2.0],"a":-3})"}),
                                                  json::Value(inf), json::Value(2.0)});
  const json::Value config_value = json::to_value(config);
  ASSERT_NE(config_value.find("default"), nullptr);
  EXPECT_EQ(json::to_text(*config_value.find("default")), R"([{"a":-3,"b":[1,2.0]},null,2.0])");
  EXPECT_FALSE(config_value.find("default")->as_array()[0].is_raw());
  expect_forms_agree(config, "a config holding finished text");

  // An unknown key that a declared field has too: the text holds it twice and a reader keeps
  // the later one, the unknown key's value.
  PropertyConfig twice;
  twice.version = 3;
  twice.unknown.members = {{"version", json::Value("x")}, {"zz", json::Value(1)}};
  EXPECT_EQ(json::to_text(json::to_value(twice)), R"({"version":"x","zz":1})");
  expect_forms_agree(twice, "an unknown key named as a declared one");

  // The three states of an update: left alone (no key), cleared (null), set.
  UpdateEntry update;
  update.id = "e";
  update.icon = ThreeState<std::string>::cleared();
  update.title = "T";
  EXPECT_EQ(json::to_text(command_to_value(update)), R"({"icon":null,"id":"e","op":"updateEntry","title":"T"})");
  expect_forms_agree(Command(update), "updateEntry");

  // Integers keep the kind their text shows: negative ones signed, the others unsigned.
  AddAttachment attachment;
  attachment.size = -1;
  const json::Value attachment_value = command_to_value(attachment);
  ASSERT_NE(attachment_value.find("size"), nullptr);
  EXPECT_EQ(attachment_value.find("size")->kind(), json::Value::Kind::Int);
  attachment.size = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(command_to_value(attachment).find("size")->kind(), json::Value::Kind::UInt);
  expect_forms_agree(Command(attachment), "addAttachment");
}

}  // namespace
}  // namespace tw::core
