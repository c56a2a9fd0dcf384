// Help and usage follow the layout people know from other command-line programs: an about
// line, a usage line, then the commands, arguments and options in the order they were attached.
#include "core/twk/cli/command_parser.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/platform/utf8.h"

namespace tw::cli {
namespace {

// Walks the tree by name and returns the commands passed, root first. path[0] is the root's own
// name and is skipped. The walk stops at the first unknown name, so {"twk", "entry", "nope"} gives
// root and entry; the result is never empty, and callers rely on that when they take back().
std::vector<const CommandDef*> resolve(const CommandDef& root, std::span<const std::string> path) {
  std::vector<const CommandDef*> out{&root};
  for (size_t i = 1; i < path.size(); ++i) {
    const CommandDef* next = out.back()->find_subcommand(path[i]);
    if (!next) break;
    out.push_back(next);
  }
  return out;
}

// The form used in usage lines, help and error messages alike: "--limit <LIMIT>" for an option,
// "<COLLECTION>" for a required positional, "[TITLE]" for an optional one.
std::string arg_display(const ArgDef& a) {
  switch (a.kind) {
    case ArgKind::Flag:
      return "--" + a.long_name;
    case ArgKind::Option:
      return "--" + a.long_name + " <" + a.value_name + ">";
    case ArgKind::Positional:
      return a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
  }
  return a.id;
}

std::string usage_line(const std::vector<const CommandDef*>& chain) {
  std::string out;
  for (const CommandDef* c : chain) {
    if (!out.empty()) out += ' ';
    out += c->name;
  }
  // Written for every command, even one without options of its own, because each accepts --help.
  out += " [OPTIONS]";
  for (const ArgDef& a : chain.back()->args) {
#if !defined(__clang__) && __GNUC__ == 12
    // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (a.kind == ArgKind::Positional) out += " " + arg_display(a);
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  }
  // A second pass, so that required options follow the positionals whatever order they were
  // attached in.
  for (const ArgDef& a : chain.back()->args) {
#if !defined(__clang__) && __GNUC__ == 12
    // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (a.kind == ArgKind::Option && a.required) out += " " + arg_display(a);
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  }
  if (!chain.back()->subcommands.empty()) out += chain.back()->subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

// Writes one help section in two columns, the left one as wide as its longest entry. Without rows
// even the heading is left out, so callers can pass an empty list.
void add_rows(std::string& out, std::string_view heading, const std::vector<std::pair<std::string, std::string>>& rows) {
  if (rows.empty()) return;
  size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  out += fmt::format("\n{}:\n", heading);
  for (const auto& [left, right] : rows) {
    if (right.empty()) {
      out += fmt::format("  {}\n", left);
    } else {
      // The inner braces take the next argument, width, as the field width, so the order left,
      // width, right matters.
      out += fmt::format("  {:<{}}  {}\n", left, width, right);
    }
  }
}

// The four spaces are as wide as "-n, ", which keeps the long names in one column.
std::string option_left(const ArgDef& a) {
  std::string left = a.short_name ? fmt::format("-{}, ", a.short_name) : std::string("    ");
  return left + arg_display(a);
}

// Joins help, default and allowed values, with a space only where something stands before it; an
// argument without help text starts directly with its bracket.
std::string option_right(const ArgDef& a) {
  std::string right = a.help;
  if (a.default_value) right += fmt::format("{}[default: {}]", right.empty() ? "" : " ", *a.default_value);
  if (!a.possible_values.empty()) {
    std::string list;
    for (const std::string& v : a.possible_values) list += (list.empty() ? "" : ", ") + v;
    right += fmt::format("{}[possible values: {}]", right.empty() ? "" : " ", list);
  }
  return right;
}

// Help or the version: status 0, on standard output.
ParseEnd shown(std::string text) {
  ParseEnd end;
  end.status = 0;
  end.text = std::move(text);
  return end;
}

// Reads the arguments once, left to right. The handlers return nullopt to go on and a ParseEnd to
// stop, be it for help, the version or an error. Entering a subcommand extends chain_, matches_
// and path_ together. The arguments must not include the program name, as the first one is already
// read as a token.
class Parser {
 public:
  Parser(const CommandDef& root, std::span<const std::string> args) : root_(root), args_(args) {}

  std::expected<Matches, ParseEnd> run() {
    Matches root_matches;
    chain_ = {&root_};
    // Points at a local, so matches_ is only good until this function returns.
    matches_ = {&root_matches};
    path_ = {root_.name};
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string& tok = args_[i_];
      // Comes before the token is used, because error messages quote it.
      if (!platform::is_valid_utf8(tok)) return std::unexpected(error("invalid UTF-8 was detected in one or more arguments"));
      std::optional<ParseEnd> end;
      // Only the first "--" is swallowed; from then on every token goes to positional(), including
      // a second "--". Subcommand names are still recognized there.
      if (!only_positional_ && tok == "--") {
        only_positional_ = true;
      } else if (!only_positional_ && tok.starts_with("--")) {
        // A lone "-" is no option and falls through to positional().
        end = long_option(tok);
      } else if (!only_positional_ && tok.size() > 1 && tok[0] == '-') {
        end = short_options(tok);
      } else {
        end = positional(tok);
      }
      if (end) return std::unexpected(std::move(*end));
    }
    if (auto end = finish()) return std::unexpected(std::move(*end));
    return root_matches;
  }

 private:
  ParseEnd error(std::string_view message) const { return usage_error_end(root_, path_, message); }

  // Looks up by short name when one is given, otherwise by long name; 0 stands for no short name.
  // The current command's own arguments come first, then the root's global ones, so a command can
  // redefine a global name.
  const ArgDef* find_named(std::string_view long_name, char short_name) const {
    auto matches = [&](const ArgDef& a) {
      if (a.kind == ArgKind::Positional) return false;
      return short_name ? a.short_name == short_name : a.long_name == long_name;
    };
    for (const ArgDef& a : chain_.back()->args) {
      if (matches(a)) return &a;
    }
    for (const ArgDef& a : root_.args) {
      if (a.global && matches(a)) return &a;
    }
    return nullptr;
  }

  // A global option typed after a subcommand still lands in the root's matches, which is where one
  // reader can find it at any depth.
  Matches& matches_for(const ArgDef& a) { return a.global ? *matches_.front() : *matches_.back(); }

  // Checks a value and stores it. The list of possible values is compared exactly, case included,
  // before the argument's own check runs; that check returns a reason to refuse or nothing. Flags
  // skip both and are stored as one empty text.
  std::optional<ParseEnd> record(const ArgDef& a, std::string value) {
    if (a.kind != ArgKind::Flag) {
      if (!a.possible_values.empty() &&
          std::find(a.possible_values.begin(), a.possible_values.end(), value) == a.possible_values.end()) {
        std::string list;
        for (const std::string& v : a.possible_values) list += (list.empty() ? "" : ", ") + v;
        return error(fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", value, arg_display(a), list));
      }
      if (a.check) {
        if (auto reason = a.check(value)) {
          return error(fmt::format("invalid value '{}' for '{}': {}", value, arg_display(a), *reason));
        }
      }
    }
    std::vector<std::string>& slot = matches_for(a).values[a.id];
    // Since global options share one slot in the root's matches, giving one before and again after
    // the subcommand also counts as twice.
    if (!slot.empty() && !a.repeat) {
      return error(fmt::format("the argument '{}' cannot be used multiple times", arg_display(a)));
    }
    slot.push_back(std::move(value));
    return std::nullopt;
  }

  std::optional<ParseEnd> take_value(const ArgDef& a, std::optional<std::string> inline_value) {
    if (a.kind == ArgKind::Flag) {
      // Holds for an empty value too: a flag followed by a bare "=" is refused.
      if (inline_value) {
        return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected", *inline_value,
                                 arg_display(a)));
      }
      return record(a, {});
    }
    if (inline_value) return record(a, std::move(*inline_value));
    if (i_ + 1 < args_.size()) {
      const std::string& next = args_[i_ + 1];
      // A following token that looks like an option is not taken as the value. "--limit -1"
      // therefore reports a missing value, while "--limit=-1" hands "-1" to the argument's check.
      // A lone "-" is accepted.
      if (!(next.size() > 1 && next[0] == '-')) {
        // Steps past the value so that run() doesn't read it again as a token. For that reason
        // run()'s UTF-8 check never sees it, and it is repeated here.
        ++i_;
        if (!platform::is_valid_utf8(next)) return error("invalid UTF-8 was detected in one or more arguments");
        return record(a, next);
      }
    }
    return error(fmt::format("a value is required for '{}' but none was supplied", arg_display(a)));
  }

  std::optional<ParseEnd> long_option(const std::string& tok) {
    std::string name = tok.substr(2);
    std::optional<std::string> inline_value;
    // Splits at the first "=" only: "--set=D=5.2=3" gives the name "set" and the value "D=5.2=3".
    // The value is copied before the name is cut, or it would be lost.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    // Ends the parse at once, before finish() looks for required arguments, so help works on an
    // incomplete command line.
    if (name == "help") return shown(help_text(root_, path_));
    // Only before a subcommand is chosen. Later the name is looked up like any other, so "status
    // --version" is an unexpected argument.
    if (name == "version" && chain_.size() == 1) return version();
    const ArgDef* a = find_named(name, 0);
    if (!a) {
      return error(fmt::format("unexpected argument '--{}' found", name));
    }
    return take_value(*a, std::move(inline_value));
  }

  // Reads a bundle letter by letter. Flags are recorded and the loop goes on; the first option
  // that takes a value claims the rest of the token and ends the bundle.
  std::optional<ParseEnd> short_options(const std::string& tok) {
    for (size_t j = 1; j < tok.size(); ++j) {
      const char c = tok[j];
      if (c == 'h') return shown(help_text(root_, path_));
      if (c == 'V' && chain_.size() == 1) return version();
      const ArgDef* a = find_named({}, c);
      if (!a) return error(fmt::format("unexpected argument '-{}' found", std::string_view(tok).substr(j, 1)));
      if (a->kind == ArgKind::Flag) {
        if (auto end = record(*a, {})) return end;
        continue;
      }
      std::optional<std::string> rest;
      // Drops one "=" after the letter: "-n5" and "-n=5" both give "5". With nothing after the
      // letter, rest stays unset and take_value() turns to the next argument; "-n=" gives an empty
      // value instead.
      if (j + 1 < tok.size()) rest = tok.substr(j + 1 + (tok[j + 1] == '=' ? 1 : 0));
      return take_value(*a, std::move(rest));
    }
    return std::nullopt;
  }

  std::optional<ParseEnd> positional(const std::string& tok) {
    const CommandDef& cur = *chain_.back();
    // A command with subcommands reads each bare word as a subcommand name, so positionals
    // attached to such a command would never be filled.
    if (!cur.subcommands.empty()) {
      if (tok == "help") {
        std::vector<std::string> path = path_;
        // All remaining arguments become the path: "help log" asks for {"twk", "log"}. Words that
        // name no command are ignored by resolve(), which shows the deepest one it found.
        for (size_t k = i_ + 1; k < args_.size(); ++k) path.push_back(args_[k]);
        return shown(help_text(root_, path));
      }
      const CommandDef* sub = cur.find_subcommand(tok);
      if (!sub) return error(fmt::format("unrecognized subcommand '{}'", tok));
      Matches& parent = *matches_.back();
      // Stores the command's own name, not the word typed, so an alias such as "query" reaches the
      // reader under the main name.
      parent.subcommand = sub->name;
      // Lives on the heap, so the pointer kept in matches_ stays good however the parent is copied
      // or moved.
      parent.sub = std::make_shared<Matches>();
      matches_.push_back(parent.sub.get());
      chain_.push_back(sub);
      path_.push_back(sub->name);
      // The new command counts its positionals from its own first one.
      positional_index_ = 0;
      return std::nullopt;
    }
    size_t seen = 0;
    for (const ArgDef& a : cur.args) {
      if (a.kind != ArgKind::Positional) continue;
      // Finds the positional whose turn it is. For "log Runs Morning", index 0 gives COLLECTION,
      // index 1 gives TITLE, and a third word finds none and is refused.
      if (seen++ == positional_index_) {
        ++positional_index_;
        return record(a, tok);
      }
    }
    return error(fmt::format("unexpected argument '{}' found", tok));
  }

  ParseEnd version() const { return shown(fmt::format("{} {}\n", kProgramName, kVersion)); }

  // Checks that need the whole command line, level by level from the root, so a problem in an
  // outer command is reported first.
  std::optional<ParseEnd> finish() {
    for (size_t level = 0; level < chain_.size(); ++level) {
      const CommandDef& c = *chain_[level];
      Matches& m = *matches_[level];
      std::vector<std::string> missing;
      for (const ArgDef& a : c.args) {
        if (a.required && !m.has(a.id)) missing.push_back(arg_display(a));
        // Returns at once, so a conflict is reported ahead of any missing arguments. It is enough
        // for one of the two arguments to name the other, which must belong to the same command
        // because its display form is looked up there.
        if (!a.conflicts_with.empty() && m.has(a.id) && m.has(a.conflicts_with)) {
          auto other = std::find_if(c.args.begin(), c.args.end(), [&](const ArgDef& o) { return o.id == a.conflicts_with; });
          return error(fmt::format("the argument '{}' cannot be used with '{}'", arg_display(a), arg_display(*other)));
        }
        // Filled in after this argument's own checks, so a default neither satisfies "required"
        // nor causes this argument's conflict. It does count as given for arguments later in the
        // list.
        if (a.default_value && !m.has(a.id)) m.values[a.id].push_back(*a.default_value);
      }
      if (!missing.empty()) {
        std::string list;
        for (const std::string& s : missing) list += "\n  " + s;
        return error("the following required arguments were not provided:" + list);
      }
    }
    if (chain_.back()->subcommand_required && matches_.back()->subcommand.empty()) {
      // The help is what a person at the terminal needs here; the JSON form says what is missing.
      ParseEnd end = usage_error_end(root_, path_, fmt::format("'{}' requires a subcommand but one was not provided",
                                                               fmt::join(path_, " ")));
      // Replaces only the printed text; the message, the usage line and status 2 of the usage
      // error stay.
      end.text = help_text(root_, path_);
      return end;
    }
    return std::nullopt;
  }

  const CommandDef& root_;
  std::span<const std::string> args_;
  // Index of the token being read; take_value() moves it on when it uses up the next one.
  size_t i_ = 0;
  // Set by "--" and not cleared when a subcommand is entered.
  bool only_positional_ = false;
  size_t positional_index_ = 0;
  std::vector<const CommandDef*> chain_;
  // Runs parallel to chain_: the entry at a level holds the matches of the command at that level,
  // and finish() indexes both together.
  std::vector<Matches*> matches_;
  std::vector<std::string> path_;
};

}  // namespace

// Gives null both for an id that was never recorded and for one with an empty list. The pointer
// leads into the map and lasts only as long as that entry does.
const std::string* Matches::first(const std::string& id) const {
  auto it = values.find(id);
  if (it == values.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

// A fresh Parser for each call, as its state is for one run. The result holds copies of the texts
// and doesn't depend on args afterwards.
std::expected<Matches, ParseEnd> parse_command_line(const CommandDef& root, std::span<const std::string> args) {
  return Parser(root, args).run();
}

std::string usage_error(const CommandDef& root, std::span<const std::string> path, std::string_view message) {
  return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message,
                     usage_line(resolve(root, path)));
}

ParseEnd usage_error_end(const CommandDef& root, std::span<const std::string> path, std::string_view message) {
  ParseEnd end;
  end.text = usage_error(root, path, message);
  end.message = std::string(message);
  end.usage = usage_line(resolve(root, path));
  return end;
}

// A path with an unknown tail gives the help of the last command that was found, so a mistyped
// "help" request still prints something useful.
std::string help_text(const CommandDef& root, std::span<const std::string> path) {
  const std::vector<const CommandDef*> chain = resolve(root, path);
  const CommandDef& c = *chain.back();
  std::string out = c.about + "\n\nUsage: " + usage_line(chain) + "\n";
  std::vector<std::pair<std::string, std::string>> commands;
  for (const CommandDef& s : c.subcommands) commands.emplace_back(s.name, s.about);
  if (!commands.empty()) commands.emplace_back("help", "Print this message or the help of the given subcommand(s)");
  add_rows(out, "Commands", commands);
  std::vector<std::pair<std::string, std::string>> positionals;
  std::vector<std::pair<std::string, std::string>> options;
  for (const ArgDef& a : c.args) {
    // Global options are left out here and added from the root below, so they appear exactly once,
    // also when the command is the root itself.
    if (a.hidden || a.global) continue;
    if (a.kind == ArgKind::Positional) {
      positionals.emplace_back(arg_display(a), option_right(a));
    } else {
      options.emplace_back(option_left(a), option_right(a));
    }
  }
  for (const ArgDef& a : root.args) {
    if (a.global) options.emplace_back(option_left(a), option_right(a));
  }
  options.emplace_back("-h, --help", "Print help");
  if (chain.size() == 1) options.emplace_back("-V, --version", "Print version");
  add_rows(out, "Arguments", positionals);
  add_rows(out, "Options", options);
  if (!c.after_help.empty()) out += "\n" + c.after_help + "\n";
  return out;
}

}  // namespace tw::cli
