#include "platform/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/bridge_script.hpp"
#include "platform/url_rules.hpp"
#include "support/http_client.hpp"
#include "support/log.hpp"
#include "update/install.hpp"
#include "update/updater.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = "kolvex_lib::platform::shell";

std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string envelope(const Reply& id, const Result<Reply>& result) {
  Reply out{{"id", id}, {"ok", result.ok()}};
  if (result.ok()) {
    out["value"] = result.value();
  } else {
    out["error"] = result.error();
  }
  return dump_compact(out);
}

// One pending reply to the page, resolved on the main thread.
struct PendingReply {
  explicit PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply;
  Reply id;
};

}  // namespace

void run_on_main(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

struct Shell::Impl {
  Shell& shell;
  std::string token = random_token();
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  JSCContext* js = nullptr;  // holds reply values; main thread only
  bool first_call_seen = false;
  bool restart_requested = false;
  std::vector<std::string> restart_argv;

  explicit Impl(Shell& s) : shell(s) {}

  bool own_origin(std::string_view uri) const { return within_origins(uri, origins()); }

  std::vector<std::string> origins() const {
    std::vector<std::string> o{std::string(kAppOrigin)};
    if (shell.context_.dev_build) o.push_back(shell.context_.dev_origin);
    return o;
  }

  // --- the application origin ----------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    AssetResponse r = serve_asset(*impl->shell.context_.site, webkit_uri_scheme_request_get_uri(request));
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    // fetch() reads the type from the header map, not from the line above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // --- navigation ------------------------------------------------------------

  void open_external(const std::string& url) {
    if (!open_rule_allows(url)) {
      log::warn(kTarget, "refused to open {}", redact_link(url));
      return;
    }
    const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &err)) {
      log::error(kTarget, "cannot open {}: {}", redact_link(url), err->message);
      g_error_free(err);
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      impl->open_external(uri);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      auto kind = webkit_navigation_action_get_navigation_type(action);
      bool user = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
      if (navigation_verdict(uri, impl->origins(), user) != NavigationVerdict::OpenOutside) return FALSE;
      webkit_policy_decision_ignore(decision);
      impl->open_external(uri);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
      std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
      if (impl->own_origin(uri) || uri == "about:blank") return FALSE;
      // The window shows only the program's own pages; anything else goes
      // to the user's browser.
      webkit_policy_decision_ignore(decision);
      impl->open_external(uri);
      return TRUE;
    }
    return FALSE;
  }

  // --- the bridge --------------------------------------------------------------

  void reply_later(const std::shared_ptr<PendingReply>& pending, Result<Reply> result) {
    std::string text = envelope(pending->id, result);
    run_on_main([this, pending, text = std::move(text)] {
      if (!js) js = jsc_context_new();
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    static_cast<Impl*>(self)->handle_message(value, reply);
    return TRUE;
  }

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    if (!first_call_seen) {
      first_call_seen = true;
      log::debug(kTarget, "first call from the page");
    }
    auto pending = std::make_shared<PendingReply>(reply);
    Json message;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = Json::parse(text, nullptr, false);
      g_free(text);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      reply_later(pending, fail("malformed message"));
      return;
    }
    if (message.contains("id")) pending->id = Reply::parse(dump_compact(message["id"]));
    std::string cmd = message["cmd"].get<std::string>();
    const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    bool token_ok = message.contains("token") && message["token"].is_string() &&
                    message["token"].get<std::string>() == token;
    if (!token_ok || !view_uri || !own_origin(view_uri)) {
      log::warn(kTarget, "refused command {} from a page outside the program", cmd);
      reply_later(pending, fail("command " + cmd + " not allowed from this page"));
      return;
    }
    Json args = message.contains("args") ? message["args"] : Json::object();
    if (cmd.rfind("plugin:", 0) == 0) {
      plugin_command(cmd, args, pending);
      return;
    }
    if (!shell.dispatcher_ || !shell.dispatcher_->invoke_handler(
                                  cmd, std::move(args),
                                  [this, pending](Result<Reply> r) { reply_later(pending, std::move(r)); })) {
      reply_later(pending, fail("command " + cmd + " not found"));
    }
  }

  // --- plug-in commands ----------------------------------------------------------

  void plugin_command(const std::string& cmd, const Json& args, const std::shared_ptr<PendingReply>& pending) {
    static const std::set<std::string> known = {
        "plugin:app|version",     "plugin:app|name",          "plugin:app|identifier",
        "plugin:deep-link|get_current", "plugin:deep-link|register", "plugin:deep-link|unregister",
        "plugin:http|fetch",      "plugin:opener|open_url",   "plugin:process|restart",
        "plugin:process|exit",    "plugin:updater|check",     "plugin:updater|download_and_install",
    };
    if (!known.count(cmd)) return reply_later(pending, fail("command " + cmd + " not found"));
    if (!shell.context_.granted.count(cmd)) {
      return reply_later(pending, fail(cmd + " not allowed on window " + shell.context_.window.label));
    }
    const AppContext& c = shell.context_;
    if (cmd == "plugin:app|version") return reply_later(pending, Reply(c.version));
    if (cmd == "plugin:app|name") return reply_later(pending, Reply(c.product_name));
    if (cmd == "plugin:app|identifier") return reply_later(pending, Reply(c.identifier));
    if (cmd == "plugin:deep-link|get_current") {
      const auto& links = shell.options_.launch_links;
      return reply_later(pending, links.empty() ? Reply(nullptr) : Reply(links));
    }
    if (cmd == "plugin:opener|open_url") {
      if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
        return reply_later(pending, fail("invalid args `url` for command `open_url`: expected a string"));
      }
      std::string url = args["url"].get<std::string>();
      if (!open_rule_allows(url)) return reply_later(pending, fail("not allowed to open this address"));
      open_external(url);
      return reply_later(pending, Reply(nullptr));
    }
    if (cmd == "plugin:process|restart") return restart(pending);
    if (cmd == "plugin:http|fetch") return http_fetch(args, pending);
    if (cmd == "plugin:updater|check" || cmd == "plugin:updater|download_and_install")
      return updater_command(cmd, args, pending);
  }

  // The updater blocks on the network and the disk, so it runs off the
  // window's thread; one thread per call, as calls are rare.
  void updater_command(const std::string& cmd, const Json& args, const std::shared_ptr<PendingReply>& pending) {
    auto updater = shell.updater_;
    if (!updater) return reply_later(pending, fail("updates are not available in this build"));
    std::string version;
    if (cmd == "plugin:updater|download_and_install") {
      if (!args.is_object() || !args.contains("version") || !args["version"].is_string())
        return reply_later(pending, fail("invalid args `version` for command `download_and_install`: expected a string"));
      version = args["version"].get<std::string>();
    }
    std::thread([this, updater, pending, version] {
      if (version.empty()) {
        auto found = updater->check();
        if (!found) return reply_later(pending, fail(found.error()));
        if (!found->has_value()) return reply_later(pending, Reply(nullptr));
        return reply_later(pending, update::release_info(**found, updater->options().current_version));
      }
      auto installed = updater->download_and_install(version);
      reply_later(pending, installed ? Result<Reply>(Reply(nullptr)) : Result<Reply>(fail(installed.error())));
    }).detach();
  }

  // Closes the window the way the user would, so the page's storage is saved
  // and the single-instance lock released, then starts the program again
  // (Shell::run). An update switched `current`, so the stable path of an
  // installed copy starts the new version; launch links are not replayed.
  void restart(const std::shared_ptr<PendingReply>& pending) {
    restart_argv.clear();
    for (const auto& a : shell.options_.argv) {
      if (!is_program_link(a)) restart_argv.push_back(a);
    }
    log::info(kAppLogTarget, "Restarting");
    restart_requested = true;
    if (window) {
      gtk_widget_destroy(window);
    } else {
      reply_later(pending, fail("restart failed: no window"));
    }
  }

  bool is_program_link(const std::string& arg) const {
    for (const auto& scheme : shell.context_.deep_link_schemes) {
      if (arg.size() > scheme.size() && g_ascii_strncasecmp(arg.c_str(), scheme.c_str(), scheme.size()) == 0 &&
          arg[scheme.size()] == ':')
        return true;
    }
    return false;
  }

  void http_fetch(const Json& args, const std::shared_ptr<PendingReply>& pending) {
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
      return reply_later(pending, fail("invalid args `url` for command `fetch`: expected a string"));
    }
    HttpRequest request;
    request.url = args["url"].get<std::string>();
    if (!url_allowed(request.url, shell.context_.http_allow)) {
      return reply_later(pending, fail("url not allowed on the configured scope: " + redact_link(request.url)));
    }
    auto client = shell.state_ ? shell.state_->http : nullptr;
    if (!client) return reply_later(pending, fail("HTTP client not available"));
    if (args.contains("method") && args["method"].is_string()) request.method = args["method"].get<std::string>();
    if (args.contains("headers") && args["headers"].is_object()) {
      for (const auto& [k, v] : args["headers"].items()) {
        if (v.is_string()) request.headers.emplace_back(k, v.get<std::string>());
      }
    }
    if (args.contains("body") && args["body"].is_string()) request.body = args["body"].get<std::string>();
    // Redirects would leave the allow-list unchecked.
    request.follow_redirects = false;
    client->send(std::move(request), [this, pending](Result<HttpResponse> r) {
      if (!r.ok()) return reply_later(pending, fail(r.error()));
      Reply headers = Reply::object();
      for (const auto& [k, v] : r->headers) headers[k] = v;
      reply_later(pending, Reply{{"status", r->status}, {"headers", headers}, {"body", r->body}});
    });
  }

  // --- automation ----------------------------------------------------------------

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Impl*>(self)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->shell.context_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(impl->shell.context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  static void on_view_close(WebKitWebView*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->window) gtk_widget_destroy(impl->window);
  }

  static void on_window_destroy(GtkWidget*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->shell.window_alive_ = false;
    impl->window = nullptr;
    impl->view = nullptr;
    log::info(kTarget, "window closed");
    // A launch from now on starts a new instance instead of handing over.
    if (impl->shell.instance_) impl->shell.instance_->release();
    // The storage process commits the page's last local-storage writes a
    // moment after they arrive; leaving at once would lose them.
    g_timeout_add(1000, [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    log::error(kTarget, "the page's process ended ({})", static_cast<int>(reason));
  }

  // --- the window ----------------------------------------------------------------

  void build(const AppDirs& dirs) {
    const AppContext& c = shell.context_;
    auto data = (dirs.data / "webview").string();
    auto cache = (dirs.cache / "webview").string();
    create_private_dir(dirs.data / "webview");
    create_private_dir(dirs.cache / "webview");
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

    if (shell.options_.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kolvex", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kolvex", G_CALLBACK(on_script_message), this);
    std::string source = bridge_script(token, origins());
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "is-controlled-by-automation",
                                        shell.options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, c.dev_build ? TRUE : FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    if (shell.options_.automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), c.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), c.window.width, c.window.height);
    GdkGeometry geometry{};
    geometry.min_width = c.window.min_width;
    geometry.min_height = c.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    GBytes* icon_bytes = g_bytes_new(c.icon.data(), c.icon.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    g_bytes_unref(icon_bytes);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
    shell.window_alive_ = true;
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, c.window.url.c_str());
  }
};

Shell::Shell(AppContext context, ShellOptions options)
    : impl_(std::make_unique<Impl>(*this)), context_(std::move(context)), options_(std::move(options)) {}

Shell::~Shell() = default;

Result<void> Shell::run(const SetupHook& setup) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
  AppDirs dirs = setup(*this);
  impl_->build(dirs);
  // A polite stop (session end, shutdown) closes the window like the user
  // would, so the page's last writes are kept.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, [](gpointer self) -> gboolean {
      auto* impl = static_cast<Impl*>(self);
      log::info(kTarget, "stop requested");
      if (impl->window) gtk_widget_destroy(impl->window);
      return G_SOURCE_CONTINUE;
    }, impl_.get());
  }
  gtk_main();
  if (impl_->restart_requested) return relaunch(impl_->restart_argv);
  return {};
}

Result<void> Shell::relaunch(std::vector<std::string> args) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  std::string target = "/proc/self/exe";
  if (auto layout = update::find_install_layout(self); layout) target = layout->launcher_target().string();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(target.c_str(), argv.data());
  return fail(std::string("restart failed: ") + std::strerror(errno));
}

bool Shell::has_window(std::string_view label) { return label == context_.window.label && window_alive_; }

void Shell::request_focus(std::string_view label) {
  if (label != context_.window.label) return;
  run_on_main([this] {
    GtkWidget* w = impl_->window;
    if (!w || !gtk_widget_get_visible(w)) return;
    GdkWindow* gdk = gtk_widget_get_window(w);
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return;
    gtk_window_present(GTK_WINDOW(w));
  });
}

Result<void> Shell::emit(std::string_view event, const Reply& payload) {
  if (!window_alive_) return fail("no window to deliver " + std::string(event) + " to");
  std::string name(event);
  std::string text = dump_compact(payload);
  run_on_main([this, name = std::move(name), text = std::move(text)] {
    if (!impl_->view) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "event", "s", name.c_str());
    g_variant_dict_insert(&dict, "payload", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(
        impl_->view, "if (window.__KOLVEX_IPC__) window.__KOLVEX_IPC__.__emit(event, payload);", -1,
        g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
          if (v) g_object_unref(v);
          if (err) {
            log::debug(kTarget, "event not delivered: {}", err->message);
            g_error_free(err);
          }
        },
        nullptr);
  });
  return {};
}

}  // namespace kolvex
