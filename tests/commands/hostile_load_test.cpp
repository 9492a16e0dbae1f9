// Ordinary work beside hostile work: while a source that never ends, a
// crafted feed, a page whose image host has thousands of labels and a page
// that trickles forever are in flight on the shared HTTP client, an ordinary
// fetch_feeds and a sync_now complete, and each hostile call ends as it
// should.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "commands/feeds/feeds.hpp"
#include "commands/og_metadata/og_metadata.hpp"
#include "support/test_http_server.hpp"
#include "sync/cloud_fixture.hpp"

namespace kolvex::testing {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

std::string ordinary_feed(const std::string& name) {
  std::string out = "<rss><channel><title>" + name + "</title>";
  for (int i = 0; i < 5; ++i)
    out += "<item><title>" + name + " story " + std::to_string(i) + "</title><link>https://example.com/" + name +
           "/" + std::to_string(i) + "</link><pubDate>Wed, 01 May 2024 1" + std::to_string(i) +
           ":00:00 GMT</pubDate></item>";
  return out + "</channel></rss>";
}

class CloudHostileLoad : public CloudSyncTest {
 protected:
  void SetUp() override {
    CloudSyncTest::SetUp();
    for (const char* name : {"Pitchfork", "Stereogum", "Billboard"})
      server_.serve(std::string("/feed/") + name, 200, ordinary_feed(name), "application/rss+xml");
    // A feed that never ends: crafted markup, a slice every 100 ms.
    server_.route("/feed/BrooklynVegan", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/rss+xml", [this](std::size_t offset, httplib::DataSink& sink) {
        if (finished_) return false;
        std::this_thread::sleep_for(100ms);
        const std::string slice = offset == 0 ? "<rss><channel><item><description>" : repeat("<a></zz>", 4096);
        return sink.write(slice.data(), slice.size());
      });
    });
    // A page that trickles, forever as far as the calls here can tell.
    server_.route("/page/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", [this](std::size_t offset, httplib::DataSink& sink) {
        if (finished_) return false;
        std::this_thread::sleep_for(100ms);
        const std::string slice = offset == 0 ? "<html><head>" : repeat("<meta name=a content=b>", 512);
        return sink.write(slice.data(), slice.size());
      });
    });
    // A 4 MiB page whose image host has two million labels.
    server_.serve("/page/labels", 200,
                  "<html><head><meta property=\"og:image\" content=\"//" + repeat("a.", 4u << 20) +
                      "x/i.png\"><meta property=\"og:title\" content=\"Labels\"></head></html>",
                  "text/html");
    // A crafted feed of 1 MB whose end tags match nothing in a deep stack.
    server_.serve("/feed/crafted", 200,
                  "<rss><channel><item><title>Crafted</title><description>" + repeat("<a>", 1u << 19) +
                      repeat("</zz>", 1u << 19) + "</description></item></channel></rss>",
                  "application/rss+xml");

    feeds::register_feeds_commands(table_, [this](std::string_view category) {
      auto rows = feeds::get_category_feeds(category);
      for (auto& row : rows) row.url = server_.url("/feed/" + row.name);
      return rows;
    });
    register_og_metadata_commands(table_);
    state_->http = http;
  }

  void TearDown() override { finished_ = true; }

  // Starts a command; its reply arrives in the future.
  std::shared_future<Result<Reply>> start(const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<Result<Reply>>>();
    std::shared_future<Result<Reply>> future = promise->get_future().share();
    table_.find(name)->deferred(Invocation{Args(name, args), state_, nullptr},
                                [promise](Result<Reply> r) { promise->set_value(std::move(r)); });
    return future;
  }

  static bool pending(const std::shared_future<Result<Reply>>& f) {
    return f.wait_for(0s) != std::future_status::ready;
  }

  std::atomic<bool> finished_{false};
  TestHttpServer server_;
  CommandTable table_;
  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
};

TEST_F(CloudHostileLoad, OrdinaryWorkCompletesBesideHostileWork) {
  for (auto& [table, row] : sample_records(user, "h")) write(table, row);

  auto trickling_page = start("fetch_og_metadata", {{"url", server_.url("/page/trickle")}});
  auto labels_page = start("fetch_og_metadata", {{"url", server_.url("/page/labels")}});
  auto crafted = start("fetch_custom_feed", {{"feed", {{"name", "Crafted"}, {"url", server_.url("/feed/crafted")},
                                                       {"category", "music"}}}});
  auto endless = start("fetch_custom_feed", {{"feed", {{"name", "Endless"}, {"url", server_.url("/feed/BrooklynVegan")},
                                                       {"category", "music"}}}});
  auto ordinary = start("fetch_feeds", {{"category", "music"},
                                        {"sources", {"Pitchfork", "Stereogum", "Billboard", "BrooklynVegan"}}});
  const SyncReport report = sync();

  // The sync is done while the trickling page is still being read.
  EXPECT_EQ(report.pushed, 7u);
  EXPECT_TRUE(report.errors.empty());
  EXPECT_TRUE(pending(trickling_page));

  // fetch_feeds answers with the ordinary sources; the endless one is cut at
  // its limit. All of it while the trickling page is still in flight.
  const Result<Reply> page = ordinary.get();
  EXPECT_TRUE(pending(trickling_page));
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(dump_compact((*page)["data"]["sources"]), R"(["Pitchfork","Stereogum","Billboard"])");
  EXPECT_EQ((*page)["data"]["pagination"]["total"], 15);

  const Result<Reply> endless_reply = endless.get();
  ASSERT_TRUE(endless_reply.ok());
  EXPECT_EQ((*endless_reply)["error"], "Timeout after 5s");

  const Result<Reply> crafted_reply = crafted.get();
  ASSERT_TRUE(crafted_reply.ok());
  EXPECT_EQ((*crafted_reply)["success"], true) << dump_compact((*crafted_reply)["error"]);
  EXPECT_EQ((*crafted_reply)["data"]["items"][0]["title"], "Crafted");

  const Result<Reply> labels = labels_page.get();
  ASSERT_TRUE(labels.ok());
  EXPECT_EQ((*labels)["success"], true);
  EXPECT_EQ((*labels)["data"]["title"], "Labels");
  // Too long a host to be one: the image stays as written.
  EXPECT_TRUE((*labels)["data"]["image"].get<std::string>().starts_with("//a.a.a."));
  EXPECT_TRUE(pending(trickling_page));
}

}  // namespace
}  // namespace kolvex::testing
