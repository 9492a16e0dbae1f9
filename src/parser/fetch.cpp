#include "parser/fetch.hpp"

#include <atomic>
#include <stop_token>
#include <thread>

#include "parser/feed_format.hpp"
#include "parser/mapping.hpp"
#include "support/http_text.hpp"
#include "support/log.hpp"
#include "support/memory_burst.hpp"
#include "support/timer.hpp"
#include "support/url.hpp"

namespace kolvex::parser {
namespace {

constexpr std::string_view kTarget = "kolvex_lib::parser";
constexpr std::chrono::milliseconds kRequestTimeout{15000};
// A request under a deadline ends this long after it, so the deadline, not the
// transport's own time-out, decides how a late source fails.
constexpr std::chrono::milliseconds kDeadlineGrace{1000};

struct FetchState {
  // A category's feeds arrive together: the memory one feed frees serves
  // the next instead of fresh pages.
  MemoryBurst burst;
  FeedSource source;
  FeedFetchCallback done;
  std::optional<Deadline> deadline;
  std::atomic<bool> got_response{false};
  std::atomic<bool> answered{false};
  // Requested at the deadline: the parse in progress ends early.
  std::stop_source stop;

  bool expired() const {
    return stop.stop_requested() || (deadline && std::chrono::steady_clock::now() >= *deadline);
  }
  void finish(FeedFetchResult result) {
    if (!answered.exchange(true)) done(std::move(result));
  }
  void finish_expired() {
    stop.request_stop();
    FeedFetchResult r;
    r.expired = true;
    finish(std::move(r));
  }
};

void parse_body(const std::shared_ptr<FetchState>& state, std::string body, const std::string& address,
                Instant fetched_at) {
  if (state->expired()) return state->finish_expired();
  log::info(kTarget, "Got {} bytes from {}", body.size(), state->source.name);
  auto items = parse_feed_body(state->source, std::move(body), address, fetched_at, state->stop.get_token());
  if (state->expired()) return state->finish_expired();
  state->finish({std::move(items), false});
}

Result<std::vector<FeedItem>> parse_and_map(const FeedSource& source, std::string body,
                                            std::string_view address, Instant fetched_at,
                                            const std::stop_token& stop) {
  auto parsed = parse_feed(body, address, stop);
  body = std::string();  // the parsed entries hold all that is needed
  if (stop.stop_requested()) return fail(std::string(kParseStopped));
  if (!parsed.ok()) return fail("Failed to parse feed from " + source.name + ": " + parsed.error());
  log::info(kTarget, "Parsed {} entries from {}", parsed->entries.size(), source.name);
  const Instant undated_time = parsed->updated.value_or(fetched_at);
  std::vector<FeedItem> items;
  items.reserve(parsed->entries.size());
  for (ParsedEntry& entry : parsed->entries) {
    if (stop.stop_requested()) return fail(std::string(kParseStopped));
    items.push_back(map_entry(std::move(entry), source, undated_time));
    entry = ParsedEntry();  // mapped: what stayed behind goes back at once
  }
  return apply_category_filter(std::move(items), source.categoryFilter);
}

}  // namespace

Result<std::vector<FeedItem>> parse_feed_body(const FeedSource& source, std::string body,
                                              std::string_view address, Instant fetched_at,
                                              const std::stop_token& stop) {
  Result<std::vector<FeedItem>> items = std::vector<FeedItem>{};
  try {
    items = parse_and_map(source, std::move(body), address, fetched_at, stop);
  } catch (const std::exception& e) {
    // Memory running out fails this source, not the process; what the work
    // held is freed by now.
    items = fail("Failed to parse feed from " + source.name + ": " + e.what());
  }
  if (!items.ok() && !stop.stop_requested()) log::error(kTarget, "{}", items.error());
  return items;
}

Executor& parse_executor() {
  static const std::unique_ptr<Executor> pool =
      make_thread_pool(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  return *pool;
}

void fetch_and_parse_feed(const std::shared_ptr<HttpClient>& client, FeedSource source,
                          FeedFetchCallback done, std::optional<Deadline> deadline) {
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
    request.timeout = std::min(request.timeout, left + kDeadlineGrace);
    // The deadline answers on time and stops the work, wherever it is.
    run_at(*deadline, [state] { state->finish_expired(); });
  }
  request.on_response = [state](const HttpResponse& response) {
    if (state->expired()) return false;
    state->got_response = true;
    log::info(kTarget, "Got response from {} - status: {}", state->source.name,
              http_status_text(response.status));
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
    const Instant fetched_at =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    parse_executor().post(
        [state, body = std::move(response->body), address = std::move(address), fetched_at]() mutable {
          parse_body(state, std::move(body), address, fetched_at);
        });
  });
}

}  // namespace kolvex::parser
