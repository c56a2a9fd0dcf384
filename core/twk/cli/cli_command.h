// The parsed command line of one run: the global options and one typed subcommand, read from
// the parser's matches by argument id. Every variant is named after its subcommand; its fields
// carry the argument ids.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/schema/actor_kind.h"
#include "core/twk/cli/command_parser.h"

namespace tw::cli {

using Path = std::filesystem::path;
using OptText = std::optional<std::string>;
using OptCount = std::optional<uint32_t>;

// Log and the add form of Entry both carry this type, so the two spellings of one request compare
// equal field by field.
struct NewEntry {
  std::string collection;
  OptText title;
  // Assignments stay whole, in the order typed: "D=5.2=3" is kept as it is, so whoever splits one
  // has to choose which "=" separates name from value.
  std::vector<std::string> set;
  OptText date, date_end, icon, parent;
  bool operator==(const NewEntry&) const = default;
};
// Carried by both Update and the set form of Entry. An unset optional means the option was not
// typed, which differs from an empty text.
struct SetEntry {
  std::string entry;
  OptText collection;
  std::vector<std::string> set;
  OptText title, date, date_end, icon;
  bool operator==(const SetEntry&) const = default;
};
// The command line's date range with JSON conditions (not a view's filter).
struct Filter {
  // where_ is the JSON as typed, not parsed here: "[]" arrives as those two characters.
  OptText from, to, where_;
  bool operator==(const Filter&) const = default;
};
// An unset limit and a limit of 0 are different requests: "-n 0" gives 0, no option gives nullopt.
struct Page {
  OptCount limit;
  OptText cursor;
  bool operator==(const Page&) const = default;
};

namespace cmd {
struct Status {};
struct Login {
  std::optional<Path> folder;
  // Three states each: on, off, or not typed at all. A plain bool would lose the last one.
  std::optional<bool> auto_update, reports;
  bool yes = false, no_browser = false;
};
struct Logout {
  bool yes = false;
};
struct Unlock {
  std::optional<Path> words_file;
  bool password_stdin = false;
};
struct Restore {
  Path folder;
  bool dry_run = false, unlock = false;
  std::optional<Path> words_file;
  bool password_stdin = false;
};
struct Doctor {};
struct Health {
  OptText action;
};
struct Whoami {};
struct Collections {
  bool detailed = false;
};
struct Describe {
  std::string collection;
};
struct Entries {
  std::string collection;
  Filter filter;
  OptText query;
  bool detailed = false;
  Page page;
};
struct Read {
  std::string entry;
  OptText collection;
};
struct Search {
  std::string query;
  // Empty when no collection was named; otherwise the names in the order typed.
  std::vector<std::string> collections;
  OptText from, to;
  Page page;
};
struct Context {
  std::string entry;
  OptText collection;
  OptCount depth, max_tokens;
};
struct Tree {
  OptText entry, collection;
  OptCount depth;
};
struct Log {
  NewEntry entry;
};
struct Update {
  SetEntry entry;
};
struct EntryMove {
  std::string entry;
  OptText collection;
  // Plain text even for the word "none", which is passed on as typed and not turned into an unset
  // value.
  std::string parent;
};
struct EntryDelete {
  std::string entry;
  OptText collection;
  bool keep_children = false;
};
struct EntryBody {
  std::string entry;
  // The parser refuses markdown together with file; the struct itself does not keep them apart, so
  // code that fills it by hand must.
  OptText collection, markdown;
  std::optional<Path> file;
  bool append = false;
  OptText property;
};
using EntryCommand = std::variant<NewEntry, SetEntry, EntryMove, EntryDelete, EntryBody>;
// Wraps the second-level choice, so CliCommand has one alternative for the whole entry group and a
// handler visits twice.
struct Entry {
  EntryCommand command;
};
struct Aggregate {
  std::string collection, func;
  OptText property;
  Filter filter;
  OptText group_by;
};
struct Compare {
  std::string collection, func;
  OptText property;
  std::string a, b;
  OptText where_;
};
struct Trend {
  std::string collection, func;
  OptText property, granularity;
  // Not optional, unlike the dates of Filter: the parse ends with a usage error when either end of
  // the range is missing.
  std::string from, to;
  OptText where_;
};
struct History {
  OptText entry, collection, actor, group;
  Page page;
};
struct Undo {
  std::string group;
};
struct Trash {
  OptText kind;
  OptCount limit;
};
struct Tools {};
struct Brief {
  bool incognito = false;
};
struct Tool {
  std::string name;
  // JSON text. It reads "{}" when --args is not typed; that comes from the argument's default in
  // the parser, while a Tool built by hand starts with an empty text.
  std::string args;
};
struct Snapshot {};
struct ImportV1 {
  Path from;
  std::optional<Path> report;
};
struct RepairV1Keys {
  bool apply = false;
};
struct FillFiles {
  Path from;
};
struct Import {
  Path path;
  OptText collection;
  bool dry_run = false;
};
struct GoBack {
  bool list = false;
  OptText to, collection;
  bool dry_run = false, repair = false;
};
struct Export {
  Path zip;
};
struct Sync {
  bool wait = false;
  // 0 is a value a user can type and is kept as 0, not replaced by the default.
  uint64_t timeout = 30;
};
enum class AutomationAction { List, Run, Show, On, Off };
struct Automations {
  AutomationAction action = AutomationAction::List;
  std::string name;  // empty for List
};
struct DataWhere {};
struct DataMove {
  Path to;
  bool apply = false;
};
struct Data {
  std::variant<DataWhere, DataMove> command;
};
struct Mcp {
  bool read_only = false;
  // Independent of read_only at this level: both can be true after one parse, so the code that
  // uses them has to settle which one wins.
  bool allow_writes = false;
};
}  // namespace cmd

using CliCommand =
    std::variant<cmd::Status, cmd::Login, cmd::Logout, cmd::Unlock, cmd::Restore, cmd::Doctor, cmd::Health,
                 cmd::Whoami, cmd::Collections, cmd::Describe, cmd::Entries, cmd::Read, cmd::Search, cmd::Context,
                 cmd::Tree, cmd::Log, cmd::Update, cmd::Entry, cmd::Aggregate, cmd::Compare, cmd::Trend, cmd::History,
                 cmd::Undo, cmd::Trash, cmd::Tools, cmd::Brief, cmd::Tool, cmd::Snapshot, cmd::ImportV1,
                 cmd::RepairV1Keys, cmd::FillFiles, cmd::Import, cmd::GoBack, cmd::Export, cmd::Sync,
                 cmd::Automations, cmd::Data, cmd::Mcp>;

// A default-constructed Cli holds cmd::Status, because a variant starts with its first
// alternative; reordering CliCommand would change that.
struct Cli {
  bool json = false;
  OptText token;
  std::optional<schema::AiMode> mode;
  CliCommand command;
};

// A reading failure: the parser's kind of error (missing subcommand, unknown subcommand, missing
// required argument), reported like a usage error.
struct ReadError {
  std::string message;
};

// Expects the root's matches and follows them into the chosen subcommand. Matches built by hand
// can lack a subcommand or a required id, and these come back as ReadError.
std::expected<CliCommand, ReadError> read_cli_command(const Matches& matches);
// The global options, then the subcommand.
std::expected<Cli, ReadError> read_cli(const Matches& matches);

// The subcommand's name as the parse chose it (for the first-run and update questions).
std::string_view cli_command_name(const CliCommand& command);

}  // namespace tw::cli
