// The debug texts of an error and of the two asks it may carry (what an approval needs, where a
// permission is changed), written into a debug sink in one of two layouts: all on one line, or
// one member a line for a person reading a long error. Both layouts come from one writer, so a
// member added to a record shows in both.
#pragma once

#include <cstddef>
#include <string>

#include "core/schema/error.h"

namespace tw {

namespace json {
class DebugSink;
}

// How a debug text is laid out. On one line: `Name { a: 1, b: None }`. On several lines, with
// `indent` the indentation of the line that holds the type's name: the name and " {", then
// each member on a line of its own, four spaces deeper, ending in ","; then "}" at `indent`.
// There a present optional value is "Some(", its inner value on a line of its own four spaces
// deeper than the member and followed by ",", and ")" at the member's indentation.
struct DebugLayout {
  bool multi_line = false;
  size_t indent = 0;
};

// Each writes the record's debug text into `sink`: the members in declaration order, texts
// quoted as debug texts quote them, enumerations by their debug names (actor_kind: Twk, mode:
// Some(AskFirst)), an absent optional member as None. False once the sink has failed, which
// ends the text there.
bool write_debug(json::DebugSink& sink, const ApprovalAsk& ask, DebugLayout layout = {});
bool write_debug(json::DebugSink& sink, const PermissionAsk& ask, DebugLayout layout = {});
// code, message, fix, command_index, approval and permission, the two asks as None or Some
// holding their own debug texts in the same layout.
bool write_debug(json::DebugSink& sink, const EngineError& error, DebugLayout layout = {});

// The whole multi-line debug text, starting at indentation 0.
std::string debug_lines(const ApprovalAsk& ask);
std::string debug_lines(const PermissionAsk& ask);
std::string debug_lines(const EngineError& error);

}  // namespace tw
