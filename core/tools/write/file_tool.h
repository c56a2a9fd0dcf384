// The add_file tool: a file from a path on this computer, or from base64 with a name, attached to
// a media property of one entry in one change group that undo can take back.
//
// A path is read with the caller's own rights only for the person and twk; an outside AI (kinds
// mcp and ai) has no file access of its own, so the person is asked first, before the path is
// touched. A path must be a full path to a regular file outside this program's own data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value add_file_input_schema();
ToolAnswer add_file_tool(ToolContext& ctx, const ToolArgs& args);

// The bytes of the regular file at `path` (absolute, as given), at most `limit` bytes, refused
// when it resolves inside one of `closed` folders. The path is resolved once and the file opened
// without following a link in its last part, so what was checked is what is read.
Result<std::vector<uint8_t>> read_file_at_path(std::string_view path, const std::vector<std::filesystem::path>& closed,
                                               uint64_t limit);

}  // namespace tw::tools
