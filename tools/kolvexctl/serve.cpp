/*
 * Runs a loopback HTTP server that passes POST bodies to the bridge and serves the event log as
 * JSON by long polling. Binding comes before listening, so the real port can be printed before the
 * call that blocks until the server stops.
 */
#include <httplib.h>

#include <cstdio>

#include "events.hpp"
#include "kolvexctl.hpp"

namespace kolvex::ctl {
namespace {

void answer(httplib::Response& res, int status, const Reply& body) {
  res.status = status;
  res.set_content(dump_compact(body), "application/json");
}

void allow_any_origin(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type");
}

}  // namespace

int serve(Bridge& bridge, EventLog& events, std::uint16_t port) {
  httplib::Server server;
  // Event requests wait up to 25 s each; keep threads for calls beside them.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Runs after routing, so error replies carry the headers too.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) { allow_any_origin(res); });
  server.Options(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

  server.Post("/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    // Turns the bridge's send callback into a return value; only a malformed envelope changes the
    // status from 200.
    Envelope reply = wait_for([&](Bridge::Send send) { bridge.handle(req.body, nullptr, std::move(send)); });
    res.status = reply.malformed ? 400 : 200;
    res.set_content(reply.text(), "application/json");
  });

  server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t after = 0;
    if (req.has_param("after")) {
      try {
        // Throws on "abc" or on a value too large for the type; both give 400.
        after = std::stoull(req.get_param_value("after"));
      } catch (const std::exception&) {
        answer(res, 400, {{"ok", false}, {"error", "after must be a sequence number"}});
        return;
      }
    }
    answer(res, 200, events.after(after, std::chrono::seconds(25)));
  });

  // Port 0 lets the system choose; -1 marks failure in either case.
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", static_cast<unsigned>(port));
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", bound);
  // Piped stdout is block-buffered, so without this a parent process would not see the port while
  // listening blocks.
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace kolvex::ctl
