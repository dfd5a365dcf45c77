// vexolan-host with libvexolan.so against vexolan-plcsim on a pty: what the
// operator reads and writes must match the simulated PLC's memory at the
// wire addresses each area maps to.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <algorithm>
#include <csignal>
#include <memory>

#include "plc_harness.h"

namespace {

using harness::Child;
using harness::Describe;
using harness::Dump;
using harness::FinalValues;
using harness::OfType;
using harness::Outcome;
using harness::RunToEnd;
using harness::ScratchDir;
using harness::SimulatedPlc;

enum class Format { Modbus, Private };

std::vector<std::string> HostArgs(const std::string& link, const std::vector<std::string>& extra,
                                  Format format = Format::Modbus) {
    // The pty needs no silent interval; generous time-outs keep a loaded
    // machine from turning into give-ups. --duration only bounds a run that
    // would not end by itself.
    std::vector<std::string> settings = {"--device",  link,   "--format",   "jsonl",
                                         "--refresh", "0",    "--silence",  "0",
                                         "--timeout", "1000", "--duration", "30"};
    if (format == Format::Private) settings.push_back("--private");
    return harness::HostCommand(settings, extra);
}

std::string Join(const std::vector<int>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
    return text;
}

std::vector<int> IntArray(const QJsonValue& value) {
    std::vector<int> out;
    for (const auto& v : value.toArray()) out.push_back(v.toInt());
    return out;
}

class HostAgainstPlc : public ::testing::TestWithParam<Format> {};

// One variable per area, away from offset 0, so that both the address text
// conversion and each area's wire base matter.
struct AreaCase {
    const char* name;
    const char* address;
    const char* table;
    std::vector<int> values;
    int area;
    int firstWire;
};
const AreaCase kAreaCases[] = {
    // name         address  table  values                  area  first wire address
    {"di_area0", "1.3", "di", {1, 0, 1, 1, 0, 0, 1}, 0, 10001 + 11},
    {"coil_area1", "2.6", "coil", {1, 1, 0, 1, 1}, 1, 1 + 22},
    {"di_area2", "0.5", "di", {1, 0, 0, 1}, 2, 10065 + 5},
    {"ir_area3", "20", "ir", {0x1234, 0, 0xFFFF}, 3, 30001 + 10},
    {"hr_area4", "6", "hr", {4660, 22136}, 4, 40001 + 3},
    {"ir_area5", "4", "ir", {777, 65000}, 5, 30017 + 2},
};

TEST_P(HostAgainstPlc, ReadsSeededValuesOfEveryArea) {
    ScratchDir dir;
    std::vector<std::string> seeds;
    std::string vars;
    for (const AreaCase& c : kAreaCases) {
        vars += std::string(c.name) + " " + std::to_string(c.area) + " " + c.address + " " +
                std::to_string(c.values.size()) + "\n";
        for (size_t i = 0; i < c.values.size(); ++i) {
            if (c.values[i] == 0) continue;
            seeds.push_back("--set");
            seeds.push_back(std::string(c.table) + ":" +
                            std::to_string(c.firstWire + static_cast<int>(i)) + "=" +
                            std::to_string(c.values[i]));
        }
    }
    // A one-shot read of hr 40051..40055, cut into three requests.
    const std::vector<int> once = {1, 2, 3, 4, 5};
    for (size_t i = 0; i < once.size(); ++i) {
        seeds.push_back("--set");
        seeds.push_back("hr:" + std::to_string(40051 + i) + "=" + std::to_string(once[i]));
    }
    SimulatedPlc plc(dir, seeds);
    ASSERT_TRUE(plc.ready());

    const Outcome run = RunToEnd(HostArgs(plc.link(),
                                          {"--vars", dir.File("areas.vars", vars), "--cycles", "2",
                                           "--block-size", "2", "--read-once", "4 100 5"},
                                          GetParam()));
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    auto values = FinalValues(run.out);
    for (const AreaCase& c : kAreaCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(values[c.name], c.values);
    }
    const auto reads = OfType(run.out, "read_once");
    ASSERT_EQ(reads.size(), 1u) << Describe(run);
    EXPECT_EQ(reads[0]["outcome"].toString(), "read");
    EXPECT_EQ(IntArray(reads[0]["values"]), once);
}

// What the host writes, and where the PLC must hold it.
struct WriteCase {
    const char* address;
    const char* table;
    std::vector<int> values;
    int area;
    int firstWire;
};
const WriteCase kWriteCases[] = {
    // address  table  values  area  first wire address
    {"10", "hr", {4660, 65535, 7, 0, 9}, 4, 40001 + 5},  // in pieces of --block-size 2
    {"0", "hr", {42}, 5, 40017},
    {"1.2", "coil", {1, 0, 1}, 1, 1 + 10},
    {"0.3", "coil", {1, 1}, 2, 65 + 3},
};

TEST_P(HostAgainstPlc, WritesLandInPlcMemory) {
    ScratchDir dir;
    // Cells the writes must clear.
    SimulatedPlc plc(dir, {"--set", "hr:40009=5", "--set", "coil:12=1"});
    ASSERT_TRUE(plc.ready());

    std::vector<std::string> args = {"--cycles", "1", "--block-size", "2"};
    Dump expected;
    int records = 0;
    for (const WriteCase& w : kWriteCases) {
        args.push_back("--write");
        args.push_back(std::to_string(w.area) + " " + w.address + " " + Join(w.values));
        for (size_t i = 0; i < w.values.size(); ++i) {
            if (w.values[i] != 0)
                expected[{1, w.table, w.firstWire + static_cast<int>(i)}] = w.values[i];
        }
        records += w.area >= 3 ? static_cast<int>((w.values.size() + 1) / 2)
                               : static_cast<int>(w.values.size());
    }
    const Outcome run = RunToEnd(HostArgs(plc.link(), args, GetParam()));
    const Dump dump = plc.StopAndDump();
    ASSERT_EQ(run.exitCode, 0) << Describe(run);

    EXPECT_EQ(dump, expected);
    const auto writes = OfType(run.out, "write");
    EXPECT_EQ(static_cast<int>(writes.size()), records) << Describe(run);
    for (const QJsonObject& w : writes) EXPECT_EQ(w["outcome"].toString(), "accepted");
}

INSTANTIATE_TEST_SUITE_P(Formats, HostAgainstPlc,
                         ::testing::Values(Format::Modbus, Format::Private),
                         [](const ::testing::TestParamInfo<Format>& row) {
                             return row.param == Format::Modbus ? "ModbusRtu" : "PrivateFrames";
                         });

// Every request draws exception 2. Under the poll policy (the tool's
// default) each write is given up alone, the station answered; without it
// the first give-up drops the write queued behind it, as runtimes expect.
TEST(HostAgainstPlcFaults, ExceptionReplyIsGivenUpAndDropsQueuedWritesOnlyWithoutThePolicy) {
    struct Case {
        const char* name;
        std::vector<std::string> policy;
        const char* secondOutcome;
        int secondStatus;  // -1: none, the record was dropped
    };
    const Case cases[] = {{"policy on", {}, "given up", 73},
                          {"policy off", {"--no-rest", "--no-hole-learning"}, "dropped", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        SimulatedPlc plc(dir, {"--exception", "1"});
        ASSERT_TRUE(plc.ready());
        const std::string vars = dir.File("one.vars", "v 4 0 1\n");
        std::vector<std::string> args = {"--vars", vars,      "--retries", "1",        "--write",
                                         "4 0 1",  "--write", "4 2 2",     "--cycles", "1"};
        args.insert(args.end(), c.policy.begin(), c.policy.end());

        const Outcome run = RunToEnd(HostArgs(plc.link(), args));
        EXPECT_EQ(run.exitCode, 1) << Describe(run);
        // The 5-byte exception reply is not the expected length: 71 + hostKey.
        const auto writes = OfType(run.out, "write");
        ASSERT_EQ(writes.size(), 2u) << Describe(run);
        EXPECT_EQ(writes[0]["hostKey"].toInt(), 1);
        EXPECT_EQ(writes[0]["outcome"].toString(), "given up");
        EXPECT_EQ(writes[0]["status"].toInt(), 72);
        EXPECT_EQ(writes[1]["hostKey"].toInt(), 2);
        EXPECT_EQ(writes[1]["outcome"].toString(), c.secondOutcome);
        if (c.secondStatus >= 0) {
            EXPECT_EQ(writes[1]["status"].toInt(), c.secondStatus);
        }
        // Once, why a write to another address went with the give-up.
        int dropNotes = 0;
        for (const QJsonObject& n : OfType(run.out, "notice")) {
            if (n["text"].toString().contains("single-station mode drops every write")) ++dropNotes;
        }
        EXPECT_EQ(dropNotes, c.secondStatus >= 0 ? 0 : 1) << Describe(run);
        const auto giveups = OfType(run.out, "giveup");
        ASSERT_FALSE(giveups.empty()) << Describe(run);
        EXPECT_EQ(giveups.back()["kind"].toString(), "cyclic read");
        EXPECT_EQ(giveups.back()["status"].toInt(), 71);
        EXPECT_EQ(giveups.back()["exception"].toInt(), 2);

        std::vector<std::string> relaxed = args;
        relaxed.push_back("--allow-giveups");
        const Outcome allowed = RunToEnd(HostArgs(plc.link(), relaxed));
        EXPECT_EQ(allowed.exitCode, 0) << Describe(allowed);

        EXPECT_EQ(plc.StopAndDump(), Dump{}) << "no write may reach the PLC";
    }
}

TEST(HostAgainstPlcStations, EachStationReadsItsOwnValues) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--stations", "1,2", "--set", "1/hr:40001=111", "--set",
                           "2/hr:40001=222", "--set", "1/coil:1=1", "--set", "2/coil:2=1"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("two.vars",
                                      "w1 4 0 1 1\n"
                                      "w2 4 0 1 2\n"
                                      "c1 1 0.0 2 1\n"
                                      "c2 1 0.0 2 2\n");

    const Outcome run = RunToEnd(HostArgs(
        plc.link(), {"--vars", vars, "--multi-station", "--cycles", "2", "--write", "4 2 5 2"}));
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    auto values = FinalValues(run.out);
    EXPECT_EQ(values["w1"], std::vector<int>{111});
    EXPECT_EQ(values["w2"], std::vector<int>{222});
    EXPECT_EQ(values["c1"], (std::vector<int>{1, 0}));
    EXPECT_EQ(values["c2"], (std::vector<int>{0, 1}));

    const Dump dump = plc.StopAndDump();
    EXPECT_EQ(dump.count({2, "hr", 40002}), 1u) << "the write goes to station 2";
    EXPECT_EQ(dump.count({1, "hr", 40002}), 0u) << "and to station 2 only";
}

TEST(HostAgainstPlcLink, ReopensTheDeviceWhenItComesBack) {
    ScratchDir dir;
    auto first =
        std::make_unique<SimulatedPlc>(dir, std::vector<std::string>{"--set", "hr:40001=5"});
    ASSERT_TRUE(first->ready());
    const std::string vars = dir.File("one.vars", "v 4 0 1\n");
    Child host(HostArgs(first->link(), {"--vars", vars, "--refresh", "50", "--allow-giveups"}));
    ASSERT_TRUE(host.WaitForOutput("\"values\":[5]", 15000));

    first->StopAndDump();
    ASSERT_TRUE(host.WaitForOutput("\"state\":\"down\"", 15000));
    SimulatedPlc second(dir, {"--set", "hr:40001=6"});
    ASSERT_TRUE(second.ready());
    EXPECT_TRUE(host.WaitForOutput("\"state\":\"up\"", 15000));
    EXPECT_TRUE(host.WaitForOutput("\"values\":[6]", 15000));

    host.Signal(SIGINT);
    const Outcome run = host.Wait(15000);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    const auto summary = OfType(run.out, "summary");
    ASSERT_EQ(summary.size(), 1u) << Describe(run);
    EXPECT_NE(summary[0]["stop"].toString().indexOf("signal"), -1);
    EXPECT_EQ(FinalValues(run.out)["v"], std::vector<int>{6});
}

// One exit code for each kind of refusal: 2 the command line, 3 something
// named that cannot be used, 4 a line of the variable file, whichever rule
// refuses it, always named FILE:LINE.
TEST(HostSetup, RefusesToStartWithAClearMessage) {
    ScratchDir dir;
    const std::string badVars = dir.File("bad.vars", "ok 4 0 1\n# comment\nbad 1 7 1\n");
    const std::string pastWire = dir.File("wire.vars", "ok 4 0 1\nfar 4 70000 1\n");
    const std::string station = dir.File("station.vars", "ok 4 0 1\nother 4 0 1 2\n");
    const std::string twice = dir.File("twice.vars", "ok 4 0 1\nok 4 2 1\n");
    SimulatedPlc plc(dir, {});
    ASSERT_TRUE(plc.ready());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {"unknown option", {"--device", "/dev/null", "--colour"}, 2, "--colour"},
        {"bad number", {"--device", "/dev/null", "--baud", "fast"}, 2, "--baud"},
        // Any rate in the range is tried on the line itself (a pty takes 12345).
        {"rate above the range", {"--device", "/dev/null", "--baud", "4000001"}, 2, "--baud"},
        {"no device", {"--baud", "9600"}, 2, "--device"},
        {"missing device", {"--device", "/nonexistent/ttyVX"}, 3, "/nonexistent/ttyVX"},
        {"not a serial device", {"--device", "/dev/null"}, 3, "/dev/null"},
        {"variable file line of a bad form",
         {"--device", "/dev/null", "--vars", badVars},
         4,
         badVars + ":3:"},
        {"variable file line past the word area",
         {"--device", "/dev/null", "--vars", pastWire},
         4,
         pastWire + ":2:"},
        {"variable file line of another station",
         {"--device", "/dev/null", "--vars", station},
         4,
         station + ":2:"},
        {"variable defined twice", {"--device", "/dev/null", "--vars", twice}, 4, twice + ":2:"},
        {"missing variable file",
         {"--device", "/dev/null", "--vars", dir.path() + "/none.vars"},
         3,
         "none.vars"},
        {"events file that cannot be written",
         {"--device", plc.link(), "--read-once", "4 0 1", "--events", dir.path() + "/no/ev"},
         3,
         "--events"},
        {"missing library",
         {"--device", "/dev/null", "--library", dir.path() + "/libvexolan.so"},
         3,
         dir.path() + "/libvexolan.so"},
        {"library without the entry points",
         {"--device", "/dev/null", "--library", QT_CORE_LIBRARY_PATH},
         3,
         "SetComInfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {VEXOLAN_HOST_PATH};
        if (std::find(c.args.begin(), c.args.end(), "--library") == c.args.end()) {
            argv.insert(argv.end(), {"--library", VEXOLAN_LIBRARY_PATH});
        }
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Outcome run = RunToEnd(argv);
        EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(run);
    }
}

}  // namespace
