// Late answers against the owed answers of vexolan-host's line: a station
// busy with a late answer either misses the requests meanwhile or queues
// them (vexolan-plcsim --late P:MS:MODE), and no value shown good, no
// one-shot read and no write's outcome may be another request's answer,
// however late it comes. Seeded faults on a pty; every run is bounded by the
// work it does.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plc_harness.h"

namespace {

using harness::Describe;
using harness::Dump;
using harness::JsonLines;
using harness::OfType;
using harness::Outcome;
using harness::RunToEnd;
using harness::ScratchDir;
using harness::SimulatedPlc;

std::vector<std::string> Host(const std::string& link, const std::vector<std::string>& extra) {
    return harness::HostCommand({"--device", link, "--format", "jsonl", "--duration", "150",
                                 "--allow-giveups", "--timeout", "100"},
                                extra);
}

// Four one-word registers, read cyclically and one-shot: every answer has
// the same shape, so a late answer would pass every check in another
// request's window. By word offset (the address typed is twice it).
const std::map<int, int> kHeld = {{0, 1111}, {100, 2222}, {200, 3333}, {300, 4444}};

struct ReadCase {
    const char* name;
    const char* late;  // --late P:MS:MODE, against a time-out of 100 ms
    bool multiStation;
};

// Every value shown good is the PLC's, every one-shot read reports its own
// register, each read ends once, and the run ends with nothing unfinished.
void ExpectReadsTrue(const ReadCase& c) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::vector<std::string> sim = {"--late", c.late, "--seed", "2", "--no-live"};
    std::string vars;
    const std::string station = c.multiStation ? " 1" : "";
    std::vector<std::string> args = {"--vars", "", "--refresh", "10", "--cycles", "30"};
    if (c.multiStation) args.push_back("--multi-station");
    for (const auto& [offset, value] : kHeld) {
        sim.push_back("--set");
        sim.push_back("hr:" + std::to_string(40001 + offset) + "=" + std::to_string(value));
        vars += "v" + std::to_string(offset) + " 4 " + std::to_string(2 * offset) + " 1" + station +
                "\n";
    }
    constexpr int kRounds = 6;
    for (int i = 0; i < kRounds; ++i) {
        for (const auto& held : kHeld) {
            args.push_back("--read-once");
            args.push_back("4 " + std::to_string(2 * held.first) + " 1" + station);
        }
    }
    args[1] = dir.File("four.vars", vars);
    SimulatedPlc plc(dir, sim);
    ASSERT_TRUE(plc.ready());
    const Outcome run = RunToEnd(Host(plc.link(), args), 140000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);

    int good = 0;
    std::map<int, int> outcomes;  // per read id
    int read = 0;
    for (const QJsonObject& o : JsonLines(run.out)) {
        const QString type = o["type"].toString();
        if (type == "read_once") {
            ++outcomes[o["request"].toInt()];
            if (o["outcome"].toString() != "read") continue;
            ++read;
            const int offset = o["offset"].toInt();
            EXPECT_EQ(o["values"].toArray(), QJsonArray{kHeld.at(offset)})
                << "one-shot read of offset " << offset << "\n"
                << Describe(run);
        }
        if (type != "values" && type != "final") continue;
        for (const auto& row : o["vars"].toArray()) {
            const QJsonObject v = row.toObject();
            if (v["quality"].toString() != "good") continue;
            ++good;
            EXPECT_EQ(v["raw"].toArray(), QJsonArray{kHeld.at(v["address"].toString().toInt() / 2)})
                << v["name"].toString().toStdString() << "\n"
                << Describe(run);
        }
    }
    EXPECT_GT(good, 0) << Describe(run);
    EXPECT_GT(read, 0) << Describe(run);
    EXPECT_EQ(outcomes.size(), static_cast<size_t>(kRounds * kHeld.size())) << Describe(run);
    for (const auto& [id, n] : outcomes) EXPECT_EQ(n, 1) << "read " << id;
    const QJsonObject summary = OfType(run.out, "summary").back();
    EXPECT_EQ(summary["readOnce"].toObject()["unfinished"].toInt(), 0);
}

// Answers 2.5 and 15 times the time-out late, from a station that misses
// what comes while it is busy.
TEST(OwedAnswersAgainstTheSimulatedPlc, ReadsOfAStationThatIgnoresRequestsWhileBusy) {
    const ReadCase cases[] = {
        {"2.5 times late, one station", "0.1:250:ignore", false},
        {"15 times late, stations on the line", "0.05:1500:ignore", true},
    };
    for (const ReadCase& c : cases) ExpectReadsTrue(c);
}

// The same from a station that queues what comes while it is busy and
// answers it in turn: the late answers come back to back.
TEST(OwedAnswersAgainstTheSimulatedPlc, ReadsOfAStationThatQueuesRequestsWhileBusy) {
    const ReadCase cases[] = {
        {"2.5 times late, stations on the line", "0.1:250:queue", true},
        {"15 times late, one station", "0.05:1500:queue", false},
    };
    for (const ReadCase& c : cases) ExpectReadsTrue(c);
}

// Writes of values of their own, each read back once: the read-back reports
// the value written, and a write accepted is held by the PLC.
TEST(OwedAnswersAgainstTheSimulatedPlc, WritesAndTheirReadBacksWithLateAnswers) {
    struct Case {
        const char* name;
        const char* late;
        bool multiStation;
    };
    const Case cases[] = {
        {"a station that ignores requests while busy", "0.2:400:ignore", false},
        {"a station that queues them", "0.2:400:queue", true},
    };
    constexpr int kWrites = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        SimulatedPlc plc(dir, {"--late", c.late, "--seed", "4", "--no-live"});
        ASSERT_TRUE(plc.ready());
        const std::string station = c.multiStation ? " 1" : "";
        std::vector<std::string> args = {"--refresh", "0"};
        if (c.multiStation) args.push_back("--multi-station");
        for (int i = 0; i < kWrites; ++i) {
            const std::string at = "4 " + std::to_string(2 * i) + " ";
            std::string write = at;
            write += std::to_string(500 + i);
            write += station;
            std::string read = at;
            read += "1";
            read += station;
            args.insert(args.end(), {"--write", write, "--read-once", read});
        }
        const Outcome run = RunToEnd(Host(plc.link(), args), 140000);
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        const Dump dump = plc.StopAndDump();
        for (const QJsonObject& e : OfType(run.out, "read_once")) {
            if (e["outcome"].toString() != "read") continue;
            const int i = e["offset"].toInt();
            EXPECT_EQ(e["values"].toArray(), QJsonArray{500 + i}) << "read-back " << i;
        }
        for (const QJsonObject& e : OfType(run.out, "write")) {
            if (e["outcome"].toString() != "accepted") continue;
            const int i = e["offset"].toInt();
            const auto cell = dump.find({1, "hr", 40001 + i});
            ASSERT_NE(cell, dump.end()) << "write " << i;
            EXPECT_EQ(cell->second, 500 + i) << "write " << i;
        }
    }
}

// Writes on a line that loses four requests in ten, one station, a cyclic
// block beside them: each write request ends once, no record is counted
// twice, and no write reported dropped is held by the PLC (with the poll
// policy a station's queued work is kept, and sent, after a give-up).
TEST(OwedAnswersAgainstTheSimulatedPlc, EveryWriteHasOneTrueOutcome) {
    constexpr int kWrites = 60;
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--drop", "0.4", "--seed", "6", "--no-live"});
    ASSERT_TRUE(plc.ready());
    std::vector<std::string> args = {"--vars",    dir.File("one.vars", "c 4 1000 1\n"),
                                     "--refresh", "0",
                                     "--retries", "1",
                                     "--cycles",  "5"};
    for (int i = 0; i < kWrites; ++i)
        args.insert(args.end(),
                    {"--write", "4 " + std::to_string(2 * i) + " " + std::to_string(700 + i)});
    const Outcome run = RunToEnd(Host(plc.link(), args), 140000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const Dump dump = plc.StopAndDump();

    std::map<int, int> outcomes;  // per write request
    for (const QJsonObject& e : OfType(run.out, "write_request")) ++outcomes[e["request"].toInt()];
    EXPECT_EQ(outcomes.size(), static_cast<size_t>(kWrites)) << Describe(run);
    for (const auto& [id, n] : outcomes) EXPECT_EQ(n, 1) << "write " << id;
    std::set<int> recorded;
    for (const QJsonObject& e : OfType(run.out, "write")) {
        const int i = e["offset"].toInt();
        EXPECT_TRUE(recorded.insert(i).second) << "write " << i << " has two outcomes";
        const auto cell = dump.find({1, "hr", 40001 + i});
        const bool held = cell != dump.end() && cell->second == 700 + i;
        const QString outcome = e["outcome"].toString();
        if (outcome == "accepted") {
            EXPECT_TRUE(held) << "write " << i;
        }
        if (outcome == "dropped") {
            EXPECT_FALSE(held) << "write " << i << " dropped, then done";
        }
    }
    const QJsonObject writes = OfType(run.out, "summary").back()["writes"].toObject();
    int counted = 0;
    for (const QString& key : writes.keys()) counted += writes[key].toInt();
    EXPECT_EQ(counted, kWrites) << Describe(run);
    EXPECT_EQ(OfType(run.out, "summary").back()["outcomesAfterReport"].toInt(), 0);
}

// A muted station sends nothing, so nothing teaches its time-out, however
// late the station beside it answers.
TEST(OwedAnswersAgainstTheSimulatedPlc, AMutedStationKeepsTheTimeoutAskedFor) {
    ScratchDir dir;
    SimulatedPlc plc(dir,
                     {"--stations", "1,2", "--mute", "2", "--late", "0.2:1500", "--seed", "8"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("two.vars", "a 4 0 1 1\nb 4 200 1 1\nc 4 0 1 2\n");
    const Outcome run =
        RunToEnd(Host(plc.link(), {"--vars", vars, "--multi-station", "--cycles", "40"}), 140000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    for (const QJsonValue s : OfType(run.out, "summary").back()["stations"].toArray()) {
        const QJsonObject station = s.toObject();
        if (station["station"].toInt() == 2) {
            EXPECT_EQ(station["timeoutMs"].toDouble(), 100) << Describe(run);
        }
    }
}

// A broadcast write and then a read of what it wrote, on a line paced like
// 19200 baud: the line keeps quiet for the turnaround after the broadcast,
// so the PLC takes both frames apart and holds every value.
TEST(OwedAnswersAgainstTheSimulatedPlc, ABroadcastWriteIsHeldAndReadBack) {
    constexpr int kWrites = 10;
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--pace", "19200", "--no-live"});
    ASSERT_TRUE(plc.ready());
    std::vector<std::string> args = {"--multi-station", "--refresh", "0", "--timeout", "500"};
    for (int i = 0; i < kWrites; ++i) {
        const std::string at = "4 " + std::to_string(2 * i) + " ";
        args.insert(args.end(),
                    {"--write", at + std::to_string(900 + i) + " 0", "--read-once", at + "1 1"});
    }
    const Outcome run = RunToEnd(Host(plc.link(), args), 140000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const Dump dump = plc.StopAndDump();
    int broadcast = 0;
    for (const QJsonObject& e : OfType(run.out, "write")) {
        EXPECT_EQ(e["outcome"].toString(), "broadcast");
        ++broadcast;
    }
    EXPECT_EQ(broadcast, kWrites);
    int readBack = 0;
    for (const QJsonObject& e : OfType(run.out, "read_once")) {
        if (e["outcome"].toString() != "read") continue;
        ++readBack;
        EXPECT_EQ(e["values"].toArray(), QJsonArray{900 + e["offset"].toInt()});
    }
    EXPECT_EQ(readBack, kWrites) << Describe(run);
    for (int i = 0; i < kWrites; ++i) {
        const auto cell = dump.find({1, "hr", 40001 + i});
        ASSERT_NE(cell, dump.end()) << "write " << i;
        EXPECT_EQ(cell->second, 900 + i);
    }
}

}  // namespace
