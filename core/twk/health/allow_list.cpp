/*
 * Holds the rules for problem reports as one JSON text and checks reports against them.
 * validate_report picks a rule set by the report's kind, refuses keys that no rule names, then
 * sends the common rules and the kind's own rules through rules_pass to check_field, which decides
 * by the rule's type. Enumeration checks go back to the same parsed document through list_holds,
 * so a value added to the text is accepted without a code change. The document is parsed on first
 * use and shared from then on. A text that does not parse ends the program, while a bad report
 * just yields false.
 */
#include "core/twk/health/allow_list.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>

#include "core/json/tree.h"

namespace tw::health {
namespace {

// check_field reads "type", "enum", "min", "max" and "length" from a rule and rules_pass reads
// "required"; other members of a rule have no effect. An "enum" member names a list under "enums",
// not the values themselves.
constexpr std::string_view kAllowListText = R"({
  "$comment": "The one allow-list of a problem report. A field that is not in it cannot be sent, stored or shown. Every string is an enumeration value, a hexadecimal id, the program's own version or a place in the program's own code. The list may only grow by an enumeration value or a bounded number, never by a free string.",
  "version": 1,
  "maxReportsPerBatch": 10,
  "maxBatchBytes": 8192,
  "enums": {
    "kind": ["error", "health", "timing"],
    "surface": ["desktop", "browser", "phone-layout", "twk"],
    "platform": ["windows", "macos", "linux", "android", "ios", "other"],
    "how": ["uncaught", "rejection", "caught", "render", "panic", "engineStop", "command"],
    "errorKind": ["Error", "TypeError", "RangeError", "ReferenceError", "SyntaxError", "URIError", "EvalError",
      "AggregateError", "AbortError", "TimeoutError", "QuotaExceededError", "NetworkError", "SecurityError",
      "DataCloneError", "InvalidStateError", "NotFoundError", "NotAllowedError", "UnknownError", "DOMException",
      "nonError", "panic", "engine.notFound", "engine.invalid", "engine.ruleBroken", "engine.alreadyExists",
      "engine.inTrash", "engine.refused", "engine.needsApproval", "engine.notAllowed", "engine.versionMismatch",
      "engine.storage", "engine.internal", "other"],
    "sync": ["off", "upToDate", "syncing", "offline", "halted", "signedOut", "removed", "paused", "trouble"],
    "reason": ["none", "fork", "noCommonBase", "ownAhead", "boxLostLines", "removed", "removedAhead",
      "snapshotRequired", "deviceListFork", "notListed", "cloudHasAccount", "tooBig", "limited", "boxRefused",
      "engine", "offline", "serverBusy", "signedOut", "refused", "other"],
    "age": ["none", "lt1m", "lt5m", "lt15m", "lt1h", "lt6h", "lt1d", "lt3d", "lt7d", "gt7d", "never"],
    "timing": ["firstPaint", "engineReady", "syncRound", "firstSync", "firstJoin"],
    "stale": ["current", "behind", "tooOld", "unknown"]
  },
  "common": {
    "v": {"type": "int", "min": 1, "max": 1, "required": true},
    "kind": {"type": "enum", "enum": "kind", "required": true},
    "install": {"type": "hex", "length": 32, "required": true},
    "at": {"type": "minute", "required": true},
    "surface": {"type": "enum", "enum": "surface", "required": true},
    "platform": {"type": "enum", "enum": "platform", "required": true},
    "app": {"type": "version", "required": true}
  },
  "kinds": {
    "error": {
      "how": {"type": "enum", "enum": "how", "required": true},
      "error": {"type": "enum", "enum": "errorKind", "required": true},
      "id": {"type": "hex", "length": 12, "required": true},
      "where": {"type": "where"},
      "count": {"type": "int", "min": 1, "max": 1000, "required": true}
    },
    "health": {
      "sync": {"type": "enum", "enum": "sync", "required": true},
      "reason": {"type": "enum", "enum": "reason"},
      "round": {"type": "enum", "enum": "age"},
      "sent": {"type": "enum", "enum": "age"},
      "received": {"type": "enum", "enum": "age"},
      "waiting": {"type": "int", "min": 0, "max": 1000000},
      "oldest": {"type": "enum", "enum": "age"},
      "held": {"type": "int", "min": 0, "max": 1000000},
      "paused": {"type": "int", "min": 0, "max": 10000},
      "conflicts": {"type": "int", "min": 0, "max": 100000},
      "failures": {"type": "int", "min": 0, "max": 1000000},
      "live": {"type": "bool"},
      "persisted": {"type": "bool"},
      "reset": {"type": "bool"},
      "needsUpdate": {"type": "bool"},
      "stale": {"type": "enum", "enum": "stale"},
      "locked": {"type": "bool"},
      "filesUp": {"type": "int", "min": 0, "max": 1000000},
      "filesDown": {"type": "int", "min": 0, "max": 1000000}
    },
    "timing": {
      "what": {"type": "enum", "enum": "timing", "required": true},
      "ms": {"type": "int", "min": 0, "max": 3600000, "required": true}
    }
  }
}
)";

// Itself a whole minute, so it is the earliest "at" that passes; 1'767'225'540'000, one minute
// before, fails.
constexpr int64_t kFirstAllowedMinute = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kDayMs = 86'400'000;

// Reached through a mistake in the built-in text, not through a report. It must not return,
// because parse_allow_list uses the tree and "common" right after its checks.
[[noreturn]] void allow_list_build_fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Makes sure of "common" here because validate_report dereferences it without a test. "kinds" and
// "enums" are tested at each lookup instead.
json::Value parse_allow_list() {
  auto tree = json::Tree::parse(kAllowListText);
  if (!tree) allow_list_build_fault("spec.json is valid JSON");
  json::Value doc = tree->to_value(tree->root());
  const json::Value* common = doc.find("common");
  if (common == nullptr || !common->is_object()) allow_list_build_fault("spec common");
  return doc;
}

// A JSON integer that fits a signed 64-bit number; floats and larger unsigned values do not.
std::optional<int64_t> json_int(const json::Value& v) {
  if (v.kind() == json::Value::Kind::Int) return v.as_int();
  // The bound is tested before the cast: 2^63 is one above the signed maximum and would otherwise
  // turn into a negative number.
  if (v.kind() == json::Value::Kind::UInt && v.as_uint() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return int64_t(v.as_uint());
  }
  return std::nullopt;
}

// `least` of 1 is what refuses an empty part, since the loop accepts an empty string.
bool all_digits(std::string_view s, size_t least, size_t most) {
  if (s.size() < least || s.size() > most) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Compares byte for byte, so case matters. An unknown list name gives false, which makes an enum
// field fail and enum_or_other fall back.
bool list_holds(std::string_view list, std::string_view text) {
  const json::Value* enums = report_allow_list().find("enums");
  const json::Value* values = enums ? enums->find(list) : nullptr;
  if (values == nullptr || !values->is_array()) return false;
  for (const json::Value& v : values->as_array()) {
    if (v.is_string() && v.as_string() == text) return true;
  }
  return false;
}

bool is_report_version(std::string_view s) {
  const size_t a = s.find('.');
  if (a == std::string_view::npos) return false;
  const size_t b = s.find('.', a + 1);
  if (b == std::string_view::npos) return false;
  return all_digits(s.substr(0, a), 1, 4) && all_digits(s.substr(a + 1, b - a - 1), 1, 4) &&
         all_digits(s.substr(b + 1), 1, 6);
}

// An empty string passes; check_field compares the length itself before it calls this.
bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A missing or non-boolean "required" counts as optional.
bool rule_required(const json::Value& rule) {
  const json::Value* r = rule.find("required");
  return r != nullptr && r->is_bool() && r->as_bool();
}

// Every rule of `rules` met by the report's member of the same name.
bool rules_pass(const json::Value& rules, const json::Value& report, int64_t now_ms) {
  // Walks the rules rather than the report, so that an absent required field is noticed. Keys
  // without a rule go unseen here; validate_report has to refuse them first.
  for (const auto& [field, rule] : rules.as_object()) {
    const json::Value* value = report.find(field);
    // Null counts as absent: fine for an optional field, a failure for a required one. It also
    // keeps null away from check_field.
    if (value == nullptr || value->is_null()) {
      if (rule_required(rule)) return false;
      continue;
    }
    if (!check_field(rule, *value, now_ms)) return false;
  }
  return true;
}

}  // namespace

std::string_view report_allow_list_text() { return kAllowListText; }

const json::Value& report_allow_list() {
  // parse_allow_list must not reach list_holds, which calls back here: entering a static's
  // initialiser again while it is still running is undefined behaviour.
  static const json::Value doc = parse_allow_list();
  return doc;
}

// Works from the end of the text. "core/twk/health/sender.cpp:12:5" loses "5", then "12", leaving
// the path; its top folder "core" must be listed, and "twk/health/sender.cpp" must pass the
// character and ending checks.
bool is_own_code_place(std::string_view text) {
  if (text.size() > 200 || text.find("..") != std::string_view::npos || text.find("//") != std::string_view::npos) {
    return false;
  }
  const size_t last = text.rfind(':');
  // At least one number is required, of at most seven digits.
  if (last == std::string_view::npos || !all_digits(text.substr(last + 1), 1, 7)) return false;
  std::string_view path = text.substr(0, last);
  const size_t before = path.rfind(':');
  // With a second colon the number already removed was the column and this one is the line. A
  // third colon would stay in the path and fail further down.
  if (before != std::string_view::npos) {
    if (!all_digits(path.substr(before + 1), 1, 7)) return false;
    path = path.substr(0, before);
  }
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  // A leading slash makes this empty and a drive letter makes it "C:", so absolute paths match no
  // listed folder.
  const std::string_view top = path.substr(0, slash);
  if (top != "src" && top != "core" && top != "apps" && top != "cloud" && top != "assets" && top != "packages") {
    return false;
  }
  const std::string_view rest = path.substr(slash + 1);
  if (rest.empty()) return false;
  // Leaves no room for spaces, colons, backslashes or non-ASCII bytes. place_text turns
  // backslashes into slashes before it offers a place.
  for (char c : rest) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == '/';
    if (!ok) return false;
  }
  // Our own sources end ".cpp" or ".h"; the other clients' ".js", ".ts", ".mjs" and ".tsx".
  const auto ends = [&](std::string_view ext, size_t least, size_t most) {
    // The sizes count `rest`, without the top folder. Each lower bound is the ending plus one
    // character and each upper bound the ending plus 160: 5 and 164 for ".cpp", 3 and 162 for
    // ".h".
    return rest.ends_with(ext) && rest.size() >= least && rest.size() <= most;
  };
  return ends(".cpp", 5, 164) || ends(".h", 3, 162) || ends(".js", 4, 163) || ends(".ts", 4, 163) ||
         ends(".mjs", 5, 164) || ends(".tsx", 5, 164);
}

// Each branch answers for one rule type, and whatever cannot be decided fails: a rule without a
// type, an unknown type, or a value of the wrong JSON kind.
bool check_field(const json::Value& rule, const json::Value& value, int64_t now_ms) {
  const json::Value* type_member = rule.find("type");
  if (type_member == nullptr || !type_member->is_string()) return false;
  const std::string& type = type_member->as_string();
  if (type == "bool") return value.is_bool();
  if (type == "enum") {
    const json::Value* list = rule.find("enum");
    return value.is_string() && list != nullptr && list->is_string() && list_holds(list->as_string(), value.as_string());
  }
  if (type == "where") return value.is_string() && is_own_code_place(value.as_string());
  if (type == "minute") {
    const std::optional<int64_t> at = json_int(value);
    // A stamp may run ahead of `now_ms` by one day exactly; a minute more fails. The modulo keeps
    // seconds and milliseconds out of a report.
    return at && *at >= kFirstAllowedMinute && *at % kMinuteMs == 0 && *at <= now_ms + kDayMs;
  }
  if (type == "version") return value.is_string() && is_report_version(value.as_string());
  if (type == "int") {
    const std::optional<int64_t> n = json_int(value);
    if (!n) return false;
    const json::Value* min = rule.find("min");
    const std::optional<int64_t> least = min ? json_int(*min) : std::nullopt;
    // Without a usable "min" the lower bound is 0, so a rule that should accept negative numbers
    // must state one. Without a usable "max" there is no upper bound.
    if (*n < least.value_or(0)) return false;
    const json::Value* max = rule.find("max");
    const std::optional<int64_t> most = max ? json_int(*max) : std::nullopt;
    return !most || *n <= *most;
  }
  if (type == "hex") {
    const json::Value* length = rule.find("length");
    const std::optional<int64_t> want = length ? json_int(*length) : std::nullopt;
    // A missing "length" asks for size 0, so such a rule accepts nothing but the empty string.
    return value.is_string() && int64_t(value.as_string().size()) == want.value_or(0) &&
           is_lower_hex(value.as_string());
  }
  // A misspelt type in the document ends here and drops each report that carries the field with a
  // value.
  return false;
}

// The kind is read first because it selects the rules. It is also a common field, so it must stand
// in the "kind" enumeration as well as under "kinds"; a new kind needs both entries.
bool validate_report(const json::Value& report, int64_t now_ms) {
  if (!report.is_object()) return false;
  const json::Value* kind = report.find("kind");
  if (kind == nullptr || !kind->is_string()) return false;
  const json::Value& doc = report_allow_list();
  const json::Value* kinds = doc.find("kinds");
  const json::Value* rules = kinds ? kinds->find(kind->as_string()) : nullptr;
  if (rules == nullptr || !rules->is_object()) return false;
  const json::Value& common = *doc.find("common");
  // A key must belong to the common rules or to this report's kind: "sync" is refused in an error
  // report although health reports have it. Even a null value under an unknown key fails.
  for (const auto& [key, value] : report.as_object()) {
    if (common.find(key) == nullptr && rules->find(key) == nullptr) return false;
  }
  return rules_pass(common, report, now_ms) && rules_pass(*rules, report, now_ms);
}

// The fallback is a fixed word that is not looked up. A list without "other", such as "sync",
// would then refuse the result, so for a report field name a list that holds it.
std::string enum_or_other(std::string_view list, std::string_view text) {
  return list_holds(list, text) ? std::string(text) : std::string("other");
}

}  // namespace tw::health
