// The failure of an importer step: a message, and below it what caused it (a database, JSON or
// file-system error, or an inner step's own failure). Callers put their context in front with
// `within`, so the command can print the whole chain, outermost first.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace tw::importer {

struct ImportError {
  std::string message;
  std::optional<std::string> cause;

  // The message, then ": " and the cause when there is one.
  std::string text() const;
  // This failure as the cause of `context`.
  ImportError within(std::string context) const;
  bool operator==(const ImportError&) const = default;
};

template <class T>
using ImportResult = std::expected<T, ImportError>;

inline std::unexpected<ImportError> import_failure(std::string message,
                                                   std::optional<std::string> cause = std::nullopt) {
  return std::unexpected(ImportError{std::move(message), std::move(cause)});
}

}  // namespace tw::importer
