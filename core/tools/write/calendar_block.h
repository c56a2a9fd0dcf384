// The calendar block of a calendar view (stored at options.calendar): which collections and
// saved views it shows, how it colours them and how it lays out days and hours. The check
// rewrites a block an AI sends into its stored form (names to ids, keys to camelCase, colours
// to lower case, version filled in); every refusal names the key by its path in the block.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

// "group_by" -> "groupBy": every underscore dropped and the character after it upper-cased.
std::string snake_to_camel(std::string_view key);

// A copy of the object with its keys in camelCase, each one of `allowed` (in their fixed order
// for the message); the later of two keys that become one wins.
Result<json::Value> check_object_keys(const json::Value& value, std::string_view label,
                                      std::initializer_list<std::string_view> allowed);

// The invalid error of a calendar block, with the fix that shows a good block.
EngineError calendar_error(std::string message);

// `collection_ids`: the collections the view belongs to (a global collection's members).
Result<json::Value> check_calendar_block(ToolContext& ctx, const json::Value& block,
                                         const std::vector<std::string>& collection_ids);

}  // namespace tw::tools
