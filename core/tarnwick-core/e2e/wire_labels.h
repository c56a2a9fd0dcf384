// Every fixed label, tag and kind text that starts a key derivation, an associated-data block, a
// digest or a signed text of the end-to-end seals and of sync. Other devices and the desktop app
// compute the same bytes, so these texts are fixed for good: changing one makes every stored seal,
// hash and signature of its role unreadable. All are plain ASCII and all differ from each other;
// where a width is part of the format it is checked here. The key-ring and unit-key labels live
// beside the layouts that use them (seal_helpers.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tw::core {

// Key derivation (salts and infos of derive_key).
inline constexpr std::string_view kKeyIdLabel = "tarnwick/e2e/v1/key-id/";
inline constexpr std::string_view kRecoveryWordsLabel = "tarnwick/e2e/v1/recovery-words/";
inline constexpr std::string_view kRootWrappingKeyLabel = "tarnwick/e2e/v1/root-wrapping-key/";
inline constexpr std::string_view kWordsReceiveKeyLabel = "tarnwick/e2e/v1/words-receive-key/";
inline constexpr std::string_view kPasswordReceiveKeyLabel = "tarnwick/e2e/v1/password-receive-key/";
inline constexpr std::string_view kDeviceWrapLabel = "tarnwick/e2e/v1/device-wrap/";
inline constexpr std::string_view kDeviceWrapKeyLabel = "tarnwick/e2e/v1/device-wrap-key/";
static_assert(kKeyIdLabel.size() == 23);

// The head of the associated data of every way in to the root key.
inline constexpr std::string_view kRootKeyLabel = "tarnwick/e2e/v1/root-key/";

// The kind texts of the ways in, written into their associated data after the root-key label.
inline constexpr std::string_view kWordsWayKind = "words";
inline constexpr std::string_view kWordsKeyWayKind = "words-key";
inline constexpr std::string_view kPasswordWayKind = "password";
inline constexpr std::string_view kPasswordKeyWayKind = "password-key";
inline constexpr std::string_view kDeviceWayKind = "device";
inline constexpr std::string_view kKeptWayKind = "kept";

// Locked copies: put in front of the locked key id to name a kept seal of the locked key.
inline constexpr std::string_view kLockedKeyTag = "tw-locked1|";
static_assert(kLockedKeyTag.size() == 11);

// Associated data of sealed sync lines and of sealed snapshot parts.
inline constexpr std::string_view kLineSealTag = "tw-line-seal|";
inline constexpr std::string_view kPartSealTag = "tw-part-seal|";
static_assert(kLineSealTag.size() == 13 && kPartSealTag.size() == 13);

// Sync lines: the hashed text, the genesis of a device's chain, and the signed texts of lines,
// snapshots and purge requests.
inline constexpr std::string_view kLineHashTag = "twl|";
inline constexpr std::string_view kGenesisTag = "tw-genesis1|";
inline constexpr std::string_view kLineTag = "tw-line1|";
inline constexpr std::string_view kSnapshotTag = "tw-snap1|";
inline constexpr std::string_view kPurgeTag = "tw-purge1|";
static_assert(kLineHashTag.size() == 4 && kGenesisTag.size() == 12 && kLineTag.size() == 9);
static_assert(kSnapshotTag.size() == 9 && kPurgeTag.size() == 10);

// The device list: an entry's hashed and signed text, and the genesis of the list.
inline constexpr std::string_view kDeviceEntryTag = "tw-dev1|";
inline constexpr std::string_view kDeviceListGenesisTag = "tw-devgenesis1|";
static_assert(kDeviceEntryTag.size() == 8 && kDeviceListGenesisTag.size() == 15);

// Pairing a new device: the commitment, the code, and the signed claim of a device id.
inline constexpr std::string_view kPairCommitTag = "tw-paircommit-1|";
inline constexpr std::string_view kPairTag = "tw-pair1|";
inline constexpr std::string_view kClaimTag = "tw-claim1|";
static_assert(kPairCommitTag.size() == 16 && kPairTag.size() == 9 && kClaimTag.size() == 10);

}  // namespace tw::core
