// The cloud's HTTP API as this program calls it: one constant per path, and for each the method
// and the way it is sent. Sync API paths are joined after kSyncApiPrefix; account paths directly
// after the base address.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/tarnwick-core/sync/sync_codes.h"

namespace tw::sync_client {

inline constexpr std::string_view kSyncApiPrefix = "/api/sync/v1";

// Sync API (all POST with the bearer token and a JSON body).
inline constexpr std::string_view kPullPath = "/pull";
inline constexpr std::string_view kPushPath = "/push";
inline constexpr std::string_view kPurgePath = "/purge";
inline constexpr std::string_view kSnapshotPath = "/snapshot";
inline constexpr std::string_view kSnapshotInfoPath = "/snapshot/info";
inline constexpr std::string_view kSnapshotGetPath = "/snapshot/get";
inline constexpr std::string_view kSnapshotPartGetPath = "/snapshot/part/get";  // a byte fetch
inline constexpr std::string_view kDevicesGetPath = "/devices/get";
inline constexpr std::string_view kDevicesPath = "/devices";
inline constexpr std::string_view kPairRequestPath = "/pair/request";
inline constexpr std::string_view kPairPendingPath = "/pair/pending";
inline constexpr std::string_view kPairRevealPath = "/pair/reveal";
inline constexpr std::string_view kLivePath = "/live";  // the live address only; never called

// Account API.
inline constexpr std::string_view kTokenPath = "/api/token";
inline constexpr std::string_view kDeviceRegisterPath = "/api/devices";
inline constexpr std::string_view kDeviceChallengePath = "/api/devices/challenge";
inline constexpr std::string_view kDeviceDeletePrefix = "/api/devices/";  // + the device id
inline constexpr std::string_view kGetSessionPath = "/api/auth/get-session";
inline constexpr std::string_view kSignOutPath = "/api/auth/sign-out";
inline constexpr std::string_view kCliStartPath = "/api/auth/cli/start";
inline constexpr std::string_view kCliTokenPath = "/api/auth/cli/token";
inline constexpr std::string_view kLinkPagePrefix = "/link-cli?code=";  // + the user code

enum class HttpMethod : uint8_t { Get, Post, Delete };

// How a request goes: a sync call (box_call over CloudApi::call), a byte fetch (CloudApi::fetch),
// a session request (cookie + origin) or an origin request (origin only, during sign-in).
enum class SendWay : uint8_t { SyncCall, ByteFetch, Session, Origin };

// What a request carries: a JSON body, the empty object {}, or no body at all.
enum class BodyForm : uint8_t { Json, EmptyObject, None };

struct Endpoint {
  std::string_view path;  // for the device DELETE, the prefix before the id
  HttpMethod method;
  SendWay way;
  BodyForm body;
};

inline constexpr std::array<Endpoint, 20> kEndpoints = {{
    {kPullPath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kPushPath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kPurgePath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kSnapshotPath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kSnapshotInfoPath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kSnapshotGetPath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kSnapshotPartGetPath, HttpMethod::Post, SendWay::ByteFetch, BodyForm::Json},
    {kDevicesGetPath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kDevicesPath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kPairRequestPath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kPairPendingPath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kPairRevealPath, HttpMethod::Post, SendWay::SyncCall, BodyForm::Json},
    {kTokenPath, HttpMethod::Post, SendWay::Session, BodyForm::Json},
    {kDeviceRegisterPath, HttpMethod::Post, SendWay::Session, BodyForm::Json},
    {kDeviceChallengePath, HttpMethod::Post, SendWay::Session, BodyForm::EmptyObject},
    {kDeviceDeletePrefix, HttpMethod::Delete, SendWay::Session, BodyForm::None},
    {kGetSessionPath, HttpMethod::Get, SendWay::Session, BodyForm::None},
    {kSignOutPath, HttpMethod::Post, SendWay::Session, BodyForm::EmptyObject},
    {kCliStartPath, HttpMethod::Post, SendWay::Origin, BodyForm::Json},
    {kCliTokenPath, HttpMethod::Post, SendWay::Origin, BodyForm::Json},
}};

// The endpoint whose path is exactly `path`, or one under the device DELETE prefix; null when the
// program does not call it.
const Endpoint* find_endpoint(std::string_view path);

// The box's error codes that operations tell apart (written once, beside the engine's sync).
using core::sync::kCodeDeviceRemoved;
using core::sync::kCodeNotListed;
using core::sync::kCodeRateLimited;
using core::sync::kCodeNoCommonBase;
using core::sync::kCodeDeviceListFork;
using core::sync::kCodeSnapshotRequired;
using core::sync::kCodeFork;
using core::sync::kCodeGap;
using core::sync::kCodeNoSnapshot;
using core::sync::kCodeStaleRemoval;
using core::sync::kCodeDeviceListGap;
using core::sync::kCodeNoDeviceList;
using core::sync::kCodeAlreadyListed;
using core::sync::kCodeNoPairRequest;
using core::sync::kCodeRemoved;
using core::sync::kCodeAuthorizationPending;
using core::sync::kCodeSlowDown;
using core::sync::kCodeAccessDenied;

}  // namespace tw::sync_client
