// The caller's kind as the sync body's actor carries it in JSON text: a name, or an object whose
// only member is the name with null; every other kind of value is "expected value".
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/model/enums_json.h"

namespace tw::core::actor_kind_text_test {
namespace {

std::string actor_kind_outcome(std::string_view text) {
  auto kind = json::from_text<schema::ActorKind>(text);
  return kind ? std::string(wire_name(*kind)) : kind.error().message;
}

TEST(ModelActorKindText, NamesAndTheOneMemberObject) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("twk")", "twk"},
      {R"({"mcp":null})", "mcp"},
      {R"( "automation" )", "automation"},
      {R"("Twk")",
       "unknown variant `Twk`, expected one of `user`, `ai`, `twk`, `mcp`, `folder`, `import`, `automation`"},
      {R"({"Mcp":null})",
       "unknown variant `Mcp`, expected one of `user`, `ai`, `twk`, `mcp`, `folder`, `import`, `automation`"},
      {R"({"mcp":1})", "invalid type: integer `1`, expected unit"},
      {R"({"mcp":null,"ai":null})", "expected value"},
      {R"({})", "expected value"},
      {"2", "expected value"},
      {"null", "expected value"},
      {R"(["twk"])", "expected value"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(actor_kind_outcome(text), want) << text;
}

}  // namespace
}  // namespace tw::core::actor_kind_text_test
