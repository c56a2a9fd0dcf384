// v1 skills and slash commands become entries of the built-in Skills collection, under the
// fixed id and property ids the running system knows them by.
#pragma once

#include "core/importer/convert/conversion_state.h"

namespace tw::importer {

// Reads the v1 skill and slash-command tables.
void convert_skills(const ConversionInputs& in, ConversionOutputs& out);

}  // namespace tw::importer
