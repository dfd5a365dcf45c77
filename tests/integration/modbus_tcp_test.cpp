// vexolan-host over Modbus TCP: against pymodbus's TCP server, a peer this
// project did not write, and against the simulated PLC serving Modbus TCP
// with replies that come late, which the transaction id keeps from ever
// answering another request; and the simulated PLC's side of the framing.
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <algorithm>
#include <csignal>
#include <cstdint>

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
    // The PLC serves one master at a time, so a read on the next connection
    // comes after it has taken the broadcast, which nothing acknowledges.
    const Outcome readBack = RunToEnd(Host({"--modbus-tcp", plc.link(), "--timeout", "150",
                                            "--retries", "10", "--read-once", "4 202 1"}));
    ASSERT_EQ(readBack.exitCode, 0) << Describe(readBack);
    const auto readBackValues = OfType(readBack.out, "read_once");
    ASSERT_EQ(readBackValues.size(), 1u) << Describe(readBack);
    EXPECT_EQ(readBackValues[0]["values"].toArray().at(0).toInt(), 5) << Describe(readBack);

    const Dump dump = plc.StopAndDump();
    EXPECT_EQ(dump.at({1, "hr", 40101}), 77);
    EXPECT_EQ(dump.at({1, "hr", 40102}), 5);
}

// A master of the test's own on the simulated PLC's Modbus TCP port.
class RawMaster {
  public:
    explicit RawMaster(const std::string& link) {
        const size_t colon = link.rfind(':');
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(link.substr(0, colon).c_str(), link.substr(colon + 1).c_str(), &hints,
                        &found) != 0) {
            return;
        }
        fd_ = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
        if (connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
            close(fd_);
            fd_ = -1;
        }
        freeaddrinfo(found);
    }
    ~RawMaster() {
        if (fd_ >= 0) close(fd_);
    }
    RawMaster(const RawMaster&) = delete;
    RawMaster& operator=(const RawMaster&) = delete;

    bool connected() const { return fd_ >= 0; }
    void Send(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Up to `n` bytes; fewer when the PLC closes the connection or stays
    // silent for a long while.
    std::vector<uint8_t> Read(size_t n) {
        std::vector<uint8_t> got;
        uint8_t buf[256];
        while (got.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            const ssize_t r = read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

  private:
    int fd_ = -1;
};

// Read holding register 40001 of station 1 under transaction 0x1234.
const std::vector<uint8_t> kReadRequest = {0x12, 0x34, 0x00, 0x00, 0x00, 0x06,
                                           0x01, 0x03, 0x9C, 0x41, 0x00, 0x01};

TEST(PlcSimOverModbusTcp, RepliesUnderTheRequestsTransactionAndDropsAStreamItCannotCut) {
    ScratchDir dir;
    SimulatedPlc plc(dir, OverTcp{"127.0.0.1:0", true}, {"--set", "hr:40001=1234"});
    ASSERT_TRUE(plc.ready());
    {
        RawMaster master(plc.link());
        ASSERT_TRUE(master.connected());
        // Another protocol is no Modbus request and draws no reply; the
        // request after it is answered under its own transaction id.
        std::vector<uint8_t> stream = kReadRequest;
        stream[0] = 0x55;
        stream[3] = 0x01;
        stream.insert(stream.end(), kReadRequest.begin(), kReadRequest.end());
        master.Send(stream);
        EXPECT_EQ(master.Read(11), (std::vector<uint8_t>{0x12, 0x34, 0x00, 0x00, 0x00, 0x05, 0x01,
                                                         0x03, 0x02, 0x04, 0xD2}));
        // A length no request has: the PLC lets the master go.
        master.Send({0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
        EXPECT_TRUE(master.Read(1).empty());
    }
    // The next master is served.
    RawMaster next(plc.link());
    ASSERT_TRUE(next.connected());
    next.Send(kReadRequest);
    EXPECT_EQ(next.Read(11).size(), 11u);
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
        // Without a port it is 502; a port given must be one.
        {"port 0", Host({"--modbus-tcp", "127.0.0.1:0"}), "is not a TCP port (1..65535)"},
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
    // RTU frames to Modbus TCP's port draw silence from a device there: the
    // tool says which option it needs, whether or not anything listens.
    const Outcome rtuTo502 = RunToEnd(Host(
        {"--tcp", "127.0.0.1:502", "--read-once", "4 0 1", "--retries", "0", "--timeout", "50"}));
    EXPECT_NE(rtuTo502.err.find("needs --modbus-tcp"), std::string::npos) << Describe(rtuTo502);
}

}  // namespace
