// Where the tool connects and listens, as typed: the addresses are read
// once on the command line and the run takes the parsed values, and what the
// kind of link makes of the line's timing.
#include "input/endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/line.h"
#include "input/options.h"
#include "run.h"

namespace {

TEST(TcpAddressTest, HostAndPortAsTheResolverTakesThem) {
    struct Row {
        const char* text;
        const char* host;
        const char* port;
    } rows[] = {
        {"plc.example:502", "plc.example", "502"},
        {"10.0.0.7:4001", "10.0.0.7", "4001"},
        {"[fe80::1]:4001", "fe80::1", "4001"},
        // A person's leading zero is decimal, and the resolver gets plain digits.
        {"gateway:0502", "gateway", "502"},
        {"gateway:0x10", "gateway", "16"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        host::TcpAddress a;
        std::string why;
        ASSERT_TRUE(host::ParseTcpAddress(row.text, &a, &why)) << why;
        EXPECT_EQ(a.host, row.host);
        EXPECT_EQ(a.port, row.port);
    }
    for (const char* text : {"", "plc", ":502", "[]:502", "fe80::1:502", "plc:0", "plc:65536",
                             "plc:", "plc:5o2", "plc:-1"}) {
        SCOPED_TRACE(text);
        host::TcpAddress a;
        std::string why;
        EXPECT_FALSE(host::ParseTcpAddress(text, &a, &why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(ListenAddressTest, GoodAddresses) {
    struct Row {
        const char* text;
        const char* host;
        int port;
        bool loopback;
    } rows[] = {
        {"8080", "127.0.0.1", 8080, true},
        {":8080", "127.0.0.1", 8080, true},
        {"127.0.0.1:8080", "127.0.0.1", 8080, true},
        {"127.1.2.3:0", "127.1.2.3", 0, true},
        {"localhost:80", "127.0.0.1", 80, true},
        {"[::1]:8080", "::1", 8080, true},
        {"0.0.0.0:8080", "0.0.0.0", 8080, false},
        {"192.168.1.20:8080", "192.168.1.20", 8080, false},
        {"[::]:8080", "::", 8080, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        host::ListenAddress a;
        std::string why;
        ASSERT_TRUE(host::ParseListenAddress(row.text, &a, &why)) << why;
        EXPECT_EQ(a.host, row.host);
        EXPECT_EQ(a.port, row.port);
        EXPECT_EQ(a.loopback, row.loopback);
    }
}

TEST(ListenAddressTest, BadAddressesAreRefused) {
    for (const char* text :
         {"", "http", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "bench.example:8080",
          "[::1]8080", "::1:8080", "1.2.3.4:80x", "127.0.0.1:123456"}) {
        SCOPED_TRACE(text);
        host::ListenAddress a;
        std::string why;
        EXPECT_FALSE(host::ParseListenAddress(text, &a, &why));
        EXPECT_FALSE(why.empty());
    }
}

// The command line keeps what it read, so no later step reads the text again.
TEST(EndpointOptionsTest, TheCommandLineHoldsTheParsedAddresses) {
    const char* tcp[] = {"vexolan-host", "--tcp", "[::1]:04001", "--http", "localhost:08080"};
    const host::ParseResult a = host::ParseOptions(5, const_cast<char**>(tcp));
    ASSERT_EQ(a.error, "");
    ASSERT_TRUE(a.options.tcp.has_value());
    EXPECT_EQ(a.options.tcp->host, "::1");
    EXPECT_EQ(a.options.tcp->port, "4001");
    EXPECT_FALSE(a.options.modbusTcp.has_value());
    ASSERT_TRUE(a.options.httpAddress.has_value());
    EXPECT_EQ(a.options.httpAddress->host, "127.0.0.1");
    EXPECT_EQ(a.options.httpAddress->port, 8080);
    EXPECT_TRUE(a.options.httpAddress->loopback);

    const char* modbus[] = {"vexolan-host", "--modbus-tcp", "10.0.0.7:502"};
    const host::ParseResult b = host::ParseOptions(3, const_cast<char**>(modbus));
    ASSERT_EQ(b.error, "");
    EXPECT_FALSE(b.options.tcp.has_value());
    ASSERT_TRUE(b.options.modbusTcp.has_value());
    EXPECT_EQ(b.options.modbusTcp->host, "10.0.0.7");
    EXPECT_FALSE(b.options.httpAddress.has_value());
}

// Over Modbus TCP a late answer carries an old transaction id and never
// reaches the line: no late guard is kept there, even one asked for, so
// answers and echoes are not held in doubt for nothing. Modbus RTU on a line
// the host owns keeps the stations' owed answers instead of a guard; the
// private format keeps the guard.
TEST(EndpointOptionsTest, ModbusTcpKeepsNoLateGuard) {
    struct Row {
        std::vector<const char*> args;
        int64_t lateGuardUs;
        bool owedAnswers;
    };
    const Row rows[] = {
        {{"--modbus-tcp", "10.0.0.7:502"}, 0, false},
        {{"--modbus-tcp", "10.0.0.7:502", "--late-guard", "200"}, 0, false},
        {{"--tcp", "10.0.0.7:4001", "--late-guard", "200"}, 0, true},
        {{"--device", "/dev/ttyUSB0", "--late-guard", "200"}, 0, true},
        {{"--device", "/dev/ttyUSB0", "--private", "--late-guard", "200"}, 200000, false},
        {{"--device", "/dev/ttyUSB0", "--private", "--timeout", "300"}, 300000, false},
    };
    for (const Row& row : rows) {
        std::vector<const char*> argv = {"vexolan-host"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(row.args[0] + std::string(" ") + row.args.back());
        const host::ParseResult parsed =
            host::ParseOptions(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(host::LinkTiming(parsed.options).lateGuardUs, row.lateGuardUs);
        EXPECT_EQ(host::LinkTiming(parsed.options).owedAnswers, row.owedAnswers);
    }
}

}  // namespace
