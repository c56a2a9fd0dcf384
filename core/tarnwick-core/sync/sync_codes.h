// The codes of the cloud's sync answers, each written once: the engine stores some of them as a
// device's "halted" reason and tells them apart when it pulls, and the cloud client tells them
// apart in every operation. A code is compared exactly, letter case included.
#pragma once

#include <string_view>

namespace tw::core::sync {

inline constexpr std::string_view kCodeDeviceRemoved = "deviceRemoved";
inline constexpr std::string_view kCodeNotListed = "notListed";
inline constexpr std::string_view kCodeRateLimited = "rateLimited";
inline constexpr std::string_view kCodeNoCommonBase = "noCommonBase";
inline constexpr std::string_view kCodeDeviceListFork = "deviceListFork";
inline constexpr std::string_view kCodeSnapshotRequired = "snapshotRequired";
inline constexpr std::string_view kCodeFork = "fork";
inline constexpr std::string_view kCodeGap = "gap";
inline constexpr std::string_view kCodeNoSnapshot = "noSnapshot";
inline constexpr std::string_view kCodeStaleRemoval = "staleRemoval";
inline constexpr std::string_view kCodeDeviceListGap = "deviceListGap";
inline constexpr std::string_view kCodeNoDeviceList = "noDeviceList";
inline constexpr std::string_view kCodeAlreadyListed = "alreadyListed";
inline constexpr std::string_view kCodeNoPairRequest = "noPairRequest";
inline constexpr std::string_view kCodeRemoved = "removed";
inline constexpr std::string_view kCodeAuthorizationPending = "authorization_pending";
inline constexpr std::string_view kCodeSlowDown = "slow_down";
inline constexpr std::string_view kCodeAccessDenied = "access_denied";

}  // namespace tw::core::sync
