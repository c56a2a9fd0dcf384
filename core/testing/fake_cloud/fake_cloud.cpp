/*
 * Answers the HTTP calls of the cloud client's tests from memory. A request enters through
 * FakeCloud::handle, called directly or by the HTTPS front, is logged, may meet an injected fault,
 * and is then routed to the account calls, the browser sign-in or the sync calls. The account part
 * keeps sessions, challenges, tokens and device records. The sync part checks the bearer token,
 * turns JSON into records, asks the shared FakeBox and turns its refusal codes into statuses. A
 * full run goes sign-in, session cookie, device registration with a proof, token, sync calls.
 * FakeCloud's methods take one mutex, and Impl's methods expect it to be held.
 */
#include "core/testing/fake_cloud/fake_cloud.h"

#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/platform/bytes.h"
#include "core/platform/clock.h"
#include "core/sync-client/api_records.h"
#include "core/sync-client/endpoints.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/storage/ed25519.h"
#include "core/tarnwick-core/sync/purge_records.h"

namespace tw::testing {

namespace sc = tw::sync_client;

namespace {

constexpr std::string_view kSessionCookieName = "twk_session_token";

// Text that does not parse becomes a default-constructed value instead of an error. Handlers
// therefore have no separate branch for broken JSON and decide from the members they look up.
json::Value parsed_body(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return json::Value();
  return tree->to_value(tree->root());
}

HttpResponse json_answer(uint16_t status, const json::Value& body) {
  HttpResponse r;
  r.status = status;
  r.body = json::to_text(body);
  return r;
}

HttpResponse text_answer(uint16_t status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The account and sync refusals have the shape {"error": code}. The sign-in calls differ: a bad
// start answers with "message" and a poll with "code".
HttpResponse error_answer(uint16_t status, std::string_view code) {
  return json_answer(status, json::Value(json::Object{{"error", json::Value(code)}}));
}

// The status a refusal of the box goes back with: what the device asked for is missing (404) or
// stands against what the box holds (409).
uint16_t refusal_status(std::string_view code) {
  if (code == sc::kCodeNotListed || code == sc::kCodeNoSnapshot || code == sc::kCodeNoPairRequest ||
      code == sc::kCodeNoDeviceList)
    return 404;
  if (code == sc::kCodeRateLimited) return 429;
  // Any other code lands here, also the empty one that pull and push pass when a refused answer
  // carries no error text.
  return 409;
}

HttpResponse box_refusal(std::string_view code) { return error_answer(refusal_status(code), code); }

HttpResponse ok_answer() { return json_answer(200, json::Value(json::Object{{"ok", json::Value(true)}})); }

// The result is a view into the argument's text, so that text must outlive it.
std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `key` in a query text such as "code=ABCD-EFGH&x=1" (no decoding: the fake's own
// codes never need it).
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  // Takes one pair per turn, and the first match wins. For "x=1&code=AB" and key "code": the pair
  // "x=1" does not match, four characters are removed, and "code=AB" gives "AB". A pair without
  // '=' is passed over.
  while (!query.empty()) {
    size_t amp = query.find('&');
    // Without a further '&' the position is npos, and substr then takes the whole rest, which is
    // the last pair.
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

json::Value pair_hello_value(const core::sync::PairHello& h) {
  return json::Value(json::Object{{"anchor", json::Value(h.anchor)},
                                  {"base", json::Value(h.base)},
                                  {"device", json::Value(h.device)},
                                  {"head", json::Value(h.head)},
                                  {"headHash", json::Value(h.head_hash)},
                                  {"key", json::Value(h.key)},
                                  {"nonce", json::Value(h.nonce)}});
}

// A fixed-length text from a counter, so every code the fake hands out is distinct and the same
// run gives the same codes.
std::string counter_code(std::string_view stem, uint64_t n, size_t length, char fill) {
  // The fill goes between stem and digits, so the length stays the same while the number grows:
  // stem "dc", n 7, length 43 and '_' give "dc", 40 underscores and "7".
  std::string s(stem);
  std::string digits = std::to_string(n);
  while (s.size() + digits.size() < length) s.push_back(fill);
  s += digits;
  // Cuts from the end, where the digits are, so codes stay distinct only while stem and digits fit
  // the length. A 64-bit number has at most 20 digits, which leaves ample room in the 43 used
  // here.
  return s.substr(0, length);
}

std::string letters_code(uint64_t n) {
  // "WXYZ-" and four letters counting in base 26.
  std::string tail(4, 'A');
  // Fills from the right. For n = 27 the last letter is 27 % 26 = 1, 'B', then n = 1 gives another
  // 'B', so the code is "WXYZ-AABB"; n = 0 leaves "WXYZ-AAAA". Codes repeat after 26^4 = 456976
  // numbers.
  for (int i = 3; i >= 0 && n > 0; --i) {
    tail[static_cast<size_t>(i)] = static_cast<char>('A' + n % 26);
    n /= 26;
  }
  return "WXYZ-" + tail;
}

// One browser sign-in. The state goes from Waiting to Approved or Denied by the user's choice, and
// from Approved to Taken when a poll collects the session. Expiry is not a state: expired() works
// it out from started_ms, so an old entry can still say Waiting.
struct SignIn {
  std::string device_code;
  std::string user_code;
  std::string name;
  int64_t started_ms = 0;
  SignInState state = SignInState::Waiting;
};

// The account's record of a device, apart from the box's device list. The key is set by add_device
// alone; registering by request leaves it empty, and known_key then looks in the box's list. A
// record can exist with registered false, so callers test the flag and not just the presence.
struct DeviceAtCloud {
  std::string name;
  std::optional<std::string> key;
  bool registered = false;
  bool removed = false;
};

// Expired tokens are not swept from the map; token_device compares expires_ms with the injected
// clock on each use.
struct Token {
  std::string device;
  int64_t expires_ms = 0;
};

}  // namespace

// The state behind FakeCloud. Its methods do not lock: the caller holds the mutex, which is not
// recursive, so nothing in here may call back into a public FakeCloud method. The clock and the
// box are held by reference and must outlive it.
struct FakeCloud::Impl {
  platform::Clock& clock;
  FakeCloudOptions options;
  FakeBox& box;
  mutable std::mutex mutex;

  std::set<std::string, std::less<>> sessions;  // "twk_session_token=…" pairs
  std::map<std::string, DeviceAtCloud, std::less<>> devices;
  bool require_proof = true;
  std::set<std::string, std::less<>> challenges;  // handed out and not yet used
  std::map<std::string, Token, std::less<>> tokens;
  // Counts up only; expiring or dropping tokens does not lower it.
  uint64_t tokens_issued = 0;
  // One counter serves tokens, challenges, sessions and device codes, so a number given to one
  // kind is not used again by another.
  uint64_t counter = 0;

  // Entries are added and never removed, so finished and expired sign-ins can still be looked up.
  std::vector<SignIn> sign_ins;
  size_t next_user_code = 0;
  // Codes a test queued; while one is left, it answers a poll before any real sign-in is looked
  // at.
  std::deque<std::string> poll_answers;
  int cookies_per_sign_in = 1;

  // Per exact path, the faults wait in order, and the front one is used up before the next
  // applies.
  std::map<std::string, std::deque<PathFault>, std::less<>> faults;
  std::vector<HttpRequest> log;
  // Runs parallel to log: the entry at an index is the clock's time for the request at that index.
  std::vector<int64_t> log_times;

  std::optional<TestCa> ca;
  std::unique_ptr<HttpsFront> front;
  std::optional<std::string> base_override;

  Impl(platform::Clock& c, FakeCloudOptions o, FakeBox& b) : clock(c), options(std::move(o)), box(b) {}

  // An address set by a test wins over the running front's, and a fixed local one stands in when
  // there is neither. Link addresses and the expected Origin header both come from here, so a
  // change affects both at once.
  std::string base_address() const {
    if (base_override) return *base_override;
    if (front) return front->base();
    return "https://127.0.0.1";
  }

  // Increments first, so the first value ends in 1. A token followed by a challenge gives "tok-1"
  // and "challenge-2".
  std::string fresh(std::string_view stem) { return std::string(stem) + std::to_string(++counter); }

  // ---- who is asking ----
  bool has_session(const HttpRequest& req) const {
    // Walks the Cookie header pair by pair and compares the whole "name=value" text with the live
    // sessions. One live pair is enough, and unrelated cookies beside it do no harm.
    auto cookie = req.header("cookie");
    if (!cookie) return false;
    std::string_view rest = *cookie;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      // Browsers and clients separate cookies with "; ", so a later pair starts with a space.
      // Untrimmed, it would not equal the stored session text.
      std::string_view pair = trim_spaces(rest.substr(0, semi));
      if (sessions.contains(pair)) return true;
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    return false;
  }

  // The device of a live bearer token, or none.
  std::optional<std::string> token_device(const HttpRequest& req) const {
    auto auth = req.header("authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (!auth || !auth->starts_with(kBearer)) return std::nullopt;
    auto it = tokens.find(auth->substr(kBearer.size()));
    // The end is exclusive: a token that expires at 5000 is already dead when the clock reads
    // 5000.
    if (it == tokens.end() || clock.now_ms() >= it->second.expires_ms) return std::nullopt;
    return it->second.device;
  }

  // A device without a record counts as not removed.
  bool device_removed(std::string_view id) const {
    auto it = devices.find(id);
    return it != devices.end() && it->second.removed;
  }

  // The key the cloud holds for a device: given with it, or in the account's device list.
  std::optional<std::string> known_key(std::string_view id) const {
    // A key given through add_device takes precedence over the one in the box's list.
    auto it = devices.find(id);
    if (it != devices.end() && it->second.key) return it->second.key;
    // Runs through the entire list, so the latest add entry with a key wins. A later removal entry
    // does not take the key away.
    std::optional<std::string> key;
    for (const auto& e : box.device_list())
      if (e.device == id && e.op == core::sync::DeviceOp::Add && e.key) key = e.key;
    return key;
  }

  // ---- the account API ----
  HttpResponse token(const HttpRequest& req) {
    if (!has_session(req)) return error_answer(401, "unauthorized");
    json::Value body = parsed_body(req.body);
    auto device = sc::text_member(body, "device");
    if (!device || device->empty()) return error_answer(400, "badRequest");
    auto it = devices.find(*device);
    // An unknown device, one whose registration was not completed and a removed one all get the
    // same answer.
    if (it == devices.end() || !it->second.registered || it->second.removed)
      return error_answer(403, "deviceNotRegistered");
    std::string t = fresh("tok-");
    int64_t expires = clock.now_ms() + options.token_life_ms;
    tokens[t] = Token{*device, expires};
    ++tokens_issued;
    return json_answer(200, json::Value(json::Object{{"expiresAt", json::Value(expires)}, {"token", json::Value(t)}}));
  }

  // Checks that the device signed a challenge handed out earlier. Calling it has a side effect,
  // since it uses the challenge up, so register_device calls it last in its condition.
  bool proof_holds(std::string_view id, const json::Value& proof) {
    auto challenge = sc::text_member(proof, "challenge");
    auto sig = sc::text_member(proof, "sig");
    if (!challenge || !sig) return false;
    auto issued = challenges.find(*challenge);
    if (issued == challenges.end()) return false;
    // Erased before the signature is looked at, so a failed attempt spends the challenge too, and
    // the client must fetch a new one to try again.
    challenges.erase(issued);  // a challenge proves once
    auto sig_bytes = core::base64_decode_lenient(*sig);
    // An Ed25519 signature is 64 bytes long; any other size is refused before a key is looked up.
    if (!sig_bytes || sig_bytes->size() != 64) return false;
    auto key = known_key(id);
    // A device the account has no key of yet (it joins by pairing later) is taken on a
    // well-formed proof of a challenge it was given; a known key must verify the claim.
    if (!key) return true;
    auto key_bytes = core::base64_decode_lenient(*key);
    if (!key_bytes) return false;
    // The signed text joins the tag, the challenge, "|" and the device id. With the id inside, a
    // signature made for one device does not verify for another.
    std::string claim = std::string(core::kClaimTag) + *challenge + "|" + std::string(id);
    return core::verify_ed25519(*key_bytes,
                                platform::as_bytes(claim),
                                *sig_bytes);
  }

  // Admits a device to the account, or renames one already admitted. The order of checks decides
  // the code: session, body, removed, then proof.
  HttpResponse register_device(const HttpRequest& req) {
    if (!has_session(req)) return error_answer(401, "unauthorized");
    json::Value body = parsed_body(req.body);
    auto id = sc::text_member(body, "id");
    auto name = sc::text_member(body, "name");
    auto kind = sc::text_member(body, "kind");
    if (!id || id->empty() || !name || kind != sc::kDeviceKindDesktop) return error_answer(400, "badRequest");
    // Creates the record when there is none, before the device is admitted. A refused attempt
    // leaves it with registered false, which the lookups treat as not registered.
    DeviceAtCloud& d = devices[*id];
    // A removed id cannot come back by registering; add_device clears the mark.
    if (d.removed) return error_answer(409, sc::kCodeDeviceRemoved);
    const json::Value* proof = body.find("proof");
    // The tests stop at the first that holds, so a device already registered, or a cloud set to
    // need no proof, leaves the challenge unspent.
    bool admitted = d.registered || !require_proof || (proof != nullptr && proof_holds(*id, *proof));
    if (!admitted) return error_answer(403, proof == nullptr ? "proofRequired" : "badProof");
    // Must be read before the flag is set below, or a first registration would answer 200 instead
    // of 201.
    uint16_t status = d.registered ? 200 : 201;
    d.registered = true;
    d.name = *name;
    return json_answer(status, json::Value(json::Object{{"id", json::Value(*id)}, {"name", json::Value(*name)}}));
  }

  // The challenge is not tied to a device and has no expiry; it stays good until a proof names it.
  HttpResponse challenge(const HttpRequest& req) {
    if (!has_session(req)) return error_answer(401, "unauthorized");
    std::string c = fresh("challenge-");
    challenges.insert(c);
    return json_answer(200, json::Value(json::Object{{"challenge", json::Value(c)}}));
  }

  // Marks the record removed and keeps it, which is what bars the id from registering again. The
  // registered flag stays set, so deleting the same device twice answers ok both times.
  HttpResponse delete_device(const HttpRequest& req, std::string_view id) {
    if (!has_session(req)) return error_answer(401, "unauthorized");
    auto it = devices.find(id);
    if (it == devices.end() || !it->second.registered) return error_answer(404, "notFound");
    it->second.removed = true;
    // With its tokens gone, the device's next sync call gets 401. After FakeCloud::remove_device,
    // which leaves the tokens, it gets 403 deviceRemoved instead.
    drop_tokens_of(id);
    return ok_answer();
  }

  void drop_tokens_of(std::string_view id) {
    std::erase_if(tokens, [&](const auto& t) { return t.second.device == id; });
  }

  HttpResponse get_session(const HttpRequest& req) {
    if (!has_session(req)) return error_answer(401, "unauthorized");
    json::Value user(json::Object{{"email", json::Value("person@example.com")}, {"id", json::Value("user-1")}});
    return json_answer(200, json::Value(json::Object{{"user", user}}));
  }

  // Ends the sessions named in this request's cookies. Bearer tokens already issued keep working
  // until they expire.
  HttpResponse sign_out(const HttpRequest& req) {
    if (!has_session(req)) return error_answer(401, "unauthorized");
    end_sessions_of(req);
    return ok_answer();
  }

  // Walks the header as has_session does, but does not stop at the first match: a sign-in split
  // over several cookies has all the parts that were sent ended together.
  void end_sessions_of(const HttpRequest& req) {
    std::string_view rest = req.header("cookie").value_or("");
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = trim_spaces(rest.substr(0, semi));
      if (auto it = sessions.find(pair); it != sessions.end()) sessions.erase(it);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }

  // ---- browser sign-in ----
  bool origin_ok(const HttpRequest& req) const { return req.header("origin") == base_address(); }

  // Gives the first sign-in with the code, or null. The pointer goes into the sign_ins vector, so
  // it must not be kept across cli_start, whose push_back may move the entries.
  SignIn* sign_in_by(std::string_view user_code) {
    for (auto& s : sign_ins)
      if (s.user_code == user_code) return &s;
    return nullptr;
  }

  // The life is in seconds and the clock in milliseconds. Without the option, 600 seconds apply: a
  // sign-in started at 5000 is expired from 605000 on, even though cli_start then sends no
  // expiresIn.
  bool expired(const SignIn& s) const {
    return clock.now_ms() >= s.started_ms + options.sign_in_expires_s.value_or(600) * 1000;
  }

  HttpResponse cli_start(const HttpRequest& req) {
    if (!origin_ok(req)) return json_answer(403, json::Value(json::Object{{"message", json::Value("Bad origin.")}}));
    json::Value body = parsed_body(req.body);
    auto name = sc::text_member(body, "name");
    if (!name) return json_answer(400, json::Value(json::Object{{"message", json::Value("No name.")}}));
    SignIn s;
    s.device_code = counter_code("dc", ++counter, 43, '_');
    // The codes a test listed come first, then generated ones, with the index running on. With two
    // listed codes the third sign-in gets letters_code(2), "WXYZ-AAAC".
    s.user_code = next_user_code < options.user_codes.size() ? options.user_codes[next_user_code]
                                                              : letters_code(next_user_code);
    ++next_user_code;
    s.name = *name;
    s.started_ms = clock.now_ms();
    std::string url = base_address() + std::string(sc::kLinkPagePrefix) + s.user_code;
    json::Object answer{{"deviceCode", json::Value(s.device_code)}};
    // An unset option leaves its member out of the answer altogether instead of sending a default.
    if (options.sign_in_expires_s) answer.emplace_back("expiresIn", json::Value(*options.sign_in_expires_s));
    if (options.sign_in_interval_s) answer.emplace_back("interval", json::Value(*options.sign_in_interval_s));
    answer.emplace_back("url", json::Value(url));
    answer.emplace_back("userCode", json::Value(s.user_code));
    // Moved only now that the address and the answer have copied the codes; moving earlier would
    // put emptied strings into them.
    sign_ins.push_back(std::move(s));
    return json_answer(200, json::Value(std::move(answer)));
  }

  // Each poll that yields no session, apart from a bad origin or a queued "429", answers 400, and
  // the code tells the client whether to go on. The interval goes along only with the pending
  // code.
  HttpResponse poll_code(std::string_view code) {
    json::Object o{{"code", json::Value(code)}};
    if (code == sc::kCodeAuthorizationPending && options.sign_in_interval_s)
      o.emplace_back("interval", json::Value(*options.sign_in_interval_s));
    return json_answer(400, json::Value(std::move(o)));
  }

  // The client's poll. It ends in a session once, after approval; until then or otherwise the
  // answer is a code.
  HttpResponse cli_token(const HttpRequest& req) {
    if (!origin_ok(req)) return json_answer(403, json::Value(json::Object{{"message", json::Value("Bad origin.")}}));
    // A queued code answers before the body is read, so the sign-in's state stays as it was and a
    // later poll can still succeed.
    if (!poll_answers.empty()) {
      std::string code = std::move(poll_answers.front());
      poll_answers.pop_front();
      // This entry is not sent as a code: it becomes a real 429 status with the "error" shape.
      if (code == "429") return error_answer(429, "rateLimited");
      return poll_code(code);
    }
    json::Value body = parsed_body(req.body);
    auto device_code = sc::text_member(body, "deviceCode");
    SignIn* s = nullptr;
    for (auto& each : sign_ins)
      if (device_code && each.device_code == *device_code) s = &each;
    // Expiry is tested before the state, so a sign-in approved in time but polled too late gives
    // expired_token as well, as do an unknown code and one whose session was already collected.
    if (s == nullptr || s->state == SignInState::Taken || expired(*s)) return poll_code("expired_token");
    switch (s->state) {
      case SignInState::Waiting:
        return poll_code(sc::kCodeAuthorizationPending);
      case SignInState::Denied:
        return poll_code(sc::kCodeAccessDenied);
      // Only Approved gets here, because Taken was answered above.
      default:
        break;
    }
    // Lets one poll collect the session; a repeat of the same poll gets expired_token.
    s->state = SignInState::Taken;
    HttpResponse r = ok_answer();
    std::string session = std::string(kSessionCookieName) + "=" + fresh("session-");
    sessions.insert(session);
    r.headers.emplace_back("set-cookie", session + "; Path=/; HttpOnly; Secure; SameSite=Lax");
    // Starts at 1 because the first cookie is already set. A count of 3 gives the plain name, then
    // the names ending in "_1" and "_2".
    for (int i = 1; i < cookies_per_sign_in; ++i) {
      // Further cookies of the same session, as a cloud that splits a long session does.
      std::string more = std::string(kSessionCookieName) + "_" + std::to_string(i) + "=" + fresh("part-");
      // Each part is stored as a session of its own, so has_session accepts any single part, and
      // signing out ends just the parts that are sent back.
      sessions.insert(more);
      r.headers.emplace_back("set-cookie", more + "; Path=/; HttpOnly; Secure");
    }
    // An ordinary cookie that is not stored as a session: a request carrying it alone is answered
    // 401.
    r.headers.emplace_back("set-cookie", "twk_theme=light; Path=/");
    return r;
  }

  // Shows the page for any known code and changes nothing; whether the sign-in has expired or is
  // already decided is checked when a choice is posted.
  HttpResponse link_page(const HttpRequest& req) {
    auto code = query_value(req.query, "code");
    SignIn* s = code ? sign_in_by(*code) : nullptr;
    if (s == nullptr) return text_answer(404, "<html><body>No such code.</body></html>");
    HttpResponse r = text_answer(200, "<html><body><p>Sign in twk on \"" + s->name + "\"?</p><p>Code: " +
                                          s->user_code +
                                          "</p><form method=\"post\" action=\"/link-cli/approve\">"
                                          "<button>Approve</button></form><form method=\"post\" "
                                          "action=\"/link-cli/deny\"><button>Deny</button></form></body></html>");
    r.content_type = "text/html";
    return r;
  }

  HttpResponse link_choice(const HttpRequest& req, bool approve) {
    auto code = query_value(req.body, "code");
    // The form text is tried first, then the same member in a JSON body, so either kind of client
    // can post a choice.
    if (!code) code = sc::text_member(parsed_body(req.body), "code");
    SignIn* s = code ? sign_in_by(*code) : nullptr;
    // A choice is taken once: after approval or denial the state is no longer Waiting, so a second
    // post gets 404 and cannot reverse it.
    if (s == nullptr || s->state != SignInState::Waiting || expired(*s))
      return text_answer(404, "<html><body>No such code.</body></html>");
    s->state = approve ? SignInState::Approved : SignInState::Denied;
    HttpResponse r = text_answer(200, approve ? "<html><body>Approved.</body></html>" : "<html><body>Denied.</body></html>");
    r.content_type = "text/html";
    return r;
  }

  // ---- the sync API ----
  HttpResponse sync(const HttpRequest& req, std::string_view path) {
    // The order sets the code: no live token gives 401, a removed device 403, a method other than
    // POST 405, and only then an unknown path 404. The path arrives with the API prefix already
    // cut off by route.
    std::optional<std::string> device = token_device(req);
    if (!device) return error_answer(401, "unauthorized");
    if (device_removed(*device)) return error_answer(403, sc::kCodeDeviceRemoved);
    if (req.method != "POST") return error_answer(405, "methodNotAllowed");
    if (path == sc::kPullPath) return pull(req);
    if (path == sc::kPushPath) return push(req);
    if (path == sc::kPurgePath) return purge(req);
    if (path == sc::kSnapshotPath) return snapshot_put(req);
    if (path == sc::kSnapshotInfoPath) return snapshot_info();
    if (path == sc::kSnapshotGetPath) return snapshot_get();
    if (path == sc::kSnapshotPartGetPath) return snapshot_part(req);
    if (path == sc::kDevicesGetPath) return devices_get();
    if (path == sc::kDevicesPath) return devices_post(req);
    if (path == sc::kPairRequestPath) return pair_request(req);
    if (path == sc::kPairPendingPath) return pair_pending(req);
    if (path == sc::kPairRevealPath) return pair_reveal(req);
    return error_answer(404, "notFound");
  }

  // The box's list names the device as added and not removed (an account without a list yet
  // lets every device through: tests that set none).
  bool listed(std::string_view device) const {
    const auto& list = box.device_list();
    if (list.empty()) return true;
    // The last entry about the device decides, so the whole list is read: add, remove, add ends as
    // listed, while add, remove does not.
    bool in = false;
    for (const auto& e : list)
      if (e.device == device) in = e.op == core::sync::DeviceOp::Add;
    return in;
  }

  HttpResponse pull(const HttpRequest& req) {
    auto request = core::sync::parse_pull_request_json(req.body);
    if (!request) return error_answer(400, "badRequest");
    // Refused before the box is asked, so such a request does not show in the box's count of
    // pulls.
    if (!listed(request->device)) return box_refusal(sc::kCodeNotListed);
    core::sync::PullResponse answer = box.pull(*request);
    // A refusal by the box goes back as the full pull answer, not the short error shape, so the
    // details beside the code reach the client.
    uint16_t status = answer.ok ? 200 : refusal_status(answer.error.value_or(""));
    return text_answer(status, core::sync::write_pull_response_json(answer));
  }

  HttpResponse push(const HttpRequest& req) {
    auto batch = core::sync::parse_push_batch_json(req.body);
    if (!batch) return error_answer(400, "badRequest");
    // As for pulls, an unlisted device is stopped here, and the box neither counts the push nor
    // uses up an injected answer.
    if (!listed(batch->device)) return box_refusal(sc::kCodeNotListed);
    core::sync::PushResponse answer = box.push(*batch);
    uint16_t status = answer.ok ? 200 : refusal_status(answer.error.value_or(""));
    return text_answer(status, core::sync::write_push_response_json(answer));
  }

  HttpResponse purge(const HttpRequest& req) {
    auto request = core::sync::read_purge_request(req.body);
    if (!request) return error_answer(400, "badRequest");
    // There is no listed() check here because the box checks the membership itself, along with
    // base, signature and upto.
    if (auto refused = box.purge(*request)) return box_refusal(*refused);
    return ok_answer();
  }

  HttpResponse snapshot_put(const HttpRequest& req) {
    json::Value body = parsed_body(req.body);
    core::sync::SnapshotUpload up;
    auto base = sc::text_member(body, "base");
    auto device = sc::text_member(body, "device");
    auto snapshot = sc::text_member(body, "snapshot");
    auto hash = sc::text_member(body, "hash");
    auto sig = sc::text_member(body, "sig");
    auto seq = sc::uint_member(body, "seq");
    // Tests that all six members are present, not their values: a seq of 0 passes, and the box
    // judges it.
    if (!base || !device || !snapshot || !hash || !sig || !seq) return error_answer(400, "badRequest");
    up.base = *base;
    up.device = *device;
    up.snapshot = *snapshot;
    up.hash = *hash;
    up.sig = *sig;
    up.seq = *seq;
    if (auto refused = box.put_snapshot(std::move(up))) return box_refusal(*refused);
    return ok_answer();
  }

  // The stored snapshot's number: its place among the uploads, from 1.
  uint64_t newest_gen() const {
    // Searches from the end so that, among equal uploads, the latest gives the number. Uploads
    // with seq 5, 9 and 7 give 2, so keeping the older seq 7 does not disturb a download in parts;
    // no snapshot gives 0.
    auto newest = box.newest_snapshot();
    if (!newest) return 0;
    const auto& all = box.snapshots();
    for (size_t i = all.size(); i > 0; --i)
      if (all[i - 1] == *newest) return i;
    return 0;
  }

  // The members that the info and the whole-snapshot answers share, so that both describe the same
  // upload alike.
  static json::Object cover_members(const core::sync::SnapshotUpload& s) {
    return {{"device", json::Value(s.device)},
            {"hash", json::Value(s.hash)},
            {"seq", json::Value(s.seq)},
            {"sig", json::Value(s.sig)}};
  }

  HttpResponse snapshot_info() const {
    auto newest = box.newest_snapshot();
    if (!newest) return box_refusal(sc::kCodeNoSnapshot);
    uint64_t bytes = newest->snapshot.size();
    uint64_t part = options.snapshot_part_bytes;
    json::Object o = cover_members(*newest);
    o.emplace_back("bytes", json::Value(bytes));
    o.emplace_back("callParts", json::Value(options.snapshot_call_parts));
    o.emplace_back("gen", json::Value(newest_gen()));
    o.emplace_back("part", json::Value(part));
    // Rounds up, so a shorter last part is counted: 10 bytes in parts of 4 give (10 + 3) / 4 = 3.
    // The part size option must not be zero, as it divides here and in snapshot_part.
    o.emplace_back("parts", json::Value((bytes + part - 1) / part));
    return json_answer(200, json::Value(std::move(o)));
  }

  HttpResponse snapshot_get() const {
    auto newest = box.newest_snapshot();
    if (!newest) return box_refusal(sc::kCodeNoSnapshot);
    json::Object o = cover_members(*newest);
    o.emplace_back("snapshot", json::Value(newest->snapshot));
    return json_answer(200, json::Value(std::move(o)));
  }

  // Serves count parts from a zero-based first part as raw bytes. The gen from snapshot_info ties
  // the calls of one download to one snapshot.
  HttpResponse snapshot_part(const HttpRequest& req) const {
    json::Value body = parsed_body(req.body);
    auto newest = box.newest_snapshot();
    if (!newest) return box_refusal(sc::kCodeNoSnapshot);
    auto gen = sc::uint_member(body, "gen");
    auto first = sc::uint_member(body, "part");
    auto count = sc::uint_member(body, "count");
    // Part 0 is the first part and valid, while a count of 0 is not. A missing gen is let through
    // to the next check, where it reads as 0 and never matches, since a stored snapshot's number
    // starts at 1.
    if (!first || !count || *count == 0) return error_answer(400, "badRequest");
    // A part call for an older snapshot than the one now stored cannot be served piecemeal.
    if (gen.value_or(0) != newest_gen()) return error_answer(409, "snapshotChanged");
    uint64_t part = options.snapshot_part_bytes;
    uint64_t size = newest->snapshot.size();
    // Bounds both numbers before they are multiplied, so neither product below can overflow. With
    // size 10 and parts of 4, a first part of 4 is refused here, while 3 passes and is caught by
    // the range check below.
    if (*first > size / part + 1 || *count > std::numeric_limits<uint64_t>::max() / part)
      return error_answer(400, "badRequest");
    uint64_t from = *first * part;
    // Also keeps substr from throwing, which it does for a start beyond the end.
    if (from >= size) return error_answer(400, "badRequest");
    // substr shortens a length that runs past the end: for 10 bytes in parts of 4, part 2 with
    // count 5 asks for 20 bytes from 8 and gets the last 2.
    HttpResponse r = text_answer(200, newest->snapshot.substr(from, *count * part));
    r.content_type = "application/octet-stream";
    return r;
  }

  HttpResponse devices_get() const {
    json::Array entries;
    // Asks for the entries as served, which a test may have replaced. listed() and known_key() use
    // the held list, so a forged list misleads the client without changing who is let in.
    for (const auto& e : box.devices_get()) entries.push_back(core::sync::device_entry_to_value(e));
    return json_answer(200, json::Value(json::Object{{"entries", json::Value(std::move(entries))}}));
  }

  HttpResponse devices_post(const HttpRequest& req) {
    json::Value body = parsed_body(req.body);
    auto base = sc::text_member(body, "base");
    const json::Value* list = body.find("entries");
    if (!base || list == nullptr || !list->is_array()) return error_answer(400, "badRequest");
    std::vector<core::sync::DeviceEntry> entries;
    // All entries are read before the box sees any, so one malformed entry refuses the whole call
    // and nothing is taken.
    for (const auto& v : list->as_array()) {
      auto e = core::sync::device_entry_from_value(v);
      if (!e) return error_answer(400, "badRequest");
      entries.push_back(std::move(*e));
    }
    if (auto refused = box.post_devices(*base, std::move(entries))) return box_refusal(*refused);
    return ok_answer();
  }

  HttpResponse pair_request(const HttpRequest& req) {
    json::Value body = parsed_body(req.body);
    auto device = sc::text_member(body, "device");
    auto commit = sc::text_member(body, "commit");
    if (!device || !commit) return error_answer(400, "badRequest");
    // No listed() check comes first, because a device asking to join is normally not in the list
    // yet.
    if (auto refused = box.pair_request(*device, *commit)) return box_refusal(*refused);
    return ok_answer();
  }

  HttpResponse pair_pending(const HttpRequest& req) const {
    json::Value body = parsed_body(req.body);
    auto device = sc::text_member(body, "device");
    if (!device) return error_answer(400, "badRequest");
    // A device without an open request still gets 200, with asking false. The hellos come in
    // through FakeCloud::post_pair_hello, as no sync path here accepts one.
    FakeBox::PairPending pending = box.pair_pending(*device);
    json::Array hellos;
    for (const auto& h : pending.hellos) hellos.push_back(pair_hello_value(h));
    return json_answer(200, json::Value(json::Object{{"asking", json::Value(pending.asking)},
                                                     {"hellos", json::Value(std::move(hellos))}}));
  }

  HttpResponse pair_reveal(const HttpRequest& req) {
    json::Value body = parsed_body(req.body);
    auto to = sc::text_member(body, "to");
    const json::Value* reveal = body.find("reveal");
    if (!to || reveal == nullptr) return error_answer(400, "badRequest");
    auto device = sc::text_member(*reveal, "device");
    auto key = sc::text_member(*reveal, "key");
    auto nonce = sc::text_member(*reveal, "nonce");
    if (!device || !key || !nonce) return error_answer(400, "badRequest");
    if (auto refused = box.pair_reveal(*to, core::sync::PairReveal{*device, *key, *nonce}))
      return box_refusal(*refused);
    return ok_answer();
  }

  // ---- routing ----
  HttpResponse route(const HttpRequest& req) {
    const std::string& path = req.path;
    // Tested first, so anything under the prefix gets the sync part's own codes, whatever its
    // method.
    if (path.starts_with(sc::kSyncApiPrefix)) return sync(req, std::string_view(path).substr(sc::kSyncApiPrefix.size()));
    // From here on, path and method must match together; a known path with the wrong method falls
    // through to 404, unlike the 405 of the sync calls.
    bool post = req.method == "POST";
    if (path == sc::kTokenPath && post) return token(req);
    if (path == sc::kDeviceRegisterPath && post) return register_device(req);
    if (path == sc::kDeviceChallengePath && post) return challenge(req);
    if (path.starts_with(sc::kDeviceDeletePrefix) && req.method == "DELETE")
      return delete_device(req, std::string_view(path).substr(sc::kDeviceDeletePrefix.size()));
    if (path == sc::kGetSessionPath && req.method == "GET") return get_session(req);
    if (path == sc::kSignOutPath && post) return sign_out(req);
    if (path == sc::kCliStartPath && post) return cli_start(req);
    if (path == sc::kCliTokenPath && post) return cli_token(req);
    if (path == "/link-cli" && req.method == "GET") return link_page(req);
    if (path == "/link-cli/approve" && post) return link_choice(req, true);
    if (path == "/link-cli/deny" && post) return link_choice(req, false);
    return error_answer(404, "notFound");
  }

  // The way of each request: log, pick a fault, route, then alter the answer if the fault says so.
  HttpResponse handle(const HttpRequest& req) {
    // Logged before any fault is applied, so tests also see the attempts that were made to fail.
    log.push_back(req);
    log_times.push_back(clock.now_ms());
    std::optional<PathFault> fault;
    if (auto it = faults.find(req.path); it != faults.end() && !it->second.empty()) {
      PathFault& f = it->second.front();
      // Copied because pop_front below destroys the queued fault while it is still needed.
      fault = f;
      // The fault is used first and counted down afterwards: times 2 covers two requests, and the
      // third meets the next fault in the queue or none.
      if (--f.times <= 0) it->second.pop_front();
    }
    // A fault with a status replaces the call: route does not run, so no state changes, and its
    // delay and cut are not applied.
    if (fault && fault->status) return text_answer(*fault->status, fault->body);
    HttpResponse r = route(req);
    // Without a status the call has already taken effect and only its answer is delayed or marked
    // cut, so a push may be stored although the client gets no proper answer.
    if (fault) {
      r.delay_ms = fault->delay_ms;
      r.cut = fault->cut;
    }
    return r;
  }
};

// Members are initialized in the order they are declared, and the second one moves the options
// away. box_ must therefore be declared before impl_, which also needs the box to refer to.
FakeCloud::FakeCloud(platform::Clock& clock, FakeCloudOptions options)
    : box_(options.sync_base), impl_(std::make_unique<Impl>(clock, std::move(options), box_)) {}

// The front's handler holds this object, so the front is stopped before the members are destroyed.
FakeCloud::~FakeCloud() { stop(); }

HttpResponse FakeCloud::handle(const HttpRequest& request) {
  std::lock_guard lock(impl_->mutex);
  return impl_->handle(request);
}

// Starts the HTTPS front with a test CA made in the folder and gives the base address, or the
// error text. A front from an earlier call is stopped first and stays stopped if this one fails.
std::expected<std::string, std::string> FakeCloud::serve(const std::filesystem::path& folder) {
  // Called before the lock is taken, since stop() locks the same mutex.
  stop();
  auto ca = make_test_ca(folder);
  if (!ca) return std::unexpected(ca.error());
  auto front = HttpsFront::start(*ca, [this](const HttpRequest& r) { return handle(r); });
  if (!front) return std::unexpected(front.error());
  std::lock_guard lock(impl_->mutex);
  impl_->ca = std::move(*ca);
  impl_->front = std::move(*front);
  // Uses Impl's method because the lock is held. An address set by set_base_address is returned in
  // place of the front's.
  return impl_->base_address();
}

void FakeCloud::stop() {
  std::unique_ptr<HttpsFront> front;
  {
    std::lock_guard lock(impl_->mutex);
    // Leaves a null pointer behind, so a second stop does nothing. The CA is kept, and ca_file
    // goes on giving its path.
    front = std::move(impl_->front);
  }
  // Stopped outside the lock: the serving thread may be waiting for it inside handle().
  if (front) front->stop();
}

std::filesystem::path FakeCloud::ca_file() const {
  std::lock_guard lock(impl_->mutex);
  // Gives an empty path until serve has succeeded once.
  return impl_->ca ? impl_->ca->ca_file : std::filesystem::path();
}

std::string FakeCloud::base_address() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->base_address();
}

void FakeCloud::set_base_address(std::string base) {
  std::lock_guard lock(impl_->mutex);
  // Stays in force across serve and stop; even an empty text counts as set.
  impl_->base_override = std::move(base);
}

// Makes a live session without a sign-in. The returned "name=value" text can be sent as the Cookie
// header as it is.
std::string FakeCloud::add_session() {
  std::lock_guard lock(impl_->mutex);
  std::string s = std::string(kSessionCookieName) + "=" + impl_->fresh("session-");
  impl_->sessions.insert(s);
  return s;
}

void FakeCloud::end_session(std::string_view cookie) {
  std::lock_guard lock(impl_->mutex);
  // Wraps the text in a request so that the same header walk applies; a header with several
  // cookies works too.
  HttpRequest r;
  r.headers.emplace_back("cookie", std::string(cookie));
  impl_->end_sessions_of(r);
}

bool FakeCloud::session_live(std::string_view cookie) const {
  std::lock_guard lock(impl_->mutex);
  HttpRequest r;
  r.headers.emplace_back("cookie", std::string(cookie));
  return impl_->has_session(r);
}

// Registers the device without session or proof, and brings a removed one back. The box's device
// list is not touched, so while that list has entries the device must also be added there to push
// or pull.
void FakeCloud::add_device(std::string_view device, std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  DeviceAtCloud& d = impl_->devices[std::string(device)];
  d.key = std::string(key);
  d.registered = true;
  d.removed = false;
}

bool FakeCloud::device_registered(std::string_view device) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(device);
  return it != impl_->devices.end() && it->second.registered && !it->second.removed;
}

std::optional<std::string> FakeCloud::device_key(std::string_view device) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->known_key(device);
}

void FakeCloud::remove_device(std::string_view device) {
  std::lock_guard lock(impl_->mutex);
  // Creates a record for an unknown id, which bars it from registering later. Live tokens stay, so
  // a sync call with one reaches the 403 deviceRemoved answer.
  impl_->devices[std::string(device)].removed = true;
}

void FakeCloud::set_require_proof(bool require) {
  std::lock_guard lock(impl_->mutex);
  impl_->require_proof = require;
}

uint64_t FakeCloud::tokens_issued() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens_issued;
}

void FakeCloud::expire_tokens() {
  std::lock_guard lock(impl_->mutex);
  // The tokens vanish at once without moving the clock, and the next sync call gets 401. New
  // tokens get new names, as the counter runs on.
  impl_->tokens.clear();
}

std::vector<std::string> FakeCloud::user_codes() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> codes;
  // In the order started, with finished and expired sign-ins included.
  for (const auto& s : impl_->sign_ins) codes.push_back(s.user_code);
  return codes;
}

// Does what the approve page does, under the same conditions: true only for a waiting sign-in that
// has not expired, and false leaves everything as it was.
bool FakeCloud::approve_user_code(std::string_view user_code) {
  std::lock_guard lock(impl_->mutex);
  SignIn* s = impl_->sign_in_by(user_code);
  if (s == nullptr || s->state != SignInState::Waiting || impl_->expired(*s)) return false;
  s->state = SignInState::Approved;
  return true;
}

bool FakeCloud::deny_user_code(std::string_view user_code) {
  std::lock_guard lock(impl_->mutex);
  SignIn* s = impl_->sign_in_by(user_code);
  if (s == nullptr || s->state != SignInState::Waiting || impl_->expired(*s)) return false;
  s->state = SignInState::Denied;
  return true;
}

std::optional<SignInState> FakeCloud::sign_in_state(std::string_view user_code) const {
  std::lock_guard lock(impl_->mutex);
  SignIn* s = impl_->sign_in_by(user_code);
  if (s == nullptr) return std::nullopt;
  // The stored state, with expiry left out: a sign-in nobody answered still reads Waiting after
  // its time has passed.
  return s->state;
}

void FakeCloud::queue_poll_answers(std::vector<std::string> codes) {
  std::lock_guard lock(impl_->mutex);
  // Appended behind codes still waiting; each poll with the right origin uses one.
  for (auto& c : codes) impl_->poll_answers.push_back(std::move(c));
}

void FakeCloud::set_session_cookies_per_sign_in(int count) {
  std::lock_guard lock(impl_->mutex);
  // At least one, because cli_token sets the first session cookie whatever the count says.
  impl_->cookies_per_sign_in = count < 1 ? 1 : count;
}

// Stands in for the approving device, whose hello the asking device then finds by polling. The
// lock keeps it apart from requests the front is serving.
std::optional<std::string> FakeCloud::post_pair_hello(std::string_view to, core::sync::PairHello hello) {
  std::lock_guard lock(impl_->mutex);
  return box_.offer_hello(to, std::move(hello));
}

void FakeCloud::inject_fault(std::string path, PathFault fault) {
  std::lock_guard lock(impl_->mutex);
  // handle uses a fault before counting it down, so a queued one with times 0 would still strike
  // once.
  if (fault.times < 1) return;
  impl_->faults[std::move(path)].push_back(std::move(fault));
}

void FakeCloud::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<HttpRequest> FakeCloud::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the caller can read it while further requests come in.
  return impl_->log;
}

// The times match requests() index by index, provided no request arrives and no log is cleared
// between the two calls.
std::vector<int64_t> FakeCloud::request_times_ms() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log_times;
}

std::vector<std::string> FakeCloud::paths() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& r : impl_->log) out.push_back(r.path);
  return out;
}

std::vector<std::string> FakeCloud::sync_paths() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& r : impl_->log)
    if (r.path.starts_with(sc::kSyncApiPrefix)) out.push_back(r.path.substr(sc::kSyncApiPrefix.size()));
  return out;
}

// Compares the full path, so a sync call is counted by sync_path(...) and not by the short form
// that sync_paths() returns.
size_t FakeCloud::count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  size_t n = 0;
  for (const auto& r : impl_->log) n += r.path == path ? 1 : 0;
  return n;
}

void FakeCloud::clear_log() {
  std::lock_guard lock(impl_->mutex);
  // Both are cleared under one lock, or the times would no longer line up with the requests.
  impl_->log.clear();
  impl_->log_times.clear();
}

// Adds the prefix that route and sync_paths cut off, giving the full path that inject_fault and
// count expect.
std::string sync_path(std::string_view path) { return std::string(sc::kSyncApiPrefix) + std::string(path); }

}  // namespace tw::testing
