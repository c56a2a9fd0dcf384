// Settings documents as stored by other programs and other devices: a collection's settings,
// a global collection's, a property's configuration. Reading never crashes; what is read
// writes back the same way it reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/global_collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tw::core;
  round_trip(text, collection_settings_from_text, collection_settings_to_json);
  round_trip(text, global_collection_settings_from_text, global_collection_settings_to_json);
  round_trip(text, property_config_from_text, property_config_to_json);
  return 0;
}
