// vexolan-host over Modbus TCP: against pymodbus's TCP server, a peer this
// project did not write, and against the simulated PLC serving Modbus TCP
// with replies that come late, which the transaction id keeps from ever
// answering another request.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <csignal>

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
    std::vector<std::string> argv = {
        VEXOLAN_HOST_PATH, "--library", VEXOLAN_LIBRARY_PATH, "--format", "jsonl", "--refresh", "0",
        "--timeout",       "1000",      "--duration",         "30"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// pymodbus's server on a free loopback port, holding registers of unit 1 at
// the wire addresses the driver sends (40001 + offset).
class PymodbusServer {
  public:
    explicit PymodbusServer(const std::vector<std::string>& seeds) : child_(Args(seeds)) {
        const std::string lead = "listening on ";
        if (!child_.WaitForOutput(lead, 20000) || !child_.WaitForOutput("\n", 5000)) return;
        const std::string& out = child_.output();
        const size_t at = out.find(lead) + lead.size();
        address_ = out.substr(at, out.find('\n', at) - at);
    }
    const std::string& address() const { return address_; }
    // Stops the server, which then lists its non-zero registers.
    Outcome Stop() {
        child_.Signal(SIGTERM);
        return child_.Wait(15000);
    }

  private:
    static std::vector<std::string> Args(const std::vector<std::string>& seeds) {
        std::vector<std::string> argv = {
            "/usr/bin/python3", VEXOLAN_SOURCE_DIR "/tests/integration/pymodbus_tcp_server.py",
            "1"};
        argv.insert(argv.end(), seeds.begin(), seeds.end());
        return argv;
    }

    Child child_;
    std::string address_;
};

TEST(HostOverModbusTcp, ReadsAndWritesPymodbusServer) {
    ScratchDir dir;
    // 40001, 40002 and 40011: area 4 at offsets 0, 1 and 10.
    PymodbusServer server({"40001=1234,255", "40011=0x4049,0x0FD0"});
    ASSERT_FALSE(server.address().empty()) << Describe(server.Stop());
    const std::string vars = dir.File("tcp.vars",
                                      "setpoints 4 0 2\n"
                                      "speed 4 20 2\n"
                                      "recipe 4 200 2\n");

    const Outcome writing = RunToEnd(Host({"--modbus-tcp", server.address(), "--vars", vars,
                                           "--write", "4 200 4711,42", "--cycles", "2"}));
    ASSERT_EQ(writing.exitCode, 0) << Describe(writing);
    auto values = FinalValues(writing.out);
    EXPECT_EQ(values["setpoints"], (std::vector<int>{1234, 255}));
    EXPECT_EQ(values["speed"], (std::vector<int>{0x4049, 0x0FD0}));
    EXPECT_EQ(values["recipe"], (std::vector<int>{4711, 42}));

    // A second connection reads the write back.
    const Outcome reading =
        RunToEnd(Host({"--modbus-tcp", server.address(), "--vars", vars, "--cycles", "1"}));
    ASSERT_EQ(reading.exitCode, 0) << Describe(reading);
    EXPECT_EQ(FinalValues(reading.out)["recipe"], (std::vector<int>{4711, 42}));

    // And the server holds it at 40101: offset 100, as the driver numbers.
    const Outcome stopped = server.Stop();
    EXPECT_NE(stopped.out.find("hr 40101 4711\nhr 40102 42\n"), std::string::npos)
        << Describe(stopped);
}

// Two one-shot reads of the same shape, again and again, while one reply in
// three comes after the host gave up on it and another request waits: each
// read reports its own register, never the other's.
TEST(HostOverModbusTcp, LateRepliesNeverAnswerAnotherRequest) {
    ScratchDir dir;
    SimulatedPlc plc(
        dir, OverTcp{"127.0.0.1:0", true},
        {"--set", "hr:40001=1111", "--set", "hr:40002=2222", "--late", "0.3:400", "--seed", "7"});
    ASSERT_TRUE(plc.ready());
    std::vector<std::string> args = {"--modbus-tcp", plc.link(), "--timeout", "150",
                                     "--retries",    "10",       "--write",   "4 200 77"};
    constexpr int kPairs = 10;
    for (int i = 0; i < kPairs; ++i) {
        for (const char* read : {"4 0 1", "4 2 1"}) {
            args.push_back("--read-once");
            args.push_back(read);
        }
    }
    const Outcome run = RunToEnd(Host(args), 60000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    int reads = 0;
    for (const QJsonObject& e : OfType(run.out, "read_once")) {
        if (e["outcome"].toString() != "read") continue;
        ++reads;
        const int expected = e["asTyped"].toString() == "4 0 1" ? 1111 : 2222;
        const QJsonArray values = e["values"].toArray();
        ASSERT_EQ(values.size(), 1) << Describe(run);
        EXPECT_EQ(values[0].toInt(), expected) << e["asTyped"].toString().toStdString();
    }
    EXPECT_EQ(reads, 2 * kPairs) << Describe(run);
    // Late replies did come: every one of them cost a retry.
    const auto summary = OfType(run.out, "summary");
    ASSERT_EQ(summary.size(), 1u) << Describe(run);
    EXPECT_GT(summary[0]["retries"].toInt(), 0) << Describe(run);

    // A broadcast (station 0) goes out and is not waited for; the PLC did it.
    const Outcome broadcast =
        RunToEnd(Host({"--modbus-tcp", plc.link(), "--station", "0", "--write", "4 202 5"}));
    ASSERT_EQ(broadcast.exitCode, 0) << Describe(broadcast);

    const Dump dump = plc.StopAndDump();
    EXPECT_EQ(dump.at({1, "hr", 40101}), 77);
    EXPECT_EQ(dump.at({1, "hr", 40102}), 5);
}

TEST(ModbusTcpOptions, RefusedWithAMessageThatNamesTheWayOut) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string message;
    };
    const Case cases[] = {
        {"private frames", Host({"--modbus-tcp", "127.0.0.1:502", "--private"}),
         "--modbus-tcp carries Modbus frames only"},
        {"two links", Host({"--tcp", "127.0.0.1:502", "--modbus-tcp", "127.0.0.1:502"}),
         "--modbus-tcp"},
        {"no port", Host({"--modbus-tcp", "127.0.0.1"}), "HOST:PORT"},
        {"a corrupting simulator",
         {VEXOLAN_PLCSIM_PATH, "--listen-modbus-tcp", "127.0.0.1:0", "--corrupt", "0.1"},
         "--corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = RunToEnd(c.argv);
        EXPECT_EQ(run.exitCode, 2) << Describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(run);
    }
}

}  // namespace
