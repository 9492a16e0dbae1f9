#include "lib/app.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "db/database.hpp"
#include "support/log.hpp"
#include "sync/network/network.hpp"

namespace kolvex {
namespace {

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback,
                                             std::string_view id) {
  const char* value = std::getenv(variable);
  // A relative value is invalid by the base-directory rules and is ignored.
  if (value && value[0] == '/') return std::filesystem::path(value) / id;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / fallback / id;
  return std::nullopt;
}

// Narrows a file or directory of this user to the owner's bits. A path that
// is missing, another user's or not of `type` is left alone.
void make_private(const std::filesystem::path& path, mode_t type) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != type || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 077) != 0) (void)::chmod(path.c_str(), st.st_mode & 0700);
}

// The store is created 0600 before SQLite opens it, and an older one is
// narrowed, with its journal files: SQLite gives new -wal, -shm and -journal
// files the store's own mode.
void make_store_private(const std::filesystem::path& db) {
  int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) make_private(db.string() + suffix, S_IFREG);
}

}  // namespace

void fatal(const std::string& message) {
  log::error(kAppLogTarget, "{}", message);
  std::fflush(stderr);
  std::_Exit(1);
}

AppDirs prepare_app_dirs(std::string_view identifier) {
  auto data = app_data_dir(identifier);
  if (!data) fatal("Failed to get app data directory");
  create_private_dir(*data);
  auto cache = app_cache_dir(identifier);
  AppDirs dirs{*data, cache ? *cache : *data / "cache"};
  create_private_dir(dirs.cache);
  return dirs;
}

void setup_app(SharedState& state, const AppDirs& dirs, std::shared_ptr<EventSink> events) {
  const auto db_path = dirs.data / kDatabaseFileName;
  log::info(kAppLogTarget, "Initializing database at: {}", dump_compact(Json(db_path.string())));
  make_store_private(db_path);
  auto db = Database::open(db_path.string());
  if (!db) fatal("Failed to initialize database: " + db.error());
  state.db = std::move(db).value();
  start_network_monitor(std::move(events));
  log::info(kAppLogTarget, "Network monitor started (checking every 30s)");
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  log::info(kAppLogTarget, "Single instance callback triggered! Args: {}", redacted_args(args));
  for (const auto& arg : args) {
    if (arg.compare(0, kDeepLinkPrefix.size(), kDeepLinkPrefix) != 0) continue;
    log::info(kAppLogTarget, "Single instance: forwarding deep link: {}", redact_link(arg));
    (void)app.events().emit("deep-link-received", Reply(arg));
    break;
  }
  if (app.has_window(kMainWindow)) {
    log::info(kAppLogTarget, "Single instance: focusing main window");
    app.request_focus(kMainWindow);
  }
}

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", identifier);
}

void create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  (void)::mkdir(dir.c_str(), 0700);
  // An existing one, made by an older version or under a looser umask, is
  // narrowed too.
  make_private(dir, S_IFDIR);
}

std::string redact_link(std::string_view link) {
  std::string_view kept = link.substr(0, link.find_first_of("?#"));
  auto scheme_end = kept.find("://");
  if (scheme_end == std::string_view::npos) return std::string(kept);
  std::size_t authority = scheme_end + 3;
  std::size_t authority_end = kept.find('/', authority);
  std::string_view host_part =
      kept.substr(authority, authority_end == std::string_view::npos ? std::string_view::npos
                                                                     : authority_end - authority);
  auto at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(kept);
  return std::string(kept.substr(0, authority)) + std::string(kept.substr(authority + at + 1));
}

std::string redacted_args(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += dump_compact(Json(redact_link(args[i])));
  }
  return out + "]";
}

}  // namespace kolvex
