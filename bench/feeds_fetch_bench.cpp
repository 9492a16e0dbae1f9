// fetch_feeds("music") against fourteen loopback sources of ~300 kB that each
// answer after 200 ms, beside the floor: curl --parallel fetching the same
// fourteen addresses. The sources are served by a child process, so the CPU
// time counted here is the call's own (HTTP loop, parsing, grouping, JSON).
// Beside it, one source of 100,000 items against one of 10,000.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/feeds/feeds.hpp"
#include "support/log.hpp"

namespace kolvex {
namespace {

using Clock = std::chrono::steady_clock;

std::string feed_body(int source) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0" )"
                    R"(xmlns:content="http://purl.org/rss/1.0/modules/content/"><channel><title>S</title>)";
  for (int i = 0; out.size() < 300000; ++i) {
    char date[64];
    std::snprintf(date, sizeof date, "Wed, %02d May 2024 %02d:%02d:00 GMT", 1 + i % 28, i % 24, source);
    out += "<item><title>Source " + std::to_string(source) + " story " + std::to_string(i) +
           "</title><link>https://example.com/" + std::to_string(source) + "/" + std::to_string(i) +
           "</link><pubDate>" + date + "</pubDate><category>Music</category><content:encoded><![CDATA[<p>";
    while (out.size() % 3000 != 0) out += 'x';
    out += "</p>]]></content:encoded></item>";
  }
  return out + "</channel></rss>";
}

// Serves /feed/<i> with bodies[i] from a child process, each after `delay`;
// returns its pid and port.
std::pair<pid_t, int> serve_bodies(const std::function<std::vector<std::string>()>& make_bodies,
                                   std::chrono::milliseconds delay) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    const std::vector<std::string> bodies = make_bodies();
    for (std::size_t i = 0; i < bodies.size(); ++i)
      server.Get("/feed/" + std::to_string(i),
                 [&bodies, i, delay](const httplib::Request&, httplib::Response& res) {
                   std::this_thread::sleep_for(delay);
                   res.set_content(bodies[i], "application/rss+xml");
                 });
    int listener = -1;
    server.set_socket_options([&listener](socket_t sock) {
      httplib::default_socket_options(sock);
      listener = sock;
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    // The floor opens fourteen connections at once; with httplib's backlog
    // of five the others wait a second for their SYN to be sent again.
    // Listening again only raises the backlog.
    if (listener < 0 || ::listen(listener, 64) != 0) _exit(1);
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(fds[1]);
    server.listen_after_bind();
    _exit(0);
  }
  close(fds[1]);
  int port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port) std::abort();
  close(fds[0]);
  return {pid, port};
}

// Serves /feed/0../feed/13, the music sources, each after 200 ms.
std::pair<pid_t, int> start_sources() {
  return serve_bodies(
      [] {
        std::vector<std::string> bodies;
        for (int i = 0; i < 14; ++i) bodies.push_back(feed_body(i));
        return bodies;
      },
      std::chrono::milliseconds(200));
}

long minor_faults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void FetchFeedsMusic(benchmark::State& state) {
  log::set_max_level(log::Level::Error);
  const auto [pid, port] = start_sources();
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/feed/";
  const feeds::SourceLookup lookup = [&](std::string_view category) {
    auto rows = feeds::get_category_feeds(category);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].url = base + std::to_string(i);
    return rows;
  };
  auto client = HttpClient::create();
  auto call = [&] {
    std::promise<parser::FeedResponse> done;
    auto reply = done.get_future();
    feeds::fetch_feeds(client, {"music", 20, 0, std::nullopt, std::nullopt}, lookup,
                       [&done](parser::FeedResponse r) { done.set_value(std::move(r)); });
    const std::string text = parser::to_json_text(reply.get());
    benchmark::DoNotOptimize(text);
    if (text.find("\"sources\":14") == std::string::npos) std::abort();
  };
  call();  // warm the connection pool, as consecutive page requests do
  double ours = 0, cpu = 0;
  long faults = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    const long faults0 = minor_faults();
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    call();
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += cpu_seconds() - cpu0;
    faults += minor_faults() - faults0;
    ++calls;
  }
  // One -o per address: curl writes every address without its own -o to
  // standard output.
  std::string command = "curl -s --parallel --parallel-immediate --parallel-max 14";
  for (int i = 0; i < 14; ++i) command += " -o /dev/null " + base + std::to_string(i);
  command += " 2>/dev/null";  // the parallel progress meter ignores -s
  double floor = 0;
  for (std::int64_t i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) std::abort();
    floor += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  state.counters["wall_ms"] = 1000 * ours / static_cast<double>(calls);
  state.counters["curl_ms"] = 1000 * floor / static_cast<double>(calls);
  state.counters["ratio"] = ours / floor;
  state.counters["cpu_ms_per_call"] = 1000 * cpu / static_cast<double>(calls);
  // Pages touched for the first time: on a virtual machine each costs more
  // than copying it.
  state.counters["faults_per_call"] = static_cast<double>(faults) / static_cast<double>(calls);
}

BENCHMARK(FetchFeedsMusic)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// One source of `n` small items whose titles are distinct, long and all of
// one length, newest first.
std::string one_length_titles_feed(int n) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>Big</title>)";
  out.reserve(static_cast<std::size_t>(n) * 200);
  for (int i = 0; i < n; ++i) {
    char item[256];
    const int minutes = n - i;
    std::snprintf(item, sizeof item,
                  "<item><title>Bulletin %06d from the long running wire service desk</title>"
                  "<link>https://example.com/b/%d</link><pubDate>%02d May 2024 %02d:%02d:%02d GMT</pubDate>"
                  "</item>",
                  i, i, 1 + minutes / 1440 % 28, minutes / 60 % 24, minutes % 60, i % 60);
    out += item;
  }
  return out + "</channel></rss>";
}

// fetch_feeds of a category of one source of 100,000 items beside the same
// source with 10,000: the cost per call should grow with the items (ratio
// 10), not with their square. Goal: ratio at most 20.
void FetchFeedsOneLargeSource(benchmark::State& state) {
  log::set_max_level(log::Level::Error);
  constexpr int kSmall = 10000, kLarge = 100000;
  const auto [pid, port] = serve_bodies(
      [] {
        return std::vector<std::string>{one_length_titles_feed(kSmall), one_length_titles_feed(kLarge)};
      },
      std::chrono::milliseconds(0));
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/feed/";
  auto client = HttpClient::create();
  auto call = [&](int feed) {
    const feeds::SourceLookup lookup = [&](std::string_view) {
      return std::vector<parser::FeedSource>{
          {"Big", base + std::to_string(feed), "music", std::nullopt, std::nullopt}};
    };
    std::promise<parser::FeedResponse> done;
    auto reply = done.get_future();
    const auto t0 = Clock::now();
    feeds::fetch_feeds(client, {"music", 20, 0, std::nullopt, std::nullopt}, lookup,
                       [&done](parser::FeedResponse r) { done.set_value(std::move(r)); });
    const std::string text = parser::to_json_text(reply.get());
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(text);
    if (text.find("\"sources\":1") == std::string::npos) {
      std::fprintf(stderr, "the source of %s did not answer within its 5 s\n",
                   feed == 0 ? "10,000" : "100,000");
      std::abort();
    }
    return seconds;
  };
  call(0);  // warm the connection pool
  double small = 0, large = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    small += call(0);
    large += call(1);
    ++calls;
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  state.counters["items_10k_ms"] = 1000 * small / static_cast<double>(calls);
  state.counters["items_100k_ms"] = 1000 * large / static_cast<double>(calls);
  state.counters["ratio"] = large / small;
  state.counters["ratio_goal"] = 20;
}

BENCHMARK(FetchFeedsOneLargeSource)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kolvex
