// v1 memory facts become entries of the built-in Memory collection, under the id the running
// system's memory tools know it by, with tag properties for category, sensitivity and state,
// review times and Replaced by links between facts.
#pragma once

#include "core/importer/convert/conversion_state.h"

namespace tw::importer {

// Reads "memory_facts"; makes nothing when it has no rows.
void convert_memory_facts(const ConversionInputs& in, ConversionOutputs& out);

}  // namespace tw::importer
