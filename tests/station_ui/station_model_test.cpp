// The station's model (what a tile keeps, what a reader behind is told, the
// shift's CSV that a spreadsheet opens) and what the page is told of the job.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "station_ui/station_app.h"
#include "station_ui/station_model.h"

namespace {

using namespace station_ui;
using nlohmann::json;

BoardOutcome Outcome(bool passed, const std::string& serial, const std::string& cause = "", bool retry = false) {
  BoardOutcome outcome;
  outcome.passed = passed;
  outcome.serial = serial;
  outcome.cause = cause;
  outcome.retry = retry;
  outcome.seconds = 10;
  return outcome;
}

TEST(StationModelTest, AFailedTileStaysRedUntilItsBoardIsTakenAway) {
  StationModel model({"eth1"});
  model.LineStarted();
  model.SlotBoardSeen(0, {"A", "", "VR32"});
  model.SlotProgramming(0, "SN0001", 10, 40);
  model.SlotBoardDone(0, Outcome(false, "SN0001", "No reply from the board during erase"));
  model.SlotWatchingGo(0);
  model.LineStopping();
  model.SlotEnded(0, "Stopped by the operator");  // Stop with the failed board still there
  json slot = json::parse(model.SnapshotJson())["slots"][0];
  EXPECT_EQ(slot["state"], "failed");
  EXPECT_EQ(slot["cause"], "No reply from the board during erase");
  EXPECT_EQ(slot["serial"], "SN0001");

  model.SlotWaiting(0);  // taken away
  slot = json::parse(model.SnapshotJson())["slots"][0];
  EXPECT_EQ(slot["state"], "waiting");
  EXPECT_EQ(slot["serial"], "");
  EXPECT_EQ(slot["cause"], "");
}

TEST(StationModelTest, CountsTheFirstPassYieldOverBoardsRunForTheFirstTime) {
  StationModel model({"eth1", "eth2"});
  model.SlotBoardDone(0, Outcome(true, "SN1"));
  model.SlotBoardDone(1, Outcome(false, "SN2", "Read-back differs at 0x08400"));
  model.SlotBoardDone(1, Outcome(true, "SN2", "", true));  // the same board again
  model.SlotBoardDone(0, Outcome(true, "SN3"));
  const json snapshot = json::parse(model.SnapshotJson());
  const json& line = snapshot["line"]["counters"];
  EXPECT_EQ(line["passed"], 3);
  EXPECT_EQ(line["failed"], 1);
  EXPECT_NEAR(line["firstPassYield"].get<double>(), 100.0 * 2 / 3, 1e-9);
  EXPECT_EQ(snapshot["slots"][1]["counters"]["firstPassYield"], 0.0);
  EXPECT_EQ(snapshot["line"]["causes"][0]["count"], 1);
}

TEST(StationModelTest, TellsAReaderThatLostChangesToLoadTheSnapshotAgain) {
  StationModel model({"eth1"});
  for (std::size_t i = 0; i < model_const::kEventRing + 10; ++i) model.SlotWaiting(0);
  const std::uint64_t last = model.Sequence();
  struct Case {
    std::uint64_t since;
    bool resync;
    std::size_t events;
  };
  const Case cases[] = {
      {last, false, 0},
      {last - 3, false, 3},
      {last - model_const::kEventRing, false, model_const::kEventRing},  // the oldest kept follows
      {last - model_const::kEventRing - 1, true, 0},
      {0, true, 0},
      {last + 5, true, 0},  // a reader of a station that has restarted since
  };
  for (const Case& c : cases) {
    const EventsSince changes = model.ChangesSince(c.since);
    EXPECT_EQ(changes.resync, c.resync) << c.since;
    EXPECT_EQ(changes.events.size(), c.events) << c.since;
    if (!changes.events.empty()) {
      EXPECT_EQ(changes.events.back().seq, last);
    }
  }
}

TEST(StationModelTest, WritesTheShiftAsCsvThatASpreadsheetReadsAsText) {
  StationModel model({"eth1"});
  model.SlotBoardDone(0, Outcome(false, "=HYPERLINK(\"x\")", "Wrong hardware: \"VR16\", expected VR32"));
  model.SlotBoardDone(0, Outcome(true, "SN2"));
  const std::string csv = model.ShiftCsv();
  const std::size_t first = csv.find("\r\n") + 2;
  const std::string row = csv.substr(first, csv.find("\r\n", first) - first);
  EXPECT_EQ(row.substr(row.find(",0,")), ",0,eth1,\"'=HYPERLINK(\"\"x\"\")\",failed,"
                                         "\"Wrong hardware: \"\"VR16\"\", expected VR32\",10.0");
  EXPECT_NE(csv.find(",0,eth1,SN2,passed,,10.0\r\n"), std::string::npos);
}

}  // namespace

namespace {

// What the page is told about the job never holds the database's password.
TEST(StationSetupTest, NamesTheDatabaseWithoutItsPassword) {
  station_ui::StationOptions options;
  options.file = std::string(TOVRIN_SOURCE_DIR) + "/examples/varnel-demo.s19";
  options.dbTarget = "postgresql://line:s3cret-pw@db.example/station";
  options.scanSerials = true;
  station_ui::StationSetup setup;
  ASSERT_TRUE(station_ui::PrepareStation(options, setup, stderr));
  EXPECT_TRUE(setup.job.scan);
  EXPECT_NE(setup.job.serialSource.find("db.example/station"), std::string::npos) << setup.job.serialSource;
  EXPECT_EQ(setup.job.serialSource.find("s3cret-pw"), std::string::npos) << setup.job.serialSource;
  EXPECT_EQ(setup.job.fileName, "varnel-demo.s19");
  EXPECT_EQ(setup.job.sha256.size(), 64u);
}

}  // namespace
