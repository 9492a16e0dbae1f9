/*
 * Runs HttpClient against a TestHttpServer and checks both sides of each exchange: the result the
 * caller gets and, where it matters, the requests the server recorded. A test sets up paths on the
 * server, builds an HttpRequest, and either waits for the answer with fetch or passes a callback
 * to send. The first group shares a fixture that gives each test a new server and client; the
 * later tests create their own. Limits are tested by pairing a short client limit with a much
 * slower server, so the delays and limits in a test have to be changed together.
 */
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "support/log.hpp"
#include "support/test_http_server.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpServer;

// The 5 s timeout bounds a transfer that hangs. Tests of other limits override it, and those that
// need a longer transfer set it to 0.
HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.timeout = 5s;
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the client goes first, while the server it may
  // still be talking to exists.
  TestHttpServer server;
  std::shared_ptr<HttpClient> client = HttpClient::create({.user_agent = "kolvex-test/1"});
};

// ok() means that an answer arrived, whatever its status: 404 and 500 are results, not errors. The
// header is served as X-Thing and looked up as x-thing, so the lookup has to ignore case.
TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyOfAnyStatus) {
  struct Case {
    int status;
    std::string body;
  };
  for (const Case& c : {Case{200, "hello"}, Case{404, "missing"}, Case{500, "broken"}, Case{204, ""}}) {
    SCOPED_TRACE(c.status);
    server.serve("/s", c.status, c.body, "text/plain", {{"X-Thing", "42"}});
    auto r = client->fetch(get(server.url("/s")));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->header("x-thing"), "42");
    EXPECT_EQ(r->final_url, server.url("/s"));
  }
}

TEST_F(HttpClientTest, SendsUserAgentAndHeadersAndLetsRequestOverrideAgent) {
  server.serve("/h", 200, "ok");
  auto req = get(server.url("/h"));
  req.headers = {{"Accept", "application/json"}};
  ASSERT_TRUE(client->fetch(req).ok());
  // The same request is sent again with its own agent. The count of 1 below shows that it replaces
  // the configured one instead of going out beside it.
  req.headers.push_back({"User-Agent", "Other/2"});
  ASSERT_TRUE(client->fetch(req).ok());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "kolvex-test/1");
  EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");
  EXPECT_EQ(seen[1].headers.count("User-Agent"), 1u);
  EXPECT_EQ(seen[1].headers.find("User-Agent")->second, "Other/2");
}

// Only what the caller asks for is sent: no Accept or Accept-Encoding of
// the transfer library's own.
TEST_F(HttpClientTest, SendsNoHeadersOfItsOwn) {
  server.serve("/plain", 200, std::string(5000, 'z'), "text/plain");
  auto r = client->fetch(get(server.url("/plain")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->header("Content-Encoding").has_value());
  const auto seen = server.requests().at(0).headers;
  EXPECT_EQ(seen.count("Accept"), 0u);
  EXPECT_EQ(seen.count("Accept-Encoding"), 0u);
  EXPECT_EQ(seen.find("User-Agent")->second, "kolvex-test/1");
}

TEST_F(HttpClientTest, NoUserAgentWhenNoneConfigured) {
  auto plain = HttpClient::create();
  server.serve("/ua", 200, "ok");
  ASSERT_TRUE(plain->fetch(get(server.url("/ua"))).ok());
  EXPECT_EQ(server.requests().at(0).headers.count("User-Agent"), 0u);
}

TEST_F(HttpClientTest, MethodsCarryTheirBodies) {
  // One handler answers with the method and body it received, so each expected answer shows what
  // arrived. HEAD expects an empty body although the handler sets one, because a HEAD response
  // carries none.
  server.route("/m", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.body, "text/plain");
  });
  struct Case {
    std::string method, body, answer;
  };
  for (const Case& c : {Case{"POST", R"({"a":1})", R"(POST:{"a":1})"}, Case{"PATCH", "x", "PATCH:x"},
                        Case{"DELETE", "", "DELETE:"}, Case{"POST", "", "POST:"}, Case{"HEAD", "", ""}}) {
    SCOPED_TRACE(c.method);
    auto req = get(server.url("/m"));
    req.method = c.method;
    req.body = c.body;
    req.headers = {{"Content-Type", "application/json"}};
    auto r = client->fetch(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.answer);
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  // The indices follow the order of the cases above, so a case added before the end shifts them.
  EXPECT_EQ(seen[4].method, "HEAD");
  EXPECT_EQ(seen[2].method, "DELETE");
  // A DELETE without a body may leave out Content-Length or send 0; both pass, as a missing header
  // is read as "0".
  EXPECT_EQ(seen[2].headers.count("Content-Length") ? seen[2].headers.find("Content-Length")->second : "0",
            "0");
}

TEST_F(HttpClientTest, RejectsBadRequestsWithoutSending) {
  struct Case {
    std::string method, url;
    HttpHeaders headers;
    std::string error_part;
  };
  // The last two cases use a good URL, so only the method or the header can be the cause of the
  // refusal. The line break in X-Bad would otherwise begin a second header line on the wire.
  const Case cases[] = {
      {"GET", "file:///etc/passwd", {}, "unsupported URL scheme"},
      {"GET", "ftp://127.0.0.1/x", {}, "unsupported URL scheme"},
      {"GET", "no scheme at all", {}, "unsupported URL scheme"},
      {"TRACE", server.url("/x"), {}, "unsupported HTTP method"},
      {"GET", server.url("/x"), {{"X-Bad", "a\r\nInjected: 1"}}, "invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto req = get(c.url);
    req.method = c.method;
    req.headers = c.headers;
    auto r = client->fetch(req);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
  // The errors alone would not show that nothing went out; the server's empty record does.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyToHttpAndHttps) {
  server.serve("/final", 200, "landed");
  // The first hop gives a relative Location and the second an absolute one, so both forms have to
  // be resolved before final_url can match.
  server.redirect("/r1", 301, "/r2");
  server.redirect("/r2", 302, server.url("/final"));
  server.redirect("/to-file", 302, "file:///etc/passwd");
  server.redirect("/to-ftp", 302, "ftp://127.0.0.1/x");
  server.redirect("/loop", 302, "/loop");

  auto r = client->fetch(get(server.url("/r1")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "landed");
  EXPECT_EQ(r->final_url, server.url("/final"));

  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto bad = client->fetch(get(server.url(path)));
    ASSERT_FALSE(bad.ok()) << path;
    // A refused redirect target reads "unsupported scheme", while a refused first URL reads
    // "unsupported URL scheme"; the two texts are checked separately.
    EXPECT_NE(bad.error().find("unsupported scheme"), std::string::npos) << bad.error();
  }

  auto req = get(server.url("/loop"));
  req.max_redirects = 3;
  auto looped = client->fetch(req);
  ASSERT_FALSE(looped.ok());
  EXPECT_NE(looped.error().find("too many redirects"), std::string::npos) << looped.error();
  // The first request plus the 3 allowed redirects make 4 hits; the redirect in the fourth answer
  // is the one refused.
  EXPECT_EQ(server.hits("/loop"), 4u);
}

TEST_F(HttpClientTest, CanLeaveRedirectsToTheCaller) {
  server.redirect("/r", 307, "/elsewhere");
  auto req = get(server.url("/r"));
  req.follow_redirects = false;
  auto r = client->fetch(req);
  ASSERT_TRUE(r.ok()) << r.error();
  // With following turned off, the redirect itself is the successful result, and its Location is
  // left for the caller to read.
  EXPECT_EQ(r->status, 307);
  EXPECT_EQ(r->header("Location"), "/elsewhere");
  EXPECT_EQ(server.hits("/elsewhere"), 0u);
}

TEST_F(HttpClientTest, TimesOutSlowServers) {
  server.serve_after("/slow", 10s, 200, "late");
  auto req = get(server.url("/slow"));
  req.timeout = 200ms;
  auto r = client->fetch(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(HttpClientTest, CapsTheBodyWithOrWithoutContentLength) {
  std::string big(100000, 'x');
  server.serve("/sized", 200, big);
  server.route("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      std::string chunk(4096, 'y');
      // The offset counts the bytes already sent, so the full body would be 256 chunks of 4096.
      // The third chunk already passes the limit of 10000, at 12288 bytes, with no Content-Length
      // to announce it.
      if (offset >= (1u << 20)) {
        sink.done();
        return true;
      }
      return sink.write(chunk.data(), chunk.size());
    });
  });
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    auto req = get(server.url(path));
    req.max_body_bytes = 10000;
    // Either way the response is in before the body fails: one kind of failure.
    bool responded = false;
    req.on_response = [&responded](const HttpResponse& head) {
      responded = head.status == 200;
      return true;
    };
    auto r = client->fetch(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "response body exceeds the limit of 10000 bytes");
    EXPECT_TRUE(responded);
  }
  auto exact = get(server.url("/sized"));
  // The limit is inclusive: a body of exactly max_body_bytes is accepted.
  exact.max_body_bytes = big.size();
  auto r = client->fetch(exact);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body.size(), big.size());
}

// A transfer that keeps moving, however slowly, is not cut by the stall
// limit; one that stops is.
TEST_F(HttpClientTest, StallLimitEndsOnlyStoppedTransfers) {
  server.route("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 50) {
        sink.done();
        return true;
      }
      // 50 bytes at 100 ms each take about 5 s, longer than the 3 s stall limit. The transfer
      // passes only if the limit runs from the last data, not from the start.
      std::this_thread::sleep_for(100ms);
      return sink.write("x", 1);
    });
  });
  server.serve_after("/still", 10s, 200, "late");
  auto moving = get(server.url("/trickle"));
  // A timeout of 0 turns off the limit on the whole transfer, which leaves the stall limit as the
  // one being tested.
  moving.timeout = 0ms;
  moving.stall_timeout = 3s;
  auto r = client->fetch(moving);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, std::string(50, 'x'));

  auto still = get(server.url("/still"));
  still.timeout = 0ms;
  still.stall_timeout = 3s;
  auto s = client->fetch(still);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no data arrived for 3 s");
}

TEST_F(HttpClientTest, ReportsConnectionFailures) {
  // Starting a server and stopping it yields a URL whose port was just in use but no longer has
  // this server listening. The error's wording is left open; it only has to be non-empty.
  TestHttpServer gone;
  std::string url = gone.url("/x");
  gone.stop();
  auto r = client->fetch(get(url));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST_F(HttpClientTest, RunsManyTransfersAtOnceEachCallbackOnce) {
  server.serve_after("/d", 100ms, 200, "done");
  constexpr int kCount = 30;
  std::mutex mu;
  // One counter for each transfer, because a total of 30 could hide one callback run twice and
  // another never run.
  std::vector<int> calls(kCount, 0);
  std::atomic<int> remaining{kCount};
  std::promise<void> all;
  for (int i = 0; i < kCount; ++i) {
    client->send(get(server.url("/d")), [&, i](Result<HttpResponse> r) {
      EXPECT_TRUE(r.ok()) << r.error();
      std::lock_guard lock(mu);
      ++calls[i];
      // The last callback releases the waiting test, which keeps the locals captured by reference
      // alive until all have been counted.
      if (--remaining == 0) all.set_value();
    });
  }
  all.get_future().wait();
  for (int c : calls) EXPECT_EQ(c, 1);
}

TEST_F(HttpClientTest, DestructionAnswersTransfersInFlightOnce) {
  server.serve_after("/hang", 30s, 200, "never");
  std::atomic<int> calls{0}, errors{0};
  for (int i = 0; i < 5; ++i) {
    client->send(get(server.url("/hang")), [&](Result<HttpResponse> r) {
      ++calls;
      if (!r.ok() && r.error().find("shut down") != std::string::npos) ++errors;
    });
  }
  // Gives the transfers time to get under way; the server holds each answer for 30 s, so none can
  // finish before the reset.
  std::this_thread::sleep_for(50ms);
  // This is the only reference, so the client is destroyed here. The counts are read straight
  // afterwards, which requires that every callback has run by the time the destructor returns.
  client.reset();
  EXPECT_EQ(calls.load(), 5);
  EXPECT_EQ(errors.load(), 5);
}

TEST_F(HttpClientTest, LastReferenceMayDropInsideACallback) {
  server.serve("/x", 200, "ok");
  std::promise<bool> called;
  // Taken before the move below empties client, so that send can still be called on the object.
  auto* raw = client.get();
  // The callback holds the only reference; releasing it destroys the client on its own loop thread.
  auto holder = std::make_shared<std::shared_ptr<HttpClient>>(std::move(client));
  raw->send(get(server.url("/x")), [holder, &called](Result<HttpResponse> r) {
    holder->reset();
    called.set_value(r.ok());
  });
  // Drops the test's own share of the holder, leaving the callback's copy to keep the client alive
  // until it runs.
  holder.reset();
  auto f = called.get_future();
  // The bounded wait turns a client that deadlocks while destroying itself into a failed test.
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST_F(HttpClientTest, FetchRefusesToBlockTheLoop) {
  server.serve("/x", 200, "ok");
  std::promise<std::string> inner;
  client->send(get(server.url("/x")), [&](Result<HttpResponse>) {
    // fetch waits for a result that the loop thread has to deliver, and this callback runs on that
    // thread. Waiting here would never end, so fetch has to return an error instead.
    auto r = client->fetch(get(server.url("/x")));
    inner.set_value(r.ok() ? "ok" : r.error());
  });
  EXPECT_NE(inner.get_future().get().find("cannot wait"), std::string::npos);
}

TEST_F(HttpClientTest, LogLinesHideQueryFragmentAndCredentials) {
  log::CaptureSink logs;
  server.serve_after("/slow", 10s, 200, "late");
  // Built by hand because server.url gives no place for credentials. The short timeout makes the
  // request fail, so the log has something to say about it.
  auto req = get("http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/slow?token=secret#frag");
  req.timeout = 100ms;
  ASSERT_FALSE(client->fetch(req).ok());
  // Checked first, so that the absence of the hidden words below cannot come from an empty log.
  EXPECT_TRUE(logs.contains("/slow")) << logs.text();
  for (const char* hidden : {"secret", "token", "frag", "pw", "user"})
    EXPECT_FALSE(logs.contains(hidden)) << hidden << " in " << logs.text();
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpServer;

TEST(HttpClientResponse, ResponseTimeoutCoversOnlyTheWaitForHeaders) {
  TestHttpServer server;
  auto client = HttpClient::create();
  server.serve_after("/silent", 10s, 200, "late");
  // Headers at once, then a body that takes longer than the response limit.
  server.route("/trickle", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&server](size_t offset, httplib::DataSink& sink) {
      if (offset >= 3) {
        sink.done();
        return true;
      }
      // Three bytes at 700 ms each take about 2.1 s, beyond the 1.5 s response limit set below, so
      // the body would be cut if that limit also covered it.
      server.sleep_for(700ms);
      return sink.write("x", 1);
    });
  });

  HttpRequest silent;
  silent.url = server.url("/silent");
  silent.response_timeout = 200ms;
  auto r = client->fetch(silent);
  ASSERT_FALSE(r.ok());
  // The whole error equals the constant, so callers can tell this case from other failures by
  // comparing.
  EXPECT_EQ(r.error(), kHttpNoResponseInTime);

  HttpRequest trickle;
  trickle.url = server.url("/trickle");
  trickle.response_timeout = 1500ms;  // well past the headers, well short of the body
  auto t = client->fetch(trickle);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->body, "xxx");
}

TEST(HttpClientResponse, OnResponseSeesTheFinalHeadersAndMaySkipTheBody) {
  TestHttpServer server;
  auto client = HttpClient::create();
  server.redirect("/moved", 302, "/missing");
  server.serve("/missing", 404, std::string(50000, 'e'), "text/html", {{"X-Why", "gone"}});
  server.serve("/fine", 200, "body");

  std::vector<long> seen;
  HttpRequest req;
  req.url = server.url("/moved");
  req.on_response = [&seen](const HttpResponse& head) {
    seen.push_back(head.status);
    EXPECT_EQ(head.header("x-why"), "gone");
    EXPECT_TRUE(head.body.empty());
    // Returning false skips the body without failing the transfer: 404 / 100 is 4, so the 50000
    // bytes are left out, yet the result is ok and keeps its status and headers.
    return head.status / 100 == 2;
  };
  auto r = client->fetch(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(r->header("X-Why"), "gone");
  // A single entry shows that the callback is not called for the 302 on the way, only for the
  // final response.
  EXPECT_EQ(seen, std::vector<long>{404});

  req.url = server.url("/fine");
  req.on_response = [](const HttpResponse& head) { return true; };
  auto fine = client->fetch(req);
  ASSERT_TRUE(fine.ok()) << fine.error();
  EXPECT_EQ(fine->body, "body");
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// The announced length alone does not fail a body that keep_reading may
// cut short; the cap still holds for the bytes read.
TEST(HttpClientResponse, KeepReadingMayStopWithinTheCapOfALongerBody) {
  testing::TestHttpServer server;
  auto client = HttpClient::create();
  std::string body;
  // The running numbers "0,1,2," make each stretch of the body different, so the prefix check
  // below notices lost or reordered bytes, which a repeated letter would not show.
  for (int i = 0; body.size() < 50000; ++i) body += std::to_string(i) + ',';
  server.serve("/long", 200, body);
  constexpr std::size_t kCap = 10000;
  struct Case {
    const char* name;
    std::function<bool(std::string_view)> keep_reading;
    std::size_t read;  // 0: fails over the cap
  };
  // keep_reading gets the body read so far and returns false to stop. The second case passes only
  // if it is offered exactly 10000 bytes, whatever the size of the pieces that arrive: the body
  // may be neither shorter nor longer than the cap.
  const Case cases[] = {
      {"stops early", [](std::string_view b) { return b.size() < 100; }, 100},
      {"stops at the cap", [](std::string_view b) { return b.size() < kCap; }, kCap},
      {"never stops", [](std::string_view) { return true; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req;
    req.url = server.url("/long");
    req.max_body_bytes = kCap;
    req.keep_reading = c.keep_reading;
    auto r = client->fetch(req);
    if (c.read == 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "response body exceeds the limit of 10000 bytes");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // Data arrives in pieces, so a callback that stops at 100 bytes may already hold more; only
    // the lower bound and the cap are fixed.
    EXPECT_GE(r->body.size(), c.read);
    EXPECT_LE(r->body.size(), kCap);
    EXPECT_EQ(r->body, body.substr(0, r->body.size()));
  }
}

TEST(HttpClientResponse, KeepReadingMayStopAnEndlessBody) {
  testing::TestHttpServer server;
  auto client = HttpClient::create();
  server.route("/endless", [](const httplib::Request&, httplib::Response& res) {
    // The provider never calls done, so the body ends only when the client closes the connection
    // and the write fails.
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      std::string chunk(1000, 'z');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  HttpRequest req;
  req.url = server.url("/endless");
  req.max_body_bytes = 1u << 20;
  std::size_t calls = 0;
  req.keep_reading = [&calls](std::string_view body) {
    ++calls;
    return body.size() < 20000;
  };
  auto r = client->fetch(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GE(r->body.size(), 20000u);
  // Staying under the 1 MiB cap shows that the callback ended the transfer, not the limit.
  EXPECT_LT(r->body.size(), 1u << 20);
  EXPECT_EQ(r->body.find_first_not_of('z'), std::string::npos);
  EXPECT_GE(calls, 1u);
}

}  // namespace
}  // namespace kolvex
