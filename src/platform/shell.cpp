/*
 * Runs the program's single GTK window with a WebKit view in it and carries traffic between the
 * page and the core. Page calls enter through on_script_message, go to the bridge together with a
 * token and origin gate, and are answered through reply_later. Events leave through Shell::emit
 * and deliver, and those of a held kind wait in a queue until a listener takes them. The widgets,
 * the queue and the subscription counts belong to the main thread, so other threads reach them
 * through run_on_main. Shell::run builds the window before it enters the loop, and closing the
 * window starts a delayed quit.
 */
#include "platform/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/bridge_script.hpp"
#include "platform/url_rules.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "update/install.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = "kolvex_lib::platform::shell";

// Events held for the page until one of its listeners takes them: a sign-in
// link handed over while the page loads must not be lost.
const std::vector<std::string> kHeldEvents = {"deep-link-received"};
constexpr std::size_t kMaxHeld = 16;

bool is_held(std::string_view event) {
  return std::find(kHeldEvents.begin(), kHeldEvents.end(), event) != kHeldEvents.end();
}

// Static initialisation runs on the thread that later runs the loop.
const std::thread::id kMainThread = std::this_thread::get_id();

std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, or fail when a signal interrupts it, so the loop
  // goes on from what it already has until all 32 bytes are filled.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return hex_encode(bytes);
}

// The window shows one application page, not a browser: no back-forward
// cache and the smallest resource caches. Accelerated compositing is off: it
// keeps a tiled copy of every layer (about 115 MiB idle under a software GL
// driver), and the feed list scrolls smoothly without it.
void configure_for_footprint(WebKitWebContext* context, WebKitSettings* settings) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// One pending reply to the page, resolved on the main thread.
struct PendingReply {
  // Takes a reference of its own, since the signal handler can return before the reply is given.
  // Copying is deleted because a second copy would drop the same reference twice.
  explicit PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply;
};

}  // namespace

// The result is ignored here; Shell::run asks again and reports a display that cannot be opened.
void open_display_early() { (void)gtk_init_check(nullptr, nullptr); }

void run_on_main(std::function<void()> fn) {
  // On the main thread the function runs at once, inside the caller, so it can go ahead of tasks
  // that other threads queued earlier.
  if (std::this_thread::get_id() == kMainThread) return fn();
  // Always queued from another thread: while the main thread is not in the
  // loop (before it starts, or while the window is built), GLib would let
  // this thread take the loop's context and run `fn` here, beside GTK.
  auto* task = new std::function<void()>(std::move(fn));
  // At default priority the task does not have to wait behind redraws, as it would at idle
  // priority. The destroy notify does the deletion, so the function object is freed after its one
  // run and also if the source is removed without running.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The GTK and WebKit callbacks are static functions that get this object back as their user
// pointer, so it must stay at one address and outlive the window and its signals.
struct Shell::Impl {
  Shell& shell;
  // Made once per Impl: build puts it into the injected script, and the gate in handle_message
  // compares it with the token each call carries.
  std::string token = random_token();
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  JSCContext* js = nullptr;  // holds reply values; main thread only
  bool first_call_seen = false;

  // Events to the page; main thread only.
  struct Event {
    std::string name;
    std::string payload;  // JSON text
  };
  // Oldest first, at most kMaxHeld long, and emptied when the window is destroyed.
  std::deque<Event> held;
  std::map<std::string, unsigned, std::less<>> listens;  // the page's subscriptions seen, per event

  explicit Impl(Shell& s) : shell(s) {}

  bool own_origin(std::string_view uri) const { return within_origins(uri, origins()); }

  // A dev build adds its dev server, so a page served from there passes the same navigation and
  // call checks as the embedded one.
  std::vector<std::string> origins() const {
    std::vector<std::string> o{std::string(kAppOrigin)};
    if (shell.context_.dev_build) o.push_back(shell.context_.dev_origin);
    return o;
  }

  // --- the application origin ----------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    AssetResponse r = serve_asset(*impl->shell.context_.site, webkit_uri_scheme_request_get_uri(request));
    // The body moves to the heap because the stream may be read after this function returns. The
    // GBytes borrows the string's memory and deletes the string with its last reference; the
    // stream holds a reference too, so ours can be dropped at the end.
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    // fetch() reads the type from the header map, not from the line above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    // The response takes ownership of the headers, so they are not released with the other objects
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // --- navigation ------------------------------------------------------------

  void open_external(const std::string& url) {
    // The rule is applied here as well because navigations arrive without passing the open_url
    // command's check.
    if (!open_rule_allows(url)) {
      log::warn(kTarget, "refused to open {}", redact_link(url));
      return;
    }
    // The address is one argument of its own and no shell parses it on the way to xdg-open.
    // Success means only that xdg-open was started, not that it opened the address.
    const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                       nullptr, &err)) {
      log::error(kTarget, "cannot open {}: {}", redact_link(url), err->message);
      g_error_free(err);
    }
  }

  // TRUE means the decision was made here; FALSE leaves it to WebKit's default handling. A new
  // window is never granted: its address goes to open_external instead.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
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
      // Only a clicked link or a submitted form counts as the user's act; script navigations,
      // reloads and history moves are judged with false.
      bool user =
          kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
      // Any verdict but OpenOutside goes on as usual; a main document is then checked against the
      // origins once more when its response arrives.
      if (navigation_verdict(uri, impl->origins(), user) != NavigationVerdict::OpenOutside) return FALSE;
      webkit_policy_decision_ignore(decision);
      impl->open_external(uri);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Pictures, scripts and nested frames pass; only the page's main document is held to the
      // origins.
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

  // --- events to the page -------------------------------------------------------

  struct Delivery {
    Impl* impl;
    Event event;
    bool keep;         // held when no listener takes it
    unsigned listens;  // the page's subscriptions to it when sent
  };

  void deliver(Event event, bool keep) {
    // There is no view before build and after the window is gone: held kinds are queued then,
    // other events are dropped.
    if (!view) {
      if (keep) hold(std::move(event));
      return;
    }
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "event", "s", event.name.c_str());
    g_variant_dict_insert(&dict, "payload", "s", event.payload.c_str());
    // The count is taken before the call so that on_delivered can compare it with the later one.
    // The dictionary has its own copies of the strings, which lets the event move into the
    // Delivery.
    unsigned seen = listens[event.name];
    webkit_web_view_call_async_javascript_function(
        view, "return window.__KOLVEX_IPC__ ? window.__KOLVEX_IPC__.__emit(event, payload) : false;", -1,
        g_variant_dict_end(&dict), nullptr, nullptr, nullptr, on_delivered,
        new Delivery{this, std::move(event), keep, seen});
  }

  static void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the Delivery that deliver allocated, so it is freed on every return path.
    std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
    GError* err = nullptr;
    JSCValue* v =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
    // Only a boolean true counts as taken. A page without the bridge object answers false, and a
    // failed call leaves v null, so a kept event survives both.
    const bool taken = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
    if (v) g_object_unref(v);
    if (err) {
      log::debug(kTarget, "event not delivered: {}", err->message);
      g_error_free(err);
    }
    // Example: a link is sent while the count is 0, the page subscribes and page_listens finds
    // nothing held, then the answer false arrives. The count is now 1, so the event is sent again;
    // held, it would wait for a subscription that has already happened.
    if (taken || !d->keep) return;
    // The page subscribed while this was on its way: it listens now.
    if (d->impl->listens[d->event.name] != d->listens) return d->impl->deliver(std::move(d->event), true);
    d->impl->hold(std::move(d->event));
  }

  void hold(Event event) {
    // With 16 events waiting, the next one pushes out the first, so the newest is kept.
    if (held.size() >= kMaxHeld) {
      log::warn(kTarget, "too many events held for the page; the oldest {} is dropped", held.front().name);
      held.pop_front();
    }
    held.push_back(std::move(event));
  }

  void page_listens(const std::string& name) {
    // Raised before anything is sent: a delivery still in flight notices the change in
    // on_delivered, and the ones sent below carry the new count.
    ++listens[name];
    std::deque<Event> rest;
    std::vector<Event> due;
    for (auto& e : held) {
      if (e.name == name) {
        due.push_back(std::move(e));
      } else {
        rest.push_back(std::move(e));
      }
    }
    // The queue is replaced before the sends, because deliver puts an event straight back into it
    // when there is no view. Both lists keep the order of arrival.
    held = std::move(rest);
    for (auto& e : due) deliver(std::move(e), true);
  }

  // --- the bridge --------------------------------------------------------------

  void reply_later(const std::shared_ptr<PendingReply>& pending, const Envelope& envelope) {
    // The text is made on the calling thread, so the envelope need not outlive this call, and the
    // captured pending keeps the reply alive until the task has run. The script context is created
    // with the first reply and reused for later ones.
    run_on_main([this, pending, text = envelope.text()] {
      if (!js) js = jsc_context_new();
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<Impl*>(self)->handle_message(value, reply);
    // TRUE tells WebKit that the message is handled here, even if the reply follows later.
    return TRUE;
  }

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    if (!first_call_seen) {
      first_call_seen = true;
      log::debug(kTarget, "first call from the page");
    }
    auto pending = std::make_shared<PendingReply>(reply);
    std::string text;
    // A message that is not a string reaches the bridge as empty text.
    if (jsc_value_is_string(value)) {
      char* chars = jsc_value_to_string(value);
      text = chars;
      g_free(chars);
    }
    // Only the program's own page, carrying this process's token, may call.
    auto gate = [this](const Json& message) {
      const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
      // Both must hold: the right token in the message, and a view whose current address lies
      // within the program's origins. Without a view the address is null and the call is refused.
      bool token_ok = message.contains("token") && message["token"].is_string() &&
                      message["token"].get<std::string>() == token;
      if (token_ok && view_uri && own_origin(view_uri)) return true;
      log::warn(kTarget, "refused command {} from a page outside the program",
                message["cmd"].get<std::string>());
      return false;
    };
    // Answered with an error rather than left open, so the page's call does not wait without end.
    if (!shell.bridge_)
      return reply_later(pending, Envelope{std::nullopt, false, fail("the core is not ready")});
    shell.bridge_->handle(text, gate, [this, pending](const Envelope& e) { reply_later(pending, e); });
  }

  // --- automation ----------------------------------------------------------------

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    // The session is given the one existing view; no second window is made for it.
    return static_cast<Impl*>(self)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->shell.context_.product_name.c_str());
    // sscanf stops at the first part that does not fit, and the zeros stand for what is left:
    // 1.4.2-beta gives 1, 4 and 2, while 1.4 gives 1, 4 and 0.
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
    // Leads to on_window_destroy, the same closing path that the stop signals and restart take.
    if (impl->window) gtk_widget_destroy(impl->window);
  }

  static void on_window_destroy(GtkWidget*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The loop still runs for a second after this. Work that arrives in that time finds the flags
    // changed and the pointers null, and so does not touch destroyed widgets.
    impl->shell.window_alive_ = false;
    impl->shell.window_closed_ = true;
    impl->held.clear();
    impl->window = nullptr;
    impl->view = nullptr;
    log::info(kTarget, "window closed");
    // A launch from now on waits for this process to end, then starts a new
    // instance instead of handing over to a closing one.
    if (impl->shell.instance_) impl->shell.instance_->release();
    // The storage process commits the page's last local-storage writes a
    // moment after they arrive; leaving at once would lose them.
    g_timeout_add(
        1000,
        [](gpointer) -> gboolean {
          // Ends the innermost loop: normally the one in Shell::run, during a restart the nested
          // one.
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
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

    webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(), on_scheme_request,
                                           this, nullptr);
    // As a secure scheme its pages count as a secure context, and as a CORS-enabled one it can be
    // requested across origins under the CORS rules.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

    if (shell.options_.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kolvex", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kolvex", G_CALLBACK(on_script_message),
                     this);
    // The script carries the token, so it goes into the top frame only and nested frames do not
    // get it. It is injected at document start, before the page's own scripts run.
    std::string source = bridge_script(token, origins(), kHeldEvents);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // These properties can be set only at construction, hence g_object_new. The view keeps its own
    // reference to the content manager, so ours is dropped right after.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content, "is-controlled-by-automation",
                                        shell.options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, c.dev_build ? TRUE : FALSE);
    configure_for_footprint(web_context, settings);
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
    // g_bytes_new copies the 32 * 32 * 4 = 4096 icon bytes; the pixbuf reads them as RGBA with 8
    // bits a channel and rows of 32 * 4 = 128 bytes.
    GBytes* icon_bytes = g_bytes_new(c.icon.data(), c.icon.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    g_bytes_unref(icon_bytes);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
    shell.window_alive_ = true;
    gtk_widget_show_all(window);
    // Loading comes last, when the scheme, the injected script, the message handler and the policy
    // check are in place for the first document.
    webkit_web_view_load_uri(view, c.window.url.c_str());
  }
};

// Impl's constructor only stores the reference to this shell. It must not read context_ or
// options_, which may not be constructed at that point.
Shell::Shell(AppContext context, ShellOptions options)
    : impl_(std::make_unique<Impl>(*this)), context_(std::move(context)), options_(std::move(options)) {}

// Defined here because deleting impl_ needs the complete type of Impl.
Shell::~Shell() = default;

Result<void> Shell::run(const DirsHook& dirs, const SetupHook& setup) {
  // GTK allows this repeat after open_display_early.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
  const AppDirs resolved = dirs(*this);
  impl_->build(resolved);
  // The web and network processes take most of the start; the store opens
  // while they come up.
  setup(*this, resolved);
  // A polite stop (session end, shutdown) closes the window like the user
  // would, so the page's last writes are kept.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib calls this from the loop and not inside the signal handler, so GTK calls are allowed.
    // The source stays installed; a second signal while the window is already gone is only logged.
    g_unix_signal_add(
        sig,
        [](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          log::info(kTarget, "stop requested");
          if (impl->window) gtk_widget_destroy(impl->window);
          return G_SOURCE_CONTINUE;
        },
        impl_.get());
  }
  // Blocks until gtk_main_quit, which comes a second after the window is destroyed, or at once
  // when a restart has failed.
  gtk_main();
  return {};
}

void Shell::open_outside(const std::string& url) { impl_->open_external(url); }

Error Shell::restart() {
  std::vector<std::string> args;
  for (const auto& a : options_.argv) {
    // Links from this start are left out, or the new process would hand them to its page again.
    if (!is_scheme_link(a, context_.deep_link_schemes)) args.push_back(a);
  }
  log::info(kAppLogTarget, "Restarting");
  if (impl_->window) {
    // The close path stops taking hand-offs and ends this loop once the
    // storage process had its time. The lock goes with this image: its
    // descriptor is close-on-exec.
    gtk_widget_destroy(impl_->window);
    // A nested loop, as restart is called from within the outer one; the timer set in
    // on_window_destroy ends it after a second.
    gtk_main();
  }
  if (instance_) instance_->release();
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  std::string target = "/proc/self/exe";
  // An installed program starts again through its launcher; with no layout found, the running
  // executable itself is started.
  if (auto layout = update::find_install_layout(self); layout) target = layout->launcher_target().string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // execv takes a null-terminated array. The pointers lead into args, which must stay unchanged
  // until the call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(target.c_str(), argv.data());
  // Reached only when execv failed, since on success the process image has been replaced.
  Error failed = fail(std::string("restart failed: ") + std::strerror(errno));
  log::error(kTarget, "{}", failed.message);
  // The window is gone: end the outer loop too.
  gtk_main_quit();
  return failed;
}

bool Shell::has_window(std::string_view label) { return label == context_.window.label && window_alive_; }

void Shell::request_focus(std::string_view label) {
  if (label != context_.window.label) return;
  run_on_main([this] {
    GtkWidget* w = impl_->window;
    // A hidden or minimised window is left as it is; only one already showing is brought forward.
    if (!w || !gtk_widget_get_visible(w)) return;
    GdkWindow* gdk = gtk_widget_get_window(w);
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return;
    gtk_window_present(GTK_WINDOW(w));
  });
}

Result<void> Shell::emit(std::string_view event, const Reply& payload) {
  const bool keep = is_held(event);
  // The flags differ before the window is built: build sets window_alive_, while window_closed_ is
  // set when the window is destroyed. A held kind sent early is therefore accepted and waits in
  // the queue, while another event fails at once.
  if (keep ? window_closed_.load() : !window_alive_.load())
    return fail("no window to deliver " + std::string(event) + " to");
  // The payload becomes text on the calling thread, so the caller's object is not needed later.
  // Success means the event was accepted, not that the page took it.
  run_on_main([this, e = Impl::Event{std::string(event), dump_compact(payload)}, keep]() mutable {
    impl_->deliver(std::move(e), keep);
  });
  return {};
}

// Main thread only, as the counts and the queue have no lock.
void Shell::page_listens(const std::string& event) { impl_->page_listens(event); }

}  // namespace kolvex
