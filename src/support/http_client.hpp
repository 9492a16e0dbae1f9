// HttpClient: HTTP/1.1 and HTTP/2 over one libcurl multi loop running on a
// thread of its own, so that waiting for the network never occupies a worker.
// Only http and https URLs are fetched, also after redirects; bodies are
// capped. A request carries the caller's headers and the client's
// User-Agent only: no Accept or Accept-Encoding of curl's own, so bodies
// arrive as sent. Thread-safe; share one instance with std::shared_ptr.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace kolvex {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, POST, PUT, PATCH, DELETE
  std::string url;
  HttpHeaders headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};  // whole transfer; 0: none
  // Until the final response's headers have arrived; 0: none. When it passes
  // first, the request fails with kHttpNoResponseInTime.
  std::chrono::milliseconds response_timeout{0};
  // Ends the transfer when no byte has moved for this long; 0: no limit.
  std::chrono::milliseconds stall_timeout{0};
  bool follow_redirects = true;
  int max_redirects = 10;
  // Checked against Content-Length as soon as the response is in, else as
  // the body arrives; either way only after on_response has run, so a body
  // over the cap always fails as a body that could not be read. With
  // keep_reading, only the bytes read count, not the announced length: a
  // reader that stops within the first max_body_bytes succeeds, and the last
  // call it gets holds exactly those bytes.
  std::size_t max_body_bytes = 32u << 20;
  // Called on the loop thread once the final response's status and headers
  // are in (body still empty), before any of its body is read. Returning
  // false skips the body: the request then succeeds with an empty body.
  std::function<bool(const HttpResponse&)> on_response;
  // Called on the loop thread each time more of the body has arrived, with
  // all of it so far. Returning false stops reading: the request then
  // succeeds with the body read so far.
  std::function<bool(std::string_view body)> keep_reading;
  // When set, the body is handed over piece by piece instead of being kept
  // (the response's body stays empty; keep_reading is not called). Returning
  // false fails the request with the error text kHttpBodyNotStored.
  std::function<bool(std::string_view piece)> on_body_piece;
  // Only https, also for every redirect.
  bool https_only = false;
};

// The error text of a request whose response_timeout passed first.
inline constexpr std::string_view kHttpNoResponseInTime = "no response arrived in time";
// The error text of a request whose on_body_piece declined a piece.
inline constexpr std::string_view kHttpBodyNotStored = "the response body could not be stored";

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final response, names as received
  std::string body;
  std::string final_url;  // after redirects

  // First header with this name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpClientOptions {
  std::string user_agent;  // empty: none sent
  std::chrono::milliseconds connect_timeout{10000};
  // A PEM file of certificate authorities trusted instead of the system's.
  // Only tests set it, for their loopback HTTPS servers.
  std::string ca_file;
};

class HttpClient {
 public:
  using Callback = std::function<void(Result<HttpResponse>)>;

  static std::shared_ptr<HttpClient> create(HttpClientOptions options = {});
  virtual ~HttpClient() = default;

  // Starts the request; `done` runs exactly once, on the client's loop thread,
  // with the response (any status) or the transport error's text. It must not
  // block. Once the client is being destroyed, `done` runs at once on the
  // caller's thread with an error.
  virtual void send(HttpRequest request, Callback done) = 0;

  // Blocking form of send() for code that already runs on a worker.
  Result<HttpResponse> fetch(HttpRequest request);
};

}  // namespace kolvex
