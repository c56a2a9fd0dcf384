/*
 * Decides by which parts are present, never by what the number is.
 */
#include "core/tarnwick-core/commands/property_commands.h"

namespace tw::core {

bool value_data_is_plain_number(const ValueData& value) {
  return value.num.has_value() && !value.text && !value.date_start && !value.date_end && !value.boolean &&
         !value.json;
}

}  // namespace tw::core
