// Connectivity: a cheap probe of the backend's REST root and the monitor that
// repeats it and reports each change to the page. Log target
// "kolvex_lib::sync::network".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/events.hpp"
#include "support/http_client.hpp"

namespace kolvex {

// HEAD on the REST root without headers, at most 5 seconds. True for 401
// (the root wants a key) and 2xx; false for every other status, a time-out or
// a transport failure. Blocks the calling thread for the request.
bool check_online(HttpClient& client);

// Probes every `check_interval` (the first probe at once) and emits
// "network-online" / "network-offline" with a null payload whenever the
// result differs from the previous one, which starts as online. The probe
// runs on a thread of the monitor's own; the monitor stops when destroyed.
class NetworkMonitor {
 public:
  NetworkMonitor(std::shared_ptr<HttpClient> client,
                 std::chrono::milliseconds check_interval = std::chrono::seconds(30));
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // Starts the probing thread once; later calls do nothing.
  void start_monitoring(std::shared_ptr<EventSink> app);
  void stop();

 private:
  void run(const std::shared_ptr<EventSink>& app);

  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<std::atomic<bool>> is_online_;
  std::chrono::milliseconds check_interval_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

// What the set-up hook calls: a monitor with an HTTP client of its own and the
// 30-second interval, running until stop_network_monitor() or the end of the
// process.
void start_network_monitor(std::shared_ptr<EventSink> app);
// Stops that monitor and waits for a probe in progress (at most its 5 s).
// Nothing when it was never started.
void stop_network_monitor();

}  // namespace kolvex
