// The tree's texts are the program's own: help shows them word for word.
#include "core/twk/cli/command_tree.h"

#include <charconv>
#include <cstdint>

#include "core/tarnwick-core/privacy/actor.h"

namespace tw::cli {
namespace {

// A flag has no value, so value_name and check stay unset. The id and the long name are separate
// because they differ where the long name has a dash: id `no_browser`, long name `no-browser`.
// conflicts_with names an argument by its id, so renaming an id means looking for it there too.
ArgDef flag(std::string id, std::string long_name, std::string help = {}) {
  ArgDef a;
  a.id = std::move(id);
  a.kind = ArgKind::Flag;
  a.long_name = std::move(long_name);
  a.help = std::move(help);
  return a;
}

// Whatever is not passed keeps ArgDef's defaults: not required, not repeatable, no default value
// and any text accepted. The wrappers below, or a direct assignment by the caller, change that one
// field at a time.
ArgDef option(std::string id, std::string long_name, std::string value_name, std::string help = {}) {
  ArgDef a;
  a.id = std::move(id);
  a.kind = ArgKind::Option;
  a.long_name = std::move(long_name);
  a.value_name = std::move(value_name);
  a.help = std::move(help);
  return a;
}

// Has neither a long nor a short name, so its place among the command's positionals is what tells
// it apart: in `twk log Runs "Morning run"` the first is the collection and the second the title.
// Reordering them in an args list changes what people must type. `required` has no default here,
// so each caller has to decide.
ArgDef positional(std::string id, std::string value_name, bool required) {
  ArgDef a;
  a.id = std::move(id);
  a.kind = ArgKind::Positional;
  a.value_name = std::move(value_name);
  a.required = required;
  return a;
}

// This and the three wrappers below take the argument by value and return it, so they nest around
// a temporary: repeated(with_short(option(...), 's')). Each sets a different field, so the nesting
// order does not matter.
ArgDef with_short(ArgDef a, char s) {
  a.short_name = s;
  return a;
}
ArgDef required(ArgDef a) {
  a.required = true;
  return a;
}
// For arguments that collect several values, such as `--set Distance=5.2 --set Type=Easy`. The
// value name stays that of a single value.
ArgDef repeated(ArgDef a) {
  a.repeat = true;
  return a;
}
// An argument holds one check, so this replaces an earlier one. Wrapping the result of count() in
// checked() would drop its 32-bit limit.
ArgDef checked(ArgDef a, ValueCheck check) {
  a.check = check;
  return a;
}
// An option whose text must be a whole number from 0 to 4294967295. The check accepts or refuses
// the text; it does not hand on the number.
ArgDef count(std::string id, std::string long_name, std::string value_name, std::string help = {}) {
  return checked(option(std::move(id), std::move(long_name), std::move(value_name), std::move(help)), check_u32_value);
}

// Makes a leaf command: subcommands, hidden_aliases and after_help stay empty and
// subcommand_required stays false. Callers that need one of these set it on the returned value
// before pushing it into a list.
CommandDef command(std::string name, std::string about, std::vector<ArgDef> args = {}) {
  CommandDef c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.args = std::move(args);
  return c;
}

// `more` is the function's own vector, so its elements can be moved out; a list fresh from
// filter_args() or page_args() reaches `to` without its strings being copied. The order of `more`
// is kept, after what `to` already holds.
void append(std::vector<ArgDef>& to, std::vector<ArgDef> more) {
  for (ArgDef& a : more) to.push_back(std::move(a));
}

// A raw string, because the JSON example is full of double quotes. The single quotes around it
// belong to the text: they are what a person types so that the shell passes the JSON through
// unchanged.
constexpr const char* kWhereHelp = R"(Conditions as JSON: '[{"property":"Distance","op":"gte","value":5}]')";
constexpr const char* kCursorHelp = "The next_cursor of the previous page";

// Shared by `entries` and `aggregate`. `search`, `compare` and `trend` list their own arguments
// instead: search has no --where, compare takes two periods in place of --from and --to, and trend
// makes both dates required. The id `where_` has a trailing underscore while the option people
// type is `--where`.
std::vector<ArgDef> filter_args() {
  return {option("from", "from", "FROM"), option("to", "to", "TO"), option("where_", "where", "WHERE", kWhereHelp)};
}

// Shared by `entries`, `search` and `history`, which can hand out their answer in pages: --limit
// sets the page size and --cursor continues from the previous page. `-n` is taken in these
// commands, so none of them may give it to another argument.
std::vector<ArgDef> page_args() {
  return {with_short(count("limit", "limit", "LIMIT"), 'n'), option("cursor", "cursor", "CURSOR", kCursorHelp)};
}

// Used by both `log` and `entry add`, so the two spellings accept the same arguments. The title is
// an optional positional, which works because it comes after the required collection.
std::vector<ArgDef> new_entry_args() {
  return {positional("collection", "COLLECTION", true),
          positional("title", "TITLE", false),
          repeated(with_short(option("set", "set", "SET",
                                     R"(A value: Name=value (JSON is read as JSON: 5.2, true, ["Easy","Long"], null). Repeat)"),
                              's')),
          option("date", "date", "DATE", "YYYY-MM-DD or an ISO date-time"),
          option("date_end", "date-end", "DATE_END"),
          option("icon", "icon", "ICON"),
          option("parent", "parent", "PARENT")};
}

// Used by both `update` and `entry set`. It differs from new_entry_args in what the positional
// means: here it is the entry to change, so the collection becomes an option (`-c`) and a new
// title has to be given as --title. There is no --parent, since `entry move` changes the parent.
std::vector<ArgDef> set_entry_args() {
  return {positional("entry", "ENTRY", true),
          with_short(option("collection", "collection", "COLLECTION"), 'c'),
          repeated(with_short(option("set", "set", "SET"), 's')),
          option("title", "title", "TITLE"),
          option("date", "date", "DATE"),
          option("date_end", "date-end", "DATE_END"),
          option("icon", "icon", "ICON")};
}

// A command that exists to hold others: it has no arguments of its own, and subcommand_required
// says that its name alone is not a complete command. `entry`, `automations` and `data` are built
// this way; the root sets the same field by hand.
CommandDef group(std::string name, std::string about, std::vector<CommandDef> subs) {
  CommandDef c = command(std::move(name), std::move(about));
  c.subcommands = std::move(subs);
  c.subcommand_required = true;
  return c;
}

std::vector<CommandDef> account_commands() {
  std::vector<CommandDef> out;
  out.push_back(command("status",
                        "Where the data and the folder are, how much is in them, and Cloud Sync: account, this device, "
                        "last sync"));
  // The two on|off options are checked with check_on_off_value and not with possible_values, so
  // `ON`, `yes` or `1` pass as well as the two words shown in the value name. Neither has a
  // default_value here: an option left out stays distinguishable from one given as `on`, which the
  // text's "Asked when not given" depends on.
  out.push_back(command(
      "login",
      "Sign this computer in without the desktop app (plan 0336, plan 0351): twk opens a link and shows a code; you "
      "sign in in the browser the usual way (Google, email code, passkey), type the code and click Approve. Then you "
      "approve this computer in your Tarnwick app. twk keeps its own copy and syncs it. Never a password here",
      {option("folder", "folder", "FOLDER", "Where your Tarnwick folder goes (asked when not given; default ~/Tarnwick)"),
       checked(option("auto_update", "auto-update", "on|off",
                      "Automatic updates on this computer: on (the default) or off. Asked when not given"),
               check_on_off_value),
       checked(option("reports", "reports", "on|off",
                      "Send error and sync reports (plan 0339): on (the default) or off. Asked when not given"),
               check_on_off_value),
       flag("yes", "yes", "Take every default without asking (for scripts)"),
       flag("no_browser", "no-browser",
            "Do not open a browser: only print the link (open it on any device, for example over SSH)")}));
  out.push_back(command("logout",
                        "Take this computer off your account and delete twk's copy here (not when the desktop app "
                        "uses it)",
                        {flag("yes", "yes", "Do not ask first")}));
  // Words and password have different shapes on purpose: the words are read from a named file or
  // `-`, while the password is a bare flag that reads stdin. No argument takes the secret itself
  // as its value, so it does not end up in the shell history or the process list.
  out.push_back(command(
      "unlock",
      "Give this computer the end-to-end encryption key (plan 0337) with your 12 recovery words or your encryption "
      "password. Nothing you type is shown. `twk login` usually gets the key by itself from the device that approved it",
      {option("words_file", "words-file", "WORDS_FILE", "Read the 12 words from this file (`-`: from stdin), for scripts"),
       flag("password_stdin", "password-stdin", "Read the encryption password from stdin (one line), for scripts")}));
  return out;
}

// Returns one CommandDef and not a list, so build_cli pushes it directly. --unlock, --words-file
// and --password-stdin are three ways to supply the same secret; no conflicts_with ties them
// together here, and the dispatcher hands the three to restore_secrets_from_options, which settles
// them.
CommandDef restore_command() {
  return command(
      "restore",
      "Bring an account back from a Tarnwick folder (its database, then the files edited since), as one step",
      {positional("folder", "FOLDER", true), flag("dry_run", "dry-run", "Say what would come back; change nothing"),
       flag("unlock", "unlock",
            "Open collections locked with another computer's key (plan 0337): asks for your 12 recovery words or your "
            "encryption password, with nothing shown. Needs the folder's `.tarnwick/e2e-recovery.json`"),
       option("words_file", "words-file", "WORDS_FILE",
              "The same, with the 12 words read from this file (`-`: from stdin), for scripts"),
       flag("password_stdin", "password-stdin",
            "The same, with the encryption password read from stdin (one line), for scripts")});
}

std::vector<CommandDef> health_commands() {
  std::vector<CommandDef> out;
  out.push_back(command("doctor", "Version, data folder, folder sync and how to connect an MCP client"));
  // Optional, so `twk health` alone is valid and shows the reports.
  ArgDef action = positional("action", "ACTION", false);
  // possible_values is compared exactly, unlike the on|off options of `login`, which trim and
  // ignore case: `twk health OFF` does not match. `copy` must keep its spelling, because the
  // dispatcher compares the action with that word to decide whether to open the account.
  action.possible_values = {"on", "off", "copy"};
  out.push_back(command("health",
                        "Problem reports (plan 0339): what twk sent and what waits; `off` or `on`; `copy` prints a "
                        "report for support. No text, titles, names or files. Also off with TWK_NO_TELEMETRY=1, "
                        "DO_NOT_TRACK=1 or in CI",
                        {action}));
  out.push_back(command("whoami",
                        "Who Tarnwick takes this AI to be: its key's name, whether it is paired, and whether it is "
                        "allowed"));
  return out;
}

std::vector<CommandDef> reading_commands() {
  std::vector<CommandDef> out;
  out.push_back(command("collections", "List your collections",
                        {flag("detailed", "detailed", "Every property with its id and kind")}));
  out.push_back(command("describe", "One collection's shape: properties, tag options, views",
                        {positional("collection", "COLLECTION", true)}));
  // Built in steps because shared groups sit between arguments of its own. The resulting order is
  // collection, from, to, where, query, detailed, limit, cursor.
  std::vector<ArgDef> entries = {positional("collection", "COLLECTION", true)};
  append(entries, filter_args());
  entries.push_back(
      with_short(option("query", "query", "QUERY", "Keywords: search inside this collection instead of listing"), 'q'));
  entries.push_back(flag("detailed", "detailed", "Every value with its property id"));
  append(entries, page_args());
  CommandDef e = command("entries", "List a collection's entries, newest first", std::move(entries));
  // Lets `twk query Runs` find this command without a second entry in the tree. The --query option
  // has the same spelling but lives among the arguments, so the two do not meet.
  e.hidden_aliases = {"query"};
  out.push_back(std::move(e));
  out.push_back(command("read", "Read a whole entry: values and documents",
                        {positional("entry", "ENTRY", true),
                         with_short(option("collection", "collection", "COLLECTION",
                                           "Narrow an entry title to this collection"),
                                    'c')}));
  // The id is the plural `collections`, since repeats gather into one list, while the option typed
  // is the singular: `--collection Runs --collection Books`. An empty list means no restriction,
  // and the dispatcher then leaves the argument out.
  std::vector<ArgDef> search = {
      positional("query", "QUERY", true),
      repeated(with_short(option("collections", "collection", "COLLECTIONS", "Only these collections (repeat)"), 'c')),
      option("from", "from", "FROM"), option("to", "to", "TO")};
  append(search, page_args());
  out.push_back(command("search", "Full-text search over everything open to AI", std::move(search)));
  out.push_back(command("context", "An entry's neighbourhood: parent, children, links both ways",
                        {positional("entry", "ENTRY", true), with_short(option("collection", "collection", "COLLECTION"), 'c'),
                         count("depth", "depth", "DEPTH"), count("max_tokens", "max-tokens", "MAX_TOKENS")}));
  // Both starting points are options, so `twk tree` alone is valid. `context`, just above, needs
  // its entry and therefore takes it as a positional.
  out.push_back(command("tree", "The tree of sub-entries",
                        {option("entry", "entry", "ENTRY", "Start at this entry"),
                         with_short(option("collection", "collection", "COLLECTION",
                                           "The collection whose top-level entries to start from"),
                                    'c'),
                         count("depth", "depth", "DEPTH")}));
  return out;
}

// build_cli takes the elements by index, so this list must stay exactly log, update, entry. A
// command added here also needs a line there, or it is built and then left out of the tree.
std::vector<CommandDef> writing_commands() {
  std::vector<CommandDef> out;
  out.push_back(command("log", R"(Log a new entry: twk log Runs "Morning run" --set Distance=5.2 --set Type=Easy)",
                        new_entry_args()));
  out.push_back(command("update", R"(Change an entry: twk update "Morning run" --set Distance=6)", set_entry_args()));
  // The pair names each other by id, so the conflict can be found from whichever of the two is
  // looked at. Neither is marked required, because the rule is "one of them", which ArgDef cannot
  // say; body_call in the dispatcher refuses the command when both are missing.
  ArgDef markdown = option("markdown", "markdown", "MARKDOWN");
  markdown.conflicts_with = "file";
  ArgDef file = option("file", "file", "FILE");
  file.conflicts_with = "markdown";
  // `add` and `set` reuse the argument builders of `log` and `update`, so each pair changes
  // together. `move` makes --parent required: leaving it out could otherwise be read as "to the
  // top level", which has to be asked for with the word `none`.
  out.push_back(group(
      "entry", "Entry commands: add, set, move, delete, body",
      {command("add", "Same as twk log", new_entry_args()), command("set", "Same as twk update", set_entry_args()),
       command("move", R"(Move under another parent ("none" = top level))",
               {positional("entry", "ENTRY", true), with_short(option("collection", "collection", "COLLECTION"), 'c'),
                required(option("parent", "parent", "PARENT"))}),
       command("delete", "Move to the Trash, with its sub-entries (all levels), as one change",
               {positional("entry", "ENTRY", true), with_short(option("collection", "collection", "COLLECTION"), 'c'),
                flag("keep_children", "keep-children",
                     "Keep the sub-entries: they move to the top level instead of the Trash")}),
       command("body", "Set the document (page body) from --markdown or --file",
               {positional("entry", "ENTRY", true), with_short(option("collection", "collection", "COLLECTION"), 'c'),
                markdown, file, flag("append", "append", "Add after the existing body instead of replacing it"),
                with_short(option("property", "property", "PROPERTY", "Which Block document property"), 'p')})}));
  return out;
}

std::vector<CommandDef> number_commands() {
  std::vector<CommandDef> out;
  std::vector<ArgDef> aggregate = {
      positional("collection", "COLLECTION", true), positional("func", "FUNC", true),
      with_short(option("property", "property", "PROPERTY"), 'p')};
  // Index 1 is `func`. positional() takes no help text, so it is set afterwards; a new argument
  // placed before `func` would move this text to the wrong one. `compare` and `trend` take the
  // same `func` without repeating the list.
  aggregate[1].help = "count, sum, average, median, min, max, first, last, streak, days";
  append(aggregate, filter_args());
  aggregate.push_back(option("group_by", "group-by", "GROUP_BY"));
  out.push_back(command("aggregate", "One exact number: twk aggregate Runs sum --property Distance --from 2026-10-01",
                        std::move(aggregate)));
  // Each period is one value holding both ends, written with `..` between them. --a and --b are
  // required because a comparison needs two; the dispatcher splits them with parse_period, and no
  // check is registered for them here.
  out.push_back(command(
      "compare", "The same number over two periods: --a 2026-09-01..2026-09-30 --b 2026-10-01..2026-10-31",
      {positional("collection", "COLLECTION", true), positional("func", "FUNC", true),
       with_short(option("property", "property", "PROPERTY"), 'p'), required(option("a", "a", "A")),
       required(option("b", "b", "B")),
       option("where_", "where", "WHERE", R"(Conditions as JSON: '[{"property":"Type","op":"anyOf","value":["Easy"]}]')")}));
  // --from and --to are required here, unlike in filter_args, which is why that group is not
  // reused. The dispatcher counts on it and sends both as plain values.
  out.push_back(command("trend", "A number per day, week, month or year",
                        {positional("collection", "COLLECTION", true), positional("func", "FUNC", true),
                         with_short(option("property", "property", "PROPERTY"), 'p'),
                         option("granularity", "granularity", "GRANULARITY"), required(option("from", "from", "FROM")),
                         required(option("to", "to", "TO")), option("where_", "where", "WHERE")}));
  return out;
}

// Every argument is an option, so `twk history` alone lists the newest changes. The `group` option
// shows one group; the value is the same kind of id that `undo` takes as its positional.
CommandDef history_command() {
  std::vector<ArgDef> args = {option("entry", "entry", "ENTRY"),
                              with_short(option("collection", "collection", "COLLECTION"), 'c'),
                              option("actor", "actor", "ACTOR", "user, ai, twk, mcp, folder, import, automation"),
                              option("group", "group", "GROUP")};
  append(args, page_args());
  return command("history", "The log of changes, newest first, with the group to undo", std::move(args));
}

std::vector<CommandDef> agent_commands() {
  std::vector<CommandDef> out;
  out.push_back(command("tools", "List every tool the CLI and MCP can run (with --json: each tool's inputSchema too)"));
  out.push_back(command(
      "brief",
      "The brief every AI reads first: how Tarnwick works, who you are, your skills, your collections, what AI may do",
      {flag("incognito", "incognito", "Only how Tarnwick works and what AI may do (as in an incognito chat)")}));
  ArgDef args = option("args", "args", "ARGS", R"(The arguments as a JSON object; "-" reads them from stdin)");
  // The default is an empty JSON object, not an empty text, because the dispatcher parses whatever
  // stands here as JSON. `twk tool list_collections` thus runs with no arguments given.
  args.default_value = "{}";
  CommandDef tool = command("tool", R"(Run any tool by name: twk tool query_entries --args '{"collection":"Runs"}')",
                            {positional("name", "NAME", true), args});
  // `twk call` reaches the same command; find_subcommand matches it like the name.
  tool.hidden_aliases = {"call"};
  out.push_back(std::move(tool));
  out.push_back(command("snapshot", "The whole account as JSON on stdout (what AI may see)"));
  return out;
}

std::vector<CommandDef> data_commands() {
  std::vector<CommandDef> out;
  out.push_back(command("import-v1", "Import a v1 database into an empty data folder",
                        {required(option("from", "from", "FROM",
                                         "The v1 .db file (a copy; never the original under .local/import/)")),
                         option("report", "report", "REPORT",
                                "Also write the full accounting report (counts only) to this JSON file")}));
  // The raw string holds both quotation marks and backticks. A run without --apply only reports,
  // so the flag is the one thing between looking and changing.
  out.push_back(command(
      "repair-v1-keys",
      R"(Card layouts from a v1 import that still name properties by v1 keys (a workout's set columns "reps", "weight"): say what would change (the default), or fix them all as one undoable step with --apply)",
      {flag("apply", "apply", "Change the layouts (one change group; `twk undo <group>` takes it back)")}));
  out.push_back(command(
      "fill-files",
      "Fill missing file bytes from a folder of files named by file id (`<id>` or `<id>.<ext>`). Copies a file only "
      "when its SHA-256 matches the record; never overwrites. Counts only",
      {required(option("from", "from", "FROM", "The folder of downloaded files (never under .local/import/)"))}));
  out.push_back(command(
      "import",
      "Import a CSV, a markdown file, or a folder of them, as one undoable step (rows with an `id` change that entry; "
      "rows without one are new). The same as dropping it into `_inbox/`",
      {positional("path", "PATH", true),
       option("collection", "collection", "COLLECTION",
              "The collection (name or id) for rows that do not name one in a `collection` column"),
       flag("dry_run", "dry-run", "Say what would change; change nothing")}));
  // Every argument is optional. --to, --list and --repair select different kinds of run, and
  // nothing here makes them exclude one another; all of them go to cmd_go_back together, which has
  // to choose.
  out.push_back(command(
      "go-back",
      "Go back in time: bring the account, or one collection, back to how a backup had it. It only adds and changes "
      "(nothing made since is deleted), as one undoable step",
      {flag("list", "list", "List the backups (the default when --to is missing)"),
       option("to", "to", "TO", "The backup's name, from --list"),
       option("collection", "collection", "COLLECTION", "Only this collection (name or id)"),
       flag("dry_run", "dry-run", "Say what would change; change nothing"),
       flag("repair", "repair",
            "The data file is damaged (the app and twk refuse to open it): put the newest good backup in its place, "
            "keeping the damaged file beside it")}));
  out.push_back(command("export", "Export everything into a zip", {required(option("zip", "zip", "ZIP"))}));
  ArgDef timeout = checked(option("timeout", "timeout", "TIMEOUT", "Seconds to wait at most (default 30)"), check_u64_value);
  // Defaults are kept as text, in the form a person would type, so this must itself pass
  // check_u64_value. The help text repeats the number: change both together.
  timeout.default_value = "30";
  out.push_back(command("sync", "Sync the folder with the database",
                        {flag("wait", "wait", "Wait until every file change is in the database, then return"), timeout}));
  // Four of the five automation subcommands take exactly one required name, so they are built
  // through this helper. `list` takes none and uses command() directly.
  auto named = [](std::string name, std::string about) {
    return command(std::move(name), std::move(about), {positional("name", "NAME", true)});
  };
  out.push_back(group(
      "automations",
      "Your automations: list, show, run one now, switch one on or off (needs Settings → Security → AI permissions)",
      {command("list", "Every automation: on or off, its trigger, its last run and its next run"),
       named("run",
             "Run one now, on or off (it makes today's entry if today has none yet; the scheduled run still comes)"),
       named("show", "The stored document of one (its when, if and then)"),
       named("on",
             R"(Switch one on. Needs Settings → Security → AI permissions → "AI can make and switch on automations")"),
       named("off",
             R"(Switch one off. Needs Settings → Security → AI permissions → "AI can make and switch on automations")")}));
  // Both subcommands are told apart by type in the dispatcher, which treats anything other than
  // `where` as a move. A third one needs its own branch there.
  out.push_back(group(
      "data", "Where every part of your data is, and moving the database and the app data",
      {command("where",
               "Where every part of your data is (your folder, the database, the photo store, the backups, the start "
               "log and more), with their sizes"),
       command("move",
               "Move the database into your folder (`<folder>/.tarnwick`), or the folder to a new place; the app data "
               "(photo store, backups, pairing, window settings, logs) goes to `~/.tarnwick/app-data` when it is still "
               "in %APPDATA%. A dry run unless --apply. Close the app, twk and every Claude Code session first",
               {required(option("to", "to", "TO", "Your folder (the same folder to move only the database into it)")),
                flag("apply", "apply", "Do it (without it, only checks and says what would happen)")})}));
  // Still accepted so that a client's old start command does not fail on an unknown flag. The
  // dispatcher passes nothing but read_only to the server.
  ArgDef allow = flag("allow_writes", "allow-writes",
                      "Kept for old setups: writes follow the settings now, so this does nothing");
  // Keeps the flag out of what is shown to people while it stays in the command's arguments.
  allow.hidden = true;
  out.push_back(command(
      "mcp",
      "Start the MCP server on stdin/stdout. What the client may do follows Settings → Security → AI permissions",
      {flag("read_only", "read-only", "An extra lock: the client may only read, whatever the settings allow"), allow}));
  return out;
}

// Shared by the 32-bit and 64-bit readers. It always reads into 64 bits and compares with `max`
// afterwards, so 4294967296 is read correctly and then refused for a 32-bit count. The return
// value is the reason for refusal; none means the text is good. Spaces, signs and other bases are
// refused: " 5", "+5", "-1" and "0x10" all give the invalid-digit text.
std::optional<std::string> check_unsigned(std::string_view value, uint64_t max) {
  uint64_t n = 0;
  // Tested first so that an empty value gets its own message; from_chars would report it as an
  // invalid argument, like any other text without digits.
  if (value.empty()) return "cannot parse integer from empty string";
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Overflow has to be told apart before the general error test. 18446744073709551616 is one more
  // than 64 bits can hold and ends here, with the same message as a number above `max`.
  if (ec == std::errc::result_out_of_range) return "number too large to fit in target type";
  // from_chars stops at the first character that is not a digit and still reports success, so
  // "12x" gives 12 with ptr at the x. Comparing ptr with the end is what refuses such text.
  if (ec != std::errc() || ptr != value.data() + value.size()) return "invalid digit found in string";
  // Takes effect for the 32-bit reader. With `max` at UINT64_MAX the comparison cannot be true, as
  // larger numbers were refused above.
  if (n > max) return "number too large to fit in target type";
  return std::nullopt;
}

// Cuts spaces, tabs, line feeds and carriage returns from both ends, and leaves those inside
// alone. The result is a view into the caller's text, so it must not outlive it. Text made up of
// blanks gives an empty view.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Looks among the direct children, not deeper, and matches the whole word with its case. The
// pointer refers into `subcommands`, so it holds as long as this CommandDef lives and its list is
// not changed. An unknown word gives nullptr.
const CommandDef* CommandDef::find_subcommand(std::string_view word) const {
  for (const CommandDef& c : subcommands) {
    if (c.name == word) return &c;
    // A command's aliases are tried before the next command's name, so an alias equal to a later
    // command's name would hide that command. Keep aliases distinct from all names on the same
    // level.
    for (const std::string& alias : c.hidden_aliases) {
      if (alias == word) return &c;
    }
  }
  return nullptr;
}

// core::parse_ai_mode decides what counts as a mode; the list in the message is written by hand
// and has to follow it.
std::optional<std::string> check_mode_value(std::string_view value) {
  if (core::parse_ai_mode(value)) return std::nullopt;
  return "\"" + std::string(value) + "\" is not a mode. Use auto, ask-first, plan or read-only.";
}

std::optional<bool> parse_on_off(std::string_view value) {
  // Works on a copy, since the view's text may not be changed. Example: "  Yes\n" is trimmed to
  // "Yes", lowered to "yes" and gives true.
  std::string word(trim_ascii(value));
  // Lower-cases by arithmetic on A to Z, so the result does not depend on the locale, and bytes
  // outside that range pass unchanged.
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view on : {"on", "yes", "true", "y", "1"}) {
    if (word == on) return true;
  }
  for (std::string_view off : {"off", "no", "false", "n", "0"}) {
    if (word == off) return false;
  }
  // None means "not understood", which differs from false. An empty text and a number such as "2"
  // end here.
  return std::nullopt;
}

std::optional<std::string> check_on_off_value(std::string_view value) {
  // Tests whether there is an answer, not what it is: "off" gives an optional that holds false,
  // and that counts as present. Comparing the value itself would refuse every way of saying off.
  if (parse_on_off(value)) return std::nullopt;
  return "\"" + std::string(value) + "\" is not on or off.";
}

std::optional<std::string> check_u32_value(std::string_view value) { return check_unsigned(value, UINT32_MAX); }
std::optional<std::string> check_u64_value(std::string_view value) { return check_unsigned(value, UINT64_MAX); }

// Assembles the tree from the builders above. The order of the calls is the order of the commands
// in the root, so moving a line here changes what help lists first. The root takes no positional
// of its own and needs a subcommand.
CommandDef build_cli() {
  CommandDef root = command(
      std::string(kProgramName),
      "Tarnwick from the terminal: read and write your collections, and the MCP server for Claude Code, Codex and "
      "other agents.");
  root.subcommand_required = true;
  root.after_help =
      "Your data: TW_DATA_DIR, else the place the app saved in ~/.tarnwick/location.json (`twk data where` shows it). "
      "Every command takes --json.\n"
      "TWK_TOKEN: this AI's key, read from the environment when --token is not given.\n"
      "twk update (with no entry, or twk self-update): get the newest twk; --check only looks; --auto on|off is this "
      "computer's \"Automatic updates\" (the app's too); --skip <version> quiets one version; --dismiss hides \"twk was "
      "updated\". TWK_NO_UPDATE_CHECK=1 turns every update notice off.";
  ArgDef json = flag("json", "json", "Machine output: the result as JSON");
  ArgDef token = option("token", "token", "KEY",
                        "This AI's key, from Settings → Security → AI permissions → Connect an AI: it gets its own "
                        "permissions");
  ArgDef mode = checked(
      option("mode", "mode", "auto|ask-first|plan|read-only",
             "What the AI calling twk may do (plan 0326): auto (the default: reads and changes as your permissions "
             "allow), ask-first or plan (every change is refused until the person says yes; then run again with --mode "
             "auto), or read-only (reads only). For `twk mcp` too. A mode never lifts a privacy rule"),
      check_mode_value);
  // Has to run before the three are put in root.args, because the braces copy them; marking them
  // later would change the locals and not the tree.
  for (ArgDef* a : {&json, &token, &mode}) a->global = true;
  root.args = {json, token, mode};

  // A reference into `root`, which the lambda below also holds. Both are used up before `root` is
  // returned.
  std::vector<CommandDef>& subs = root.subcommands;
  auto add = [&subs](std::vector<CommandDef> more) {
    for (CommandDef& c : more) subs.push_back(std::move(c));
  };
  add(account_commands());
  subs.push_back(restore_command());
  add(health_commands());
  add(reading_commands());
  std::vector<CommandDef> writing = writing_commands();
  // Copied by position from the list writing_commands() gives.
  subs.push_back(writing[0]);  // log
  subs.push_back(writing[1]);  // update
  subs.push_back(writing[2]);  // entry
  add(number_commands());
  subs.push_back(history_command());
  subs.push_back(command("undo", "Take back one change group (from history or a write's answer)",
                         {positional("group", "GROUP", true)}));
  // Its --limit has no `-n` and there is no --cursor, so page_args() does not fit.
  subs.push_back(command(
      "trash",
      "What is in the Trash: kind, id, name, when, who deleted it, days left (restore with `twk tool restore_item`)",
      {option("kind", "kind", "KIND", "entry, collection, property, tag, global_collection, chat, attachment"),
       count("limit", "limit", "LIMIT")}));
  add(agent_commands());
  add(data_commands());
  return root;
}

}  // namespace tw::cli
