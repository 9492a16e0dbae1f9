// Connectivity probe, monitor events and the sync status.
#include <thread>

#include "sync/cloud_fixture.hpp"
#include "sync/network/network.hpp"

namespace kolvex::testing {
namespace {

// Exercises the connectivity probe, the status built from it and the queue, and the monitor that
// turns probe results into events. The sink stands in for the interface: the monitor calls emit
// while the test polls seen(), so both take the same mutex. Status tests change the queue or the
// backend's reachability and compare the whole JSON answer, while monitor tests wait for events
// and then allow extra time to catch repeats.
class RecordingSink : public EventSink {
 public:
  // Joins name and payload into one string, so an event without data reads "network-offline:null".
  Result<void> emit(std::string_view event, const Reply& payload) override {
    std::lock_guard lk(mu);
    events.push_back(std::string(event) + ":" + payload.dump());
    return {};
  }
  // Hands out a copy made under the lock, so the caller can compare it while further events
  // arrive.
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::string> events;
};

// A loopback address that refuses connections, held for the whole run.
std::string unreachable_url() {
  static const ClosedLoopbackPort closed;
  return "http://127.0.0.1:" + std::to_string(closed.port()) + "/rest/v1/";
}

using CloudStatus = CloudSyncTest;

TEST_F(CloudStatus, ProbeReadsTheRootsAnswer) {
  EXPECT_TRUE(check_online(*http));  // the root answers 401 to a request without a key
  tenant.set_down(true);
  EXPECT_FALSE(check_online(*http));  // 503
  // Here no HTTP answer comes at all, unlike the 503 above. The endpoint need not be restored,
  // since SetUp sets it again before each test.
  set_rest_endpoint({unreachable_url(), "", std::chrono::milliseconds(1000)});
  EXPECT_FALSE(check_online(*http));
}

TEST_F(CloudStatus, StatusCombinesQueueAndProbe) {
  auto status = [&] {
    auto s = get_sync_status(db(), *http, user);
    EXPECT_TRUE(s.ok());
    return s.ok() ? dump_compact(s->to_json()) : std::string();
  };
  // Only the beginning is compared, because the time that follows varies.
  EXPECT_TRUE(status().starts_with(R"({"state":"synced","last_sync_at":")"));
  for (int i = 0; i < 3; ++i)
    write("read_items", {{"id", "r" + std::to_string(i)}, {"user_id", user}, {"item_id", std::to_string(i)}});
  EXPECT_EQ(status(), R"({"state":"pending","pending_count":3})");
  tenant.set_down(true);
  EXPECT_EQ(status(), R"({"state":"offline","pending_count":3})");
  store.exec("DELETE FROM sync_queue");
  // With nothing queued, an unreachable backend gives "idle", not "offline".
  EXPECT_EQ(status(), R"({"state":"idle"})");
  tenant.set_down(false);

  // Changes the backend refused for good are reported, not hidden as synced.
  write("boards", {{"id", "bad"}, {"user_id", user}, {"name", "x"}});
  // Five tries is where sync stops pushing an entry, so it moves from the pending count to the
  // error message.
  store.exec("UPDATE sync_queue SET retry_count = 5");
  EXPECT_EQ(status(), R"({"state":"error","message":"1 change could not be synced","retry_at":null})");
}

TEST_F(CloudStatus, CountsOnlyWhatTheUsersSyncPushes) {
  auto status = [&] { return dump_compact(get_sync_status(db(), *http, user)->to_json()); };
  const std::string other = tenant.new_user();
  write("boards", {{"id", "theirs"}, {"user_id", other}, {"name", "x"}}, other);
  write("boards", {{"id", "failed-theirs"}, {"user_id", other}, {"name", "x"}}, other);
  // The other account now has one waiting and one exhausted entry; neither may show in this user's
  // status.
  store.exec("UPDATE sync_queue SET retry_count = 5 WHERE record_id = 'failed-theirs'");
  // An entry whose payload names nobody and whose record is gone.
  store.exec(
      "INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at) "
      "VALUES ('upsert', 'boards', 'orphan', '{\"name\":\"x\"}', 'x')");
  EXPECT_TRUE(status().starts_with(R"({"state":"synced")")) << status();

  // Without user_id in its payload, an entry belongs to its record's owner.
  store.exec(
      "INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) "
      "VALUES ('mine', '" +
      user +
      "', 'x', 'x', 'x', 'pending');"
      "INSERT INTO sync_queue (operation, table_name, record_id, payload, created_at) "
      "VALUES ('upsert', 'boards', 'mine', '{}', 'x')");
  // The payload '{}' names no owner, so the count can reach 1 only through the user_id of the
  // boards row. The sync below must apply the same rule, or the status would promise a push that
  // never happens.
  EXPECT_EQ(status(), R"({"state":"pending","pending_count":1})");
  EXPECT_EQ(sync().pushed, 1u);
  EXPECT_TRUE(status().starts_with(R"({"state":"synced")")) << status();
}

// Waits up to 10 s for the sink to hold `n` events.
void wait_for_events(RecordingSink& sink, std::size_t n) {
  // Polls up to 1000 times, 10 ms apart. Running out of time is not reported here; the caller's
  // comparison of events then fails.
  for (int i = 0; i < 1000 && sink.seen().size() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(CloudStatus, MonitorReportsEachChangeOnce) {
  auto sink = std::make_shared<RecordingSink>();
  tenant.set_down(true);
  {
    // The inner scope ends the monitor before the final comparison, while the shared sink lives on
    // to be read.
    NetworkMonitor monitor(HttpClient::create(), std::chrono::milliseconds(50));
    monitor.start_monitoring(sink);
    wait_for_events(*sink, 1);
    // About six probe intervals of 50 ms, enough for a monitor that reported every failed probe to
    // show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // still down: nothing more
    EXPECT_EQ(sink->seen(), std::vector<std::string>{"network-offline:null"});
    tenant.set_down(false);
    wait_for_events(*sink, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(sink->seen(), (std::vector<std::string>{"network-offline:null", "network-online:null"}));

  auto quiet = std::make_shared<RecordingSink>();
  NetworkMonitor reachable(HttpClient::create(), std::chrono::milliseconds(50));
  reachable.start_monitoring(quiet);
  // A backend reachable from the start is no change, so several successful probes must leave the
  // sink empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  reachable.stop();
  EXPECT_TRUE(quiet->seen().empty());
}

}  // namespace
}  // namespace kolvex::testing
