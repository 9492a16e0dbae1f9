// Seeded sequences of sign-ins, sign-outs, clean-ups, syncs and backend
// outages on one store, with the page writing from a process of its own at
// points of a move's progress, and moves killed part-way. After every step:
// each live board item names a board of its own user, and each queue entry
// names a row of the user its payload names (or is a delete). After a sync
// with the backend up, nothing is pending and the signed-in view, local and
// cloud, holds exactly what the person wrote, each record at its latest
// version; after a sign-out the signed-out view does.
//
// The person's records are told apart by keys carried in their content
// (board names "<key>|v<version>", item and read-mark item_ids), so they are
// followed through the id changes of the moves. Whatever the page writes while
// a move runs, as the user the move leaves, belongs to the user it goes to.
//
// KOLVEX_MOVES_SEQUENCES (default 200) sequences run, seeded
// KOLVEX_MOVES_SEED (default 1) onwards, spread over the shards below. A
// failure names its seed; KOLVEX_MOVES_SEED=<seed> KOLVEX_MOVES_SEQUENCES=1
// runs that sequence alone. The seed fixes every step and the points of
// progress where the page writes or the move is killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/json.hpp"
#include "support/test_backend.hpp"
#include "support/test_store.hpp"
#include "sync/ctl_server.hpp"

namespace kolvex::testing {
namespace {

constexpr int kShards = 16;
const std::string kLocal = "local-user";
const char* const kTables[] = {"boards", "board_items", "read_items"};

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// What the person wrote, whoever was signed in: each record by key with its
// latest version; items also with the key of their board.
struct Model {
  std::map<std::string, int> boards;
  std::map<std::string, std::pair<std::string, int>> items;
  std::set<std::string> reads;
  int next = 0;
};

// A view (one user's live rows, local or cloud) read back by key. Each key
// lists every id that holds it, so a record held twice shows.
struct View {
  struct Board {
    std::vector<std::string> ids;
    int version = -1;
  };
  struct Item {
    std::vector<std::string> ids;
    std::string board_id;
    int version = -1;
  };
  std::map<std::string, Board> boards;
  std::map<std::string, std::string> board_key;  // id -> key
  std::map<std::string, Item> items;
  std::map<std::string, std::vector<std::string>> reads;

  static View of(const std::map<std::string, std::vector<Json>>& rows) {
    View v;
    const auto text = [](const Json& row, const char* key) {
      auto it = row.find(key);
      return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const auto& row : rows.at("boards")) {
      const std::string name = text(row, "name"), id = text(row, "id");
      const auto bar = name.rfind("|v");
      const std::string key = bar == std::string::npos ? name : name.substr(0, bar);
      auto& b = v.boards[key];
      b.ids.push_back(id);
      b.version = bar == std::string::npos ? -1 : std::atoi(name.c_str() + bar + 2);
      v.board_key[id] = key;
    }
    for (const auto& row : rows.at("board_items")) {
      auto& i = v.items[text(row, "item_id")];
      i.ids.push_back(text(row, "id"));
      i.board_id = text(row, "board_id");
      Json data = row.contains("item_data") ? row["item_data"] : Json();
      if (data.is_string()) data = Json::parse(data.get<std::string>(), nullptr, false);
      i.version =
          data.is_object() && data.contains("v") && data["v"].is_number_integer() ? data["v"].get<int>() : -1;
    }
    for (const auto& row : rows.at("read_items")) v.reads[text(row, "item_id")].push_back(text(row, "id"));
    return v;
  }
};

std::string trimmed(const std::string& s) { return s.substr(std::min(s.size(), s.find_first_not_of(' '))); }

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

// The first way the view differs from the model, or empty.
std::string compare(const View& v, const Model& m) {
  for (const auto& [key, version] : m.boards) {
    auto it = v.boards.find(key);
    if (it == v.boards.end()) return "board " + key + " (v" + std::to_string(version) + ") is missing";
    if (it->second.ids.size() > 1) return "board " + key + " is held twice: " + joined(it->second.ids);
    if (it->second.version != version)
      return "board " + key + " (" + it->second.ids[0] + ") is at v" + std::to_string(it->second.version) +
             ", the person wrote v" + std::to_string(version);
  }
  for (const auto& [key, b] : v.boards)
    if (!m.boards.count(key)) return "board " + key + " (" + joined(b.ids) + ") was never written";
  for (const auto& [key, want] : m.items) {
    auto it = v.items.find(key);
    if (it == v.items.end()) return "item " + key + " (v" + std::to_string(want.second) + ") is missing";
    const auto& item = it->second;
    if (item.ids.size() > 1) return "item " + key + " is held twice: " + joined(item.ids);
    auto board = v.board_key.find(item.board_id);
    if (board == v.board_key.end())
      return "item " + key + " (" + item.ids[0] + ") names board " + item.board_id + ", not in the view";
    if (board->second != want.first)
      return "item " + key + " is in board " + board->second + ", the person put it in " + want.first;
    if (item.version != want.second)
      return "item " + key + " is at v" + std::to_string(item.version) + ", the person wrote v" +
             std::to_string(want.second);
  }
  for (const auto& [key, item] : v.items)
    if (!m.items.count(key)) return "item " + key + " (" + joined(item.ids) + ") was never written";
  for (const auto& key : m.reads) {
    auto it = v.reads.find(key);
    if (it == v.reads.end()) return "read mark " + key + " is missing";
    if (it->second.size() > 1) return "read mark " + key + " is held twice: " + joined(it->second);
  }
  for (const auto& [key, ids] : v.reads)
    if (!m.reads.count(key)) return "read mark " + key + " (" + joined(ids) + ") was unread or never written";
  return "";
}

// Ids of the records in the view the page shows, by key: what it writes to.
struct PageIds {
  std::map<std::string, std::string> boards, items, reads;
  static PageIds of(const View& v) {
    PageIds p;
    for (const auto& [key, b] : v.boards) p.boards[key] = b.ids.front();
    for (const auto& [key, i] : v.items) p.items[key] = i.ids.front();
    for (const auto& [key, ids] : v.reads) p.reads[key] = ids.front();
    return p;
  }
};

template <class Map>
const std::string* pick(std::mt19937_64& rng, const Map& m) {
  if (m.empty()) return nullptr;
  auto it = m.begin();
  std::advance(it, rng() % m.size());
  if constexpr (std::is_same_v<typename Map::value_type, std::string>)
    return &*it;
  else
    return &it->first;
}

class Sequence {
 public:
  Sequence(std::uint64_t seed, BackendTenant& tenant) : seed_(seed), rng_(seed), tenant_(tenant) {}

  // Empty when every invariant held; else the step and what broke.
  std::string run() {
    start();
    const int steps = 2 + below(5);
    for (int s = 0; s < steps && broken_.empty(); ++s) {
      const int roll = below(100);
      if (!signed_in_) {
        if (roll < 40)
          page_writes(kLocal, 1 + below(3));
        else if (roll < 85)
          sign_in();
        else
          toggle_backend();
      } else {
        if (roll < 30)
          page_writes(user_, 1 + below(3));
        else if (roll < 50)
          sync();
        else if (roll < 80)
          sign_out();
        else if (roll < 85)
          clean_up();
        else
          toggle_backend();
      }
    }
    // The end: backend up, signed in, synced, cleaned up, synced again.
    if (broken_.empty() && down_) toggle_backend();
    if (broken_.empty() && !signed_in_) {
      sign_in();
    } else if (broken_.empty()) {
      sync();
      if (broken_.empty()) clean_up();
    }
    if (broken_.empty()) sync();
    if (broken_.empty()) return "";
    std::string trail;
    for (const auto& s : log_) trail += "\n    " + s;
    return "seed " + std::to_string(seed_) + ": " + broken_ + "\n  steps:" + trail;
  }

 private:
  int below(int n) { return int(rng_() % std::uint64_t(n)); }

  void note(const std::string& step) { log_.push_back(step); }
  void fail(const std::string& what) {
    if (broken_.empty())
      broken_ = "after " + (log_.empty() ? std::string("the start") : trimmed(log_.back())) + ": " + what;
  }

  std::string new_id() {
    const int n = model_.next;
    switch (below(3)) {
      case 0: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8000-%012llx", unsigned(seed_ & 0xffffffffu),
                      n & 0xffff, below(0x1000), static_cast<unsigned long long>(rng_() & 0xffffffffffffULL));
        return buf;
      }
      case 1:
        return "a-" + std::to_string(n);
      default:
        return "zz-" + std::to_string(n);
    }
  }

  // --- the store and the backend, read back ---------------------------------

  std::map<std::string, std::vector<Json>> local_rows(const std::string& owner) {
    std::map<std::string, std::vector<Json>> out;
    for (const char* t : kTables)
      out[t] = store_.rows(std::string("SELECT * FROM ") + t + " WHERE user_id = '" + owner +
                           "' AND (deleted_at IS NULL OR deleted_at = '')");
    return out;
  }
  std::map<std::string, std::vector<Json>> cloud_rows() {
    std::map<std::string, std::vector<Json>> out;
    for (const char* t : kTables) {
      auto& rows = out[t];
      for (auto& row : tenant_.rows(t, user_))
        if (!row["deleted_at"].is_string() || row["deleted_at"].get<std::string>().empty())
          rows.push_back(row);
    }
    return out;
  }
  std::int64_t owned(const std::string& owner) {
    return std::stoll(store_.text("SELECT (SELECT COUNT(*) FROM boards WHERE user_id = '" + owner +
                                  "') + (SELECT COUNT(*) FROM board_items WHERE user_id = '" + owner +
                                  "') + (SELECT COUNT(*) FROM read_items WHERE user_id = '" + owner + "')"));
  }

  // Every live board item names a board of its own user; every queue entry
  // names a row of the user its payload names, or is a delete. Between a
  // sign-in and its clean-up, local-user's rows are the backup of what the
  // sign-in carried, in nobody's view, and their items may name boards the
  // sign-in gave back to the user.
  void check_store() {
    const std::string backup = backups_ ? " AND i.user_id <> '" + kLocal + "'" : "";
    for (const auto& row :
         store_.rows("SELECT i.id, i.user_id, i.board_id FROM board_items i WHERE (i.deleted_at IS NULL OR "
                     "i.deleted_at = '')" +
                     backup +
                     " AND NOT EXISTS (SELECT 1 FROM boards b WHERE b.id = i.board_id AND b.user_id = "
                     "i.user_id) ORDER BY i.user_id, i.id"))
      return fail("board item " + dump_compact(row["id"]) + " of " + dump_compact(row["user_id"]) +
                  " names board " + dump_compact(row["board_id"]) + ", which that user does not hold");
    for (const char* t : kTables) {
      const std::string owner =
          "CASE WHEN json_valid(q.payload) THEN json_extract(q.payload, '$.user_id') END";
      for (const auto& row : store_.rows(std::string("SELECT q.record_id, ") + owner +
                                         " AS owner FROM sync_queue q WHERE q.table_name = '" + t +
                                         "' AND q.operation <> 'delete' AND NOT EXISTS (SELECT 1 FROM " + t +
                                         " r WHERE r.id = q.record_id AND r.user_id = " + owner + ")"))
        return fail(std::string("queue entry ") + t + "/" + dump_compact(row["record_id"]) + " of " +
                    dump_compact(row["owner"]) + " names no row of that user");
    }
  }

  void check_view(const std::map<std::string, std::vector<Json>>& rows, const std::string& which) {
    if (auto d = compare(View::of(rows), model_); !d.empty()) fail(which + ": " + d);
  }

  // --- the page --------------------------------------------------------------

  void start() {
    // The page writes from the program that moves, or from a process of its own.
    if (below(3) == 0) own_page_ = std::make_unique<CtlServer>(data_);
    restart_mover();
    signed_in_ = below(2) == 0;
    // Most sequences move a few hundred rows; some, thousands.
    const int bulk = below(10) == 0 ? 1500 + below(2500) : below(400);
    const std::string owner = signed_in_ ? user_ : kLocal;
    Json boards = Json::array(), reads = Json::array();
    for (int i = 0; i < bulk; ++i) {
      const std::string n = std::to_string(i);
      if (i % 5 == 0) {
        const std::string key = "K" + n;
        boards.push_back({{"id", (i % 2 ? "zz-k" : "a-k") + n},
                          {"user_id", owner},
                          {"name", key + "|v0"},
                          {"is_default", false},
                          {"position", i},
                          {"created_at", "2025-01-01T00:00:00+00:00"},
                          {"updated_at", "2025-01-01T00:00:00+00:00"}});
        model_.boards[key] = 0;
      } else {
        char id[40];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", unsigned(seed_ & 0xffffffffu), i);
        reads.push_back({{"id", id},
                         {"user_id", owner},
                         {"item_id", "RK" + n},
                         {"read_at", "2025-01-01T00:00:00+00:00"}});
        model_.reads.insert("RK" + n);
      }
    }
    // Local-user rows as the page leaves them, pending and queued; the
    // account's rows synced, on both sides.
    const std::string status = signed_in_ ? "'synced'" : "'pending'";
    store_.exec(
        "INSERT INTO boards (id, user_id, name, is_default, position, created_at, updated_at, sync_status) "
        "SELECT json_extract(value, '$.id'), json_extract(value, '$.user_id'), json_extract(value, "
        "'$.name'), 0, json_extract(value, '$.position'), json_extract(value, '$.created_at'), "
        "json_extract(value, '$.updated_at'), " +
        status + " FROM json_each('" + dump_compact(boards) + "');" +
        "INSERT INTO read_items (id, user_id, item_id, read_at, sync_status) SELECT json_extract(value, "
        "'$.id'), json_extract(value, '$.user_id'), json_extract(value, '$.item_id'), "
        "json_extract(value, '$.read_at'), " +
        status + " FROM json_each('" + dump_compact(reads) + "');");
    if (!signed_in_) {
      store_.exec(
          "INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at) SELECT 'upsert', "
          "'boards', json_extract(value, '$.id'), value, 't' FROM json_each('" +
          dump_compact(boards) +
          "');"
          "INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at) SELECT 'upsert', "
          "'read_items', json_extract(value, '$.id'), value, 't' FROM json_each('" +
          dump_compact(reads) + "');");
    } else {
      if (!boards.empty()) tenant_.seed("boards", boards);
      if (!reads.empty()) tenant_.seed("read_items", reads);
    }
    note(std::string("start ") + (signed_in_ ? "signed in" : "signed out") + " with " + std::to_string(bulk) +
         " rows");
    check_store();
  }

  void restart_mover() {
    mover_ = std::make_unique<CtlServer>(
        data_, std::vector<std::string>{"--rest-url", tenant_.rest_url(), "--anon-key",
                                        tenant_.backend().anon_key()});
  }

  CtlServer& page() { return own_page_ ? *own_page_ : *mover_; }

  PageIds page_ids(const std::string& as) { return PageIds::of(View::of(local_rows(as))); }

  // One write the page makes as `as`, to the records it shows (`ids`).
  void page_write(const std::string& as, PageIds& ids) {
    const int roll = below(100);
    std::string table;
    Json row;
    std::function<void()> apply;
    const std::string* board = pick(rng_, ids.boards);
    if (roll < 20 || (roll < 55 && !board)) {
      const std::string key = "B" + std::to_string(model_.next), id = new_id();
      ++model_.next;
      table = "boards";
      row = {{"id", id}, {"name", key + "|v0"}, {"is_default", false}, {"position", 1}};
      apply = [this, key, id, &ids] {
        model_.boards[key] = 0;
        ids.boards[key] = id;
      };
    } else if (roll < 45 && model_.boards.count(*board)) {
      const std::string key = *board;
      const int v = model_.boards[key] + 1;
      table = "boards";
      row = {{"id", ids.boards[key]},
             {"name", key + "|v" + std::to_string(v)},
             {"is_default", false},
             {"position", 1}};
      apply = [this, key, v] { model_.boards[key] = v; };
    } else if (roll < 75 && board && model_.boards.count(*board)) {
      // A new item, or one the page shows put in this board anew.
      const std::string* shown = below(3) == 0 ? pick(rng_, ids.items) : nullptr;
      const bool known = shown && model_.items.count(*shown);
      const std::string key = known ? *shown : "I" + std::to_string(model_.next++);
      const std::string id = known ? ids.items[key] : new_id();
      const std::string in = *board;
      // item_data is a snapshot of the feed item that the store does not
      // compare: a save into the board that already holds the item changes
      // nothing to sync, so it keeps the item's version.
      const bool moved = !known || model_.items[key].first != in;
      const int v = !known ? 0 : model_.items[key].second + (moved ? 1 : 0);
      table = "board_items";
      row = {{"id", id},
             {"board_id", ids.boards[in]},
             {"item_id", key},
             {"item_data", {{"v", v}, {"title", "Item " + key}}}};
      apply = [this, key, id, in, v, &ids] {
        model_.items[key] = {in, v};
        ids.items[key] = id;
      };
    } else if (roll < 92 || ids.reads.empty()) {
      const std::string key = "R" + std::to_string(model_.next), id = new_id();
      ++model_.next;
      table = "read_items";
      row = {{"id", id}, {"item_id", key}};
      apply = [this, key, id, &ids] {
        model_.reads.insert(key);
        ids.reads[key] = id;
      };
    } else {
      const std::string key = *pick(rng_, ids.reads), id = ids.reads[key];
      note("  page: db_delete read_items/" + id + " (" + key + ") as " + as);
      Json r = page().invoke("db_delete", {{"table", "read_items"}, {"key", id}, {"userId", as}});
      if (!r.is_object() || !r.value("ok", false))
        return fail("the page's delete was refused: " + dump_compact(r));
      model_.reads.erase(key);
      ids.reads.erase(key);
      return;
    }
    row["user_id"] = as;
    note("  page: db_set " + table + " " + dump_compact(row) + " as " + as);
    Json r = page().invoke("db_set", {{"table", table}, {"data", row}, {"userId", as}});
    if (!r.is_object() || !r.value("ok", false))
      return fail("the page's write was refused: " + dump_compact(r));
    apply();
  }

  void page_writes(const std::string& as, int n) {
    note("page writes as " + as);
    PageIds ids = page_ids(as);
    for (int i = 0; i < n && broken_.empty(); ++i) page_write(as, ids);
    check_store();
  }

  // Runs a command in the mover while the page, which shows `ids`, writes as
  // `as` once the move has made each planned point of progress; the mover is
  // killed at its point, if one is planned, and the command run again.
  void move(const std::string& cmd, const Json& args, const std::string& as, PageIds ids,
            const std::function<std::int64_t()>& progress, std::int64_t total) {
    std::vector<std::int64_t> points;
    for (int i = below(4); i > 0; --i) points.push_back(total > 0 ? below(int(total)) : 0);
    std::sort(points.begin(), points.end());
    const std::int64_t kill_at = below(4) == 0 && total > 1 ? 1 + below(int(total - 1)) : -1;
    note(cmd + " of " + std::to_string(total) + " rows" +
         (kill_at >= 0 ? ", killed at " + std::to_string(kill_at) : std::string()));
    std::atomic<bool> done{false};
    Json reply;
    std::thread call([&] {
      reply = mover_->invoke(cmd, args, 300);
      done = true;
    });
    std::size_t next = 0;
    bool killed = false;
    while (!done && broken_.empty()) {
      const std::int64_t p = progress();
      while (next < points.size() && points[next] <= p && broken_.empty()) {
        ++next;
        page_write(as, ids);
      }
      if (kill_at >= 0 && p >= kill_at) {
        mover_->kill_now();
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    call.join();
    if (killed) {
      // A move that answered just before the kill is done.
      killed = reply.is_null();
      note(cmd +
           (killed ? " killed at " + std::to_string(progress()) : std::string(" returned, then killed")));
      check_store();
      if (!broken_.empty()) return;
      restart_mover();
    } else {
      note(cmd + " returned");
    }
    // Writes planned for later points come now, still as the user the move
    // leaves: the page has not switched yet. After a kill the program that
    // starts again runs the move again.
    while (next++ < points.size() && broken_.empty()) page_write(as, ids);
    if (!broken_.empty()) return;
    if (killed) {
      reply = mover_->invoke(cmd, args, 300);
      note(cmd + " run again");
    }
    if (!reply.is_object() || !reply.value("ok", false)) return fail(cmd + " failed: " + dump_compact(reply));
    check_store();
  }

  void sign_in() {
    backups_ = true;
    const std::int64_t before = owned(user_);
    move(
        "migrate_local_user", {{"userId", user_}}, kLocal, page_ids(kLocal),
        [&] { return owned(user_) - before; }, owned(kLocal));
    if (!broken_.empty()) return;
    signed_in_ = true;
    sync();
    if (broken_.empty()) clean_up();
  }

  void clean_up() {
    const std::int64_t before = owned(kLocal);
    move(
        "cleanup_migrated_local_user", Json::object(), user_, page_ids(user_),
        [&] { return before - owned(kLocal); }, before);
    if (broken_.empty()) backups_ = false;
  }

  void sign_out() {
    const std::int64_t before = owned(kLocal);
    move(
        "migrate_cloud_to_local_user", {{"userId", user_}, {"accessToken", token_}}, user_, page_ids(user_),
        [&] { return owned(kLocal) - before; }, owned(user_));
    if (!broken_.empty()) return;
    signed_in_ = false;
    check_view(local_rows(kLocal), "the signed-out view after the sign-out");
  }

  void sync() {
    note(std::string("sync_now") + (down_ ? " (backend down)" : ""));
    Json r = mover_->invoke("sync_now", {{"userId", user_}, {"token", token_}});
    if (down_) return check_store();
    if (!r.is_object() || !r.value("ok", false)) return fail("sync_now failed: " + dump_compact(r));
    check_store();
    if (!broken_.empty()) return;
    Json status = mover_->invoke("get_sync_status", {{"userId", user_}});
    const int pending =
        status.is_object() && status["value"].is_object() ? status["value"].value("pending_count", 0) : -1;
    if (pending != 0)
      return fail(
          "pending_count is " + std::to_string(pending) + " after a sync with the backend up; queue: " +
          dump_compact(Json(store_.rows("SELECT table_name, record_id, json_extract(payload, '$.user_id') AS "
                                        "owner, retry_count, last_error FROM sync_queue"))));
    check_view(local_rows(user_), "the signed-in view, local");
    if (broken_.empty()) check_view(cloud_rows(), "the signed-in view, cloud");
  }

  void toggle_backend() {
    down_ = !down_;
    tenant_.set_down(down_);
    note(down_ ? "backend down" : "backend up");
  }

  std::uint64_t seed_;
  std::mt19937_64 rng_;
  BackendTenant& tenant_;
  std::string user_ = tenant_.new_user();
  std::string token_ = tenant_.token(user_);
  TestStore store_;
  std::string data_ = store_.dir().path().string();
  std::unique_ptr<CtlServer> own_page_, mover_;
  Model model_;
  bool signed_in_ = false;
  bool down_ = false;
  bool backups_ = false;  // a sign-in's clean-up is due
  std::vector<std::string> log_;
  std::string broken_;
};

class AccountMovesRandom : public ::testing::TestWithParam<int> {};

TEST_P(AccountMovesRandom, EveryRecordStaysInViewThroughMovesWritesAndKills) {
  const int count = env_int("KOLVEX_MOVES_SEQUENCES", 200);
  const std::uint64_t first = std::uint64_t(env_int("KOLVEX_MOVES_SEED", 1));
  BackendTenant tenant;
  int failed = 0;
  for (int i = GetParam(); i < count; i += kShards) {
    tenant.set_down(false);
    Sequence sequence(first + std::uint64_t(i), tenant);
    const std::string broken = sequence.run();
    if (broken.empty()) continue;
    ++failed;
    ADD_FAILURE() << broken << "\n  run it alone: KOLVEX_MOVES_SEED=" << first + std::uint64_t(i)
                  << " KOLVEX_MOVES_SEQUENCES=1";
  }
  tenant.set_down(false);
  EXPECT_EQ(failed, 0) << "sequences that broke an invariant (seeds above)";
}

INSTANTIATE_TEST_SUITE_P(CloudMoves, AccountMovesRandom, ::testing::Range(0, kShards));

}  // namespace
}  // namespace kolvex::testing
