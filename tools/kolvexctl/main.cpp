// kolvexctl --data-dir DIR NAME ['ARGS']   run one command, print its JSON result
// kolvexctl --data-dir DIR -               run {"cmd", "args"} lines from stdin, print envelopes
// kolvexctl serve --data-dir DIR [--port P] [--feed-origin URL] [--rest-url URL --anon-key KEY]
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "commands/audio/output.hpp"
#include "commands/audio/player.hpp"
#include "commands/feeds/feeds.hpp"
#include "events.hpp"
#include "kolvexctl.hpp"
#include "lib/app_state.hpp"
#include "support/result.hpp"
#include "sync/rest_endpoint.hpp"

namespace kolvex::ctl {
namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  kolvexctl --data-dir DIR NAME ['{\"key\": value}']   run one command; prints its JSON result\n"
    "  kolvexctl --data-dir DIR -                         run one {\"cmd\": NAME, \"args\": {...}} per stdin "
    "line;\n"
    "                                                     prints one {\"ok\", \"value\" | \"error\"} line "
    "each\n"
    "  kolvexctl serve --data-dir DIR [--port P] [--feed-origin URL] [--rest-url URL --anon-key KEY]\n"
    "                                                     serve the commands on 127.0.0.1 (docs/bridge.md);\n"
    "                                                     with --feed-origin the built-in sources are "
    "fetched\n"
    "                                                     from URL/<category>/<source name>; with "
    "--rest-url\n"
    "                                                     the sync commands speak to that backend (https, "
    "or http\n"
    "                                                     on loopback)\n"
    "The store is DIR/kolvex.db, created if missing. A rejected call prints its error on stderr and exits "
    "1.\n"
    "The audio commands play on the default output device, or on SDL's dummy driver where there is none\n"
    "(SDL_AUDIODRIVER, when set, decides).\n";

// Flags keep their defaults when not given; `rest` collects the positional words, at most a
// command name (or -) and its JSON text.
struct Options {
  bool serve = false;
  std::string data_dir;
  std::uint16_t port = 0;
  std::string feed_origin;
  std::string rest_url;
  std::string anon_key;
  std::vector<std::string> rest;
};

// Sorts all words into flags and positional words first and checks combinations afterwards, so
// `--port 80 serve` and `serve --port 80` are equal.
Result<Options> parse(int argc, char** argv) {
  Options o;
  std::string port;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The port goes to a local string first, so that "not given" differs from 0 and the text can
    // be checked before conversion.
    std::string* value = arg == "--data-dir"      ? &o.data_dir
                         : arg == "--port"        ? &port
                         : arg == "--feed-origin" ? &o.feed_origin
                         : arg == "--rest-url"    ? &o.rest_url
                         : arg == "--anon-key"    ? &o.anon_key
                                                  : nullptr;
    if (value) {
      // Refusing empty values lets the checks below read an empty string as "flag not given".
      if (i + 1 == args.size() || args[i + 1].empty()) return fail(arg + " needs a value");
      *value = args[++i];
    } else if (arg == "serve" && o.rest.empty() && !o.serve) {
      // Only the first `serve` ahead of any other positional word selects the mode; in `NAME
      // serve` it is the argument of NAME.
      o.serve = true;
    } else {
      o.rest.push_back(arg);
    }
  }
  if (o.data_dir.empty()) return fail("--data-dir DIR is required");
  if (!port.empty()) {
    if (!o.serve) return fail("--port goes with serve");
    // Digits only, and at most five, means std::stoul can't throw or accept a sign or leading
    // space; 70000 passes here and is refused by the range test.
    const bool digits = port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoul(port) > 65535) return fail("--port takes a number from 0 to 65535");
    o.port = static_cast<std::uint16_t>(std::stoul(port));
  }
  if (!o.feed_origin.empty() && !o.serve) return fail("--feed-origin goes with serve");
  const bool rest_given = !o.rest_url.empty(), key_given = !o.anon_key.empty();
  if ((rest_given || key_given) && !o.serve) return fail("--rest-url and --anon-key go with serve");
  // The two differ only when exactly one was given, so past this point rest_given stands for both.
  if (rest_given != key_given)
    return fail(rest_given ? "--rest-url needs --anon-key" : "--anon-key needs --rest-url");
  if (rest_given) {
    if (auto ok = check_rest_base_url(o.rest_url); !ok) return fail("--rest-url: " + ok.error());
  }
  if (o.serve && !o.rest.empty()) return fail("serve takes no command: " + o.rest[0]);
  // run() relies on this when it reads rest[0] without a check outside serve mode.
  if (!o.serve && o.rest.empty()) return fail("a command NAME, or -, is required");
  if (o.rest.size() > 2) return fail("one command at a time: " + o.rest[2] + " is one argument too many");
  return o;
}

// The built-in table pointed at ORIGIN, so page tests serve the sources from loopback.
CommandTable command_table(const std::string& feed_origin) {
  CommandTable table = build_command_table();
  if (!feed_origin.empty()) feeds::register_feeds_commands(table, feeds::sources_at_origin(feed_origin));
  return table;
}

// Prints to stdout only on success, so a caller finds there either the JSON result or nothing.
int run_one(Bridge& bridge, const std::string& name, const std::string& args_text) {
  // With exceptions turned off, malformed text gives a discarded value, so `{bad` and `[1]` both
  // end in the same is_object() test.
  Json args = Json::parse(args_text, nullptr, false);
  if (!args.is_object()) {
    std::fprintf(stderr, "arguments must be one JSON object\n");
    return 1;
  }
  // args is captured by reference and moved from, which works because wait_for() calls the lambda
  // once and blocks in this frame; don't use args afterwards.
  Envelope reply = wait_for([&](Bridge::Send send) { bridge.call(name, std::move(args), std::move(send)); });
  if (!reply.result) {
    std::fprintf(stderr, "%s\n", reply.result.error().c_str());
    return 1;
  }
  std::printf("%s\n", dump_compact(*reply.result).c_str());
  return 0;
}

// Reads the next line only after the previous reply is printed, so replies keep the input order. A
// rejected call is printed as an envelope too and neither ends the loop nor changes the exit code.
int run_lines(Bridge& bridge) {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Blank lines, including a lone carriage return, give no output line.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Envelope reply = wait_for([&](Bridge::Send send) { bridge.handle(line, nullptr, std::move(send)); });
    std::printf("%s\n", reply.text().c_str());
    // Stdout is block-buffered on a pipe; without the flush, a program that waits for each reply
    // before sending the next line would hang.
    std::fflush(stdout);
  }
  return 0;
}

// The audio libraries report a missing device on stderr while probing; the
// probe's answer is all that matters here, so they are not heard.
bool output_device_available_quietly() {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Redirects only if the original descriptor was saved, since otherwise stderr couldn't be
  // restored. The switch affects the whole process, so run() calls this before it creates the
  // worker pool.
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  const bool available = audio::output_device_available();
  // Flushed before the restore, so that text still buffered from the probe goes to /dev/null too.
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  if (null >= 0) close(null);
  return available;
}

}  // namespace

// Turns the callback style of the bridge into a blocking call. `start` must lead to exactly one
// send: get() blocks until the first, and a second set_value() throws.
Envelope wait_for(const std::function<void(Bridge::Send)>& start) {
  // Shared with the callback, so the promise lives as long as the callback does, even if that
  // outlasts this frame.
  auto promise = std::make_shared<std::promise<Envelope>>();
  auto reply = promise->get_future();
  start([promise](Envelope e) { promise->set_value(std::move(e)); });
  return reply.get();
}

// Returns 2 for a bad command line and 1 for a store that can't be opened or a rejected single
// call. Locals are destroyed in reverse order: bridge, dispatcher, pool, then the state they were
// built from, so keep the declarations in this order.
int run(int argc, char** argv) {
  if (argc == 1) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "kolvexctl: %s\n%s", options.error().c_str(), kUsage);
    return 2;
  }
  // Set before any command can be dispatched; parse() has made sure that the key is there too.
  if (!options->rest_url.empty()) set_rest_endpoint({options->rest_url, options->anon_key});
  auto state = open_shared_state(options->data_dir);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  // The audio commands need the player. Without an output device it runs on
  // SDL's dummy driver, so the commands answer as they would in the program.
  // A single call of another command opens no audio output for nothing.
  const bool may_play = options->serve || options->rest[0] == "-" || options->rest[0].starts_with("audio_");
  if (may_play) {
    // A driver set by the user skips the probe entirely. The dummy driver must be in the
    // environment before AudioPlayer::create() runs.
    if (!std::getenv("SDL_AUDIODRIVER") && !output_device_available_quietly())
      setenv("SDL_AUDIODRIVER", "dummy", 1);
    (*state)->player = AudioPlayer::create();
  }
  // hardware_concurrency() may return 0 when the count is unknown; the floor gives 4 threads then,
  // and on 2 cores, while 16 cores give 16.
  auto workers = make_thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  if (options->serve) {
    // The dispatcher and serve() must share this one log, or GET /events would never see what the
    // commands emit.
    auto events = std::make_shared<EventLog>();
    Dispatcher dispatcher(command_table(options->feed_origin), *state, events, *workers);
    Bridge bridge(dispatcher);
    return serve(bridge, *events, options->port);
  }
  // The plain table is enough here, as parse() refuses --feed-origin without serve.
  Dispatcher dispatcher(build_command_table(), *state, std::make_shared<StderrEvents>(), *workers);
  Bridge bridge(dispatcher);
  if (options->rest[0] == "-") return run_lines(bridge);
  // A command given without arguments gets an empty object, which passes the object test in
  // run_one().
  return run_one(bridge, options->rest[0], options->rest.size() > 1 ? options->rest[1] : "{}");
}

}  // namespace kolvex::ctl

// An exception that no command caught ends the program with its message,
// not with an abort.
int main(int argc, char** argv) {
  try {
    return kolvex::ctl::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kolvexctl: %s\n", e.what());
  } catch (...) {
    std::fputs("kolvexctl: failed\n", stderr);
  }
  // Both handlers fall through to here, so an exception exits with the same code as a rejected
  // call.
  return 1;
}
