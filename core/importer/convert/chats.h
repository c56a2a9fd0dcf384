// v1 chat sessions, messages and AI turns become chats and their messages, with message parts
// and turn usage; a chat whose agent is unknown gets a placeholder agent.
#pragma once

#include "core/importer/convert/conversion_state.h"

namespace tw::importer {

// Reads "chat_sessions", "chat_messages" and "ai_turns"; runs after the agents conversion.
void convert_chats(const ConversionInputs& in, ConversionOutputs& out);

}  // namespace tw::importer
