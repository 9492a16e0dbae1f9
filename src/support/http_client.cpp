/*
 * Moves each request from the calling thread to one loop thread and hands the result back through
 * a callback. send() wraps the request in a Transfer, queues it under the mutex and wakes the
 * loop, which configures a curl easy handle, adds it to the multi handle and drives all transfers
 * together. The header and body callbacks fill the Transfer and may end it early, and the loop
 * then turns curl's result code and the Transfer's flags into a response or an error text. The
 * queue and the stop flag are the state guarded by the mutex; the curl handles are driven on the
 * loop thread alone. fetch() is send() plus a future.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "support/log.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace kolvex {

namespace {

constexpr std::string_view kLogTarget = "kolvex_lib::http";

// With a 32 MiB limit, an announced length of 20 MiB reserves 8 MiB here and the string grows for
// the rest as data arrives.
constexpr std::size_t kBodyReserveCap = 8u << 20;

// Set on the loop thread, so fetch() can refuse to wait for itself.
thread_local bool t_on_loop_thread = false;

bool iequals(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

bool has_http_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  auto scheme = url.substr(0, colon);
  return iequals(scheme, "http") || iequals(scheme, "https");
}

// State of one request, from send() until finish(). curl holds raw pointers into it (the private
// pointer, the callback data, the error buffer and the request body), so it must keep one address:
// it lives on the heap and only its unique_ptr moves between queue and active list. Its easy
// handle has to be out of the multi handle before the destructor runs.
struct Transfer {
  HttpRequest request;
  HttpClient::Callback done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpResponse response;
  // A callback that returns 0 gives CURLE_WRITE_ERROR whatever the cause, so over_cap, not_stored
  // and body_skipped record which it was. Only body_skipped makes the request succeed.
  bool over_cap = false;
  bool not_stored = false;
  std::size_t body_bytes = 0;
  char error[CURL_ERROR_SIZE] = {};
  std::chrono::steady_clock::time_point response_deadline = std::chrono::steady_clock::time_point::max();
  bool response_arrived = false;  // the final response's headers are in
  bool body_skipped = false;      // on_response declined the body, or keep_reading the rest of it
  HttpHeaders block;              // headers of the block being received
  bool block_has_location = false;

  ~Transfer() {
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // With a limit of 10, 8 bytes stored and a piece of 5, the first 2 bytes are appended and
  // keep_reading sees exactly 10. If it declines more, the request succeeds with those 10; if it
  // wants more, the request fails as over the limit.
  if (t->body_bytes + n > t->request.max_body_bytes) {
    // A reader that stops within the cap takes the body so far, however
    // long the rest would have been.
    if (t->request.keep_reading && !t->request.on_body_piece) {
      t->response.body.append(data, t->request.max_body_bytes - t->body_bytes);
      t->body_bytes = t->request.max_body_bytes;
      if (!t->request.keep_reading(t->response.body)) {
        t->body_skipped = true;
        return 0;
      }
    }
    t->over_cap = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  t->body_bytes += n;
  if (t->request.on_body_piece) {
    // The piece points into curl's own buffer and is valid only during this call, so a receiver
    // that needs it later must copy it.
    if (t->request.on_body_piece(std::string_view(data, n))) return n;
    t->not_stored = true;
    return 0;
  }
  t->response.body.append(data, n);
  if (t->request.keep_reading && !t->request.keep_reading(t->response.body)) {
    t->body_skipped = true;
    return 0;  // ends the transfer here
  }
  return n;
}

// A block that matches is an intermediate step, so on_header neither calls on_response nor checks
// the length for it. The same status without a Location header, or with redirects turned off, is a
// final response.
bool is_followed_redirect(const Transfer& t, long status) {
  return t.request.follow_redirects && t.block_has_location &&
         (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  // A status line opens a new block. One transfer can bring several, such as a 100, then a 302,
  // then the 200, and headers of an earlier one must not leak into the next.
  if (line.starts_with("HTTP/")) {
    t->block.clear();
    t->block_has_location = false;
    return n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.empty()) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (iequals(name, "Location")) t->block_has_location = true;
    t->block.emplace_back(std::string(name), std::string(value));
    return n;
  }
  // The blank line that ends a header block.
  if (t->response_arrived) return n;  // after trailers
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  // Interim 1xx answers and followed redirects leave response_arrived unset, so the response
  // deadline keeps running through them.
  if (status < 200 || is_followed_redirect(*t, status)) return n;
  t->response_arrived = true;
  // Has to come before the length check below, so that the caller sees the status and headers even
  // of a response whose body is then refused as too large.
  if (t->request.on_response) {
    HttpResponse head;
    head.status = status;
    head.headers = t->block;
    char* effective = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
    head.final_url = effective ? effective : t->request.url;
    if (!t->request.on_response(head)) {
      t->body_skipped = true;
      return 0;  // ends the transfer here
    }
  }
  // A HEAD response may announce the length of a body that is never sent, so that length must not
  // count against the limit.
  if (t->request.method != "HEAD") {
    curl_off_t announced = -1;
    // keep_reading may end the body before the cap, whatever length is announced.
    const bool may_stop_early = t->request.keep_reading && !t->request.on_body_piece;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) > t->request.max_body_bytes &&
        !may_stop_early) {
      t->over_cap = true;
      return 0;
    }
    // One allocation instead of a copy per doubling; an announced length is
    // only a hint, so a large one reserves no more than kBodyReserveCap.
    // Nothing is reserved for a body that keep_reading may cut short.
    if (announced > 0 && !t->request.on_body_piece && !may_stop_early)
      t->response.body.reserve(std::min(static_cast<std::size_t>(announced), kBodyReserveCap));
  }
  return n;
}

std::string describe_failure(const Transfer& t, CURLcode code) {
  // The flags are tested before the code, because the CURLE_WRITE_ERROR behind them would only
  // yield curl's generic write failure text.
  if (t.over_cap || code == CURLE_FILESIZE_EXCEEDED)
    return fmt::format("response body exceeds the limit of {} bytes", t.request.max_body_bytes);
  if (t.not_stored) return std::string(kHttpBodyNotStored);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
      double elapsed = 0;
      curl_easy_getinfo(t.easy, CURLINFO_TOTAL_TIME, &elapsed);
      // The overall limit and the stall limit end in the same curl code, so the elapsed time tells
      // them apart. With a timeout of 30000 ms and a stall limit of 10000 ms, an end after 12 s is
      // a stall (12000 < 29950), while one after 29.98 s counts as the overall timeout.
      const bool stalled = t.request.stall_timeout.count() > 0 &&
                           (t.request.timeout.count() == 0 ||
                            elapsed * 1000 < static_cast<double>(t.request.timeout.count() - 50));
      if (stalled) return fmt::format("no data arrived for {} s", t.request.stall_timeout.count() / 1000);
      return fmt::format("request timed out after {} ms", t.request.timeout.count());
    }
    case CURLE_UNSUPPORTED_PROTOCOL:
      return t.request.https_only ? "redirected to an address that is not https"
                                  : "redirected to an unsupported scheme (only http and https are fetched)";
    case CURLE_TOO_MANY_REDIRECTS:
      return fmt::format("too many redirects (more than {})", t.request.max_redirects);
    default:
      break;
  }
  std::string detail = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  return detail;
}

// Builds the easy handle; an error text when the request cannot be made.
std::optional<std::string> configure(Transfer& t, const HttpClientOptions& options) {
  const HttpRequest& r = t.request;
  // Checked here because curl guesses a scheme when the URL has none. "host:80/x" is refused too,
  // since the text before its first colon is "host".
  if (!has_http_scheme(r.url)) return std::string("unsupported URL scheme (only http and https are fetched)");
  if (r.https_only && !iequals(r.url.substr(0, std::min<std::size_t>(r.url.size(), 6)), "https:"))
    return std::string("the address is not https");
  // From here on an early return leaves a handle that was never added to the multi handle; the
  // Transfer's destructor frees it together with the header list.
  t.easy = curl_easy_init();
  if (!t.easy) return std::string("could not create a transfer");
  CURL* h = t.easy;
  // Lets run() find the Transfer again when curl reports only the finished easy handle.
  curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error);
  // Keeps curl from using signals for timeouts, which does not work in a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  const char* protocols = r.https_only ? "https" : "http,https";
  // The same list is set for the first URL and for redirects, so an https_only request cannot be
  // redirected to http; curl then stops with CURLE_UNSUPPORTED_PROTOCOL, which describe_failure()
  // words.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (r.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  if (r.stall_timeout.count() > 0) {
    // A stall means less than 1 byte per second over the whole period. curl counts the period in
    // whole seconds, so 2500 ms becomes 2 s, and anything below a second is raised to 1, because 0
    // would turn the check off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(1, r.stall_timeout.count() / 1000)));
  }
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (r.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(r.max_redirects));
  }

  if (r.method == "GET") {
    if (!r.body.empty()) return std::string("a GET request cannot carry a body");
  } else if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST" || r.method == "PATCH" || r.method == "PUT" || r.method == "DELETE") {
    // POSTFIELDS makes curl send a POST, and CUSTOMREQUEST replaces just the verb. PUT, PATCH and
    // DELETE with an empty body therefore skip POSTFIELDS and send no body.
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (r.method == "POST" || !r.body.empty()) {
      // The explicit size lets the body contain zero bytes. curl does not copy POSTFIELDS data, so
      // request.body must stay unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
    }
  } else {
    return "unsupported HTTP method " + r.method;
  }

  bool has_expect = false, has_accept = false;
  for (const auto& [name, value] : r.headers) {
    // A colon in the name or a line break in either part would change how the header line is
    // split, so the whole request is refused rather than sent altered.
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      return "invalid header " + name;
    if (iequals(name, "Expect")) has_expect = true;
    if (iequals(name, "Accept")) has_accept = true;
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    t.headers = curl_slist_append(t.headers, line.c_str());
  }
  // No 100-continue round trip before a body.
  if (!has_expect) t.headers = curl_slist_append(t.headers, "Expect:");
  // curl would add "Accept: */*"; only the caller decides what is asked for.
  if (!has_accept) t.headers = curl_slist_append(t.headers, "Accept:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers);
  return std::nullopt;
}

void collect_response(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;
  char* effective = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    t.response.final_url = effective;
  else
    t.response.final_url = t.request.url;
  curl_header* prev = nullptr;
  // Index -1 selects the last request of a redirect chain, and CURLH_HEADER leaves out trailers
  // and 1xx headers.
  while (curl_header* hd = curl_easy_nextheader(t.easy, CURLH_HEADER, -1, prev)) {
    t.response.headers.emplace_back(hd->name, hd->value);
    prev = hd;
  }
}

// Every path that ends a Transfer goes through here, which is how the callback runs once. The
// callback is moved out first because the reset destroys its owner. Call it without holding the
// loop's mutex, since the callback may call send(), which takes it.
void finish(std::unique_ptr<Transfer> t, Result<HttpResponse> result) {
  auto done = std::move(t->done);
  t.reset();  // release the handle before the caller sees the answer
  if (done) done(std::move(result));
}

// The multi loop and everything it touches. The loop thread holds a share of
// it, so it outlives the client when the last reference drops on that thread.
struct Loop {
  HttpClientOptions options;
  CURLM* multi = nullptr;
  std::mutex mu;
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;

  ~Loop() {
    if (multi) curl_multi_cleanup(multi);
  }

  // Fails the transfers still waiting for a response past their deadline;
  // answers the nearest deadline left.
  std::chrono::steady_clock::time_point expire_waits(std::vector<std::unique_ptr<Transfer>>& active) {
    auto now = std::chrono::steady_clock::now();
    auto nearest = std::chrono::steady_clock::time_point::max();
    for (auto it = active.begin(); it != active.end();) {
      Transfer& t = **it;
      if (t.response_arrived || t.response_deadline == std::chrono::steady_clock::time_point::max()) {
        ++it;
        continue;
      }
      if (t.response_deadline > now) {
        nearest = std::min(nearest, t.response_deadline);
        ++it;
        continue;
      }
      curl_multi_remove_handle(multi, t.easy);
      std::unique_ptr<Transfer> expired = std::move(*it);
      it = active.erase(it);
      log::debug(kLogTarget, "{} {} failed: {}", expired->request.method, redact_url(expired->request.url),
                 kHttpNoResponseInTime);
      finish(std::move(expired), fail(std::string(kHttpNoResponseInTime)));
    }
    return nearest;
  }

  void run() {
    t_on_loop_thread = true;
    std::vector<std::unique_ptr<Transfer>> active;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> batch;
      bool stop;
      {
        std::lock_guard lock(mu);
        // Taking the whole queue at once keeps the lock short: configuring, network work and
        // callbacks all run without it.
        batch.swap(incoming);
        stop = stopping;
      }
      if (stop) {
        for (auto& t : batch) active.push_back(std::move(t));
        for (auto& t : active) {
          // Transfers from the last batch were never configured and have no easy handle, hence the
          // test. All handles must be removed before ~Loop cleans up the multi handle.
          if (t->easy) curl_multi_remove_handle(multi, t->easy);
          finish(std::move(t), fail("the HTTP client was shut down"));
        }
        return;
      }
      for (auto& t : batch) {
        if (auto error = configure(*t, options)) {
          log::debug(kLogTarget, "{} {} not sent: {}", t->request.method, redact_url(t->request.url), *error);
          finish(std::move(t), fail(*error));
          continue;
        }
        // The deadline starts when the loop picks the request up, so time spent in the queue does
        // not count.
        if (t->request.response_timeout.count() > 0)
          t->response_deadline = std::chrono::steady_clock::now() + t->request.response_timeout;
        CURLMcode rc = curl_multi_add_handle(multi, t->easy);
        if (rc != CURLM_OK) {
          finish(std::move(t), fail(curl_multi_strerror(rc)));
          continue;
        }
        active.push_back(std::move(t));
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &raw);
        // The result is copied out first because removing the handle invalidates the message m
        // points to.
        CURLcode code = m->data.result;
        curl_multi_remove_handle(multi, m->easy_handle);
        auto it = std::find_if(active.begin(), active.end(), [&](auto& p) { return p.get() == raw; });
        if (it == active.end()) continue;
        std::unique_ptr<Transfer> t = std::move(*it);
        active.erase(it);
        // A body that the caller chose to cut short ends in CURLE_WRITE_ERROR but is a success;
        // any other failure is reported as an error.
        if (code == CURLE_OK || (t->body_skipped && code == CURLE_WRITE_ERROR)) {
          collect_response(*t);
          HttpResponse response = std::move(t->response);
          finish(std::move(t), std::move(response));
        } else {
          std::string error = describe_failure(*t, code);
          log::debug(kLogTarget, "{} {} failed: {}", t->request.method, redact_url(t->request.url), error);
          finish(std::move(t), fail(std::move(error)));
        }
      }
      // Runs after finished transfers are collected, so a response that completed in this pass is
      // not failed for a deadline that has just gone by.
      auto next_deadline = expire_waits(active);
      auto wait = std::chrono::milliseconds(1000);
      if (next_deadline != std::chrono::steady_clock::time_point::max()) {
        // Rounded up to whole milliseconds: with 0.4 ms left the poll waits 1 ms instead of
        // spinning at 0 until the deadline passes. The wait is capped at 1000 ms.
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(next_deadline - std::chrono::steady_clock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
      }
      // Returns early on socket activity or curl_multi_wakeup(), so new requests and shutdown need
      // not sit out the full wait.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : loop_(std::make_shared<Loop>()) {
    loop_->options = std::move(options);
    loop_->multi = curl_multi_init();
    curl_multi_setopt(loop_->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // The options and the multi handle are set before the thread starts, so the loop reads them
    // without the lock. The captured copy of loop_ keeps the Loop alive after a detach.
    thread_ = std::thread([loop = loop_] { loop->run(); });
  }

  ~CurlHttpClient() override {
    {
      std::lock_guard lock(loop_->mu);
      // Set under the lock so that each request is either queued before the loop's last look at
      // the queue or turned away by send(). Either way its callback gets an answer.
      loop_->stopping = true;
    }
    curl_multi_wakeup(loop_->multi);
    // The last reference may drop inside a callback, on the loop itself.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

  void send(HttpRequest request, Callback done) override {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->done = std::move(done);
    {
      std::lock_guard lock(loop_->mu);
      if (!loop_->stopping) {
        loop_->incoming.push_back(std::move(t));
      }
    }
    // Still set only if the request was not queued. It is finished outside the lock because the
    // callback may use the client again.
    if (t) {
      finish(std::move(t), fail("the HTTP client was shut down"));
      return;
    }
    curl_multi_wakeup(loop_->multi);
  }

 private:
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options) {
  static std::once_flag once;
  // curl's global setup has to be complete before any handle is created, and call_once makes
  // concurrent first callers wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<CurlHttpClient>(std::move(options));
}

Result<HttpResponse> HttpClient::fetch(HttpRequest request) {
  // Waiting here would block the thread that has to deliver the answer. The flag belongs to the
  // thread, not to one client, so a callback of one client cannot call fetch() on another either.
  if (t_on_loop_thread) return fail("fetch() cannot wait on the HTTP client's own thread");
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Result<HttpResponse>>>();
  auto future = promise->get_future();
  send(std::move(request), [promise](Result<HttpResponse> r) { promise->set_value(std::move(r)); });
  return future.get();
}

}  // namespace kolvex
