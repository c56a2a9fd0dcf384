// The loopback HTTPS front that every end-to-end test of the cloud client stands on: what the
// handler sees must be what was sent, and its faults must reach the client as such.
#include "core/testing/fake_cloud/https_front.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/testing/temp_dir.h"

namespace tw::testing {
namespace {

// A running front with its own CA in a temporary directory. Members are destroyed in reverse
// order, so the front goes before the certificate files it was started with.
struct FrontTestBed {
  TempDir dir;
  TestCa ca;
  std::unique_ptr<HttpsFront> front;

  explicit FrontTestBed(HttpHandler handler) {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    auto made = make_test_ca(dir.path());
    EXPECT_TRUE(made.has_value()) << made.error();
    ca = *made;
    auto started = HttpsFront::start(ca, std::move(handler));
    EXPECT_TRUE(started.has_value()) << started.error();
    front = std::move(*started);
  }

  // The client trusts only through this bed's CA file and keeps verification on, so an answer also
  // proves that the certificate holds for the host asked for.
  std::unique_ptr<httplib::SSLClient> client(const char* host = "127.0.0.1") const {
    auto c = std::make_unique<httplib::SSLClient>(host, front->port());
    c->set_ca_cert_path(ca.ca_file.c_str());
    c->enable_server_certificate_verification(true);
    return c;
  }
};

TEST(HttpsFront, HandsTheRequestAsSentAndLogsIt) {
  // Declared before the bed, as the handler writes to it by reference and must not outlive it.
  HttpRequest seen;
  FrontTestBed f([&](const HttpRequest& r) {
    seen = r;
    HttpResponse out;
    out.status = 201;
    // The same name twice: both must arrive as separate headers, which the count of 2 below
    // checks.
    out.headers = {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}};
    out.body = R"({"ok":true})";
    return out;
  });
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto c = f.client(host);
    auto res = c->Post("/api/sync/v1/upload?seq=3&hash=ab", {{"X-Probe", "yes"}}, "bytes", "application/octet-stream");
    ASSERT_TRUE(res) << host << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"({"ok":true})");
    EXPECT_EQ(res->get_header_value_count("Set-Cookie"), 2u);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/api/sync/v1/upload");
    EXPECT_EQ(seen.query, "seq=3&hash=ab");
    // Sent as X-Probe and looked up in lower case, so the lookup must not depend on the sender's
    // spelling.
    EXPECT_EQ(seen.header("x-probe"), "yes");
    EXPECT_EQ(seen.body, "bytes");
  }
  auto log = f.front->log();
  // One entry for each of the two hosts, in the order of the requests.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/api/sync/v1/upload");
  EXPECT_EQ(log[0].body_size, 5u);
  EXPECT_EQ(log[0].header("content-type"), "application/octet-stream");
  f.front->clear_log();
  EXPECT_TRUE(f.front->log().empty());
}

TEST(HttpsFront, ACutAnswerTakesEffectButNeverArrives) {
  int handled = 0;
  FrontTestBed f([&](const HttpRequest&) {
    ++handled;
    HttpResponse out;
    out.body = "{}";
    out.cut = true;
    return out;
  });
  auto c = f.client();
  auto res = c->Post("/api/sync/v1/push", "{}", "application/json");
  EXPECT_FALSE(res);
  // The handler ran although the client got no answer. Exactly one also shows that the client did
  // not quietly send the POST again.
  EXPECT_EQ(handled, 1);
  // The front keeps serving after a cut.
  f.front->set_handler([](const HttpRequest&) { return HttpResponse{}; });
  auto again = f.client()->Get("/after");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(HttpsFront, AChunkedAnswerAnnouncesNoLength) {
  FrontTestBed f([](const HttpRequest&) {
    HttpResponse out;
    // 3 << 20 is 3,145,728 bytes, all of which must arrive although no length was announced.
    out.body = std::string(3 << 20, 'x');
    out.chunked = true;
    return out;
  });
  auto res = f.client()->Get("/big");
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Length"));
  EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(res->body.size(), size_t{3} << 20);
}

TEST(HttpsFront, AClientThatDoesNotTrustTheCaIsRefused) {
  FrontTestBed f([](const HttpRequest&) { return HttpResponse{}; });
  httplib::SSLClient c("127.0.0.1", f.front->port());
  c.set_ca_cert_path(f.ca.cert_file.c_str());  // the leaf alone is no anchor
  c.enable_server_certificate_verification(true);
  EXPECT_FALSE(c.Get("/"));
  // The client gives up during the handshake, before it sends a request, so there is nothing to
  // log.
  EXPECT_TRUE(f.front->log().empty());
}

}  // namespace
}  // namespace tw::testing
