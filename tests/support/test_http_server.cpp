#include "support/test_http_server.hpp"

#include <cstdlib>
#include <stdexcept>

namespace kolvex::testing {

namespace {

// A proxy from the environment must not catch loopback requests.
void bypass_proxy_for_loopback() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* current = std::getenv(name);
    std::string value = current ? current : "";
    if (value.find("127.0.0.1") != std::string::npos) continue;
    value = value.empty() ? "127.0.0.1,localhost" : value + ",127.0.0.1,localhost";
    setenv(name, value.c_str(), 1);
  }
}

}  // namespace

TestHttpServer::TestHttpServer() {
  bypass_proxy_for_loopback();
  // Enough workers for many parallel and kept-alive connections.
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  httplib::Server::Handler dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      std::lock_guard lock(mu_);
      requests_.push_back({req.method, req.path, req.target, req.headers, req.body});
      auto it = routes_.find(req.path);
      if (it != routes_.end()) handler = it->second;
    }
    if (handler) {
      handler(req, res);
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
  };
  const std::string any = ".*";
  server_.Get(any, dispatch).Post(any, dispatch).Put(any, dispatch).Patch(any, dispatch);
  server_.Delete(any, dispatch).Options(any, dispatch);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer() { stop(); }

void TestHttpServer::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  stopped_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(handler);
}

void TestHttpServer::serve(const std::string& path, int status, std::string body, std::string content_type,
                           Headers headers) {
  route(path, [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    for (const auto& [n, v] : headers) res.set_header(n, v);
    res.set_content(body, content_type);
  });
}

void TestHttpServer::serve_after(const std::string& path, std::chrono::milliseconds delay, int status,
                                 std::string body, std::string content_type) {
  route(path, [=, this](const httplib::Request&, httplib::Response& res) {
    sleep_for(delay);
    res.status = status;
    res.set_content(body, content_type);
  });
}

void TestHttpServer::redirect(const std::string& path, int status, std::string location) {
  route(path, [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", location);
  });
}

bool TestHttpServer::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !stopped_cv_.wait_for(lock, d, [this] { return stopped_; });
}

std::vector<TestHttpServer::Recorded> TestHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t TestHttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& r : requests_) n += r.path == path;
  return n;
}

}  // namespace kolvex::testing
