/*
 * Holds the built-in catalogue text, parses it on first use, and works out which chat model
 * applies. default_chat_model reads the setting "ai", tests the chosen name with is_model_id, and
 * falls back to the parsed catalogue when the choice is missing or malformed. The parsed catalogue
 * is the one piece of shared state and is not changed once it is built.
 */
#include "core/tarnwick-core/model_catalogue.h"

#include <mutex>
#include <optional>

#include "core/json/codec.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/privacy/setting_document.h"

namespace tw::core {

// The text ends with a newline after the closing brace, and its exact size is checked by a test.
// default_chat_model returns "defaults.chat" without passing it through is_model_id, so a new
// default must already have the right form.
const std::string_view kAiModelCatalogue = R"({
  "version": 2,
  "updated": "2026-11-13",
  "defaults": {
    "chat": "anthropic/claude-sonnet-5.5",
    "quickLog": "openai/gpt-6-luna"
  },
  "tiers": [
    {
      "id": "capable",
      "label": "Most capable",
      "models": ["anthropic/claude-fable-5.2", "anthropic/claude-opus-5.5", "openai/gpt-6-astra"]
    },
    {
      "id": "everyday",
      "label": "Everyday",
      "models": ["anthropic/claude-sonnet-5.5", "openai/gpt-6.1-sol", "google/gemini-4-carbon"]
    },
    {
      "id": "fast",
      "label": "Fast and cheap",
      "models": ["anthropic/claude-haiku-5.5", "openai/gpt-6-luna"]
    }
  ]
}
)";

const json::Value& ai_model_catalogue() {
  static std::once_flag once;
  static std::optional<json::Value> parsed;
  // Callers arriving during the first parse wait for it to finish; afterwards the value stays put,
  // so the returned reference remains valid without a lock.
  std::call_once(once, [] {
    auto doc = json::from_text<json::Value>(kAiModelCatalogue);
    // The text is compiled in and tested; a null only stands in should an edit break it.
    parsed.emplace(doc ? std::move(*doc) : json::Value());
  });
  return *parsed;
}

namespace {

bool is_model_id_part(std::string_view part) {
  if (part.empty()) return false;
  for (unsigned char c : part) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_model_id(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  // Splitting at the first slash is enough: in "a/b/c" the second part is "b/c", and its slash is
  // not an accepted character.
  return is_model_id_part(text.substr(0, slash)) && is_model_id_part(text.substr(slash + 1));
}

Result<std::string> default_chat_model(Connection& conn) {
  auto setting = read_setting_document(conn, "ai");
  // A failed read is passed on rather than hidden behind the default.
  if (!setting) return fail(std::move(setting.error()));
  if (*setting) {
    const json::Value* chosen = member_at(**setting, {"routes", "chat", "model"});
    if (chosen && chosen->is_string()) {
      const std::string_view trimmed = schema::trim_unicode_space(chosen->as_string());
      // The trimmed view points into the setting's own text, so it is copied before the setting
      // goes out of scope.
      if (!trimmed.empty() && is_model_id(trimmed)) return std::string(trimmed);
    }
  }
  const json::Value* fallback = member_at(ai_model_catalogue(), {"defaults", "chat"});
  return fallback && fallback->is_string() ? fallback->as_string() : std::string();
}

}  // namespace tw::core
