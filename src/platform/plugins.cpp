/*
 * Turns the page's plug-in calls into desktop work. build_plugin_table binds command names to
 * handlers, and plugin_route puts the grant check in front of the dispatcher that holds the table.
 * The handlers keep plain pointers to the context and the desktop, so both must outlive the table,
 * while the updater is shared and kept alive by its own handlers. The fetch answers through its
 * responder once the HTTP client is done.
 */
#include "platform/plugins.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "lib/app.hpp"
#include "platform/url_rules.hpp"
#include "support/http_client.hpp"

namespace kolvex {
namespace {

// The page's http.fetch: only addresses on the allow-list, redirects not
// followed (they would leave the list unchecked). Method, headers and body of
// the wrong type are ignored, as the page's API has always done.
void http_fetch(const AppContext& context, std::string url, std::optional<Json> method,
                std::optional<Json> headers, std::optional<Json> body,
                const std::shared_ptr<HttpClient>& client, const Responder& reply) {
  if (!url_allowed(url, context.http_allow)) {
    return reply(fail("url not allowed on the configured scope: " + redact_link(url)));
  }
  HttpRequest request;
  request.url = std::move(url);
  if (method && method->is_string()) request.method = method->get<std::string>();
  if (headers && headers->is_object()) {
    for (const auto& [k, v] : headers->items()) {
      if (v.is_string()) request.headers.emplace_back(k, v.get<std::string>());
    }
  }
  if (body && body->is_string()) request.body = body->get<std::string>();
  request.follow_redirects = false;
  // The lambda copies the responder, since the answer may come after http_fetch has returned. The
  // status is passed on without being judged; only a failed Result rejects.
  client->send(std::move(request), [reply](Result<HttpResponse> r) {
    if (!r.ok()) return reply(fail(r.error()));
    Reply headers = Reply::object();
    // A header name that comes more than once keeps its last value, as the object has one entry
    // per name.
    for (const auto& [k, v] : r->headers) headers[k] = v;
    reply(Reply{{"status", r->status}, {"headers", headers}, {"body", r->body}});
  });
}

}  // namespace

CommandTable build_plugin_table(const AppContext& context, std::vector<std::string> launch_links,
                                Desktop& desktop, const std::shared_ptr<update::Updater>& updater) {
  const AppContext* c = &context;
  Desktop* d = &desktop;
  CommandTable table;
  table.add(sync_command("plugin:app|version", [c] { return c->version; }));
  table.add(sync_command("plugin:app|name", [c] { return c->product_name; }));
  table.add(sync_command("plugin:app|identifier", [c] { return c->identifier; }));
  // Answered once: a reload or a later query must not replay a spent sign-in code.
  table.add(
      sync_command("plugin:deep-link|get_current",
                   [links = std::move(launch_links), delivered = std::make_shared<std::atomic<bool>>(false)] {
                     // exchange returns the old flag: the first call sees false and gets the
                     // links, later ones see true and get null. The flag sits behind a shared_ptr
                     // because an atomic cannot be copied along with the lambda.
                     return links.empty() || delivered->exchange(true) ? Reply(nullptr) : Reply(links);
                   }));
  table.add(sync_command("plugin:opener|open_url", {"url"}, [d](const std::string& url) -> Result<void> {
    // Checked here so that the page gets an error; open_outside has no result to report one with.
    if (!open_rule_allows(url)) return fail("not allowed to open this address");
    d->open_outside(url);
    return {};
  }));
  table.add(sync_command("plugin:event|listen", {"event"}, [d](const std::string& event) -> Result<void> {
    d->page_listens(event);
    return {};
  }));
  table.add(sync_command("plugin:process|restart", [d]() -> Result<void> { return d->restart(); }));
  table.add(sync_command("plugin:process|exit", {"code"}, [](std::optional<Json> code) -> Result<void> {
    // A code that is missing or not an integer counts as 0.
    std::exit(code && code->is_number_integer() ? code->get<int>() : 0);
  }));
  table.add(deferred_command(
      "plugin:http|fetch", {"url", "method", "headers", "body"},
      [c](std::string url, std::optional<Json> method, std::optional<Json> headers, std::optional<Json> body,
          const std::shared_ptr<HttpClient>& client, const Responder& reply) {
        http_fetch(*c, std::move(url), std::move(method), std::move(headers), std::move(body), client, reply);
      }));
  // The updater blocks on the network and the disk: worker pool.
  table.add(async_command("plugin:updater|check", [updater]() -> Result<Reply> {
    if (!updater) return fail("updates are not available in this build");
    auto found = updater->check();
    // Two layers to unwrap: a failed check rejects, an empty result answers null, and a release is
    // answered with its info.
    if (!found) return std::move(found).take_error();
    if (!found->has_value()) return Reply(nullptr);
    return Reply(update::release_info(**found, updater->options().current_version));
  }));
  table.add(async_command("plugin:updater|download_and_install", {"version"},
                          [updater](const std::string& version) -> Result<void> {
                            if (!updater) return fail("updates are not available in this build");
                            return updater->download_and_install(version);
                          }));
  return table;
}

PluginRoute plugin_route(Dispatcher& plugins, const AppContext& context) {
  const AppContext* c = &context;
  // nullopt lets the call through, a string refuses it. Being in the table is not enough:
  // plugin:process|exit is there, but generated_context does not grant it, so it is refused here.
  return PluginRoute{&plugins, [c](const std::string& name) -> std::optional<std::string> {
                       if (c->granted.count(name)) return std::nullopt;
                       return name + " not allowed on window " + c->window.label;
                     }};
}

}  // namespace kolvex
