// The input schemas of the number, neighbourhood, change-log and search read tools: aggregate,
// compare, trend, context, recent, history, search and related. Each builder makes a new schema
// object on every call and cannot fail; the argument check reads it before the handler runs.
#pragma once

#include "core/json/value.h"

namespace tw::tools {

json::Value aggregate_input_schema();
json::Value compare_input_schema();
json::Value trend_input_schema();
json::Value context_input_schema();
json::Value recent_input_schema();
json::Value history_input_schema();
json::Value search_input_schema();
json::Value related_input_schema();

}  // namespace tw::tools
