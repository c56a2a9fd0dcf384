/*
 * Matches a caller's pairing key to a stored paired AI, and limits how often an AI's use is
 * written down. resolve_ai_pairing goes through the paired settings by key hash and hands back a
 * copy of the caller with the match attached. connected_record_command reads the stored record and
 * returns a SetSetting command without running it. check_connected_record_write judges such a
 * write by the members that command builds, so the two must change together. NotedUses applies the
 * same time span from memory, under its own lock and without reading the database.
 */
#include "core/tarnwick-core/privacy/connected_ais.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/json/tree.h"
#include "core/schema/permissions/paired_ai.h"
#include "core/schema/permissions/settings_links.h"
#include "core/tarnwick-core/privacy/json_numbers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::core {
namespace {

using schema::ActorKind;

constexpr std::string_view kPermissionsPlace = "Settings → Security → AI permissions";
constexpr std::string_view kRecordFix = "Leave it out: the engine writes this record by itself.";
constexpr size_t kMaxRecordName = 100;

// Equal texts, compared over their whole length without stopping at the first difference.
bool same_secret_hash(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both texts, so unequal lengths have to be
  // ruled out first. An empty stored hash matches nothing.
  if (a.empty() || a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}


// A stored "lastUsed": as it is when whole and in range, 0 for anything else (a positive number
// beyond the range included).
int64_t stored_last_used(const json::Value* v) { return whole_i64(v).value_or(0); }

// One setting row copied out of the statement, so the records can be parsed after the query has
// finished.
struct StoredSetting {
  std::string key;
  std::string json;
};

std::string_view record_kind(ActorKind kind) {
  switch (kind) {
    case ActorKind::Ai: return "agent";
    case ActorKind::Twk: return "twk";
    default: return "mcp";
  }
}

// The test that decides whether a record carries "client". The builder and the shape check both
// ask it, which keeps them in agreement.
bool paired_mcp(const Actor& caller) { return caller.kind == ActorKind::Mcp && caller.paired.has_value(); }

EngineError record_refusal(std::string_view key, std::string_view reason) {
  return EngineError::make(ErrorCode::Refused, fmt::format("Settings document \"{}\": {}", key, reason),
                           std::string(kRecordFix));
}

// Checks a record an AI wants to store about itself. A member outside the known set refuses the
// whole record, and "client" counts as known just for a paired mcp caller.
bool acceptable_record(const Actor& caller, const std::string& ai_key, const json::Value& value) {
  if (!value.is_object()) return false;
  const json::Value* key = value.find("key");
  if (!key || !key->is_string() || key->as_string() != ai_key) return false;
  for (const auto& [name, member] : value.as_object()) {
    const bool known = name == "key" || name == "kind" || name == "name" || name == "version" ||
                       name == "lastUsed" || name == "firstSeen" || (name == "client" && paired_mcp(caller));
    if (!known) return false;
  }
  // Both times must be present as whole numbers. Unlike stored_last_used, nothing here falls back
  // to 0.
  if (!whole_i64(value.find("firstSeen")) || !whole_i64(value.find("lastUsed"))) return false;
  const json::Value* name = value.find("name");
  if (!name || !name->is_string() || name->as_string().size() > kMaxRecordName) return false;
  // A paired caller has to use the name it was paired under; an unpaired one is held to the length
  // limit alone.
  if (caller.paired && name->as_string() != caller.ai_name()) return false;
  if (paired_mcp(caller)) {
    const json::Value* client = value.find("client");
    if (!client || !client->is_string() || client->as_string() != caller.program) return false;
  }
  return true;
}

}  // namespace

// The message spells out the settings path while the fix and the permission question take it from
// kPermissionsPlace, so a renamed place has to be changed in both.
EngineError bad_pairing_key_refusal() {
  return EngineError::make(
             ErrorCode::Refused,
             "This key does not work any more. Pair this AI again in Settings → Security → AI permissions.",
             fmt::format("Stop and tell the person. They pair this AI again in {}.", kPermissionsPlace))
      .with_permission(PermissionAsk{"ai:unpaired", "AIs without a key",
                                     fmt::format("{} → Connected AIs", kPermissionsPlace),
                                     schema::connected_settings_link("unpaired")});
}

// A paired record without a key counts too, because resolve_ai_pairing must run to strip it.
bool needs_pairing_lookup(const Actor& caller) { return caller.token.has_value() || caller.paired.has_value(); }

Result<Actor> resolve_ai_pairing(Connection& conn, const Actor& caller) {
  Actor out = caller;
  // Drops whatever pairing the caller came with, so that a pairing in the result comes from a key
  // matched below.
  out.paired.reset();
  const bool outside = caller.kind == ActorKind::Twk || caller.kind == ActorKind::Mcp;
  if (!outside || !caller.token) return out;
  if (!schema::is_pairing_key_form(*caller.token)) return fail(bad_pairing_key_refusal());
  const std::string hash = sha256_hex(*caller.token);

  static const std::string sql = "SELECT key, json FROM setting WHERE key >= ?1 AND key < ?2 ORDER BY key";
  std::string end(schema::kPairedSettingPrefix);
  // '0' is the byte right after '/', so for a prefix ending in '/' the half-open range holds
  // exactly the keys that start with it.
  end.back() = '0';
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  auto rows = query_rows(*st, {schema::kPairedSettingPrefix, std::string_view(end)},
                         [](const Row& row) -> SqlResult<StoredSetting> {
                           auto key = row.get<std::string>(0);
                           if (!key) return std::unexpected(std::move(key.error()));
                           auto text = row.get<std::string>(1);
                           if (!text) return std::unexpected(std::move(text.error()));
                           return StoredSetting{std::move(*key), std::move(*text)};
                         });
  if (!rows) return fail(map_sqlite_error(std::move(rows.error())));
  for (const StoredSetting& row : *rows) {
    auto tree = json::Tree::parse(row.json);
    // An unreadable record is passed over, as is one that fails check_paired_ai, so one bad row
    // does not shut out the AIs stored after it.
    if (!tree) continue;
    const json::Value record = tree->to_value(tree->root());
    if (schema::check_paired_ai(row.key, record)) continue;
    const json::Value* stored_hash = record.find("hash");
    if (!stored_hash || !stored_hash->is_string() || !same_secret_hash(stored_hash->as_string(), hash)) continue;
    const json::Value* name = record.find("name");
    // "id" is read without a null test, which relies on check_paired_ai having turned away records
    // that lack it. A missing name becomes an empty one.
    out.paired = PairedAi{record.find("id")->as_string(), name && name->is_string() ? name->as_string() : ""};
    return out;
  }
  return fail(bad_pairing_key_refusal());
}

std::string connected_record_key(std::string_view ai_key) {
  return std::string(schema::kConnectedSettingPrefix) + schema::connected_setting_suffix(ai_key);
}

bool is_own_connected_record_key(const Actor& caller, std::string_view key) {
  const auto ai_key = caller.ai_key();
  return ai_key && key == connected_record_key(*ai_key);
}

// Reads the stored record to decide whether a write is due, and carries its firstSeen over into
// the new one. A caller without an AI key gets no command, which is not an error.
Result<std::optional<Command>> connected_record_command(Connection& conn, const Actor& caller, int64_t now_ms) {
  const auto ai_key = caller.ai_key();
  if (!ai_key) return std::optional<Command>();
  const std::string key = connected_record_key(*ai_key);
  auto stored = read_setting_row(conn, key);
  if (!stored) return fail(std::move(stored.error()));
  std::optional<int64_t> first_seen;
  if (*stored) {
    const json::Value& record = (*stored)->json;
    const json::Value* last = record.is_object() ? record.find("lastUsed") : nullptr;
    // With lastUsed 1,000,000, a use at 4,599,999 is 3,599,999 ms later and writes nothing; at
    // 4,600,000 the write is due. A missing or malformed lastUsed reads as 0, so with a
    // present-day clock the record is rewritten.
    if (now_ms - stored_last_used(last) <= kConnectedUseSpanMs) return std::optional<Command>();
    if (record.is_object()) first_seen = whole_i64(record.find("firstSeen"));
  }
  json::Object members;
  if (paired_mcp(caller)) members.emplace_back("client", json::Value(caller.program));
  // A first record, or one whose firstSeen is unusable, starts at the present time.
  members.emplace_back("firstSeen", json::Value(first_seen.value_or(now_ms)));
  members.emplace_back("key", json::Value(*ai_key));
  members.emplace_back("kind", json::Value(record_kind(caller.kind)));
  members.emplace_back("lastUsed", json::Value(now_ms));
  members.emplace_back("name", json::Value(caller.ai_name()));
  members.emplace_back("version", json::Value(uint64_t{1}));
  return std::optional<Command>(Command(SetSetting{key, json::Value(std::move(members))}));
}

// A null value stands for removal. The key is checked before the value, so a write to another AI's
// record is refused for that reason whatever it contains.
Result<void> check_connected_record_write(const Actor& caller, std::string_view key, const json::Value* value) {
  if (!acts_for_ai(caller)) return {};
  const auto ai_key = caller.ai_key();
  if (!ai_key || key != connected_record_key(*ai_key)) {
    return fail(record_refusal(key, "an AI may only write its own Connected AIs record."));
  }
  if (!value) return fail(record_refusal(key, "an AI may not remove its record."));
  if (!acceptable_record(caller, *ai_key, *value)) return fail(record_refusal(key, "the record has the wrong shape."));
  return {};
}

// The lock covers both the look-up and the update, so of two threads bringing the same key at the
// same time just one is told to write. A key not seen before is due at once.
bool NotedUses::take_due(const std::string& ai_key, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto it = last_.find(ai_key);
  if (it != last_.end() && now_ms - it->second <= kConnectedUseSpanMs) return false;
  last_[ai_key] = now_ms;
  return true;
}

}  // namespace tw::core
