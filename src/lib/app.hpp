// Assembly of the core inside the desktop shell: what the shell's start-up
// and its single-instance hand-off call, free of any window toolkit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.hpp"

namespace kolvex {

inline constexpr std::string_view kAppLogTarget = "kolvex_lib";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kDeepLinkPrefix = "kolvex://";

// What the core asks of the running shell.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual EventSink& events() = 0;
  // Whether a window with this label exists. Safe from any thread.
  virtual bool has_window(std::string_view label) = 0;
  // Asks the shell to focus the window; a minimised or hidden window stays as
  // it is. Safe from any thread; the outcome is not reported.
  virtual void request_focus(std::string_view label) = 0;
};

// The directories of one run.
struct AppDirs {
  std::filesystem::path data;  // kolvex.db and the webview's storage
  std::filesystem::path cache;
};

// Resolves the directories of this run and creates the data and cache
// directories, private, before anything is written there. Ends the process
// when there is no data directory.
AppDirs prepare_app_dirs(std::string_view identifier);

// The set-up hook, run once on the main thread before any command: opens the
// store in `dirs` as shared state, the file and its journals private (0600),
// and starts the network monitor, which reports to `events`. Ends the
// process when the store cannot open.
void setup_app(SharedState& state, const AppDirs& dirs, std::shared_ptr<EventSink> events);

// Writes the message on standard error and ends the process with status 1.
[[noreturn]] void fatal(const std::string& message);

// A further launch of the program handed over its arguments (program path
// first): forwards the first "kolvex://" argument as "deep-link-received" and
// asks for the main window to be focused.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// The per-user data directory of the application ($XDG_DATA_HOME/<id>, or
// ~/.local/share/<id>); nothing when neither can be derived.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);
// The per-user cache directory ($XDG_CACHE_HOME/<id>, or ~/.cache/<id>).
std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier);

// Creates `dir` and missing parents; the directory itself is private (0700),
// and an existing one of this user is narrowed to its owner. Errors are
// ignored: a directory that is really missing makes the next open fail.
void create_private_dir(const std::filesystem::path& dir);

// A link as it may appear in a log line: no user-info, query or fragment.
std::string redact_link(std::string_view link);

// The argument list in debug form (["a", "b"]), each argument redacted.
std::string redacted_args(const std::vector<std::string>& args);

}  // namespace kolvex
