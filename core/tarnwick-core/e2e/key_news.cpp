/*
 * Works out which key news the next sync line must carry, by comparing the current receive key,
 * record and locked copy with marks kept in the database. has_key_news only asks, while
 * take_key_news builds the members and moves the marks. Both must judge by the same marks, so a
 * new kind of news has to be added to both.
 */
#include "core/tarnwick-core/e2e/key_news.h"

#include <algorithm>
#include <utility>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/locked_copy.h"
#include "core/tarnwick-core/e2e/recovery_file.h"
#include "core/tarnwick-core/e2e/state_store.h"

namespace tw::core {
namespace {

// The base64 text of this device's receive public key, the form "recv" and recv_sent hold.
Result<std::string> receive_public_text(E2eState& state) {
  auto pair = receive_key_pair(state);
  if (!pair) return fail(std::move(pair.error()));
  return base64_encode(pair->public_key);
}

// A JSON string of a base64 text: its alphabet needs no escaping.
std::string json_string_of_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

bool has_member(const KeyNews& news, std::string_view name) {
  return std::any_of(news.begin(), news.end(), [&](const KeyNewsMember& m) { return m.name == name; });
}

}  // namespace

Result<bool> has_key_news(E2eState& state, Connection& conn) {
  auto has_record = has_keys_record(conn);
  if (!has_record) return fail(std::move(has_record.error()));
  // Leaves before the receive key is asked for, so a device without a record does not get a key
  // pair made here.
  if (!*has_record) return false;
  auto dirty = keys_record_dirty(conn);
  if (!dirty) return fail(std::move(dirty.error()));
  if (*dirty) return true;
  auto tag = current_locked_tag(state, conn);
  if (!tag) return fail(std::move(tag.error()));
  // Without a tag there is no locked copy to announce, and the check moves on to the receive key.
  if (*tag) {
    auto sent = sync_e2e_get(conn, e2e_key::kLockedSent);
    if (!sent) return fail(std::move(sent.error()));
    // A mark that was never written is an empty optional, which differs from any tag and so counts
    // as unsent.
    if (*sent != *tag) return true;
  }
  auto p = receive_public_text(state);
  if (!p) return fail(std::move(p.error()));
  auto recv_sent = sync_e2e_get(conn, e2e_key::kRecvSent);
  if (!recv_sent) return fail(std::move(recv_sent.error()));
  return *recv_sent != *p;
}

Result<std::optional<KeyNews>> take_key_news(E2eState& state, Connection& conn) {
  auto has_record = has_keys_record(conn);
  if (!has_record) return fail(std::move(has_record.error()));
  if (!*has_record) return std::optional<KeyNews>{};

  KeyNews news;
  auto p = receive_public_text(state);
  // Fetched before the first mark is written, so a key store failure here leaves every mark as it
  // was.
  if (!p) return fail(std::move(p.error()));

  auto recv_sent = sync_e2e_get(conn, e2e_key::kRecvSent);
  if (!recv_sent) return fail(std::move(recv_sent.error()));
  if (*recv_sent != *p) {
    // Stores the public key text itself, so a replaced key pair differs from the mark and is sent
    // again.
    if (auto put = sync_e2e_put(conn, e2e_key::kRecvSent, *p); !put) return fail(std::move(put.error()));
    news.push_back({"recv", json_string_of_base64(*p)});
  }

  auto dirty = keys_record_dirty(conn);
  if (!dirty) return fail(std::move(dirty.error()));
  if (*dirty) {
    // From here the record counts as sent; if a later step fails, only a rollback by the caller
    // makes it dirty again.
    if (auto put = sync_e2e_put(conn, e2e_key::kDirty, "0"); !put) return fail(std::move(put.error()));
    auto record = sync_e2e_get(conn, e2e_key::kRecord);
    if (!record) return fail(std::move(record.error()));
    if (*record) news.push_back({"keys", std::move(**record)});
  }

  auto tag = current_locked_tag(state, conn);
  if (!tag) return fail(std::move(tag.error()));
  if (*tag) {
    auto copy = ensure_locked_copy(state, conn);
    if (!copy) return fail(std::move(copy.error()));
    auto sent = sync_e2e_get(conn, e2e_key::kLockedSent);
    if (!sent) return fail(std::move(sent.error()));
    // The mark moves only when there is a copy to send. If "recv" was already sent and the record
    // is dirty, the members come out as keys, recv, locked.
    if (*copy && *sent != *tag) {
      if (auto put = sync_e2e_put(conn, e2e_key::kLockedSent, **tag); !put) return fail(std::move(put.error()));
      // A locked copy is only of use to a device that can also be sent the root key.
      if (!has_member(news, "recv")) news.push_back({"recv", json_string_of_base64(*p)});
      std::string json;
      write_locked_copy_json(json, **copy);
      news.push_back({"locked", std::move(json)});
    }
  }

  // Runs even when no member was added, so the recovery files do not depend on there being news. A
  // failure here fails the whole round, although marks may already be written.
  if (auto written = write_recovery_files(state, conn); !written) return fail(std::move(written.error()));
  if (news.empty()) return std::optional<KeyNews>{};
  return std::optional<KeyNews>(std::move(news));
}

}  // namespace tw::core
