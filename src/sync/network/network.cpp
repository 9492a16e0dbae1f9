/*
 * Probes the REST root on a background thread and emits an event when the answer flips between
 * online and offline. The loop sleeps on a condition variable, so a stop ends the wait between
 * probes at once, while a probe under way is waited for. One process-wide monitor, built on first
 * use, serves the free start and stop functions. Since stopping_ is never reset, a stopped monitor
 * does not start again.
 */
#include "sync/network/network.hpp"

#include "support/log.hpp"
#include "sync/rest_endpoint.hpp"

namespace kolvex {

namespace {
constexpr std::string_view kTarget = "kolvex_lib::sync::network";
}

bool check_online(HttpClient& client) {
  HttpRequest req;
  req.method = "HEAD";
  req.url = rest_endpoint().base_url;
  req.timeout = std::chrono::seconds(5);
  // A redirect is judged by its own status, so a 302 counts as offline.
  req.follow_redirects = false;
  auto res = client.fetch(std::move(req));
  if (!res) return false;
  return res->status == 401 || (res->status >= 200 && res->status <= 299);
}

NetworkMonitor::NetworkMonitor(std::shared_ptr<HttpClient> client, std::chrono::milliseconds check_interval)
    : client_(std::move(client)),
      is_online_(std::make_shared<std::atomic<bool>>(true)),
      check_interval_(check_interval) {}

NetworkMonitor::~NetworkMonitor() { stop(); }

void NetworkMonitor::start_monitoring(std::shared_ptr<EventSink> app) {
  std::lock_guard lk(mu_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this, app = std::move(app)] { run(app); });
}

void NetworkMonitor::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // The join runs without mu_: the loop needs that mutex to wake and see stopping_, so joining
  // under it would deadlock.
  if (thread_.joinable()) thread_.join();
}

void NetworkMonitor::run(const std::shared_ptr<EventSink>& app) {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::unique_lock lk(mu_);
      // False means the deadline passed with no stop; the predicate keeps a spurious wake-up from
      // probing early.
      if (cv_.wait_until(lk, next, [this] { return stopping_; })) return;
    }
    // Fixed rate: a slow probe does not push the later ticks back.
    next += check_interval_;
    const bool previous = is_online_->load();
    const bool online = check_online(*client_);
    if (online == previous) continue;
    is_online_->store(online);
    log::info(kTarget, "Network status changed: {}", online ? "online" : "offline");
    if (app) (void)app->emit(online ? "network-online" : "network-offline", Reply(nullptr));
  }
}

namespace {
// Lives for the whole run: never destroyed under a probe.
NetworkMonitor& app_monitor() {
  static NetworkMonitor* monitor = new NetworkMonitor(HttpClient::create());
  return *monitor;
}
std::atomic<bool> app_monitor_started{false};
}  // namespace

void start_network_monitor(std::shared_ptr<EventSink> app) {
  app_monitor_started = true;
  app_monitor().start_monitoring(std::move(app));
}

void stop_network_monitor() {
  // Without this check, a stop before any start would build the monitor and its client just to
  // stop it.
  if (app_monitor_started) app_monitor().stop();
}

}  // namespace kolvex
