// The AI models the program knows of without asking anyone: a small catalogue compiled in, and
// the chat model in force, which is the person's choice in the setting "ai" when it names a
// model in the right form and the catalogue's default otherwise. Agent runs without a model of
// their own use the same answer.
#pragma once

#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The catalogue as compiled in: version, date, default models and the three tiers.
extern const std::string_view kAiModelCatalogue;

// The catalogue parsed once per process, by the first caller on any thread; shared read-only.
const json::Value& ai_model_catalogue();

// A provider and a model name joined by one "/": both non-empty, of ASCII letters, digits,
// "-", "." and "_" only.
bool is_model_id(std::string_view text);

// The person's chat model ("/routes/chat/model" of the setting "ai", trimmed) when it is a
// model id, else the catalogue's default chat model; empty when neither gives one. Only a
// failing read of the setting is an error: a setting that is not JSON counts as no choice.
Result<std::string> default_chat_model(Connection& conn);

}  // namespace tw::core
