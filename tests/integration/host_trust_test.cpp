// What vexolan-host tells the operator must be what the PLC holds, and what
// it is asked to do must go where it says or be refused on the command line:
// stations, addresses, qualities, exception names, every write accounted
// for, bounded runs, times on events, typed values, the scan period, the
// station scan and the version, each against vexolan-plcsim on a pty.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <set>

#include "plc_harness.h"

namespace {

using harness::Child;
using harness::Describe;
using harness::Dump;
using harness::FinalValues;
using harness::JsonLines;
using harness::OfType;
using harness::Outcome;
using harness::RunToEnd;
using harness::ScratchDir;
using harness::SimulatedPlc;

// A pty needs no silent interval; generous time-outs keep a loaded machine
// from turning into give-ups. --duration only bounds a run that would not
// end by itself.
std::vector<std::string> Host(const std::string& link, const std::vector<std::string>& extra,
                              const char* format = "jsonl") {
    return harness::HostCommand({"--device", link, "--format", format, "--refresh", "0",
                                 "--silence", "0", "--timeout", "1000", "--duration", "30"},
                                extra);
}

bool Has(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

QJsonObject FinalVar(const std::string& out, const QString& name) {
    for (const QJsonObject& final : OfType(out, "final")) {
        for (const auto& v : final["vars"].toArray()) {
            if (v.toObject()["name"].toString() == name) return v.toObject();
        }
    }
    return {};
}

QJsonObject Summary(const std::string& out) {
    const auto s = OfType(out, "summary");
    return s.empty() ? QJsonObject() : s.back();
}

// Command lines that would send something somewhere else than it says are
// refused before anything is opened: exit 2 (4 for a line of the variable
// file) and one line naming the way out.
TEST(HostRefuses, WhatWouldGoElsewhere) {
    ScratchDir dir;
    const std::string otherStation = dir.File("s2.vars", "v 4 0 1 2\n");
    const std::string pastWire = dir.File("wire.vars", "v 4 51068 2\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        int exitCode = 2;
    };
    const Case cases[] = {
        // Stations.
        {"write to another station", {"--write", "4 0 5 4"}, "--multi-station"},
        {"read of another station", {"--read-once", "4 0 1 3"}, "--station 3"},
        {"variable of another station", {"--vars", otherStation}, "--multi-station", 4},
        {"read of the broadcast address",
         {"--read-once", "4 0 1 0", "--multi-station"},
         "broadcast"},
        {"variables polled at station 0",
         {"--station", "0", "--vars", otherStation, "--multi-station", "--read-once", "4 0 1"},
         "broadcast"},
        // Addresses.
        {"odd byte address", {"--write", "4 1 5"}, "odd"},
        {"reference number as address", {"--read-once", "4 40001 1"}, "reference number"},
        {"address past the last wire address", {"--read-once", "4 60000 1"}, "65535"},
        {"read running past 65535", {"--read-once", "4 51068 2"}, "byte numbers 0..51068"},
        {"variable running past 65535", {"--vars", pastWire}, "65535", 4},
        {"bit read past 65535", {"--read-once", "0 6941.0 1"}, "0.0..6940.7"},
        {"write to discrete inputs", {"--write", "0 0.0 1"}, "read-only"},
        {"write to input registers", {"--write", "3 0 1"}, "read-only"},
        {"block larger than a Modbus request", {"--block-size", "126"}, "125"},
        // Values.
        {"f32 with an odd count", {"--read-once", "4 0 3 f32"}, "even"},
        {"i16 out of range", {"--write", "4 0 40000 i16"}, "-32768..32767"},
        {"type on a bit area", {"--write", "1 0.0 1 u16"}, "takes no type"},
        {"unknown type", {"--write", "4 0 1 float"}, "is not a type"},
        // Bounds.
        {"duration nan", {"--duration", "nan"}, "--duration"},
        {"duration inf", {"--duration", "inf"}, "--duration"},
        {"duration overflowing", {"--duration", "1e400"}, "--duration"},
        {"scan range backwards", {"--scan-stations", "5-2"}, "--scan-stations"},
        {"scan with a write", {"--scan-stations", "1-2", "--write", "4 0 1"}, "runs alone"},
        // Browser view.
        {"browser view port out of range", {"--http", "127.0.0.1:65536"}, "--http"},
        {"browser view at a host name", {"--http", "bench.example:8080"}, "numeric address"},
        {"writes over HTTP without the view", {"--http-writes"}, "--http-writes needs --http"},
        {"browser view of a station scan",
         {"--http", "8080", "--scan-stations", "1-3"},
         "station scan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = RunToEnd(harness::HostCommand({"--device", "/dev/null"}, c.args));
        EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
        EXPECT_TRUE(Has(run.err, c.message)) << Describe(run);
    }
}

// Advice that refuses nothing: an address that looks like a reference
// number, and writes to areas that read back from another table.
TEST(HostAdvises, ReferenceNumbersAndAreasThatReadBackElsewhere) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {});
    ASSERT_TRUE(plc.ready());
    const Outcome run = RunToEnd(
        Host(plc.link(), {"--read-once", "4 40010 1", "--write", "5 0 7", "--write", "2 0.0 1"}));
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_TRUE(Has(run.err, "reference 40010 is address")) << Describe(run);
    EXPECT_TRUE(Has(run.err, "area 5 writes holding registers from 40017")) << Describe(run);
    EXPECT_TRUE(Has(run.err, "area 2 writes coils from 65")) << Describe(run);
    const Dump dump = plc.StopAndDump();
    EXPECT_EQ(dump.count({1, "hr", 40017}), 1u);
    EXPECT_EQ(dump.count({1, "coil", 65}), 1u);
}

// A broadcast write is allowed and gets no answer to wait for: its outcome
// is its own, never "accepted", and the run still exits 0.
TEST(HostStations, BroadcastWriteIsSent) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {});
    ASSERT_TRUE(plc.ready());
    const Outcome run = RunToEnd(Host(plc.link(), {"--write", "4 0 77 0", "--multi-station"}));
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    const auto writes = OfType(run.out, "write");
    ASSERT_EQ(writes.size(), 1u) << Describe(run);
    EXPECT_EQ(writes[0]["outcome"].toString(), "broadcast");
    EXPECT_EQ(writes[0]["detail"].toString(), "sent to every station; none answers a broadcast");
    EXPECT_EQ(writes[0]["station"].toInt(), 0);
    const QJsonObject summary = OfType(run.out, "summary").back();
    EXPECT_EQ(summary["writes"].toObject()["broadcast"].toInt(), 1) << Describe(run);
    EXPECT_EQ(summary["writes"].toObject()["accepted"].toInt(), 0) << Describe(run);
}

// A variable is never read until its block answers; a station that does not
// answer leaves it so, with no made-up zeros in the final values.
TEST(HostQuality, NeverReadWhenTheStationDoesNotAnswer) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--stations", "2", "--set", "2/hr:40001=9"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("one.vars", "v 4 0 4\n");
    const Outcome run = RunToEnd(Host(plc.link(), {"--vars", vars, "--cycles", "1", "--retries",
                                                   "0", "--timeout", "50", "--allow-giveups"}));
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    const QJsonObject v = FinalVar(run.out, "v");
    EXPECT_EQ(v["quality"].toString(), "never read") << Describe(run);
    EXPECT_TRUE(v["values"].toArray().isEmpty());

    const Outcome text = RunToEnd(Host(
        plc.link(),
        {"--vars", vars, "--cycles", "1", "--retries", "0", "--timeout", "50", "--allow-giveups"},
        "table"));
    EXPECT_TRUE(Has(text.out, "final v area 4 address 0 station 1: never read")) << Describe(text);
}

// Good while its block answers, with an age; stale once the block is given
// up (here: the PLC goes away), until the next good answer.
TEST(HostQuality, GoodThenStaleThenGoodAgain) {
    ScratchDir dir;
    auto first =
        std::make_unique<SimulatedPlc>(dir, std::vector<std::string>{"--set", "hr:40001=5"});
    ASSERT_TRUE(first->ready());
    const std::string vars = dir.File("one.vars", "v 4 0 1\n");
    Child host(Host(first->link(), {"--vars", vars, "--refresh", "50", "--allow-giveups",
                                    "--retries", "0", "--timeout", "100"}));
    ASSERT_TRUE(host.WaitForOutput("\"quality\":\"good\"", 15000));

    first->StopAndDump();
    ASSERT_TRUE(host.WaitForOutput("\"quality\":\"stale\"", 15000));
    SimulatedPlc second(dir, {"--set", "hr:40001=6"});
    ASSERT_TRUE(second.ready());
    EXPECT_TRUE(host.WaitForOutput("\"quality\":\"good\"", 15000));

    host.Signal(SIGINT);
    const Outcome run = host.Wait(15000);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    const QJsonObject v = FinalVar(run.out, "v");
    EXPECT_EQ(v["quality"].toString(), "good");
    EXPECT_TRUE(v["age"].isDouble());
    EXPECT_EQ(v["raw"].toArray(), QJsonArray{6});
    // A stale row shows the last value the PLC held, marked.
    bool staleRowSeen = false;
    for (const QJsonObject& values : OfType(run.out, "values")) {
        for (const auto& row : values["vars"].toArray()) {
            const QJsonObject o = row.toObject();
            if (o["quality"].toString() != "stale") continue;
            staleRowSeen = true;
            EXPECT_EQ(o["raw"].toArray(), QJsonArray{5});
        }
    }
    EXPECT_TRUE(staleRowSeen) << Describe(run);
}

// When the link goes down every value known is stale at once, with the
// reason, though each block alone would take its time-out to give up.
TEST(HostQuality, EveryValueStaleAtOnceWhenTheLinkGoesDown) {
    ScratchDir dir;
    auto plc = std::make_unique<SimulatedPlc>(
        dir, std::vector<std::string>{"--set", "hr:40001=5", "--set", "hr:40201=6"});
    ASSERT_TRUE(plc->ready());
    const std::string vars = dir.File("two.vars", "a 4 0 1\nb 4 400 1\n");
    Child host(Host(plc->link(), {"--vars", vars, "--refresh", "50", "--allow-giveups", "--retries",
                                  "0", "--timeout", "1000"}));
    ASSERT_TRUE(host.WaitForOutput("\"name\":\"a\",\"quality\":\"good\"", 15000));
    ASSERT_TRUE(host.WaitForOutput("\"name\":\"b\",\"quality\":\"good\"", 15000));
    plc->StopAndDump();
    ASSERT_TRUE(host.WaitForOutput("\"reason\":\"link down\"", 15000));
    host.Signal(SIGINT);
    const Outcome run = host.Wait(15000);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);

    // The first rows that are not good any more: both, stale for the link.
    bool seen = false;
    for (const QJsonObject& values : OfType(run.out, "values")) {
        std::map<QString, QJsonObject> rows;
        for (const auto& row : values["vars"].toArray()) {
            rows[row.toObject()["name"].toString()] = row.toObject();
        }
        const bool anyStale = (rows.count("a") && rows["a"]["quality"] == "stale") ||
                              (rows.count("b") && rows["b"]["quality"] == "stale");
        if (!anyStale) continue;
        for (const char* name : {"a", "b"}) {
            EXPECT_EQ(rows[name]["quality"].toString(), "stale") << name << Describe(run);
            EXPECT_EQ(rows[name]["reason"].toString(), "link down") << name;
        }
        seen = true;
        break;
    }
    EXPECT_TRUE(seen) << Describe(run);
    EXPECT_EQ(FinalVar(run.out, "b")["reason"].toString(), "link down");
    EXPECT_EQ(FinalVar(run.out, "b")["raw"].toArray(), QJsonArray{6});
}

// A PLC that answers after the time-out puts its answer on the line while
// the next request waits; two one-word reads have answers of one shape, so
// only the host's listening past a time-out keeps 40001's value off 40101.
TEST(HostLateAnswers, NeverShownAsTheNextRequests) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--late", "1:250", "--set", "hr:40001=111", "--set", "hr:40101=222"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("two.vars", "a 4 0 1\nb 4 200 1\n");
    const Outcome run = RunToEnd(Host(plc.link(), {"--vars", vars, "--timeout", "200", "--refresh",
                                                   "50", "--duration", "3", "--allow-giveups"}));
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    const std::map<QString, int> held = {{"a", 111}, {"b", 222}};
    ASSERT_FALSE(OfType(run.out, "values").empty()) << Describe(run);
    for (const QJsonObject& values : OfType(run.out, "values")) {
        for (const auto& row : values["vars"].toArray()) {
            const QJsonObject o = row.toObject();
            if (o["quality"].toString() == "never read") continue;
            EXPECT_EQ(o["raw"].toArray(), QJsonArray{held.at(o["name"].toString())})
                << o["name"].toString().toStdString() << "\n"
                << Describe(run);
        }
    }
}

// An exception reply is named in every event, and a station whose every
// block draws exception 2 gets one notice about reference numbers.
TEST(HostExceptions, NamedInEventsWithOneNoticeAboutReferenceNumbers) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--exception", "1"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("two.vars", "a 4 0 1\nb 3 100 1\n");
    const Outcome run = RunToEnd(
        Host(plc.link(), {"--vars", vars, "--retries", "0", "--cycles", "3", "--write", "4 2 1"}));
    EXPECT_EQ(run.exitCode, 1) << Describe(run);
    const auto giveups = OfType(run.out, "giveup");
    ASSERT_FALSE(giveups.empty()) << Describe(run);
    for (const QJsonObject& g : giveups) {
        EXPECT_EQ(g["exceptionName"].toString(), "illegal data address");
        EXPECT_TRUE(g["text"].toString().contains("exception 2 (illegal data address)"));
        EXPECT_FALSE(g["text"].toString().contains("wrong length"));
    }
    const auto writes = OfType(run.out, "write");
    ASSERT_EQ(writes.size(), 1u) << Describe(run);
    EXPECT_EQ(writes[0]["outcome"].toString(), "given up");
    EXPECT_EQ(writes[0]["exception"].toInt(), 2);
    // One notice about reference numbers; with the poll policy on, each
    // variable alone drew the exception, and each is told once as a bad
    // address.
    int aboutReferences = 0;
    std::set<QString> badAddresses;
    for (const QJsonObject& n : OfType(run.out, "notice")) {
        const QString text = n["text"].toString();
        if (text.contains("reference numbers")) {
            ++aboutReferences;
            EXPECT_TRUE(text.contains("40001"));
        } else if (text.contains("is a bad address")) {
            EXPECT_TRUE(badAddresses.insert(text.section(' ', 0, 0)).second) << "told twice";
        } else {
            ADD_FAILURE() << text.toStdString();
        }
    }
    EXPECT_EQ(aboutReferences, 1) << Describe(run);
    EXPECT_EQ(badAddresses, (std::set<QString>{"a", "b"})) << Describe(run);

    const Outcome read = RunToEnd(Host(plc.link(), {"--retries", "0", "--read-once", "4 4 1"}));
    EXPECT_EQ(read.exitCode, 1) << Describe(read);
    const auto reads = OfType(read.out, "read_once");
    ASSERT_EQ(reads.size(), 1u) << Describe(read);
    EXPECT_EQ(reads[0]["outcome"].toString(), "given up");
    EXPECT_EQ(reads[0]["exceptionName"].toString(), "illegal data address");
}

// More writes than the driver's queue holds: each ends in exactly one
// outcome, none lost to the full queue.
TEST(HostWrites, EveryWriteEndsInOneOutcome) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {});
    ASSERT_TRUE(plc.ready());
    std::vector<std::string> args;
    constexpr int kWrites = 1100;
    for (int i = 0; i < kWrites; ++i) {
        args.push_back("--write");
        args.push_back("4 " + std::to_string(2 * i) + " " + std::to_string(i + 1));
    }
    const Outcome run = RunToEnd(Host(plc.link(), args), 60000);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonObject writes = Summary(run.out)["writes"].toObject();
    EXPECT_EQ(writes["accepted"].toInt(), kWrites);
    const Dump dump = plc.StopAndDump();
    EXPECT_EQ(dump.size(), static_cast<size_t>(kWrites));
    EXPECT_EQ(dump.at({1, "hr", 40001 + kWrites - 1}), kWrites);

    // A PLC that never answers: one write gives up, the driver drops what
    // waits, the rest follow; still one outcome each.
    SimulatedPlc silent(dir, {"--stations", "9"}, "silent");
    ASSERT_TRUE(silent.ready());
    args.insert(args.end(), {"--retries", "0", "--timeout", "20"});
    const Outcome dead = RunToEnd(Host(silent.link(), args), 60000);
    EXPECT_EQ(dead.exitCode, 1) << dead.err;
    const QJsonObject lost = Summary(dead.out)["writes"].toObject();
    EXPECT_EQ(lost["accepted"].toInt() + lost["givenUp"].toInt() + lost["dropped"].toInt() +
                  lost["refused"].toInt() + lost["unfinished"].toInt(),
              kWrites)
        << dead.err;
    EXPECT_GT(lost["dropped"].toInt(), 0);
}

// A run made only of requests ends when they have finished.
TEST(HostRun, OneShotReadsWithoutVariablesEndWhenDone) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--set", "hr:40003=12"});
    ASSERT_TRUE(plc.ready());
    const Outcome run = RunToEnd(harness::HostCommand({"--device", plc.link(), "--format", "jsonl",
                                                       "--silence", "0", "--read-once", "4 4 1"},
                                                      {}),
                                 20000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(Summary(run.out)["stop"].toString(), "requests finished");
    const auto reads = OfType(run.out, "read_once");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]["values"].toArray(), QJsonArray{12});
}

// Every event, in every format, and every trace line carry an ISO 8601
// wall-clock time with milliseconds.
TEST(HostEvents, CarryTheirTimeInEveryFormat) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {});
    ASSERT_TRUE(plc.ready());
    const QRegularExpression iso(
        QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z"));
    const std::vector<std::string> args = {"--write", "4 0 1", "--trace"};

    const Outcome jsonl = RunToEnd(Host(plc.link(), args));
    ASSERT_EQ(jsonl.exitCode, 0) << Describe(jsonl);
    const auto writes = OfType(jsonl.out, "write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(iso.match(writes[0]["time"].toString()).hasMatch());

    const Outcome text = RunToEnd(Host(plc.link(), args, "table"));
    const QString textOut = QString::fromStdString(text.out);
    EXPECT_TRUE(
        QRegularExpression("(^|\\n)" + iso.pattern() + " write 1 ").match(textOut).hasMatch())
        << Describe(text);
    const QString trace = QString::fromStdString(text.err);
    EXPECT_TRUE(
        QRegularExpression("(^|\\n)" + iso.pattern() + " > 01 06 9C 41").match(trace).hasMatch())
        << Describe(text);

    const Outcome csv = RunToEnd(Host(plc.link(), args, "csv"));
    EXPECT_TRUE(QRegularExpression("\\n" + iso.pattern() + ",write,.*,1,1,,accepted,")
                    .match(QString::fromStdString(csv.out))
                    .hasMatch())
        << Describe(csv);
}

// Every record has its time, final rows and summaries too; csv's rows,
// final rows and events share one header on stdout, and --events takes the
// events to a file of their own.
TEST(HostRecords, EveryRecordTimedEventsWithTheRowsOrInTheirFile) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--set", "hr:40001=0x4049", "--set", "hr:40002=0x0FD0"});
    ASSERT_TRUE(plc.ready());
    const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    const std::string vars = dir.File("pi.vars", "pi 4 0 2 f32\n");
    const std::vector<std::string> args = {"--vars", vars, "--cycles", "2", "--write", "4 10 1"};

    const Outcome jsonl = RunToEnd(Host(plc.link(), args));
    ASSERT_EQ(jsonl.exitCode, 0) << Describe(jsonl);
    for (const QJsonObject& record : JsonLines(jsonl.out)) {
        EXPECT_TRUE(iso.match(record["time"].toString()).hasMatch())
            << record["type"].toString().toStdString() << Describe(jsonl);
    }
    EXPECT_EQ(OfType(jsonl.out, "final").size(), 1u);
    EXPECT_EQ(OfType(jsonl.out, "summary").size(), 1u);
    // An f32 reads in JSON as the table prints it.
    EXPECT_TRUE(Has(jsonl.out, "\"values\":[3.14159]")) << Describe(jsonl);

    const Outcome csv = RunToEnd(Host(plc.link(), args, "csv"));
    ASSERT_EQ(csv.exitCode, 0) << Describe(csv);
    const QStringList lines = QString::fromStdString(csv.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << Describe(csv);
    const QStringList header = lines[0].split(',');
    EXPECT_EQ(header.mid(0, 13),
              (QStringList{"time", "type", "name", "area", "address", "station", "count",
                           "valueType", "values", "raw", "quality", "reason", "age"}));
    std::map<QString, int> types;
    for (int i = 1; i < lines.size(); ++i) {
        const QString time = lines[i].section(',', 0, 0);
        EXPECT_TRUE(iso.match(time).hasMatch()) << lines[i].toStdString();
        ++types[lines[i].section(',', 1, 1)];
    }
    EXPECT_EQ(types["write"], 1) << Describe(csv);
    EXPECT_EQ(types["final"], 1) << Describe(csv);
    EXPECT_FALSE(Has(csv.err, ",write,")) << Describe(csv);

    const std::string events = dir.path() + "/events.jsonl";
    std::vector<std::string> apart = args;
    apart.insert(apart.end(), {"--events", events});
    const Outcome split = RunToEnd(Host(plc.link(), apart));
    ASSERT_EQ(split.exitCode, 0) << Describe(split);
    EXPECT_TRUE(OfType(split.out, "write").empty()) << Describe(split);
    EXPECT_EQ(OfType(split.out, "final").size(), 1u);
    QFile file(QString::fromStdString(events));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto written = OfType(file.readAll().toStdString(), "write");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["outcome"].toString(), "accepted");
}

// Only rows that changed go out again: values that stay put are shown once,
// however many refreshes follow.
TEST(HostScreen, RendersOnlyWhatChanged) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--set", "hr:40001=3", "--set", "hr:40002=4"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("two.vars", "a 4 0 1\nb 4 2 1\n");
    const Outcome run =
        RunToEnd(Host(plc.link(), {"--vars", vars, "--refresh", "20", "--duration", "0.5"}));
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_GE(OfType(run.out, "status").size(), 3u) << Describe(run);
    const auto values = OfType(run.out, "values");
    ASSERT_EQ(values.size(), 1u) << Describe(run);
    EXPECT_EQ(values[0]["vars"].toArray().size(), 2);
}

// A block that gives up every pass changes neither the values nor the
// quality of its variable: its row goes out once, not at every refresh, in
// csv as in jsonl; and no age counts back from before the refresh.
TEST(HostScreen, AGiveUpThatChangesNothingGivesNoRow) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--set", "hr:40001=3", "--holes", "hr:40011-40011"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("hole.vars", "a 4 0 1\nmissing 4 20 1\n");
    for (const char* format : {"jsonl", "csv"}) {
        SCOPED_TRACE(format);
        const Outcome run = RunToEnd(Host(plc.link(),
                                          {"--vars", vars, "--refresh", "20", "--duration", "0.5",
                                           "--no-hole-learning", "--no-rest", "--allow-giveups"},
                                          format));
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        int missingRows = 0;
        if (std::string(format) == "jsonl") {
            for (const QJsonObject& o : OfType(run.out, "values")) {
                for (const auto& v : o["vars"].toArray()) {
                    const QJsonObject var = v.toObject();
                    missingRows += var["name"].toString() == "missing";
                    if (var.contains("age")) {
                        EXPECT_GE(var["age"].toDouble(), 0.0);
                    }
                }
            }
        } else {
            for (const QString& line : QString::fromStdString(run.out).split('\n'))
                missingRows += line.contains(QStringLiteral(",values,missing,"));
        }
        EXPECT_EQ(missingRows, 1) << Describe(run);
    }
}

// Types in the variable file and in --write, against the words the PLC holds.
TEST(HostTypes, TypedValuesReadAndWrite) {
    ScratchDir dir;
    // 1.5f = 0x3FC00000; -2 = 0xFFFE; 70000 = 0x00011170; "HI" = 0x4849.
    SimulatedPlc plc(
        dir, {"--set", "hr:40001=0x3FC0", "--set", "hr:40003=0xFFFE", "--set", "hr:40004=0x1170",
              "--set", "hr:40005=0x0001", "--set", "hr:40006=0x4849", "--set", "hr:40007=0x00FF"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("typed.vars",
                                      "real 4 0 2 f32\n"
                                      "signed 4 4 1 i16\n"
                                      "low_first 4 6 2 u32le\n"
                                      "text 4 10 1 ascii\n"
                                      "mask 4 12 1 hex\n"
                                      "coils 1 0.0 2\n");
    const Outcome run =
        RunToEnd(Host(plc.link(), {"--vars", vars, "--cycles", "1", "--write", "4 20 3.14159 f32",
                                   "--write", "4 24 -2,7 i16", "--write", "4 28 -100000 i32"}));
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(FinalVar(run.out, "real")["values"].toArray(), QJsonArray{1.5});
    EXPECT_EQ(FinalVar(run.out, "real")["raw"].toArray(), (QJsonArray{0x3FC0, 0}));
    EXPECT_EQ(FinalVar(run.out, "signed")["values"].toArray(), QJsonArray{-2});
    EXPECT_EQ(FinalVar(run.out, "low_first")["values"].toArray(), QJsonArray{70000});
    EXPECT_EQ(FinalVar(run.out, "text")["values"].toArray(), QJsonArray{"HI"});
    EXPECT_EQ(FinalVar(run.out, "mask")["valueType"].toString(), "hex");
    EXPECT_EQ(FinalVar(run.out, "coils")["valueType"].toString(), "bits");

    const Outcome text = RunToEnd(Host(plc.link(), {"--vars", vars, "--cycles", "1"}, "table"));
    EXPECT_TRUE(Has(text.out, ": 1.5 (0x3FC0,0x0000)")) << Describe(text);
    EXPECT_TRUE(Has(text.out, ": \"HI\" (0x4849)")) << Describe(text);

    const Dump dump = plc.StopAndDump();
    EXPECT_EQ(dump.at({1, "hr", 40011}), 0x4049);  // 3.14159f = 0x40490FD0, high word first
    EXPECT_EQ(dump.at({1, "hr", 40012}), 0x0FD0);
    EXPECT_EQ(dump.at({1, "hr", 40013}), 0xFFFE);
    EXPECT_EQ(dump.at({1, "hr", 40014}), 7);
    EXPECT_EQ(dump.at({1, "hr", 40015}), 0xFFFE);  // -100000 = 0xFFFE7960
    EXPECT_EQ(dump.at({1, "hr", 40016}), 0x7960);
}

// --scan-period spaces the passes over the cyclic blocks; the status shows
// the bus load the period leaves.
TEST(HostScanPeriod, SpacesThePasses) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("one.vars", "v 4 0 1\n");
    const Outcome run = RunToEnd(Host(plc.link(), {"--vars", vars, "--scan-period", "250",
                                                   "--duration", "1.2", "--refresh", "300"}));
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    // Passes start at 0, 250, ..., 1000 ms at the most.
    EXPECT_LE(Summary(run.out)["cycles"].toInt(), 5) << Describe(run);
    const auto status = OfType(run.out, "status");
    ASSERT_FALSE(status.empty());
    EXPECT_LT(status.back()["busLoad"].toDouble(), 0.5) << Describe(run);
}

// One read to each station; who answered, with exception names.
TEST(HostStationScan, ListsWhoAnswered) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--stations", "2,4"});
    ASSERT_TRUE(plc.ready());
    const Outcome run = RunToEnd(Host(plc.link(), {"--scan-stations", "1-5", "--timeout", "100"}));
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    std::vector<int> answered;
    for (const QJsonObject& s : OfType(run.out, "scan")) {
        if (s["answered"].toBool()) answered.push_back(s["station"].toInt());
    }
    EXPECT_EQ(answered, (std::vector<int>{2, 4})) << Describe(run);
    EXPECT_EQ(OfType(run.out, "scan").size(), 5u);

    SimulatedPlc refusing(dir, {"--exception", "1", "--exception-code", "1"}, "refusing");
    ASSERT_TRUE(refusing.ready());
    const Outcome named = RunToEnd(Host(refusing.link(), {"--scan-stations", "1-1"}, "table"));
    EXPECT_EQ(named.exitCode, 0) << Describe(named);
    EXPECT_TRUE(Has(named.out, "station 1: answered with exception 1 (illegal function)"))
        << Describe(named);

    const Outcome none = RunToEnd(Host(plc.link(), {"--scan-stations", "5-6", "--timeout", "50"}));
    EXPECT_EQ(none.exitCode, 1) << Describe(none);
    // In csv the scan is rows like any other, each with its time.
    const Outcome csv =
        RunToEnd(Host(plc.link(), {"--scan-stations", "1-2", "--timeout", "50"}, "csv"));
    EXPECT_EQ(csv.exitCode, 0) << Describe(csv);
    EXPECT_TRUE(QRegularExpression("\\n\\d{4}-\\d\\d-\\d\\dT[^,]*Z,scan,,,,2,.*,answered,")
                    .match(QString::fromStdString(csv.out))
                    .hasMatch())
        << Describe(csv);
}

// The driver pauses for one call after five one-shot reads or writes in a
// row and then goes on: a scan past the fifth station and a run of writes
// past the fifth go on at once. An hour's --poll-interval would hold the
// sixth write until --duration ends the run.
TEST(HostStationScan, GoesOnPastTheDriversBurst) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--stations", "7,8"});
    ASSERT_TRUE(plc.ready());
    const Outcome run = RunToEnd(Host(
        plc.link(), {"--scan-stations", "1-10", "--timeout", "50", "--poll-interval", "600000"}));
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    std::vector<int> answered;
    for (const QJsonObject& s : OfType(run.out, "scan")) {
        if (s["answered"].toBool()) answered.push_back(s["station"].toInt());
    }
    EXPECT_EQ(answered, (std::vector<int>{7, 8})) << Describe(run);
    EXPECT_EQ(OfType(run.out, "scan").size(), 10u);

    std::vector<std::string> writes = {"--poll-interval", "600000", "--station", "7"};
    for (int i = 0; i < 7; ++i) {
        writes.insert(writes.end(),
                      {"--write", "4 " + std::to_string(2 * i) + " " + std::to_string(100 + i)});
    }
    const Outcome wrote = RunToEnd(Host(plc.link(), writes));
    EXPECT_EQ(wrote.exitCode, 0) << Describe(wrote);
    EXPECT_EQ(OfType(wrote.out, "write").size(), 7u) << Describe(wrote);
    EXPECT_EQ(Summary(wrote.out)["stop"].toString(), "requests finished") << Describe(wrote);
    const Dump dump = plc.StopAndDump();
    for (int i = 0; i < 7; ++i) EXPECT_EQ(dump.at({7, "hr", 40001 + i}), 100 + i);
}

TEST(HostVersion, NamesThePackageAndTheLibrary) {
    const Outcome run =
        RunToEnd({VEXOLAN_HOST_PATH, "--version", "--library", VEXOLAN_LIBRARY_PATH});
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_TRUE(Has(run.out, std::string("vexolan-host ") + VEXOLAN_VERSION)) << Describe(run);
    EXPECT_TRUE(Has(run.out, VEXOLAN_LIBRARY_PATH)) << Describe(run);
    EXPECT_TRUE(Has(run.out, ", loads")) << Describe(run);

    // A library that does not load is said so, and fails as a run would.
    const Outcome missing =
        RunToEnd({VEXOLAN_HOST_PATH, "--version", "--library", "/nonexistent/libvexolan.so"});
    EXPECT_EQ(missing.exitCode, 3) << Describe(missing);
    EXPECT_TRUE(Has(missing.out, "does not load")) << Describe(missing);
    EXPECT_TRUE(Has(missing.out, "/nonexistent/libvexolan.so")) << Describe(missing);
}

}  // namespace
