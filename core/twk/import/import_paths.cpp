/*
 * Tests a path both as typed and in absolute form, so a relative path given from inside the import
 * folder is caught too. Both error makers end in one Invalid error without a fix.
 */
#include "core/twk/import/import_paths.h"

#include "core/importer/source/work_copy.h"
#include "core/twk/folder/import_command.h"

namespace tw::cli {

bool under_local_import(const std::filesystem::path& typed) {
  return importer::is_under_local_import(typed) || importer::is_under_local_import(absolute_import_path(typed));
}

EngineError import_command_error(std::string message) {
  return EngineError::make(ErrorCode::Invalid, std::move(message), "");
}

EngineError import_step_error(const importer::ImportError& error, std::string_view context) {
  return import_command_error(error.within(std::string(context)).text());
}

}  // namespace tw::cli
