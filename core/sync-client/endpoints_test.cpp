/*
 * Walks the whole endpoint table for the method and body form of its rows, then looks rows up by
 * literal path. A lookup gives a pointer to the row, or null when no path matches.
 */
#include "core/sync-client/endpoints.h"

#include <gtest/gtest.h>

namespace tw::sync_client {
namespace {

TEST(Endpoints, OnlyTheSessionCheckIsAGetAndOnlyTheDeviceRemovalADelete) {
  for (const Endpoint& e : kEndpoints) {
    if (e.path == kGetSessionPath) {
      EXPECT_EQ(e.method, HttpMethod::Get);
      EXPECT_EQ(e.body, BodyForm::None);
    } else if (e.path == kDeviceDeletePrefix) {
      EXPECT_EQ(e.method, HttpMethod::Delete);
      EXPECT_EQ(e.body, BodyForm::None);
    } else {
      // The path is streamed so that a failure inside the loop names its row.
      EXPECT_EQ(e.method, HttpMethod::Post) << e.path;
    }
  }
  EXPECT_EQ(find_endpoint(kDeviceChallengePath)->body, BodyForm::EmptyObject);
  EXPECT_EQ(find_endpoint(kSignOutPath)->body, BodyForm::EmptyObject);
}

TEST(Endpoints, FindsEachPathByItsExactName) {
  EXPECT_EQ(find_endpoint("/snapshot/part/get")->way, SendWay::ByteFetch);
  EXPECT_EQ(find_endpoint("/snapshot/info")->way, SendWay::SyncCall);
  EXPECT_EQ(find_endpoint("/api/devices")->method, HttpMethod::Post);
  // A device id after the delete prefix finds the DELETE row, while line by line below, a bare
  // prefix, a partial path and a path in another letter case find nothing.
  EXPECT_EQ(find_endpoint("/api/devices/dB-1")->method, HttpMethod::Delete);
  EXPECT_EQ(find_endpoint("/snap"), nullptr);
  EXPECT_EQ(find_endpoint("/api/devices/"), nullptr);
  EXPECT_EQ(find_endpoint("/Pull"), nullptr);
}

}  // namespace
}  // namespace tw::sync_client
