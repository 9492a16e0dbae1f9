/*
 * Starts, finds, drives and stops a private PostgreSQL cluster with an HTTP gateway in front of
 * it. launch builds both inside one temp directory and records them in a BackendState, which can
 * be saved as JSON and picked up by attach in another process. The owned_ flag decides whose job
 * stopping is, and stop_backend works from the state alone, so it needs no TestBackend object.
 * Tenants and tests reach the gateway through admin, which turns failures into exceptions.
 */
#include "support/test_backend.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "backend/jwt.hpp"

namespace kolvex::testing {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Each byte gives two digits, so random_hex(8) is 16 characters long.
std::string random_hex(std::size_t bytes) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string raw(bytes, '\0');
  in.read(raw.data(), std::streamsize(bytes));
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

bool is_root() { return geteuid() == 0; }

// Runs argv (as the postgres user when we are root), output appended to log.
int run(std::vector<std::string> argv, const std::string& log, bool as_postgres) {
  if (as_postgres && is_root()) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
  pid_t pid = fork();
  if (pid == 0) {
    // Both output streams go to the log, which is where launch finds the text for its error
    // messages.
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stream buffers copied from the parent, which must not run
    // twice. 127 reaches the caller as an ordinary nonzero status.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1, so comparing with 0 catches that too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string pg_bin_dir() {
  std::string best;
  for (auto& e : fs::directory_iterator("/usr/lib/postgresql")) {
    std::string bin = e.path().string() + "/bin";
    // Paths are compared as text, so of 15/bin and 16/bin the second wins. A directory without
    // initdb holds no server and is passed over.
    if (fs::exists(bin + "/initdb") && bin > best) best = bin;
  }
  if (best.empty()) throw std::runtime_error("no PostgreSQL server found under /usr/lib/postgresql");
  return best;
}

void write_secret(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  chmod(path.c_str(), 0600);
}

// A 200 alone is not enough: the reply must carry this state's instance id, or another gateway
// that has since taken the port would pass for ours. Parsing runs without exceptions, and a
// malformed body fails the is_object test.
bool healthy(const BackendState& s) {
  if (!s.http_port) return false;
  httplib::Client c("127.0.0.1", s.http_port);
  c.set_connection_timeout(1);
  c.set_read_timeout(2);
  auto r = c.Get("/admin/health");
  if (!r || r->status != 200) return false;
  auto j = json::parse(r->body, nullptr, false);
  return j.is_object() && j.value("instance", "") == s.instance;
}

// Gives at most the last 2000 bytes, and an empty string when the file cannot be opened.
std::string tail_of(const std::string& path) {
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

json BackendState::to_json() const {
  return {{"dir", dir},
          {"pg_bin", pg_bin},
          {"pg_port", pg_port},
          {"http_port", http_port},
          {"gateway_pid", gateway_pid},
          {"secret", secret},
          {"anon_key", anon_key},
          {"instance", instance}};
}

// Missing keys fall back to empty or zero. A state without http_port is then turned down by
// healthy before any request is made.
BackendState BackendState::from_json(const json& j) {
  BackendState s;
  s.dir = j.value("dir", "");
  s.pg_bin = j.value("pg_bin", "");
  s.pg_port = j.value("pg_port", 0);
  s.http_port = j.value("http_port", 0);
  s.gateway_pid = j.value("gateway_pid", 0L);
  s.secret = j.value("secret", "");
  s.anon_key = j.value("anon_key", "");
  s.instance = j.value("instance", "");
  return s;
}

std::string anon_key_for(const std::string& secret) {
  // Fixed times, so a web build made earlier carries the same key.
  return testbackend::mint_jwt(
      {{"iss", "kolvex-test"}, {"role", "anon"}, {"iat", 1767225600LL}, {"exp", 4102444800LL}}, secret);
}

// The steps depend on each other: the directory, the cluster, its schema, the secret files, then
// the gateway that reads them. It returns only after the gateway has answered its health check.
std::unique_ptr<TestBackend> TestBackend::launch(const std::string& gateway_exe,
                                                 const std::string& schema_sql, bool detach,
                                                 const LaunchOptions& options) {
  BackendState s;
  s.pg_bin = pg_bin_dir();
  std::string tmpl = (fs::temp_directory_path() / "kolvex-backend-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  s.dir = tmpl;
  chmod(s.dir.c_str(), 0700);
  // PostgreSQL refuses to run as root, so run switches to the postgres user, who must then own the
  // directory to create the cluster in it.
  if (is_root()) {
    passwd* pw = getpwnam("postgres");
    if (!pw) throw std::runtime_error("no postgres user");
    if (chown(s.dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
  }
  // The owning object exists before the first process does, so a throw from any later step runs
  // its destructor and cleans up. st refers to the state inside it, which is how the destructor
  // sees fields filled in further down.
  std::unique_ptr<TestBackend> backend(new TestBackend(s, true));
  BackendState& st = backend->state_;
  const std::string log = st.dir + "/setup.log";
  if (run({st.pg_bin + "/initdb", "-D", st.dir + "/pg", "-A", "trust", "-U", "postgres", "-E", "UTF8",
           "--locale=C.UTF-8", "--no-sync"},
          log, true) != 0)
    throw std::runtime_error("initdb failed: " + tail_of(log));
  // The cluster listens only on a socket in its private directory: no TCP
  // port for another process to take first. The port names the socket.
  st.pg_port = 5432;
  // The durability settings give up crash recovery for speed, which costs nothing for a cluster
  // that is deleted after use.
  std::string opts = "-c listen_addresses= -p " + std::to_string(st.pg_port) +
                     " -c unix_socket_directories=" + st.dir +
                     " -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300";
  // -w waits until the server accepts connections, which the psql call right after depends on.
  if (run({st.pg_bin + "/pg_ctl", "-D", st.dir + "/pg", "-w", "-l", st.dir + "/pg.log", "-o", opts, "start"},
          log, true) != 0)
    throw std::runtime_error("pg_ctl start failed: " + tail_of(st.dir + "/pg.log"));
  // Without ON_ERROR_STOP psql carries on after a failed statement and still exits with 0, and a
  // half-built schema would go unnoticed. -X keeps a personal psqlrc out of it.
  if (run({st.pg_bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", st.dir, "-p",
           std::to_string(st.pg_port), "-U", "postgres", "-d", "postgres", "-f", schema_sql},
          log, false) != 0)
    throw std::runtime_error("schema failed: " + tail_of(log));

  st.secret = options.secret.empty() ? random_hex(32) : options.secret;
  // Passed on the gateway's command line and echoed by its health reply, so both healthy and
  // stop_backend can recognise the process.
  st.instance = random_hex(8);
  st.anon_key = anon_key_for(st.secret);
  write_secret(st.dir + "/secret", st.secret);
  write_secret(st.dir + "/anon_key", st.anon_key);

  // Throws when the executable does not exist, before anything is forked. execv below takes a path
  // and does not search PATH.
  std::string exe = fs::canonical(gateway_exe).string();
  std::string base = "host=" + st.dir + " port=" + std::to_string(st.pg_port) + " dbname=postgres user=";
  std::vector<std::string> argv = {exe,
                                   "serve",
                                   "--port",
                                   std::to_string(options.http_port),
                                   "--pg",
                                   base + "authenticator",
                                   "--admin-pg",
                                   base + "postgres",
                                   "--secret-file",
                                   st.dir + "/secret",
                                   "--anon-key-file",
                                   st.dir + "/anon_key",
                                   "--max-rows",
                                   "1000",
                                   "--instance",
                                   st.instance};
  pid_t pid = fork();
  if (pid == 0) {
    // A detached gateway gets its own session and outlives this process. Otherwise the kernel
    // sends it SIGTERM when the thread that forked it ends, so launch has to be called from a
    // thread that lives as long as the backend is needed.
    if (detach)
      setsid();
    else
      prctl(PR_SET_PDEATHSIG, SIGTERM);
    int fd = open((st.dir + "/gateway.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // Recorded before the waits below, so that a timeout there still stops the gateway.
  st.gateway_pid = pid;
  // The gateway binds its port (any free one when none is given) and names it.
  const std::string gateway_log = st.dir + "/gateway.log";
  const std::string listening = "gateway on 127.0.0.1:";
  // Allows 400 pauses of 25 ms, about ten seconds. waitpid returns 0 while the child runs, so a
  // gateway that exits early ends the loop at once.
  for (int i = 0; i < 400 && !st.http_port && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
    const std::string text = tail_of(gateway_log);
    if (auto at = text.find(listening); at != std::string::npos && text.find('\n', at) != std::string::npos)
      st.http_port = std::atoi(text.c_str() + at + listening.size());
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  for (int i = 0; i < 200 && st.http_port && !healthy(st); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Also catches the case where no port was ever found, since healthy rejects port 0.
  if (!healthy(st)) throw std::runtime_error("gateway did not start: " + tail_of(gateway_log));
  return backend;
}

// Null stands for a missing file, text that is not a JSON object, or a gateway that does not
// answer as itself. The result is not owned, so destroying it leaves the backend running for other
// processes.
std::unique_ptr<TestBackend> TestBackend::attach(const std::string& state_file) {
  std::ifstream in(state_file);
  if (!in) return nullptr;
  auto j = json::parse(in, nullptr, false);
  if (!j.is_object()) return nullptr;
  BackendState s = BackendState::from_json(j);
  if (!healthy(s)) return nullptr;
  return std::unique_ptr<TestBackend>(new TestBackend(s, false));
}

TestBackend& TestBackend::shared() {
  // A static local is initialised once even when several threads arrive together. Its destructor
  // runs at process exit and stops the backend only if it was launched here.
  static std::unique_ptr<TestBackend> instance = [] {
    const char* env = std::getenv("KOLVEX_TEST_BACKEND_STATE");
    std::string state = env ? env : std::string(KOLVEX_BINARY_DIR) + "/test-backend/state.json";
    if (auto b = attach(state)) return b;
    return launch(KOLVEX_TEST_BACKEND_EXE, KOLVEX_BACKEND_SCHEMA, false);
  }();
  return *instance;
}

TestBackend::~TestBackend() { stop(); }

void stop_backend(const BackendState& s) {
  if (s.gateway_pid > 0) {
    std::ifstream cmd("/proc/" + std::to_string(s.gateway_pid) + "/cmdline");
    std::string line((std::istreambuf_iterator<char>(cmd)), {});
    // The pid may have passed to an unrelated process since the state was saved, so a signal is
    // sent only if the command line holds our instance id.
    if (line.find(s.instance) != std::string::npos) {
      kill(pid_t(s.gateway_pid), SIGTERM);
      // Waits up to two seconds. An exited child still answers signal 0 until it is reaped, hence
      // the waitpid in each round; for a gateway started by another process that call just fails.
      for (int i = 0; i < 100; ++i) {
        waitpid(pid_t(s.gateway_pid), nullptr, WNOHANG);
        if (kill(pid_t(s.gateway_pid), 0) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (kill(pid_t(s.gateway_pid), 0) == 0) kill(pid_t(s.gateway_pid), SIGKILL);
      waitpid(pid_t(s.gateway_pid), nullptr, WNOHANG);
    }
  }
  // The cluster must be down before its files are removed. Immediate mode skips the final
  // checkpoint, as the data is about to be deleted.
  if (!s.dir.empty() && fs::exists(s.dir + "/pg/postmaster.pid"))
    run({s.pg_bin + "/pg_ctl", "-D", s.dir + "/pg", "-m", "immediate", "-w", "stop"}, "/dev/null", true);
  // The name check keeps a state that points at some other directory from having it deleted. The
  // error_code form does not throw on a failed removal, which matters because destructors lead
  // here.
  if (!s.dir.empty() && s.dir.find("kolvex-backend-") != std::string::npos) {
    std::error_code ec;
    fs::remove_all(s.dir, ec);
  }
}

void TestBackend::stop() {
  if (!owned_) return;
  // Cleared first, so a second call, or the destructor after an explicit stop, does nothing.
  owned_ = false;
  stop_backend(state_);
}

void TestBackend::write_state(const std::string& path) const {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path);
  out << state_.to_json().dump(2);
  out.close();
  chmod(path.c_str(), 0600);
  // The state file now owns the processes; whoever reads it stops them.
  const_cast<TestBackend*>(this)->owned_ = false;
}

std::string TestBackend::origin() const { return "http://127.0.0.1:" + std::to_string(state_.http_port); }

std::string TestBackend::rest_url(const std::string& tenant) const {
  return origin() + "/t/" + tenant + "/rest/v1/";
}

std::string TestBackend::token_for(const std::string& user_id, std::chrono::seconds ttl) const {
  long long now = std::time(nullptr);
  return testbackend::mint_jwt(
      {{"sub", user_id}, {"role", "authenticated"}, {"iat", now}, {"exp", now + ttl.count()}}, state_.secret);
}

// Issued two hours ago and expired one hour ago, so a small clock difference cannot make it valid
// again.
std::string TestBackend::expired_token_for(const std::string& user_id) const {
  long long now = std::time(nullptr);
  return testbackend::mint_jwt(
      {{"sub", user_id}, {"role", "authenticated"}, {"iat", now - 7200}, {"exp", now - 3600}}, state_.secret);
}

// The body is sent with POST only, and a null one becomes empty text. A 2xx reply that is not JSON
// does not throw but comes back as a discarded value.
json TestBackend::admin(const std::string& method, const std::string& path, const json& body) const {
  httplib::Client c("127.0.0.1", state_.http_port);
  c.set_read_timeout(30);
  std::string text = body.is_null() ? "" : body.dump();
  auto send = [&] {
    if (method == "GET") return c.Get(path.c_str());
    if (method == "POST") return c.Post(path.c_str(), text, "application/json");
    if (method == "DELETE") return c.Delete(path.c_str());
    throw std::runtime_error("admin: unknown method " + method);
  };
  httplib::Result r = send();
  if (!r) throw std::runtime_error("admin " + path + ": no answer");
  if (r->status < 200 || r->status > 299)
    throw std::runtime_error("admin " + path + ": " + std::to_string(r->status) + " " + r->body);
  return json::parse(r->body, nullptr, false);
}

// Binding to port 0 lets the kernel pick a free port, and getsockname then reads back which one it
// was.
ClosedLoopbackPort::ClosedLoopbackPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no loopback port to hold");
  port_ = ntohs(a.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() { close(fd_); }

std::string random_uuid() {
  std::string h = random_hex(16);
  // Marks a version 4 UUID: digit 12 is the version, and digit 16 must be 8, 9, a or b. A '7'
  // there has character code 55, 55 % 4 is 3, and it becomes 'b'.
  h[12] = '4';
  h[16] = "89ab"[h[16] % 4];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

// Sends no request; the tenant is just a name, "t" and 12 random hex digits, that goes into the
// URLs.
BackendTenant::BackendTenant(TestBackend& backend) : backend_(backend), name_("t" + random_hex(6)) {}

void BackendTenant::add_rule(const json& rule) const {
  backend_.admin("POST", "/admin/t/" + name_ + "/rules", rule);
}
void BackendTenant::clear_rules() const { backend_.admin("DELETE", "/admin/t/" + name_ + "/rules"); }
// This and set_down post to the same config path, each sending only its own key.
void BackendTenant::set_max_rows(int n) const {
  backend_.admin("POST", "/admin/t/" + name_ + "/config", {{"max_rows", n}});
}
void BackendTenant::set_down(bool down) const {
  backend_.admin("POST", "/admin/t/" + name_ + "/config", {{"down", down}});
}
void BackendTenant::release() const {
  // An explicit empty object sends "{}", where the default null body would send no text at all.
  backend_.admin("POST", "/admin/t/" + name_ + "/release", json::object());
}
json BackendTenant::log() const { return backend_.admin("GET", "/admin/t/" + name_ + "/log"); }
bool BackendTenant::wait_until_held(int n) const {
  // 500 pauses of 10 ms make the five seconds; the time taken by the log requests comes on top. A
  // failed request throws instead of counting as not held.
  for (int i = 0; i < 500; ++i) {
    if (log()["held"].get<int>() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The path names no tenant, so only the user id narrows the result. It goes into the query
// unescaped, which suits the hex digits and dashes of random_uuid.
json BackendTenant::rows(const std::string& table, const std::string& user) const {
  return backend_.admin("GET", "/admin/rows/" + table + "?user_id=" + user);
}
void BackendTenant::seed(const std::string& table, const json& rows) const {
  backend_.admin("POST", "/admin/rows/" + table, rows);
}

}  // namespace kolvex::testing
