#include "parser/fetch.hpp"

#include <atomic>
#include <thread>

#include "parser/feed_format.hpp"
#include "parser/mapping.hpp"
#include "support/http_text.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

namespace kolvex::parser {
namespace {

constexpr std::string_view kTarget = "kolvex_lib::parser";
constexpr std::chrono::milliseconds kRequestTimeout{15000};

struct FetchState {
  FeedSource source;
  FeedFetchCallback done;
  std::optional<Deadline> deadline;
  std::atomic<bool> got_response{false};

  bool expired() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }
  void finish(FeedFetchResult result) { done(std::move(result)); }
  void finish_expired() {
    FeedFetchResult r;
    r.expired = true;
    done(std::move(r));
  }
};

void parse_body(const std::shared_ptr<FetchState>& state, std::string body, const std::string& address) {
  if (state->expired()) return state->finish_expired();
  const FeedSource& source = state->source;
  log::info(kTarget, "Got {} bytes from {}", body.size(), source.name);
  auto parsed = parse_feed(body, address);
  if (!parsed.ok()) {
    const std::string text = "Failed to parse feed from " + source.name + ": " + parsed.error();
    if (state->expired()) return state->finish_expired();
    log::error(kTarget, "{}", text);
    return state->finish({fail(text), false});
  }
  log::info(kTarget, "Parsed {} entries from {}", parsed->entries.size(), source.name);
  const Instant now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  std::vector<FeedItem> items;
  items.reserve(parsed->entries.size());
  for (const ParsedEntry& entry : parsed->entries) items.push_back(map_entry(entry, source, now));
  items = apply_category_filter(std::move(items), source.categoryFilter);
  if (state->expired()) return state->finish_expired();
  state->finish({std::move(items), false});
}

}  // namespace

Executor& parse_executor() {
  static const std::unique_ptr<Executor> pool =
      make_thread_pool(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  return *pool;
}

void fetch_and_parse_feed(std::shared_ptr<HttpClient> client, FeedSource source, FeedFetchCallback done,
                          std::optional<Deadline> deadline) {
  auto state = std::make_shared<FetchState>();
  state->source = std::move(source);
  state->done = std::move(done);
  state->deadline = deadline;
  const FeedSource& src = state->source;
  // Credentials in a feed address stay out of the log.
  log::info(kTarget, "Fetching feed: {} from {}", src.name, redact_url(src.url));

  HttpRequest request;
  request.url = src.url;
  request.headers = {{"User-Agent", kFeedUserAgent}};
  request.timeout = kRequestTimeout;
  if (deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return state->finish_expired();
    request.timeout = std::min(request.timeout, left);
  }
  request.on_response = [state](const HttpResponse& response) {
    if (state->expired()) return false;
    state->got_response = true;
    log::info(kTarget, "Got response from {} - status: {}", state->source.name, http_status_text(response.status));
    return true;
  };
  client->send(std::move(request), [state](Result<HttpResponse> response) {
    if (state->expired()) return state->finish_expired();
    const std::string& name = state->source.name;
    if (!response.ok()) {
      if (!state->got_response) {
        log::error(kTarget, "HTTP request failed for {}: {}", name, response.error());
        return state->finish({fail("Failed to fetch " + name + ": " + response.error()), false});
      }
      log::error(kTarget, "Failed to read response bytes from {}: {}", name, response.error());
      return state->finish({fail("Failed to read response from " + name + ": " + response.error()), false});
    }
    // Relative addresses in the feed are relative to where it was found.
    std::string address = response->final_url.empty() ? state->source.url : response->final_url;
    parse_executor().post([state, body = std::move(response->body), address = std::move(address)]() mutable {
      parse_body(state, std::move(body), address);
    });
  });
}

}  // namespace kolvex::parser
