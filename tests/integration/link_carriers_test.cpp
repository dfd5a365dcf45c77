// The links under vexolan-host other than a plain pty: RTU frames over TCP
// to the simulated PLC serving TCP, the kernel's RS-485 mode where the port
// lacks it, and a line paced like a real one, whose cycle can be no faster
// than its characters and silences allow.
#include <gtest/gtest.h>

#include <QtCore/QJsonObject>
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
using harness::OverTcp;
using harness::RunToEnd;
using harness::ScratchDir;
using harness::SimulatedPlc;

std::vector<std::string> Host(const std::vector<std::string>& args) {
    return harness::HostCommand(
        {"--format", "jsonl", "--refresh", "0", "--timeout", "1000", "--duration", "30"}, args);
}

// The seeds of the demo, so the demo variables read what the demo shows.
const std::vector<std::string> kDemoSeeds = {"--set", "hr:40001=1234", "--set", "hr:40002=0x00FF",
                                             "--set", "coil:1=1",      "--set", "coil:3=1"};
const std::string kDemoVars = VEXOLAN_SOURCE_DIR "/tools/demo.vars";

class HostOverTcp : public ::testing::TestWithParam<bool> {
  protected:
    std::vector<std::string> WithFormat(std::vector<std::string> args) const {
        if (GetParam()) args.push_back("--private");
        return args;
    }
};

TEST_P(HostOverTcp, ReadsAndWritesTheDemoVariables) {
    ScratchDir dir;
    SimulatedPlc plc(dir, OverTcp{}, kDemoSeeds);
    ASSERT_TRUE(plc.ready());

    std::vector<std::string> args = {"--tcp", plc.link(), "--vars",        kDemoVars,  "--silence",
                                     "0",     "--write",  "4 200 4711,42", "--cycles", "2"};
    const Outcome writing = RunToEnd(Host(WithFormat(args)));
    ASSERT_EQ(writing.exitCode, 0) << Describe(writing);
    auto values = FinalValues(writing.out);
    EXPECT_EQ(values["setpoints"], (std::vector<int>{1234, 255, 0, 0}));
    EXPECT_EQ(values["flags"], (std::vector<int>{1, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(values["recipe"], (std::vector<int>{4711, 42}));

    // The server takes the next master once the first has gone, and the
    // write is in the PLC for it to read.
    args = {"--tcp", plc.link(), "--vars", kDemoVars, "--silence", "0", "--cycles", "1"};
    const Outcome reading = RunToEnd(Host(WithFormat(args)));
    ASSERT_EQ(reading.exitCode, 0) << Describe(reading);
    EXPECT_EQ(FinalValues(reading.out)["recipe"], (std::vector<int>{4711, 42}));

    const Dump dump = plc.StopAndDump();
    EXPECT_EQ(dump.at({1, "hr", 40101}), 4711);
    EXPECT_EQ(dump.at({1, "hr", 40102}), 42);
}

INSTANTIATE_TEST_SUITE_P(Formats, HostOverTcp, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Private" : "Modbus"; });

TEST(HostOverTcpLink, ReconnectsWhenTheServerComesBack) {
    ScratchDir dir;
    auto first = std::make_unique<SimulatedPlc>(dir, OverTcp{},
                                                std::vector<std::string>{"--set", "hr:40001=5"});
    ASSERT_TRUE(first->ready());
    const std::string address = first->link();
    Child host(Host({"--tcp", address, "--vars", dir.File("one.vars", "v 4 0 1\n"), "--refresh",
                     "50", "--allow-giveups"}));
    ASSERT_TRUE(host.WaitForOutput("\"values\":[5]", 15000));

    first->StopAndDump();
    ASSERT_TRUE(host.WaitForOutput("\"state\":\"down\"", 15000));
    SimulatedPlc second(dir, OverTcp{address}, {"--set", "hr:40001=6"}, "second");
    ASSERT_TRUE(second.ready());
    EXPECT_TRUE(host.WaitForOutput("\"state\":\"up\"", 15000));
    EXPECT_TRUE(host.WaitForOutput("\"values\":[6]", 15000));

    host.Signal(SIGINT);
    const Outcome run = host.Wait(15000);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(FinalValues(run.out)["v"], std::vector<int>{6});
}

TEST(HostLinkOptions, RefusedWithAMessageThatNamesTheWayOut) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {});
    ASSERT_TRUE(plc.ready());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        // A pty has no RS-485 mode, as many adapters do not.
        {"RS-485 on a port without it",
         {"--device", plc.link(), "--rs485"},
         3,
         "leave out --rs485"},
        {"RS-485 over TCP", {"--tcp", "127.0.0.1:502", "--rs485"}, 2, "--rs485"},
        {"RTS delays without RS-485", {"--device", plc.link(), "--rts-delay", "0,0"}, 2, "--rs485"},
        {"RTS delays not a pair",
         {"--device", plc.link(), "--rs485", "--rts-delay", "5"},
         2,
         "--rts-delay"},
        {"RTS delay beyond the kernel's",
         {"--device", plc.link(), "--rs485", "--rts-delay", "0,200000"},
         2,
         "--rts-delay"},
        {"both a device and TCP", {"--device", plc.link(), "--tcp", "127.0.0.1:502"}, 2, "--tcp"},
        {"TCP without a port", {"--tcp", "127.0.0.1"}, 2, "HOST:PORT"},
        {"TCP port out of range", {"--tcp", "127.0.0.1:65536"}, 2, "65536"},
        {"IPv6 without brackets", {"--tcp", "::1:502"}, 2, "brackets"},
        // Nothing listens on port 1 of the loopback.
        {"no server", {"--tcp", "127.0.0.1:1"}, 3, "tcp 127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = RunToEnd(Host(c.args));
        EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(run);
    }
}

// On a paced line the measured cycle holds every character and both
// silences of each transaction, so it is never below the prediction. How far
// above it lands depends on the machine's load, so no upper bound is held
// here; the demo's figures show how close the two come.
TEST(HostOnAPacedLine, MeasuredCycleAgreesWithThePrediction) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--pace", "19200"});
    ASSERT_TRUE(plc.ready());
    const Outcome run =
        RunToEnd(Host({"--device", plc.link(), "--baud", "19200", "--vars",
                       dir.File("two.vars", "a 4 0 4\nb 3 0 8\n"), "--cycles", "6"}));
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const auto summary = OfType(run.out, "summary");
    ASSERT_EQ(summary.size(), 1u) << Describe(run);
    const double predicted = summary[0]["predictedCycleMs"].toDouble();
    const double measured = summary[0]["measuredCycleMs"].toDouble();
    // Two blocks: 8-byte requests, answers of 13 and 21 bytes, at 11 bits a
    // character, and 3.5 characters of silence before each answer and after.
    EXPECT_NEAR(predicted, (8 + 13 + 8 + 21 + 4 * 3.5) * 11 / 19.2, 0.01);
    EXPECT_GE(measured, 0.99 * predicted) << Describe(run);
}

TEST(PlcSimVersion, NamesThePackageVersion) {
    const Outcome run = RunToEnd({VEXOLAN_PLCSIM_PATH, "--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "vexolan-plcsim " VEXOLAN_VERSION "\n");
}

}  // namespace
