// The engine's log of what SQLite and SQLCipher report on their own: failed statements, a key
// that does not open a file, a write-ahead log recovered. These lines are for whoever looks into
// a problem, never for the terminal, where they would mix with the program's own output (the
// engine's errors already say what failed, in the words the person reads).
//
// SQLite hands its lines to the log callback installed here (SQLITE_CONFIG_LOG), which must be
// set before SQLite starts; SQLCipher's own logging, which writes to standard error by default,
// is switched off. The log keeps the most recent lines in memory.
#pragma once

#include <string>
#include <vector>

namespace tw::core {

// Installs the log once per process; every path to SQLite (opening a connection, registering an
// extension) calls it first. Later calls do nothing.
void install_storage_log();

// The most recent lines, oldest first: "{SQLite result code}: {message}".
std::vector<std::string> recent_storage_log();

}  // namespace tw::core
