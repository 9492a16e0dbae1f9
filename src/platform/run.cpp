#include "platform/run.hpp"

#include <pthread.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "commands/audio/player.hpp"
#include "commands/sync_commands/sync_run.hpp"
#include "config/build_settings.hpp"
#include "lib/app.hpp"
#include "lib/bridge.hpp"
#include "platform/context.hpp"
#include "platform/plugins.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "platform/url_rules.hpp"
#include "support/http_client.hpp"
#include "support/log.hpp"
#include "sync/network/network.hpp"
#include "update/semver.hpp"
#include "update/updater.hpp"

namespace kolvex {
namespace {

// The program's arguments as the kernel holds them; the entry point passes
// nothing on.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string current_dir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Events go to the shell once it exists; before that there is no listener.
class ShellEvents final : public EventSink {
 public:
  void attach(Shell* shell) {
    std::lock_guard lock(mu_);
    shell_ = shell;
  }
  Result<void> emit(std::string_view event, const Reply& payload) override {
    std::lock_guard lock(mu_);
    if (!shell_) return fail("no window to deliver " + std::string(event) + " to");
    return shell_->emit(event, payload);
  }

 private:
  std::mutex mu_;
  Shell* shell_ = nullptr;
};

struct ContextJob {
  AppContext context;
  bool panicked = false;
  std::string what;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = generated_context();
  } catch (const std::exception& e) {
    job->panicked = true;
    job->what = e.what();
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

// The context is built on a thread of its own with a large stack.
AppContext generated_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  ContextJob job;
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_setname_np(thread, "kolvex-context");
  pthread_join(thread, nullptr);
  if (job.panicked) {
    std::fprintf(stderr, "kolvex: building the generated context panicked%s%s\n",
                 job.what.empty() ? "" : ": ", job.what.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(job.context);
}

// glibc gives every thread that allocates an arena of its own, and the pages
// an arena once touched stay with the process. The program runs some forty
// threads (workers, the HTTP loop, audio, GTK and WebKit's own) that rarely
// allocate at the same time, so two arenas serve them; WebKit's web and
// network processes inherit the setting through the environment. A value the
// user set is left alone.
void limit_malloc_arenas() {
#if defined(__GLIBC__)
  constexpr int kArenas = 2;
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  mallopt(M_ARENA_MAX, kArenas);
  ::setenv("MALLOC_ARENA_MAX", std::to_string(kArenas).c_str(), 0);
#endif
}

}  // namespace

__attribute__((weak)) void adjust_updater_for_tests(update::UpdaterOptions&, HttpClientOptions&) {}

void run(const RunOptions& run_options) {
  // First, while no other thread runs to allocate or read the environment.
  limit_malloc_arenas();
  const std::vector<std::string> argv = own_arguments();
  const std::string identifier = config::kAppIdentifier;
  if (!update::parse_semver(config::kAppVersion))
    fatal(std::string("the program's version \"") + config::kAppVersion + "\" is not a semantic version");

  // Shared state; it outlives run() because detached tasks may still hold it.
  auto state = std::make_shared<SharedState>();
  auto http = HttpClient::create();

  // The shell's options stand for its builder; the plug-ins below fill them
  // in registration order.
  ShellOptions options;
  options.argv = argv;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--automation") options.automation = true;
    // Deep links: the launch links are held for the page's query.
    if (is_scheme_link(argv[i], {"kolvex"})) options.launch_links.push_back(argv[i]);
  }

  // Single instance: a later launch hands its arguments over and quits here,
  // before it opens the store or a window.
  auto claimed = claim_instance(instance_runtime_dir(identifier), argv, current_dir());
  if (!claimed) fatal("cannot start: " + claimed.error());
  std::unique_ptr<InstanceServer> instance = std::move(claimed).value();
  if (!instance) std::_Exit(0);

  // The display opens before any thread of ours but the instance's (which
  // only waits on its socket) runs: connecting loads the GL driver, the
  // largest load of the start, and the audio thread's loads would hold it up. A second launch has already
  // handed over above without touching the display.
  open_display_early();

  state->http = std::move(http);
  // The workers start before the audio thread, which at once loads the audio
  // libraries: a thread created while another thread loads libraries waits
  // for the loader.
  static std::unique_ptr<Executor> workers =
      make_thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  // The audio thread runs from here on, whether or not anything is played.
  state->player = AudioPlayer::create();

  auto events = std::make_shared<ShellEvents>();
  CommandTable commands = build_command_table();
  if (run_options.adjust_commands) run_options.adjust_commands(commands);
  static Dispatcher dispatcher(std::move(commands), state, events, *workers);

  AppContext context = generated_context_on_thread();

  std::vector<std::string> launch_links = options.launch_links;
  static Shell shell(std::move(context), std::move(options));
  update::UpdaterOptions updates;
  updates.endpoint = shell.context().update_endpoints.front();
  updates.public_key = shell.context().update_public_key;
  updates.current_version = shell.context().version;
  updates.executable = "/proc/self/exe";
  HttpClientOptions update_http;
  adjust_updater_for_tests(updates, update_http);
  auto update_client = update_http.ca_file.empty() ? state->http : HttpClient::create(update_http);
  auto updater = std::make_shared<update::Updater>(std::move(updates), std::move(update_client));
  static Dispatcher plugins(build_plugin_table(shell.context(), std::move(launch_links), shell, updater),
                            state, events, *workers);
  static Bridge bridge(dispatcher, plugin_route(plugins, shell.context()));
  shell.set_bridge(&bridge);
  shell.set_instance(instance.get());
  events->attach(&shell);
  instance->start([](const std::vector<std::string>& args, const std::string& cwd) {
    on_second_instance(shell, args, cwd);
  });

  auto ran = shell.run([&](Shell&) { return prepare_app_dirs(identifier); },
                       [&](Shell&, const AppDirs& dirs) { setup_app(*state, dirs, events); });
  if (!ran) fatal("running the application failed: " + ran.error());
  log::info(kAppLogTarget, "event loop ended");
  instance->release();
  // Calls still running on the workers, the HTTP loop or the audio thread
  // use the shell, the dispatchers and the shared state, which static
  // destructors would free under them. Nothing reports out any more; the
  // process ends here, deterministically, without running those destructors.
  // The store stays consistent: each write is one transaction.
  events->attach(nullptr);
  stop_network_monitor();
  // A sync or account move still running gets a few seconds to finish; one
  // cut short keeps the steps it committed, each consistent on its own.
  if (state->db && !wait_for_account_idle(*state->db, std::chrono::seconds(5)))
    log::warn(kAppLogTarget, "exiting while an account command still runs");
  log::info(kAppLogTarget, "exiting");
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace kolvex
