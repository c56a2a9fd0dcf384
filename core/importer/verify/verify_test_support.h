// Commands and v1 rows for the tests of the check after an import, built in a line each.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/importer/convert/convert_test_support.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::importer::test_support {

// A setting whose document is the JSON text: the easiest way to put texts and numbers into
// what an import made.
inline core::Command setting_of(std::string key, std::string_view json_text) {
  return core::SetSetting{std::move(key), js(json_text)};
}

inline core::Command text_value(std::string entry, std::string text) {
  core::ValueData value;
  value.text = std::move(text);
  return core::SetValue{std::move(entry), "p1", std::move(value)};
}

inline core::Command document_edit(std::string entry, core::DocEdit edit) {
  return core::EditDocument{std::move(entry), "p-doc", std::move(edit)};
}

}  // namespace tw::importer::test_support
