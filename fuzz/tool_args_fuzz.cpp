// Tool arguments as AI agents send them: any JSON, checked against the tools' input schemas
// (and against itself taken as a schema), then read by the argument getters, the list readers and
// the date readers. Nothing here may crash or read out of bounds, whatever the agent sent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/codec.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/read/arg_lists.h"
#include "core/tools/read/read_schemas.h"
#include "core/tools/settings/settings_tools.h"
#include "core/tools/trash/list_trash.h"

namespace {

void read_all(const tw::tools::ToolArgs& args) {
  using namespace tw::tools;
  for (const auto& [key, value] : args.args.as_object()) {
    (void)get_string_arg(args, key);
    (void)get_whole_number_arg(args, key);
    (void)get_bool_arg(args, key);
    (void)get_string_list_arg(args, key);
    (void)require_string_arg(args, key);
    (void)parse_date_value(value, std::nullopt);
    (void)parse_date_value(value, std::string("Europe/Vilnius"));
    if (value.is_array()) {
      (void)value_item_pairs(value.as_array());
      (void)enum_value_texts(value.as_array());
      (void)string_list_items(args.tool, key, value.as_array());
    }
    if (value.is_string()) {
      (void)parse_date_arg(value.as_string(), false, std::nullopt);
      (void)parse_date_arg(value.as_string(), true, std::string("Pacific/Kiritimati"));
    }
  }
  (void)get_detail_arg(args, false);
  (void)get_cursor_arg(args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tw::json::from_text<tw::json::Value>(text);
  if (!value) return 0;
  for (const tw::json::Value& schema :
       {tw::tools::list_trash_schema(), tw::tools::set_setting_schema(), tw::tools::query_entries_input_schema(),
        tw::tools::search_entries_input_schema(), *value}) {
    auto args = tw::tools::check_tool_args("fuzz", *value, schema);
    if (args) read_all(*args);
  }
  return 0;
}
