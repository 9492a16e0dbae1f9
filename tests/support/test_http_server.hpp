// A loopback HTTP/1.1 server for tests: binds 127.0.0.1 on a free port, serves
// routes that can be added at any time, records every request and stops (also
// cutting short any delay a route is sleeping in) when destroyed.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kolvex::testing {

class TestHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Recorded {
    std::string method;
    std::string path;    // without the query
    std::string target;  // as sent, with the query
    httplib::Headers headers;
    std::string body;
  };

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path = "/") const;

  // Any method on this exact path (query ignored). Later routes replace earlier ones.
  void route(const std::string& path, Handler handler);
  // A fixed answer.
  void serve(const std::string& path, int status, std::string body, std::string content_type = "text/plain",
             Headers headers = {});
  // A fixed answer sent after a delay.
  void serve_after(const std::string& path, std::chrono::milliseconds delay, int status, std::string body,
                   std::string content_type = "text/plain");
  void redirect(const std::string& path, int status, std::string location);

  // Sleeps for up to `d`; returns early (false) once the server stops.
  bool sleep_for(std::chrono::milliseconds d);

  std::vector<Recorded> requests() const;
  std::size_t hits(const std::string& path) const;

  void stop();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
  std::map<std::string, Handler> routes_;
  std::vector<Recorded> requests_;
};

}  // namespace kolvex::testing
