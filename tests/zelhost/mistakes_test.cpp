// What a person gets wrong, through the program: a configuration with one mistake, a history
// that is damaged or another program's, a replay whose clock runs out of the time stamps'
// years, a scenario with a value of the wrong type. One line each, exit status 1, nothing
// started, never an abort.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZelhostRun.h"

namespace {

using namespace zelhost_test;

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class MistakesTest : public ZelhostTest {
 protected:
  // A site for the built-in simulator, data id 1 with AC unit 11, DC unit 21 and the rectifier
  // unit, its settings' members replaced by those of `members` (JSON object members), then the
  // devices `devices` and the top-level members `top`.
  std::string SimConfig(const std::string& members, const std::string& devices = "",
                        const std::string& top = "") {
    Json::Value settings;
    std::istringstream base(
        "{\"port\": \"sim\", \"acSetting\": [{\"data_id\": 11}], \"dcSetting\": "
        "[{\"data_id\": 21}], \"rcSetting\": {}}");
    Json::CharReaderBuilder reader;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(reader, base, &settings, &errors));
    Json::Value changes;
    std::istringstream in("{" + members + "}");
    EXPECT_TRUE(Json::parseFromStream(reader, in, &changes, &errors)) << members;
    for (const std::string& name : changes.getMemberNames()) settings[name] = changes[name];
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string path = dir + "site.json";
    WriteFile(path, std::string("{\"plugin\": \"") + ZELHOST_PLUGIN + "\"," + top +
                        "\"devices\": [{\"type\": \"rvt2600\", \"data_id\": 1, \"settings\": " +
                        Json::writeString(writer, settings) + "}" + devices + "]}");
    return path;
  }

  // A run that must be refused before anything starts: status 1, every line of standard error
  // a "zelhost: " line, and neither the events nor the history were opened.
  std::string Refused(const std::string& args) {
    const Result r = Zelhost(args + " --rounds 1 --events '" + dir + "events.jsonl' --history '" +
                             dir + "history.db'");
    EXPECT_EQ(r.status, 1) << args << "\n" << r.err;
    for (const std::string& line : Lines(r.err)) EXPECT_EQ(line.rfind("zelhost: ", 0), 0u) << line;
    EXPECT_FALSE(Exists(dir + "events.jsonl")) << args;
    EXPECT_FALSE(Exists(dir + "history.db")) << args;
    return r.err;
  }
};

const char kUnits[] = "\"dcSetting\": [{\"data_id\": 21}], \"rcSetting\": {}";

TEST_F(MistakesTest, EachConfigurationMistakeIsOneLineNamingItsMemberAndValue) {
  const struct {
    std::string settings;  // the root's settings after "port"
    std::string says;      // after "configuration FILE, device 1 (data id 1): "
  } cases[] = {
      // The AC unit's data id: every JSON type but a whole number from 0 to 4294967295.
      {"\"acSetting\": [{\"data_id\": \"abc\"}]",
       "settings.acSetting[0].data_id = \"abc\": not a data id"},
      {"\"acSetting\": [{\"data_id\": -5}]", "settings.acSetting[0].data_id = -5: not a data id"},
      {"\"acSetting\": [{\"data_id\": 5000000000}]",
       "settings.acSetting[0].data_id = 5000000000: not a data id"},
      {"\"acSetting\": [{\"data_id\": 4294967296}]",
       "settings.acSetting[0].data_id = 4294967296: not a data id"},
      {"\"acSetting\": [{\"data_id\": 11.5}]", "settings.acSetting[0].data_id = 11.5: not a data"},
      {"\"acSetting\": [{\"data_id\": true}]", "settings.acSetting[0].data_id = true: not a data"},
      {"\"acSetting\": [{\"data_id\": [11]}]", "settings.acSetting[0].data_id = [11]: not a data"},
      {"\"acSetting\": [{\"data_id\": {}}]", "settings.acSetting[0].data_id = {}: not a data id"},
      {"\"acSetting\": [{}]", "settings.acSetting[0].data_id: missing"},
      // The unit lists and their elements.
      {"\"acSetting\": [{\"data_id\": 11}, [2, 3]]",
       "settings.acSetting[1] = [2,3]: not an object"},
      {"\"acSetting\": {\"data_id\": 11}",
       "settings.acSetting = {\"data_id\":11}: not a list of objects"},
      {"\"acSetting\": \"11\"", "settings.acSetting = \"11\": not a list of objects"},
      {"\"rcSetting\": []", "settings.rcSetting = []: not an object"},
      // The thresholds: a number, or a string that holds one.
      {"\"acSetting\": [{\"data_id\": 11, \"appSetting\": {\"diff_i\": [1]}}]",
       "settings.acSetting[0].appSetting.diff_i = [1]: not a number"},
      {"\"acSetting\": [{\"data_id\": 11, \"appSetting\": {\"diff_v\": {}}}]",
       "settings.acSetting[0].appSetting.diff_v = {}: not a number"},
      {"\"acSetting\": [{\"data_id\": 11, \"appSetting\": {\"diff_v\": \"half\"}}]",
       "settings.acSetting[0].appSetting.diff_v = \"half\": not a number"},
      {"\"acSetting\": [{\"data_id\": 11, \"appSetting\": {\"diff_v\": true}}]",
       "settings.acSetting[0].appSetting.diff_v = true: not a number"},
      {"\"acSetting\": [{\"data_id\": 11, \"appSetting\": 0.5}]",
       "settings.acSetting[0].appSetting = 0.5: not an object"},
      // Members nobody reads, with the nearest name.
      {"\"acSettings\": [{\"data_id\": 11}]",
       "settings.acSettings = [{\"data_id\":11}]: not a member that zelhost or the plugin reads; "
       "did you mean \"acSetting\"?"},
      {"\"Baud\": 9600",
       "settings.Baud = 9600: not a member that zelhost or the plugin reads; "
       "did you mean \"baud\"?"},
      {"\"acSetting\": [{\"data_id\": 11, \"appSettings\": {}}]",
       "settings.acSetting[0].appSettings = {}: not a member that zelhost or the plugin reads; "
       "did you mean \"appSetting\"?"},
      {"\"rcSetting\": {\"data_id\": 5}",
       "settings.rcSetting.data_id = 5: not a member that zelhost or the plugin reads"},
      // Data ids used twice: the root's is its rectifier unit's.
      {"\"acSetting\": [{\"data_id\": 1}]",
       "settings.acSetting[0].data_id = 1: data id 1 is used twice (also by device 1 (data id "
       "1) and its rectifier unit)"},
      {"\"acSetting\": [{\"data_id\": 21}]",
       "settings.dcSetting[0].data_id = 21: data id 21 is used twice (also by device 1 (data id "
       "1) settings.acSetting[0].data_id)"},
      // The line.
      {"\"baud\": \"fast\"", "settings.baud = \"fast\": not a speed the serial line takes"},
      {"\"baud\": 12345", "settings.baud = 12345: not a speed the serial line takes"},
      {"\"baud\": 0", "settings.baud = 0: not a speed the serial line takes"},
      {"\"address\": 256", "settings.address = 256: not an address from 0 to 255"},
      {"\"reply_timeout_ms\": \"1s\"", "settings.reply_timeout_ms = \"1s\": not a whole number"},
      {"\"gap_ms\": -1", "settings.gap_ms = -1: not a whole number of milliseconds"},
      {"\"full_refresh_s\": 1.5", "settings.full_refresh_s = 1.5: not a whole number of seconds"},
      {"\"reopen_ms\": 0", "settings.reopen_ms = 0: not a number of milliseconds above 0"},
  };
  for (const auto& c : cases) {
    const std::string file = SimConfig(c.settings);
    const std::string err = Refused("--config '" + file + "'");
    EXPECT_EQ(err.rfind("zelhost: configuration " + file + ", device 1 (data id 1): " + c.says, 0),
              0u)
        << c.settings << "\n"
        << err;
    EXPECT_EQ(Lines(err).size(), 1u) << err;
  }
}

TEST_F(MistakesTest, DevicesAndTheFileItselfAreCheckedTheSameWay) {
  const struct {
    std::string devices;  // after the first device
    std::string top;
    std::string says;
  } cases[] = {
      {", {\"type\": \"rvt2600\", \"data_id\": 11, \"settings\": {\"port\": \"sim\"}}", "",
       ", device 2 (data id 11): data_id = 11: data id 11 is used twice (also by device 1 (data "
       "id 1) settings.acSetting[0].data_id)"},
      {", {\"type\": \"rvt2600\", \"data_id\": 2.5, \"settings\": {\"port\": \"sim\"}}", "",
       ", device 2: data_id = 2.5: not a data id"},
      {", {\"type\": \"rvt2600\", \"data_id\": true, \"settings\": {\"port\": \"sim\"}}", "",
       ", device 2: data_id = true: not a"},
      {", {\"type\": 2600, \"data_id\": 2, \"settings\": {\"port\": \"sim\"}}", "",
       ", device 2 (data id 2): type = 2600: not a string"},
      {", {\"type\": \"rvt2600\", \"data_id\": 2, \"settings\": [\"sim\"]}", "",
       ", device 2 (data id 2): settings = [\"sim\"]: not an object\n"},
      {", {\"type\": \"rvt2600\", \"dataid\": 2, \"settings\": {\"port\": \"sim\"}}", "",
       ", device 2: dataid = 2: not a member that zelhost or the plugin reads; did you mean "
       "\"data_id\"?"},
      {", 7", "", ", device 2: devices[1] = 7: not an object"},
      {"", "\"keep_day\": 3,",
       ": keep_day = 3: not a member that zelhost or the plugin reads; did you mean "
       "\"keep_days\"?"},
      {"", "\"history\": 5,", ": history = 5: not a string"},
  };
  // The device's own findings only (a device without a data id is also missing one).
  for (const auto& c : cases) {
    const std::string file = SimConfig("", c.devices, c.top);
    const std::string err = Refused("--config '" + file + "'");
    EXPECT_EQ(err.rfind("zelhost: configuration " + file + c.says, 0), 0u)
        << c.devices << c.top << "\n"
        << err;
    EXPECT_EQ(err.find(file + ", device 1"), std::string::npos) << err;
  }

  // Every mistake at once, one line each, in the order of the file.
  const std::string file =
      SimConfig("\"baud\": \"fast\", \"acSettings\": [], \"acSetting\": [{\"data_id\": -1}]");
  const std::vector<std::string> lines = Lines(Refused("--config '" + file + "'"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("settings.acSettings = []"), std::string::npos);
  EXPECT_NE(lines[1].find("settings.baud = \"fast\""), std::string::npos);
  EXPECT_NE(lines[2].find("settings.acSetting[0].data_id = -1"), std::string::npos);
}

TEST_F(MistakesTest, CheckPassesWhatRunsAndTheEdgesOfEachRange) {
  // Data ids 0 and 4294967295, a threshold as a number and as a string holding one, every
  // member the host reads at a value it takes, and no "port" with --replay.
  const std::string file = SimConfig(
      "\"baud\": 19200, \"address\": 0, \"reply_timeout_ms\": 0, \"gap_ms\": 200, "
      "\"full_refresh_s\": 600, \"reopen_ms\": 1, "
      "\"acSetting\": [{\"data_id\": 0, \"appSetting\": {\"diff_v\": \"0.5\", \"diff_i\": 3}}], "
      "\"dcSetting\": [{\"data_id\": 4294967295, \"appSetting\": {}}], \"rcSetting\": {}",
      "", "\"keep_days\": 0.25,");
  Result r = Zelhost("--config '" + file + "' --check");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir + "stdout"), "configuration " + file + ": no mistakes found\n");

  WriteFile(dir + "noport.json", std::string("{\"plugin\": \"p.so\", \"devices\": [{\"type\": "
                                             "\"rvt2600\", \"data_id\": 1, \"settings\": {") +
                                     kUnits + "}}]}");
  EXPECT_EQ(Zelhost("--config '" + dir + "noport.json' --check --replay x").status, 0);
  r = Zelhost("--config '" + dir + "noport.json' --check");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("settings.port: no \"port\" in its settings (or run with --replay)"),
            std::string::npos)
      << r.err;
}

TEST_F(MistakesTest, EveryExampleConfigurationPassesTheCheck) {
  const std::string examples = RVT_EXAMPLES_DIR;
  DIR* d = opendir(examples.c_str());
  ASSERT_NE(d, nullptr);
  int checked = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    const Result r = Zelhost("--config '" + examples + "/" + name + "' --check");
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    ++checked;
  }
  closedir(d);
  EXPECT_GT(checked, 0);
}

TEST_F(MistakesTest, AScenarioWithAValueOfTheWrongTypeIsOneLine) {
  const struct {
    const char* scenario;
    const char* says;
  } cases[] = {
      {R"({"name": ["site"]})", "name: expected a string"},
      {R"({"faults": [{"step": "40_41", "kind": {"silence": 1}}]})",
       "faults/0/kind: expected a string"},
      {R"({"dc": [{"v": [53.5]}]})", "dc/0/v: expected a value"},
      {R"({"baud": "fast"})", "baud: expected a whole number"},
  };
  for (const auto& c : cases) {
    WriteFile(dir + "scenario.json", c.scenario);
    const std::string file = SimConfig("\"port\": \"sim:scenario.json\"");
    const std::string err = Refused("--config '" + file + "'");
    EXPECT_NE(err.find("settings.port = \"sim:scenario.json\": the scenario does not load: " + dir +
                       "scenario.json: " + c.says),
              std::string::npos)
        << err;
    EXPECT_EQ(Lines(err).size(), 1u) << err;
  }
}

// A replay file of the two-round fixture with clock lines put in after its first reply.
std::string ClockReplay(const std::string& step, int times) {
  const std::vector<std::string> replies = FixtureReplies();
  std::string text = replies[0] + "\n";
  for (int k = 0; k < times; ++k) text += step + "\n";
  for (size_t k = 1; k < replies.size(); ++k) text += replies[k] + "\n";
  return text;
}

TEST_F(MistakesTest, AReplayClockOutOfTheStampsYearsIsRefusedAtItsLine) {
  const std::string config = Config();
  const struct {
    std::string step;
    int times;
    int line;  // refused here; 0: runs
  } cases[] = {
      {"-999999999", 25, 21},       // before 1400: the 20th step
      {"+999999999", 300, 253},     // into 9999: the 252nd step
      {"+999999999", 200, 0},       // the year 8364 runs
      {"-999999999", 19, 0},        // as does 1424
      {"poll -999999999", 25, 21},  // a step between rounds counts the same
  };
  for (const auto& c : cases) {
    WriteFile(dir + "clock.replay", ClockReplay(c.step, c.times));
    const Result r = Zelhost("--config '" + config + "' --replay '" + dir +
                             "clock.replay' --events '" + dir + "events.jsonl'");
    if (c.line == 0) {
      EXPECT_EQ(r.status, 0) << c.step << " x" << c.times << "\n" << r.err;
      EXPECT_EQ(Only(Events(dir + "events.jsonl"), "round").size(), 2u);
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.step << " x" << c.times;
    EXPECT_EQ(r.err, "zelhost: replay " + dir + "clock.replay line " + std::to_string(c.line) +
                         ": \"" + c.step +
                         "\" moves the clock out of the years 1400 to 9998, which the time "
                         "stamps hold\n");
    EXPECT_TRUE(Events(dir + "events.jsonl").empty()) << "nothing was sent";
  }
}

// The page size and count of a SQLite file, from its header.
size_t Pages(const std::string& file, size_t& pageSize) {
  const std::string bytes = ReadFile(file);
  pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  return bytes.size() / pageSize;
}

TEST_F(MistakesTest, AHistoryDamagedOnAnyPageOrAnotherProgramsIsRefusedUntouched) {
  WriteFile(dir + "two.replay", ReadFile(std::string(ZELHOST_DATA) + "/two_rounds.replay"));
  const std::string run =
      "--config '" + Config() + "' --replay '" + dir + "two.replay' --history '" + dir;
  ASSERT_EQ(Zelhost(run + "good.db'").status, 0);
  size_t pageSize = 0;
  const size_t pages = Pages(dir + "good.db", pageSize);
  ASSERT_GE(pages, 5u);  // header, pointer map, both tables and their indexes

  const std::string good = ReadFile(dir + "good.db");
  for (size_t page = 0; page < pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    std::string damaged = good;
    std::fill_n(damaged.begin() + static_cast<long>(page * pageSize), pageSize, '\xA5');
    WriteFile(dir + "damaged.db", damaged);
    const Result r = Zelhost(run + "damaged.db'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("zelhost: history " + dir + "damaged.db: ", 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("; nothing was written to it\n"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(dir + "damaged.db") == damaged) << "the file was written to";
  }

  // A database of another program, and a file that is no database at all.
  WriteFile(dir + "other.sql", "");
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "other.db").c_str(), &h), SQLITE_OK);
  sqlite3_exec(h, "CREATE TABLE history (id INTEGER, value TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(h);
  WriteFile(dir + "text.db", std::string(4096, 'x'));
  const struct {
    const char* file;
    const char* says;
  } others[] = {
      {"other.db", "not a history of zelhost: its table history has no column data_id"},
      {"text.db", "file is not a database"},
  };
  for (const auto& o : others) {
    const std::string before = ReadFile(dir + o.file);
    const Result r = Zelhost(run + o.file + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "zelhost: history " + dir + o.file + ": " + o.says + "; nothing was written to it\n");
    EXPECT_TRUE(ReadFile(dir + o.file) == before);
  }
}

}  // namespace
