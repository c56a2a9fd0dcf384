/*
 * Joins a failure with its cause, flattening the inner chain to text at each wrapping.
 */
#include "core/importer/source/import_error.h"

namespace tw::importer {

std::string ImportError::text() const { return cause ? message + ": " + *cause : message; }

ImportError ImportError::within(std::string context) const { return ImportError{std::move(context), text()}; }

}  // namespace tw::importer
