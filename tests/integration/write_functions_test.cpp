// vexolan-host's write functions against the simulated PLC lacking functions
// 5 and 6, as many meters and gateways do: with --registers-as-16 and
// --coils-as-15 every write lands, the coils of a write in one request;
// without them the same writes draw exception 1 and land nowhere.
#include <gtest/gtest.h>

#include <QtCore/QJsonObject>
#include <string>
#include <vector>

#include "plc_harness.h"

namespace {

using harness::Describe;
using harness::Dump;
using harness::OfType;
using harness::Outcome;
using harness::RunToEnd;
using harness::ScratchDir;
using harness::SimulatedPlc;

std::vector<std::string> HostArgs(const std::string& link, const std::vector<std::string>& extra) {
    return harness::HostCommand(
        {"--device", link, "--format", "jsonl", "--refresh", "0", "--silence", "0", "--timeout",
         "1000", "--duration", "30", "--retries", "0", "--trace"},
        extra);
}

// Requests of function `code` in the trace on stderr.
int Requests(const std::string& trace, int code) {
    char needle[8];
    std::snprintf(needle, sizeof needle, " %02X ", code);
    int n = 0;
    for (size_t at = trace.find("> 01"); at != std::string::npos; at = trace.find("> 01", at + 1))
        n += trace.compare(at + 4, 4, needle) == 0 ? 1 : 0;
    return n;
}

const std::vector<std::string> kWrites = {
    "--write", "4 0 4711",                 // one word
    "--write", "1 1.0 1,0,1,1,0,0,1,1,1",  // nine coils from coil 9
    "--write", "4 100 1,2,3",              // three words
    "--write", "2 0.2 1",                  // one coil of area 2: coil 67
};

TEST(WriteFunctions, ADeviceWithout5And6TakesEveryWrite) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--no-live", "--refuse-functions", "5,6"});
    ASSERT_TRUE(plc.ready());
    std::vector<std::string> args = {"--registers-as-16", "--coils-as-15", "--cycles", "1"};
    args.insert(args.end(), kWrites.begin(), kWrites.end());
    const Outcome run = RunToEnd(HostArgs(plc.link(), args));
    const Dump dump = plc.StopAndDump();
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    Dump expected = {{{1, "hr", 40001}, 4711},
                     {{1, "hr", 40051}, 1},
                     {{1, "hr", 40052}, 2},
                     {{1, "hr", 40053}, 3},
                     {{1, "coil", 67}, 1}};
    const int coils[] = {1, 0, 1, 1, 0, 0, 1, 1, 1};
    for (int i = 0; i < 9; ++i) {
        if (coils[i] != 0) expected[{1, "coil", 9 + i}] = 1;
    }
    EXPECT_EQ(dump, expected);
    // The nine coils in one request, the one coil of area 2 in another.
    EXPECT_EQ(Requests(run.err, 15), 2) << run.err;
    EXPECT_EQ(Requests(run.err, 16), 2) << run.err;
    EXPECT_EQ(Requests(run.err, 5) + Requests(run.err, 6), 0) << run.err;
    for (const QJsonObject& w : OfType(run.out, "write"))
        EXPECT_EQ(w["outcome"].toString(), "accepted") << Describe(run);
}

TEST(WriteFunctions, WithoutThemTheDeviceRefusesFunctions5And6) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--no-live", "--refuse-functions", "5,6"});
    ASSERT_TRUE(plc.ready());
    std::vector<std::string> args = {"--cycles", "1", "--write", "4 0 4711", "--write", "1 1.0 1"};
    const Outcome run = RunToEnd(HostArgs(plc.link(), args));
    const Dump dump = plc.StopAndDump();
    EXPECT_EQ(run.exitCode, 1) << Describe(run);
    EXPECT_EQ(dump, Dump{});
    // Each draws exception 1, which drops nothing behind it.
    const auto writes = OfType(run.out, "write");
    ASSERT_EQ(writes.size(), 2U) << Describe(run);
    for (const QJsonObject& w : writes) {
        EXPECT_EQ(w["outcome"].toString(), "given up");
        EXPECT_EQ(w["exception"].toInt(), 1) << Describe(run);
    }
}

}  // namespace
