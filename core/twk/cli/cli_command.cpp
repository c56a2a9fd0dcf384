/*
 * Turns the matched arguments of the command line into one typed command value. read_cli takes the
 * global options and hands over to read_cli_command, which chooses by subcommand name and reads
 * the values through a Reader; entry, automations and data go one level deeper. A missing required
 * argument does not stop the reading: the Reader remembers the first one, and done turns it into
 * the error once the value is built, so a command with required texts or paths has to leave
 * through done. cli_command_name goes the other way, from a command back to its name.
 */
#include "core/twk/cli/cli_command.h"

#include <charconv>

#include "core/tarnwick-core/privacy/actor.h"

namespace tw::cli {
namespace {

using Fail = std::unexpected<ReadError>;

ReadError missing(std::string_view id) {
  return ReadError{"the following required argument was not provided: " + std::string(id)};
}

// One rule in several types: absent stays absent; a required value that is absent fails.
struct Reader {
  // Held by reference, so the matches must outlive the Reader.
  const Matches& m;
  // The first required argument found missing; later ones do not replace it, so the person is told
  // about one at a time.
  std::optional<ReadError> failed{};

  OptText text(const std::string& id) const {
    const std::string* v = m.first(id);
    return v ? OptText(*v) : std::nullopt;
  }
  // A missing value is noted and an empty text returned, which lets a command be written as one
  // expression with no check after each member. The empty text never gets out as long as the
  // result passes through done. Braced members are read from left to right, so the first missing
  // one in written order is reported.
  std::string required_text(const std::string& id) {
    if (auto v = text(id)) return *v;
    if (!failed) failed = missing(id);
    return {};
  }
  // An absent option stays absent rather than becoming an empty path, so the command can tell the
  // two apart.
  std::optional<Path> path(const std::string& id) const {
    auto v = text(id);
    return v ? std::optional<Path>(Path(*v)) : std::nullopt;
  }
  Path required_path(const std::string& id) { return Path(required_text(id)); }
  bool flag(const std::string& id) const { return m.has(id); }
  // The result of the conversion is not looked at: this relies on the argument tree having let
  // through only digits that fit. Absence is returned and not noted in failed, so a caller that
  // needs the number must check it.
  std::optional<uint64_t> number(const std::string& id) const {
    const std::string* v = m.first(id);
    if (!v) return std::nullopt;
    uint64_t n = 0;
    std::from_chars(v->data(), v->data() + v->size(), n);  // the tree checked the digits
    return n;
  }
  OptCount count(const std::string& id) const {
    auto n = number(id);
    return n ? OptCount(static_cast<uint32_t>(*n)) : std::nullopt;
  }
  // Returns every value given for a repeatable option, in a copy. None given is an empty list, not
  // an error.
  std::vector<std::string> list(const std::string& id) const {
    auto it = m.values.find(id);
    return it == m.values.end() ? std::vector<std::string>{} : it->second;
  }
  // Three outcomes matter to login: on, off, and not given.
  std::optional<bool> on_off(const std::string& id) const {
    auto v = text(id);
    return v ? parse_on_off(*v) : std::nullopt;
  }
  // The id is "where_" with the underscore, here and in the commands that read it alone. It has to
  // be spelled as in the argument tree, or the option would silently read as absent.
  Filter filter() const { return Filter{text("from"), text("to"), text("where_")}; }
  Page page() const { return Page{count("limit"), text("cursor")}; }
  // Shared by log and entry add, so both accept the same options. Only the collection is required.
  NewEntry new_entry() {
    NewEntry e;
    e.collection = required_text("collection");
    e.title = text("title");
    e.set = list("set");
    e.date = text("date");
    e.date_end = text("date_end");
    e.icon = text("icon");
    e.parent = text("parent");
    return e;
  }
  // Shared by update and entry set. The entry is required and the collection optional, the reverse
  // of new_entry. No parent is read here, because changing it is the work of entry move.
  SetEntry set_entry() {
    SetEntry e;
    e.entry = required_text("entry");
    e.collection = text("collection");
    e.set = list("set");
    e.title = text("title");
    e.date = text("date");
    e.date_end = text("date_end");
    e.icon = text("icon");
    return e;
  }
};

// Takes the Reader by reference on purpose: the value argument is built by calls on that same
// Reader, and failed is looked at only inside, after all of them have run. A check made at the
// call before the value is built would miss the failure.
template <class T>
std::expected<T, ReadError> done(Reader& r, T value) {
  if (r.failed) return Fail(*r.failed);
  return value;
}

// On success the pointer is never null and still belongs to m, so it must not be kept longer than
// m.
std::expected<const Matches*, ReadError> sub_matches(const Matches& m) {
  if (m.subcommand.empty() || !m.sub) return Fail(ReadError{"a subcommand is required but one was not provided"});
  return m.sub.get();
}

ReadError unrecognized(std::string_view name) {
  return ReadError{"the subcommand '" + std::string(name) + "' wasn't recognized"};
}

// m holds the matches of entry itself: its subcommand is the verb, such as add or move, and the
// arguments of the verb lie one level further down.
std::expected<CliCommand, ReadError> read_entry(const Matches& m) {
  auto sub = sub_matches(m);
  if (!sub) return Fail(sub.error());
  // The first star opens the expected, the second follows the pointer inside it.
  Reader r{**sub};
  const std::string& name = m.subcommand;
  cmd::Entry out;
  if (name == "add") {
    out.command = r.new_entry();
  } else if (name == "set") {
    out.command = r.set_entry();
  } else if (name == "move") {
    out.command = cmd::EntryMove{r.required_text("entry"), r.text("collection"), r.required_text("parent")};
  } else if (name == "delete") {
    out.command = cmd::EntryDelete{r.required_text("entry"), r.text("collection"), r.flag("keep_children")};
  } else if (name == "body") {
    // Neither markdown nor file is required at this point; both are passed on as given, absent or
    // not.
    out.command = cmd::EntryBody{r.required_text("entry"), r.text("collection"), r.text("markdown"),
                                 r.path("file"),       r.flag("append"),     r.text("property")};
  } else {
    return Fail(unrecognized(name));
  }
  return done<CliCommand>(r, std::move(out));
}

std::expected<CliCommand, ReadError> read_automations(const Matches& m) {
  auto sub = sub_matches(m);
  if (!sub) return Fail(sub.error());
  Reader r{**sub};
  const std::string& name = m.subcommand;
  cmd::Automations out;
  // Leaves before the name is read, since list takes none and would otherwise fail for the lack of
  // it.
  if (name == "list") return CliCommand(out);
  if (name == "run") {
    out.action = cmd::AutomationAction::Run;
  } else if (name == "show") {
    out.action = cmd::AutomationAction::Show;
  } else if (name == "on") {
    out.action = cmd::AutomationAction::On;
  } else if (name == "off") {
    out.action = cmd::AutomationAction::Off;
  } else {
    // An unknown verb is reported before the name is asked for, so the person hears about the real
    // mistake first.
    return Fail(unrecognized(name));
  }
  // Run, show, on and off all need a name, so it is read once after the action is chosen.
  out.name = r.required_text("name");
  return done<CliCommand>(r, std::move(out));
}

std::expected<CliCommand, ReadError> read_data(const Matches& m) {
  auto sub = sub_matches(m);
  if (!sub) return Fail(sub.error());
  Reader r{**sub};
  if (m.subcommand == "where") return CliCommand(cmd::Data{cmd::DataWhere{}});
  if (m.subcommand == "move") {
    // The move is built first and checked by done afterwards; without a "to" argument it holds an
    // empty path that done discards.
    cmd::DataMove move{r.required_path("to"), r.flag("apply")};
    return done<CliCommand>(r, cmd::Data{std::move(move)});
  }
  return Fail(unrecognized(m.subcommand));
}

}  // namespace

// Two levels are in play: matches names the subcommand, while m and the Reader over it hold that
// subcommand's arguments. Branches that read no required text or path may return the command
// directly; the others go through done. A new command needs a branch here and its name at the
// matching place in cli_command_name.
std::expected<CliCommand, ReadError> read_cli_command(const Matches& matches) {
  auto sub = sub_matches(matches);
  if (!sub) return Fail(sub.error());
  const Matches& m = **sub;
  const std::string& name = matches.subcommand;
  Reader r{m};
  using namespace cmd;
  if (name == "status") return CliCommand(Status{});
  if (name == "login") {
    return done<CliCommand>(r, Login{r.path("folder"), r.on_off("auto_update"), r.on_off("reports"), r.flag("yes"),
                                     r.flag("no_browser")});
  }
  if (name == "logout") return CliCommand(Logout{r.flag("yes")});
  if (name == "unlock") return CliCommand(Unlock{r.path("words_file"), r.flag("password_stdin")});
  if (name == "restore") {
    Restore v{r.required_path("folder"), r.flag("dry_run"), r.flag("unlock"), r.path("words_file"),
              r.flag("password_stdin")};
    return done<CliCommand>(r, std::move(v));
  }
  if (name == "doctor") return CliCommand(Doctor{});
  if (name == "health") return CliCommand(Health{r.text("action")});
  if (name == "whoami") return CliCommand(Whoami{});
  if (name == "collections") return CliCommand(Collections{r.flag("detailed")});
  if (name == "describe") return done<CliCommand>(r, Describe{r.required_text("collection")});
  if (name == "entries") {
    Entries v;
    v.collection = r.required_text("collection");
    v.filter = r.filter();
    v.query = r.text("query");
    v.detailed = r.flag("detailed");
    v.page = r.page();
    return done<CliCommand>(r, std::move(v));
  }
  if (name == "read") return done<CliCommand>(r, Read{r.required_text("entry"), r.text("collection")});
  if (name == "search") {
    Search v;
    v.query = r.required_text("query");
    v.collections = r.list("collections");
    v.from = r.text("from");
    v.to = r.text("to");
    v.page = r.page();
    return done<CliCommand>(r, std::move(v));
  }
  if (name == "context") {
    Context v{r.required_text("entry"), r.text("collection"), r.count("depth"), r.count("max_tokens")};
    return done<CliCommand>(r, std::move(v));
  }
  // Unlike context above, tree works without an entry, so nothing can be missing and done is not
  // needed.
  if (name == "tree") return CliCommand(Tree{r.text("entry"), r.text("collection"), r.count("depth")});
  if (name == "log") return done<CliCommand>(r, Log{r.new_entry()});
  if (name == "update") return done<CliCommand>(r, Update{r.set_entry()});
  // Passes m, not matches, because read_entry looks for the verb in the subcommand of what it is
  // given.
  if (name == "entry") return read_entry(m);
  if (name == "aggregate") {
    Aggregate v;
    v.collection = r.required_text("collection");
    v.func = r.required_text("func");
    v.property = r.text("property");
    v.filter = r.filter();
    v.group_by = r.text("group_by");
    return done<CliCommand>(r, std::move(v));
  }
  if (name == "compare") {
    Compare v;
    v.collection = r.required_text("collection");
    v.func = r.required_text("func");
    v.property = r.text("property");
    v.a = r.required_text("a");
    v.b = r.required_text("b");
    v.where_ = r.text("where_");
    return done<CliCommand>(r, std::move(v));
  }
  // Both ends of the period are required here, whereas aggregate takes them through the optional
  // filter.
  if (name == "trend") {
    Trend v;
    v.collection = r.required_text("collection");
    v.func = r.required_text("func");
    v.property = r.text("property");
    v.granularity = r.text("granularity");
    v.from = r.required_text("from");
    v.to = r.required_text("to");
    v.where_ = r.text("where_");
    return done<CliCommand>(r, std::move(v));
  }
  if (name == "history") {
    History v{r.text("entry"), r.text("collection"), r.text("actor"), r.text("group"), r.page()};
    return CliCommand(std::move(v));
  }
  if (name == "undo") return done<CliCommand>(r, Undo{r.required_text("group")});
  if (name == "trash") return CliCommand(Trash{r.text("kind"), r.count("limit")});
  if (name == "tools") return CliCommand(Tools{});
  if (name == "brief") return CliCommand(Brief{r.flag("incognito")});
  if (name == "tool") return done<CliCommand>(r, Tool{r.required_text("name"), r.required_text("args")});
  if (name == "snapshot") return CliCommand(Snapshot{});
  if (name == "import-v1") return done<CliCommand>(r, ImportV1{r.required_path("from"), r.path("report")});
  if (name == "repair-v1-keys") return CliCommand(RepairV1Keys{r.flag("apply")});
  if (name == "fill-files") return done<CliCommand>(r, FillFiles{r.required_path("from")});
  if (name == "import") return done<CliCommand>(r, Import{r.required_path("path"), r.text("collection"), r.flag("dry_run")});
  if (name == "go-back") {
    return CliCommand(GoBack{r.flag("list"), r.text("to"), r.text("collection"), r.flag("dry_run"), r.flag("repair")});
  }
  if (name == "export") return done<CliCommand>(r, Export{r.required_path("zip")});
  if (name == "sync") {
    auto timeout = r.number("timeout");
    // number does not note a missing value in the Reader, so the check is made by hand. There is
    // no default at this point: the argument tree has to supply one, or the command fails.
    if (!timeout) return Fail(missing("timeout"));
    return CliCommand(Sync{r.flag("wait"), *timeout});
  }
  if (name == "automations") return read_automations(m);
  if (name == "data") return read_data(m);
  if (name == "mcp") return CliCommand(Mcp{r.flag("read_only"), r.flag("allow_writes")});
  return Fail(unrecognized(name));
}

// The global options are read from the top level, the command from below it. If the command cannot
// be read, the options are dropped and only its error is returned.
std::expected<Cli, ReadError> read_cli(const Matches& matches) {
  Cli cli;
  cli.json = matches.has("json");
  if (const std::string* t = matches.first("token")) cli.token = *t;
  // The mode stays unset when the option was not given, so a later step can tell that from a
  // chosen mode.
  if (const std::string* mode = matches.first("mode")) cli.mode = core::parse_ai_mode(*mode);
  auto command = read_cli_command(matches);
  if (!command) return Fail(command.error());
  cli.command = std::move(*command);
  return cli;
}

// Looks the name up by the position of the held type in CliCommand, so the table must list the
// names in exactly the order of its alternatives: index 0 is "status", index 8 "collections",
// index 37 "mcp". Adding, removing or moving an alternative needs the same change here, or
// commands get each other's names; nothing checks this when the program runs. The returned view
// points at fixed text and stays good.
std::string_view cli_command_name(const CliCommand& command) {
  static constexpr std::string_view kNames[] = {
      "status",  "login",     "logout",         "unlock",     "restore", "doctor",  "health",    "whoami",
      "collections", "describe", "entries",     "read",       "search",  "context", "tree",      "log",
      "update",  "entry",     "aggregate",      "compare",    "trend",   "history", "undo",      "trash",
      "tools",   "brief",     "tool",           "snapshot",   "import-v1", "repair-v1-keys", "fill-files", "import",
      "go-back", "export",    "sync",           "automations", "data",   "mcp"};
  return kNames[command.index()];
}

}  // namespace tw::cli
