// The beginning of every write tool's answer: ok, the change group to undo and, when the engine
// raised any, the problems of the write. Tools add their own keys beside these.
#pragma once

#include "core/json/value.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::tools {

// {"ok": true, "group", "undo", "problems"?: [{"code", "message", "fix", "entry_id"}]}; a
// problem's fix and entry id are null when it has none.
json::Value write_answer_header(const core::ApplyOutcome& outcome);

}  // namespace tw::tools
