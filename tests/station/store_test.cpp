// The serial stores against their real engines, one table for all: STATE (where
// it applies), SQLite, and PostgreSQL on the throwaway server scripts/test
// starts. Stations are processes of their own (store_child), as on a line.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "station/serial_store.h"
#include "os/files.h"
#include "os/host.h"
#include "tests/support/board_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_database.h"

namespace {

constexpr int kChildWaitMs = 60000;  // 50 allocations take well under a second on any of the engines
// Short waits, so that a blocked store fails a test in well under a second.
constexpr StoreWaits kTestWaits{/*lockMs=*/300, /*retries=*/3};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Serial(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "SN%04d", n);
  return text;
}

// One engine's fresh store for one test.
class Store : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string& engine = GetParam();
    if (engine == "STATE") {
      target_ = files_.Path("line.state");
    } else if (engine == "SQLite") {
      target_ = files_.Path("line.db");
      StoreError error;
      ASSERT_TRUE(OpenDatabaseStore(target_, error, {}, MissingDatabase::kCreate)) << error.message;
    } else {
      pg_ = std::make_unique<ScratchDatabase>();
      if (pg_->Url().empty()) GTEST_SKIP() << pg_->Error();
      target_ = pg_->Url();
    }
  }

  bool IsState() const { return GetParam() == "STATE"; }
  std::string Kind() const { return IsState() ? "state" : "db"; }

  // `range`: the line's first number is chosen, as a line counting from it
  // does; a line of scanned numbers chooses none.
  std::unique_ptr<SerialStore> Open(const StoreWaits& waits = kTestWaits, bool range = true) {
    StoreError error;
    std::unique_ptr<SerialStore> store = IsState() ? OpenStateStore(target_, waits) : OpenDatabaseStore(target_, error, waits);
    EXPECT_TRUE(store) << error.message;
    if (store && range) {
      error = store->UseRange("SN0001");
      EXPECT_FALSE(error.Failed()) << error.message;
    }
    return store;
  }

  std::string Take(SerialStore& store) {
    Allocation a;
    const StoreError e = store.Allocate(BoardClaim{"ff", "test", "1", "tester", "00", "", "", "", ""}, a);
    EXPECT_FALSE(e.Failed()) << e.message;
    return a.serial;
  }

  TempFiles files_{"store"};
  std::string target_;
  std::unique_ptr<ScratchDatabase> pg_;
};

RunEnd Failed(bool stampSent) {
  RunEnd end;
  end.outcome = RunOutcome::kFailed;
  end.stampSent = stampSent;
  end.cause = stampSent ? "program frame 3: no reply" : "erase: board refused";
  end.record = StoredRun{"batch", "test", "1", "tester", "", "00", "failed", "{}", "", "", ""};
  return end;
}

// Four stations meet an empty store and take 50 numbers each from one range at
// the same time: the schema and the range are made once, and 200 numbers are
// handed out, each once, with no number skipped.
TEST_P(Store, FourStationsAtOnceHandOutDistinctNumbersWithoutGaps) {
  std::vector<std::unique_ptr<ChildProcess>> stations;
  for (int i = 0; i < 4; ++i) {
    stations.push_back(std::make_unique<ChildProcess>(
        TOVRIN_STORE_CHILD, std::vector<std::string>{Kind(), target_, "SN0001", "allocate", "50"}));
  }
  std::multiset<std::string> handed;
  for (auto& station : stations) {
    ASSERT_EQ(station->Wait(kChildWaitMs), 0) << station->Err();
    for (const std::string& s : Lines(station->Out())) handed.insert(s);
  }
  std::set<std::string> expected;
  for (int n = 1; n <= 200; ++n) expected.insert(Serial(n));
  EXPECT_EQ(handed.size(), 200u);
  EXPECT_EQ(std::set<std::string>(handed.begin(), handed.end()), expected);
  std::unique_ptr<SerialStore> store = Open();
  NextSerialInfo next;
  ASSERT_FALSE(store->Next(next).Failed());
  EXPECT_EQ(next.next, "SN0201");
  if (!IsState()) {
    std::vector<RunRow> runs;
    ASSERT_FALSE(store->Report(ReportFilter{}, runs).Failed());
    EXPECT_EQ(runs.size(), 200u) << "every number has its run";
  }
}

// A run that failed before the frame carrying the identity record was sent
// gives its number back: the next board gets it. Once that frame went out the
// board may carry the number, which stays used. STATE cannot take one back.
TEST_P(Store, ANumberComesBackOnlyWhenTheStampFrameWasNotSent) {
  std::unique_ptr<SerialStore> store = Open();
  Allocation returned;
  ASSERT_FALSE(store->Allocate(BoardClaim{}, returned).Failed());
  EXPECT_EQ(returned.serial, "SN0001");
  ASSERT_FALSE(store->Finish(returned, Failed(false)).Failed());
  EXPECT_EQ(Take(*store), IsState() ? "SN0002" : "SN0001");

  Allocation kept;
  ASSERT_FALSE(store->Allocate(BoardClaim{}, kept).Failed());
  ASSERT_FALSE(store->Finish(kept, Failed(true)).Failed());
  const std::string after = Take(*store);
  EXPECT_NE(after, kept.serial);
  bool handedOut = false;
  ASSERT_FALSE(store->HandedOut(kept.serial, handedOut).Failed());
  EXPECT_TRUE(handedOut) << kept.serial << " stays with its board";
}

// A station killed between Allocate and Finish leaves its number pending: it is
// never handed out again on its own, and comes back only when a person
// releases it (who and when are recorded) once its lease ran out. Killed at random points of a run of
// allocations, no number is ever handed out twice, and the only pending
// numbers are those whose station was cut off.
TEST_P(Store, APendingNumberOfAKilledStationIsNeverReissuedUntilReleased) {
  if (IsState()) GTEST_SKIP() << "STATE keeps no pending numbers; tovrin-cli's process test kills a batch over it";
  std::unique_ptr<SerialStore> store = Open();
  constexpr int kHeldLeaseMs = 3000;
  ChildProcess held(TOVRIN_STORE_CHILD, {Kind(), target_, "SN0001", "hold", std::to_string(kHeldLeaseMs)});
  ASSERT_TRUE(held.ReadUntil([&] { return held.Out().find('\n') != std::string::npos; }, kChildWaitMs));
  held.Signal(SIGKILL);
  held.Wait(kChildWaitMs);
  const std::string cutOff = Lines(held.Out()).at(0);
  AllocationRow released;
  const StoreError early = store->Release(cutOff, "tester", released);
  EXPECT_EQ(early.failure, StoreFailure::kLeaseHeld) << "its lease is still fresh";
  EXPECT_NE(early.message.find("may be released after"), std::string::npos) << early.message;

  std::vector<AllocationRow> pending;
  ASSERT_FALSE(store->Pending(pending).Failed());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].serial, cutOff);
  std::multiset<std::string> handed{cutOff};
  for (int i = 0; i < 3; ++i) {
    Allocation a;
    ASSERT_FALSE(store->Allocate(BoardClaim{}, a).Failed());
    RunEnd done;
    done.outcome = RunOutcome::kProgrammed;
    ASSERT_FALSE(store->Finish(a, done).Failed());
    handed.insert(a.serial);
  }

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    ChildProcess station(TOVRIN_STORE_CHILD, {Kind(), target_, "SN0001", "allocate", "1000"});
    const int afterLines = 1 + static_cast<int>(random() % 40);
    station.ReadUntil([&] { return static_cast<int>(Lines(station.Out()).size()) >= afterLines; }, kChildWaitMs, 1);
    station.Signal(SIGKILL);
    station.Wait(kChildWaitMs);
    for (const std::string& s : Lines(station.Out())) handed.insert(s);
  }
  ASSERT_FALSE(store->Pending(pending).Failed());
  // The first pending row is the held one; each killed station may add the one
  // it was working on, which it had printed or was about to.
  EXPECT_GE(pending.size(), 1u);
  EXPECT_LE(pending.size(), 4u);
  for (const AllocationRow& row : pending) handed.insert(row.serial);
  std::set<std::string> distinct(handed.begin(), handed.end());
  // A pending row whose number a killed station printed before it died counts twice.
  std::size_t printedPending = 0;
  for (const AllocationRow& row : pending) printedPending += handed.count(row.serial) - 1;
  EXPECT_EQ(distinct.size(), handed.size() - printedPending) << "no number handed out twice";

  SleepMs(kHeldLeaseMs);
  ASSERT_FALSE(store->Release(cutOff, "tester", released).Failed());
  EXPECT_EQ(released.state, "released");
  EXPECT_EQ(released.releasedBy, "tester");
  EXPECT_FALSE(released.releasedAt.empty());
  EXPECT_EQ(store->Release(cutOff, "tester", released).failure, StoreFailure::kUnsupported) << "released once";
  EXPECT_EQ(Take(*store), cutOff) << "a released number is the next one handed out";
}

// A number released while its run goes on is refused as long as the run's
// station renews its lease; once a station stops renewing (it hangs), a release
// goes through, and the run's end then changes nothing silently: it records the
// conflict with the run and fails with 18.
TEST_P(Store, ARunWhoseNumberWasReleasedRecordsTheConflict) {
  if (IsState()) GTEST_SKIP() << "STATE cannot take a number back";
  StoreWaits hanging = kTestWaits;
  hanging.leaseMs = 300;
  hanging.renewLeases = false;
  StoreWaits running = hanging;
  running.renewLeases = true;
  std::unique_ptr<SerialStore> hung = Open(hanging);
  std::unique_ptr<SerialStore> alive = Open(running);
  std::unique_ptr<SerialStore> person = Open();
  Allocation a;
  Allocation b;
  ASSERT_FALSE(hung->Allocate(BoardClaim{}, a).Failed());
  ASSERT_FALSE(alive->Allocate(BoardClaim{}, b).Failed());
  AllocationRow released;
  EXPECT_EQ(person->Release(a.serial, "tester", released).failure, StoreFailure::kLeaseHeld) << "a fresh lease";
  SleepMs(3 * hanging.leaseMs);
  EXPECT_EQ(person->Release(b.serial, "tester", released).failure, StoreFailure::kLeaseHeld) << "renewed while the run goes on";
  ASSERT_FALSE(person->Release(a.serial, "tester", released).Failed()) << "a lease that ran out";

  RunEnd done;
  done.outcome = RunOutcome::kProgrammed;
  done.stampSent = true;
  done.record = StoredRun{"batch", "", "", "", a.serial, "", "programmed", "{}", "", "", ""};
  const StoreError e = hung->Finish(a, done);
  EXPECT_EQ(e.failure, StoreFailure::kConflict);
  EXPECT_NE(e.message.find("released by tester"), std::string::npos) << e.message;
  std::vector<RunRow> runs;
  ReportFilter filter;
  filter.serial = a.serial;
  ASSERT_FALSE(person->Report(filter, runs).Failed());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].conflict, e.message.substr(std::string("conflict: ").size()));
  EXPECT_NE(runs[0].record.json.find("\"conflict\""), std::string::npos) << runs[0].record.json;
  std::vector<AllocationRow> allocations;
  ASSERT_FALSE(person->Find(a.serial, allocations, runs).Failed());
  EXPECT_EQ(allocations.back().state, "released") << "what the person said stands";
}

// Numbers scanned from labels: a fresh one is handed out, durably, to the
// station that asks first; one handed out before, pending, or not a number of
// the range is refused, and checking says so without allocating. A failed
// board's number comes back only where the store knows it was never written.
// The range's count steps over numbers given ahead of it.
TEST_P(Store, AGivenNumberIsHandedOutOnceAndTheCountStepsOverIt) {
  std::unique_ptr<SerialStore> store = Open();
  std::unique_ptr<SerialStore> scanning = Open(kTestWaits, false);
  Allocation programmed;
  ASSERT_FALSE(store->Allocate(BoardClaim{}, programmed).Failed());
  RunEnd done;
  done.outcome = RunOutcome::kProgrammed;
  ASSERT_FALSE(store->Finish(programmed, done).Failed());
  // `alone`: no other station scans meanwhile, so checking first finds the same.
  const auto given = [&](SerialStore& at, const std::string& serial, bool alone = true) {
    GivenCheck checked;
    GivenCheck check;
    Allocation a;
    EXPECT_FALSE(at.CheckGiven(serial, checked).Failed());
    const StoreError e = at.AllocateGiven(serial, BoardClaim{"ff", "test", "2", "tester", "00", "", "", "", "t"}, a, check);
    EXPECT_FALSE(e.Failed()) << e.message;
    if (alone) {
      EXPECT_EQ(checked.verdict, check.verdict) << serial << ": " << checked.words << " / " << check.words;
    }
    EXPECT_EQ(a.serial, check.Free() ? serial : "") << serial;
    EXPECT_EQ(check.Free(), check.words.empty()) << serial << ": " << check.words;
    return std::make_pair(check.verdict, a);
  };
  const GivenVerdict pending = IsState() ? GivenVerdict::kProgrammed : GivenVerdict::kPending;
  const struct {
    std::string serial;
    GivenVerdict verdict;
  } cases[] = {
      {"SN0002", GivenVerdict::kFree},        // the count's next
      {"SN0004", GivenVerdict::kFree},        // ahead of it
      {"SN0004", pending},                    // given, its run not ended
      {"SN0001", GivenVerdict::kProgrammed},  // counted out before
      {"SNXY", GivenVerdict::kMalformed},
      // Another width: another range, which a database keeps beside this one.
      {"SN00042", IsState() ? GivenVerdict::kMalformed : GivenVerdict::kFree},
      {"SN0000", GivenVerdict::kMalformed},   // before the range's first
      {"SN00000000000042", GivenVerdict::kMalformed},  // longer than the identity record holds
  };
  for (const auto& c : cases) EXPECT_EQ(given(*scanning, c.serial).first, c.verdict) << c.serial;
  EXPECT_EQ(Take(*store), "SN0003");
  EXPECT_EQ(Take(*store), "SN0005") << "the count steps over a number given ahead of it";

  for (const bool stampSent : {false, true}) {
    const Allocation a = given(*scanning, "SN0007").second;
    ASSERT_FALSE(scanning->Finish(a, Failed(stampSent)).Failed());
    const GivenVerdict back = stampSent || IsState() ? GivenVerdict::kProgrammed : GivenVerdict::kFree;
    GivenCheck check;
    ASSERT_FALSE(scanning->CheckGiven("SN0007", check).Failed());
    EXPECT_EQ(check.verdict, back) << "stamp sent: " << stampSent;
  }

  // Two stations scan the same labels at once: each number goes to one.
  std::unique_ptr<SerialStore> other = Open(kTestWaits, false);
  std::vector<std::string> won[2];
  std::thread first([&] {
    for (int n = 20; n < 30; ++n) {
      if (given(*scanning, Serial(n), false).first == GivenVerdict::kFree) won[0].push_back(Serial(n));
    }
  });
  for (int n = 20; n < 30; ++n) {
    if (given(*other, Serial(n), false).first == GivenVerdict::kFree) won[1].push_back(Serial(n));
  }
  first.join();
  std::set<std::string> all(won[0].begin(), won[0].end());
  all.insert(won[1].begin(), won[1].end());
  EXPECT_EQ(won[0].size() + won[1].size(), 10u);
  EXPECT_EQ(all.size(), 10u);
}

// A store that cannot take the allocation (STATE: another station holds the
// lock; SQLite: another writer holds the file past the busy time-out;
// PostgreSQL: the server dropped the connection) fails with 14 and says why,
// and no number is lost: the next allocation that goes through gets it.
TEST_P(Store, AnAllocationThatCannotCommitFailsWith14AndLosesNoNumber) {
  std::unique_ptr<SerialStore> store = Open();
  EXPECT_EQ(Take(*store), "SN0001");
  Allocation a;
  StoreError e;
  if (IsState()) {
    FileLock other;
    std::string error;
    ASSERT_TRUE(other.Acquire(target_ + ".lock", 1000, error)) << error;
    e = store->Allocate(BoardClaim{}, a);
  } else if (GetParam() == "SQLite") {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(target_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    e = store->Allocate(BoardClaim{}, a);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  } else {
    ASSERT_TRUE(pg_->Admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + pg_->Name() +
                           "'"))
        << pg_->Error();
    e = store->Allocate(BoardClaim{}, a);
  }
  EXPECT_EQ(e.failure, StoreFailure::kUnusable);
  EXPECT_FALSE(e.message.empty());
  EXPECT_EQ(Take(*store), "SN0002") << e.message;
}

INSTANTIATE_TEST_SUITE_P(Engines, Store, testing::Values("STATE", "SQLite", "PostgreSQL"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// The GRANTs the README gives a station's role are enough for everything a
// station does, once the owner has created the schema.
TEST(StorePostgres, AStationRoleWithTheLeastRightsWorks) {
  ScratchDatabase db;
  if (db.Url().empty()) GTEST_SKIP() << db.Error();
  StoreError error;
  ASSERT_TRUE(OpenDatabaseStore(db.Url(), error)) << error.message;  // the owner migrates
  const std::string role = "station_" + db.Name();
  ASSERT_TRUE(db.Admin("CREATE ROLE " + role + " LOGIN")) << db.Error();
  // Before the grants the role is told it lacks the right, not that the schema is out of date.
  EXPECT_FALSE(OpenDatabaseStore("postgresql:///" + db.Name() + "?user=" + role, error, kTestWaits));
  EXPECT_NE(error.message.find("the role lacks the right"), std::string::npos) << error.message;
  for (const std::string& grant :
       {"GRANT CONNECT ON DATABASE " + db.Name() + " TO " + role, "GRANT USAGE ON SCHEMA public TO " + role,
        "GRANT SELECT ON schema_migrations TO " + role,
        "GRANT SELECT, INSERT, UPDATE ON serial_ranges, allocations, runs TO " + role}) {
    ASSERT_TRUE(db.Run(grant)) << grant << ": " << db.Error();
  }
  std::unique_ptr<SerialStore> store =
      OpenDatabaseStore("postgresql:///" + db.Name() + "?user=" + role, error, kTestWaits);
  ASSERT_TRUE(store) << error.message;
  ASSERT_FALSE((error = store->UseRange("SN0001")).Failed()) << error.message;
  Allocation a;
  ASSERT_FALSE((error = store->Allocate(BoardClaim{}, a)).Failed()) << error.message;
  RunEnd end;
  end.outcome = RunOutcome::kVerified;
  end.stampSent = true;
  ASSERT_FALSE((error = store->Finish(a, end)).Failed()) << error.message;
  std::vector<RunRow> runs;
  ASSERT_FALSE((error = store->Report(ReportFilter{}, runs)).Failed()) << error.message;
  EXPECT_EQ(runs.size(), 1u);
  db.Admin("DROP OWNED BY " + role);  // in the maintenance database; the test database goes with its grants
  db.Run("DROP OWNED BY " + role);
  db.Admin("DROP ROLE " + role);
}

// A secret never shows, whether a URL or a libpq keyword string carries it: not
// in the target as printed, not in a failure; and a keyword string is
// PostgreSQL, never a SQLite file named after it.
TEST(StoreTarget, APasswordIsNeverShown) {
  const std::map<std::string, std::string> cases = {
      {"dbname=tovrin user=st password=s3cret host=/nonexistent", "dbname=tovrin user=st host=/nonexistent"},
      {"host=/nonexistent password = 's3 \\'cret' dbname=line", "host=/nonexistent dbname=line"},
      {"postgresql:///tovrin?sslpassword=s3cret&user=line", "postgresql:///tovrin?user=line"},
      {"postgresql://line:s3cret@db.example/tovrin", "postgresql://line@db.example/tovrin"},
      {"postgres://line:s3cret@/tovrin?host=/run/pg", "postgres://line@/tovrin?host=/run/pg"},
      {"postgresql:///tovrin?password=s3cret&user=line", "postgresql:///tovrin?user=line"},
      {"postgresql://line@db.example:5433/tovrin", "postgresql://line@db.example:5433/tovrin"},
      {"/var/lib/tovrin/line.db", "/var/lib/tovrin/line.db"},
  };
  for (const auto& [target, shown] : cases) EXPECT_EQ(RedactTarget(target), shown);
  // A server that is not there, and a URL libpq cannot parse, which it quotes.
  for (const std::string target : {"postgresql://line:s3cret@/tovrin?host=/nonexistent", "postgresql://line:s3%zz@/tovrin",
                                    "postgresql:///tovrin?password=s3%zz",
                                    "dbname=tovrin user=st password=s3cret host=/nonexistent"}) {
    StoreError error;
    EXPECT_TRUE(IsPostgresTarget(target));
    EXPECT_FALSE(OpenDatabaseStore(target, error));
    EXPECT_EQ(error.failure, StoreFailure::kUnusable);
    EXPECT_EQ(error.message.find("s3"), std::string::npos) << error.message;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  // A SQLite file is made on purpose only: a missing one is refused, not created.
  TempFiles files;
  const std::string missing = files.Path("line.db");
  StoreError error;
  EXPECT_FALSE(OpenDatabaseStore(missing, error));
  EXPECT_EQ(error.failure, StoreFailure::kUnusable);
  EXPECT_NE(error.message.find("db init"), std::string::npos) << error.message;
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(OpenDatabaseStore(missing, error, {}, MissingDatabase::kCreate)) << error.message;
  EXPECT_TRUE(OpenDatabaseStore(missing, error)) << error.message;
}

}  // namespace
