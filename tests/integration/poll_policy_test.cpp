// The driver's poll policy as vexolan-host runs it, on by default: a station
// that does not answer rests between probes while the others stay good, and
// is good again when it comes back; a block merged across addresses the PLC
// lacks is split, the lacking variable is a bad address, the rest is good,
// and no write is dropped for it. Judged by qualities and outcomes only.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plc_harness.h"

namespace {

using harness::Child;
using harness::Describe;
using harness::Dump;
using harness::OfType;
using harness::Outcome;
using harness::RunToEnd;
using harness::ScratchDir;
using harness::SimulatedPlc;

// Time-outs far above the paced line's answers (a few ms), so that only the
// silent station ever times out on a loaded machine.
std::vector<std::string> Host(const std::string& link, const std::vector<std::string>& extra) {
    return harness::HostCommand({"--device", link, "--format", "jsonl", "--refresh", "0",
                                 "--duration", "60", "--allow-giveups"},
                                extra);
}

// Two blocks on each of four stations, as the bench measures them.
const char* const kFourStations =
    "a1 4 0 4 1\na2 3 0 4 1\nb1 4 0 4 2\nb2 3 0 4 2\n"
    "c1 4 0 4 3\nc2 3 0 4 3\nd1 4 0 4 4\nd2 3 0 4 4\n";

// name -> the final quality, with its reason after a comma when there is one.
std::map<std::string, std::string> FinalQualities(const std::string& out) {
    std::map<std::string, std::string> q;
    for (const QJsonObject& final : OfType(out, "final")) {
        for (const QJsonValue v : final["vars"].toArray()) {
            const QJsonObject o = v.toObject();
            std::string text = o["quality"].toString().toStdString();
            if (o.contains("reason")) text += ", " + o["reason"].toString().toStdString();
            q[o["name"].toString().toStdString()] = text;
        }
    }
    return q;
}

QJsonObject Summary(const std::string& out) {
    const auto s = OfType(out, "summary");
    return s.empty() ? QJsonObject() : s.back();
}

int GiveupsOf(const std::string& out, int station) {
    int n = 0;
    for (const QJsonObject& g : OfType(out, "giveup")) n += g["station"].toInt() == station;
    return n;
}

TEST(HostPollPolicy, ADeadStationRestsWhileTheOthersStayGood) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--pace", "19200", "--stations", "1,2,3"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("four.vars", kFourStations);
    constexpr int kPasses = 24;
    const Outcome run = RunToEnd(Host(plc.link(), {"--vars", vars, "--multi-station", "--timeout",
                                                   "200", "--cycles", std::to_string(kPasses)}),
                                 90000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const std::map<std::string, std::string> q = FinalQualities(run.out);
    for (const char* live : {"a1", "a2", "b1", "b2", "c1", "c2"}) EXPECT_EQ(q.at(live), "good");
    EXPECT_EQ(q.at("d1"), "never read, station resting");
    EXPECT_EQ(q.at("d2"), "never read, station resting");

    // Polled every pass, station 4 would give up its two blocks 48 times;
    // resting, it sends a probe after 1, 2, 4, then every 8 passes.
    const int giveups = GiveupsOf(run.out, 4);
    EXPECT_GE(giveups, 2) << Describe(run);
    EXPECT_LE(giveups, 4 + kPasses / 8 + 2) << Describe(run);
    // Its probes' give-ups are one event a block, counted up, each taking
    // the place of the one before.
    std::map<int, int> repeats;  // by block address
    for (const QJsonObject& g : OfType(run.out, "giveup")) {
        if (g["station"].toInt() != 4 || !g.contains("repeats")) continue;
        const int offset = g["offset"].toInt();
        EXPECT_EQ(g["repeats"].toInt(), std::max(repeats[offset], 1) + 1) << Describe(run);
        EXPECT_GT(g["replaces"].toInt(), 0);
        repeats[offset] = g["repeats"].toInt();
    }
    EXPECT_FALSE(repeats.empty()) << Describe(run);
    const QJsonObject summary = Summary(run.out);
    EXPECT_EQ(summary["cycles"].toInt(), kPasses);
    const QJsonArray resting = summary["resting"].toArray();
    ASSERT_EQ(resting.size(), 1) << Describe(run);
    EXPECT_EQ(resting[0].toObject()["station"].toInt(), 4);
    bool shared = false;
    for (const QJsonValue s : summary["stationShares"].toArray())
        shared = shared || s.toObject()["station"].toInt() == 4;
    EXPECT_TRUE(shared) << "the resting station is in the bus-time budget";
}

TEST(HostPollPolicy, AStationThatComesBackIsGoodAgain) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--pace", "19200", "--stations", "1,2,3,4", "--mute", "4"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("four.vars", kFourStations);
    Child host(Host(plc.link(),
                    {"--vars", vars, "--multi-station", "--timeout", "500", "--refresh", "100"}));
    ASSERT_TRUE(host.WaitForOutput("\"reason\":\"station resting\"", 30000)) << host.output();
    ASSERT_TRUE(plc.Unmute());
    // Each of its variables is good once its block has answered again.
    const auto good = [&](const char* name) {
        return host.output().find(std::string("\"name\":\"") + name + "\",\"quality\":\"good\"") !=
               std::string::npos;
    };
    for (int waited = 0; !(good("d1") && good("d2")) && waited < 300; ++waited)
        host.WaitForOutput("\n", 100);
    ASSERT_TRUE(good("d1") && good("d2")) << host.output();
    host.Signal(SIGINT);
    const Outcome run = host.Wait(10000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    for (const auto& [name, quality] : FinalQualities(run.out)) EXPECT_EQ(quality, "good") << name;
    EXPECT_TRUE(Summary(run.out)["resting"].toArray().isEmpty()) << Describe(run);
}

// Twenty writes queued at start go out five at a time between cyclic
// blocks, so the merged block's exception comes while writes wait.
TEST(HostPollPolicy, AHoleIsLearnedAndNoWriteIsDroppedForIt) {
    ScratchDir dir;
    const std::string vars = dir.File("holes.vars", "lo 4 0 4\ngap 4 24 2\nhi 4 44 4\n");
    std::vector<std::string> writes;
    for (int i = 0; i < 20; ++i) {
        writes.push_back("--write");
        writes.push_back("4 " + std::to_string(100 + 2 * i) + " " + std::to_string(i + 1));
    }
    struct Case {
        const char* name;
        const char* plc;
        std::vector<std::string> policy;
        bool learns;
    };
    const Case cases[] = {{"policy on", "on", {}, true},
                          {"without hole learning", "off", {"--no-hole-learning"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedPlc plc(dir, {"--holes", "hr:40011-40020", "--set", "hr:40023=77"}, c.plc);
        ASSERT_TRUE(plc.ready());
        std::vector<std::string> args{"--vars",    vars,   "--silence", "0",
                                      "--timeout", "1000", "--cycles",  "12"};
        args.insert(args.end(), writes.begin(), writes.end());
        args.insert(args.end(), c.policy.begin(), c.policy.end());
        const Outcome run = RunToEnd(Host(plc.link(), args));
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        const Dump dump = plc.StopAndDump();
        const QJsonObject summary = Summary(run.out);
        const QJsonObject w = summary["writes"].toObject();
        const std::map<std::string, std::string> q = FinalQualities(run.out);
        if (c.learns) {
            EXPECT_EQ(w["accepted"].toInt(), 20) << Describe(run);
            EXPECT_EQ(w["dropped"].toInt(), 0) << Describe(run);
            for (int i = 0; i < 20; ++i) EXPECT_EQ(dump.at({1, "hr", 40051 + i}), i + 1) << i;
            EXPECT_EQ(q.at("lo"), "good");
            EXPECT_EQ(q.at("hi"), "good");
            EXPECT_EQ(q.at("gap"), "bad address, illegal data address");
            ASSERT_EQ(summary["learnedHoles"].toArray().size(), 1) << Describe(run);
        } else {
            // The give-up of the merged block drops the writes waiting
            // behind it, and no variable of it is ever read.
            EXPECT_GT(w["dropped"].toInt(), 0) << Describe(run);
            EXPECT_EQ(w["accepted"].toInt() + w["dropped"].toInt(), 20) << Describe(run);
            for (const auto& [name, quality] : q) EXPECT_EQ(quality, "never read") << name;
            EXPECT_TRUE(summary["learnedHoles"].toArray().isEmpty());
        }
    }
}

// Station 4 is off at start (muted): never heard, each of its silences is
// tried once and starts its rest. Switched on, it answers; its second block
// reads registers it lacks, which a private-format request gets no reply
// for: a silence of a station now known to be there, which gets its
// retries.
TEST(HostPollPolicy, AStationOffAtStartIsAskedOnceUntilItAnswersThenGetsItsRetries) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--pace", "19200", "--stations", "1,4", "--mute", "4", "--holes",
                           "4/hr:40101-40104"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("two.vars", "a1 4 0 4 1\nd1 4 0 4 4\nd2 4 200 4 4\n");
    Child host(Host(plc.link(), {"--vars", vars, "--multi-station", "--private", "--trace",
                                 "--timeout", "200", "--refresh", "100"}));
    const auto giveupsOf4 = [&] { return GiveupsOf(host.output(), 4); };
    for (int waited = 0; giveupsOf4() < 2 && waited < 300; ++waited) host.WaitForOutput("\n", 100);
    ASSERT_GE(giveupsOf4(), 2) << host.output();
    ASSERT_TRUE(plc.Unmute());
    const auto good = [&] {
        return host.output().find("\"name\":\"d1\",\"quality\":\"good\"") != std::string::npos;
    };
    for (int waited = 0; !good() && waited < 300; ++waited) host.WaitForOutput("\n", 100);
    ASSERT_TRUE(good()) << host.output();
    const int before = giveupsOf4();
    for (int waited = 0; giveupsOf4() == before && waited < 300; ++waited)
        host.WaitForOutput("\n", 100);
    host.Signal(SIGINT);
    const Outcome run = host.Wait(10000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);

    // Station 4's transactions from the trace: the attempts of each, in
    // order, and whether it ended accepted. A private frame names its
    // station in byte 4.
    struct Transaction {
        int attempts = 0;
        bool accepted = false;
    };
    std::vector<Transaction> of4;
    bool to4 = false;   // the frame under way goes to station 4
    bool open = false;  // a transaction of station 4 is under way
    std::istringstream trace(run.err);
    for (std::string line; std::getline(trace, line);) {
        const size_t mark = line.find("Z > ");
        if (mark != std::string::npos) {
            std::istringstream bytes(line.substr(mark + 4));
            std::string byte;
            for (int i = 0; i <= 4 && bytes >> byte; ++i) {
            }
            to4 = byte == "04";
            if (to4 && !open) of4.emplace_back();
            open = open || to4;
            if (to4) ++of4.back().attempts;
            continue;
        }
        if (!to4 || line.find("Z = ") == std::string::npos) continue;
        if (line.find("will be retried") != std::string::npos) continue;
        of4.back().accepted = line.find("accepted") != std::string::npos;
        open = false;
    }
    if (open) of4.pop_back();  // cut short by the stop
    const auto heard =
        std::find_if(of4.begin(), of4.end(), [](const Transaction& t) { return t.accepted; });
    ASSERT_NE(heard, of4.end()) << Describe(run);
    ASSERT_GE(heard - of4.begin(), 2) << Describe(run);
    for (auto t = of4.begin(); t != heard; ++t)
        EXPECT_EQ(t->attempts, 1) << "before its first answer, transaction " << t - of4.begin();
    const bool retried = std::any_of(
        heard, of4.end(), [](const Transaction& t) { return !t.accepted && t.attempts == 3; });
    EXPECT_TRUE(retried) << "a silence after its first answer gets its two retries\n"
                         << Describe(run);
}

}  // namespace
