// How deep a command may nest, derived from the nesting the log reader accepts: every log line
// the engine writes must be one it can read back (for undo, and for other processes' feeds).
#pragma once

#include "core/json/tree.h"

namespace tw::core {

// How many levels deeper than in the command itself its content can stand in its log line. The
// line's op holds the command one level down ({"command":…}) and its row changes three levels
// down ({"rows":[{…,"row":{…}}]}); the inverse holds them two levels down ([{…,"row":{…}}]).
// Each case puts a command's values into a row no deeper below the row than the command holds
// them below itself (setValue's value.json becomes the row's json, setSetting's json and
// patchSetting's set become the document, appendMessage's parts the row's parts), so the rows
// are the deepest part of the line: three levels more than the command.
inline constexpr int kLogLevelsAroundCommand = 3;

// The deepest a command may nest (arrays and objects, the command's own object counting as
// level 1, as the reader counts), so that every log line the engine writes stays within the
// nesting its own log reader accepts.
inline constexpr int kMaxCommandDepth = json::kMaxDepth - kLogLevelsAroundCommand;

}  // namespace tw::core
