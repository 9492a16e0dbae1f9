#include "platform/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "commands/audio/player.hpp"
#include "config/build_settings.hpp"
#include "lib/app.hpp"
#include "lib/bridge.hpp"
#include "platform/context.hpp"
#include "platform/plugins.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "support/http_client.hpp"
#include "support/log.hpp"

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

bool is_scheme_link(const std::string& arg, const std::vector<std::string>& schemes) {
  for (const auto& s : schemes) {
    if (arg.size() > s.size() && strncasecmp(arg.c_str(), s.c_str(), s.size()) == 0 && arg[s.size()] == ':') {
      return true;
    }
  }
  return false;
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
    std::fprintf(stderr, "kolvex: building the generated context panicked%s%s\n", job.what.empty() ? "" : ": ",
                 job.what.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(job.context);
}

}  // namespace

void run() {
  const std::vector<std::string> argv = own_arguments();
  const std::string identifier = config::kAppIdentifier;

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

  state->http = std::move(http);
  // The audio thread runs from here on, whether or not anything is played.
  state->player = AudioPlayer::create();

  auto events = std::make_shared<ShellEvents>();
  static std::unique_ptr<Executor> workers = make_thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  static Dispatcher dispatcher(build_command_table(), state, events, *workers);

  AppContext context = generated_context_on_thread();

  std::vector<std::string> launch_links = options.launch_links;
  static Shell shell(std::move(context), std::move(options));
  static Dispatcher plugins(build_plugin_table(shell.context(), std::move(launch_links), shell), state, events,
                            *workers);
  static Bridge bridge(dispatcher, plugin_route(plugins, shell.context()));
  shell.set_bridge(&bridge);
  shell.set_instance(instance.get());
  events->attach(&shell);
  instance->start([](std::vector<std::string> args, std::string cwd) { on_second_instance(shell, args, cwd); });

  auto ran = shell.run([&](Shell&) { return setup_app(*state, identifier, events); });
  if (!ran) fatal("running the application failed: " + ran.error());
  log::info(kAppLogTarget, "event loop ended");
  instance->release();
  (void)instance.release();
}

}  // namespace kolvex
