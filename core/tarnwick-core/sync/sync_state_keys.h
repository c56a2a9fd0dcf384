// The keys of main.sync_state, each written once. The table's readers and writers (state.h) take
// a SyncStateKey and nothing else, so a misspelt key cannot compile into a read that quietly
// finds nothing (and reads as 0). The fixed keys are the constants of SyncStateKey; the keys that
// carry a device id are made by the functions below. The texts are what the table holds on every
// device: they never change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tw::core::sync {

class MadeStateKey;

// One key of main.sync_state, as a view: a constant of this class, or the view of a MadeStateKey
// that must outlive it.
class SyncStateKey {
 public:
  constexpr std::string_view text() const noexcept { return text_; }
  constexpr bool operator==(const SyncStateKey&) const noexcept = default;

  static const SyncStateKey kEnabled;       // "1" while sync runs on this device
  static const SyncStateKey kBase;          // the sync base id
  static const SyncStateKey kSide;          // the side the sync tables were made for ("main", "locked")
  static const SyncStateKey kHalted;        // why sync stopped on this device (a reason code)
  static const SyncStateKey kHeal;          // the heal this device still needs (JSON)
  static const SyncStateKey kAnchor;        // the root of the stored device list
  static const SyncStateKey kLogCursor;     // the last log line taken up into sync lines
  static const SyncStateKey kSent;          // the newest own line handed to the box
  static const SyncStateKey kAcked;         // the newest own line the box acknowledged
  static const SyncStateKey kCaughtAcked;   // "acked" as it stood when the pulls last caught up
  static const SyncStateKey kPulled;        // the box position pulled up to
  static const SyncStateKey kBoxPulled;     // how far each device has pulled the box (JSON)
  static const SyncStateKey kPurgeUpto;     // the box position up to which the box may purge
  static const SyncStateKey kPurgeTold;     // the purge position the box was last told
  static const SyncStateKey kDefaultPlace;  // where new collections are kept ("e2e", "device")

 private:
  friend class MadeStateKey;
  constexpr explicit SyncStateKey(std::string_view text) noexcept : text_(text) {}
  std::string_view text_;
};

inline constexpr SyncStateKey SyncStateKey::kEnabled{"enabled"};
inline constexpr SyncStateKey SyncStateKey::kBase{"base"};
inline constexpr SyncStateKey SyncStateKey::kSide{"side"};
inline constexpr SyncStateKey SyncStateKey::kHalted{"halted"};
inline constexpr SyncStateKey SyncStateKey::kHeal{"heal"};
inline constexpr SyncStateKey SyncStateKey::kAnchor{"anchor"};
inline constexpr SyncStateKey SyncStateKey::kLogCursor{"log_cursor"};
inline constexpr SyncStateKey SyncStateKey::kSent{"sent"};
inline constexpr SyncStateKey SyncStateKey::kAcked{"acked"};
inline constexpr SyncStateKey SyncStateKey::kCaughtAcked{"caught_acked"};
inline constexpr SyncStateKey SyncStateKey::kPulled{"pulled"};
inline constexpr SyncStateKey SyncStateKey::kBoxPulled{"box_pulled"};
inline constexpr SyncStateKey SyncStateKey::kPurgeUpto{"purge_upto"};
inline constexpr SyncStateKey SyncStateKey::kPurgeTold{"purge_told"};
inline constexpr SyncStateKey SyncStateKey::kDefaultPlace{"default_place"};

// The prefixes of the keys made per device; the statements that list such keys by prefix use
// the same texts.
inline constexpr std::string_view kRefusedKeyPrefix = "refused:";  // holds "{n} {code}"
inline constexpr std::string_view kHeadKeyPrefix = "head:";
inline constexpr std::string_view kRecentDeletesKeyPrefix = "dels:";
inline constexpr std::string_view kApprovedKeyPrefix = "approved:";
inline constexpr std::string_view kParkedOkKeyPrefix = "parked_ok:";

// A key made at run time from a device id (and a line number). It converts to the SyncStateKey
// that views it.
class MadeStateKey {
 public:
  std::string_view text() const noexcept { return text_; }
  operator SyncStateKey() const noexcept { return SyncStateKey(text_); }
  bool operator==(const MadeStateKey&) const = default;

 private:
  friend MadeStateKey refused_key(std::string_view device);
  friend MadeStateKey head_key(std::string_view device);
  friend MadeStateKey recent_deletes_key(std::string_view device);
  friend MadeStateKey approved_key(std::string_view device);
  friend MadeStateKey parked_ok_key(std::string_view device, uint64_t n);
  friend struct SyncStateKeyForTest;
  explicit MadeStateKey(std::string text) : text_(std::move(text)) {}
  static MadeStateKey of(std::string_view prefix, std::string_view device) {
    std::string text;
    text.reserve(prefix.size() + device.size());
    text.append(prefix).append(device);
    return MadeStateKey(std::move(text));
  }
  std::string text_;
};

// The last refused line of a device: "{n} {code}".
inline MadeStateKey refused_key(std::string_view device) { return MadeStateKey::of(kRefusedKeyPrefix, device); }
// The newest line of a device the box reported.
inline MadeStateKey head_key(std::string_view device) { return MadeStateKey::of(kHeadKeyPrefix, device); }
// A device's recent deletes: window start ":" count.
inline MadeStateKey recent_deletes_key(std::string_view device) {
  return MadeStateKey::of(kRecentDeletesKeyPrefix, device);
}
// Lines of the device up to this number pass the mass-delete check.
inline MadeStateKey approved_key(std::string_view device) { return MadeStateKey::of(kApprovedKeyPrefix, device); }
// That parked line of the device passes the mass-delete check.
inline MadeStateKey parked_ok_key(std::string_view device, uint64_t n) {
  MadeStateKey key = MadeStateKey::of(kParkedOkKeyPrefix, device);
  key.text_.append(":").append(std::to_string(n));
  return key;
}

}  // namespace tw::core::sync
