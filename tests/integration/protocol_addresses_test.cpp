// vexolan-host with --protocol-addresses against the simulated PLC on a pty:
// every table read and written at the device's own addresses, counted from
// 0 as on the wire, down to 0 and up to 65534, with the library unchanged;
// and the variables that would need a request past 65535 refused at load.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <string>
#include <vector>

#include "plc_harness.h"

namespace {

using harness::Describe;
using harness::Dump;
using harness::FinalValues;
using harness::OfType;
using harness::Outcome;
using harness::RunToEnd;
using harness::ScratchDir;
using harness::SimulatedPlc;

std::vector<std::string> HostArgs(const std::string& link, const std::vector<std::string>& extra) {
    return harness::HostCommand(
        {"--device", link, "--format", "jsonl", "--refresh", "0", "--silence", "0", "--timeout",
         "1000", "--duration", "30", "--protocol-addresses"},
        extra);
}

const int kAddresses[] = {0, 1, 100, 9999, 40000, 65534};

// Bits are read in whole bytes from the first bit of a byte, which for the
// last byte below 0 is 65529: coils and discrete inputs 0 and 65534 can be
// written (coils) but not read.
bool BitReadable(int address) {
    return address >= 1 && address <= 65528;
}

struct Table {
    const char* sim;  // the simulated PLC's name of the table
    int area;
    bool bits;
};
const Table kTables[] = {{"di", 0, true}, {"coil", 1, true}, {"ir", 3, false}, {"hr", 4, false}};

int Seed(const Table& t, int address) {
    return t.bits ? 1 : 1000 + address % 50000;
}

TEST(ProtocolAddresses, EveryTableReadsTheDevicesOwnAddresses) {
    ScratchDir dir;
    std::vector<std::string> plcArgs = {"--no-live"};
    std::string vars;
    for (const Table& t : kTables) {
        for (const int a : kAddresses) {
            if (t.bits && !BitReadable(a)) continue;
            plcArgs.push_back("--set");
            plcArgs.push_back(std::string(t.sim) + ":" + std::to_string(a) + "=" +
                              std::to_string(Seed(t, a)));
            vars += std::string(t.sim) + std::to_string(a) + " " + std::to_string(t.area) + " " +
                    std::to_string(a) + " 1\n";
        }
    }
    SimulatedPlc plc(dir, plcArgs);
    ASSERT_TRUE(plc.ready());
    // Blocks of 2 keep 65534 and 0 apart.
    const Outcome run = RunToEnd(HostArgs(
        plc.link(), {"--vars", dir.File("p.vars", vars), "--block-size", "2", "--cycles", "2"}));
    ASSERT_EQ(run.exitCode, 0) << Describe(run);

    const auto values = FinalValues(run.out);
    for (const Table& t : kTables) {
        for (const int a : kAddresses) {
            if (t.bits && !BitReadable(a)) continue;
            const std::string name = std::string(t.sim) + std::to_string(a);
            SCOPED_TRACE(name);
            ASSERT_EQ(values.count(name), 1U) << Describe(run);
            EXPECT_EQ(values.at(name), std::vector<int>{Seed(t, a)});
        }
    }
    // Every output names the address as typed.
    const auto finals = OfType(run.out, "final");
    ASSERT_FALSE(finals.empty());
    for (const auto& v : finals.back()["vars"].toArray()) {
        const QJsonObject var = v.toObject();
        EXPECT_TRUE(var["name"].toString().endsWith(var["address"].toString()))
            << var["name"].toString().toStdString() << " at "
            << var["address"].toString().toStdString();
    }
}

TEST(ProtocolAddresses, WritesLandAtTheDevicesOwnAddresses) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--no-live"});
    ASSERT_TRUE(plc.ready());
    std::vector<std::string> args = {"--cycles", "1"};
    Dump expected;
    for (const int a : kAddresses) {
        const int value = 2000 + a % 50000;
        args.insert(args.end(), {"--write", "4 " + std::to_string(a) + " " + std::to_string(value),
                                 "--write", "1 " + std::to_string(a) + " 1"});
        expected[{1, "hr", a}] = value;
        expected[{1, "coil", a}] = 1;
    }
    // Two registers and two coils on either side of 40000/40001, where the
    // driver's area begins again.
    args.insert(args.end(), {"--write", "4 65534 7,8", "--write", "1 65534 1,1"});
    expected[{1, "hr", 65534}] = 7;
    expected[{1, "hr", 65535}] = 8;
    expected[{1, "coil", 65535}] = 1;
    const Outcome run = RunToEnd(HostArgs(plc.link(), args));
    const Dump dump = plc.StopAndDump();
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(dump, expected);
    for (const QJsonObject& w : OfType(run.out, "write")) {
        EXPECT_EQ(w["outcome"].toString(), "accepted") << Describe(run);
        EXPECT_FALSE(w.contains("offset"));
    }
}

TEST(ProtocolAddresses, ABlockPast65535IsRefusedAtLoadWithItsLine) {
    ScratchDir dir;
    struct Row {
        const char* vars;
        std::vector<std::string> extra;
        const char* why;
    } rows[] = {
        {"top 4 65534 1\nmid 4 100 1\nbottom 4 0 1\n", {}, "p.vars: lines 1 and 3: holding"},
        {"across 4 65535 2\n", {}, "p.vars:1: holding registers 65535..0"},
        {"coil0 1 0 1\n", {}, "p.vars:1: coils 0..0 go out in a request from 65529"},
        {"both 4 40000 2\n", {}, "start a second variable or request at 40001"},
        {"upper 5 0 1\n", {}, "area 5 reads one table and writes another"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.vars);
        std::vector<std::string> args = {"--vars", dir.File("p.vars", row.vars)};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        // Refused before the line is opened: no simulated PLC is needed.
        const Outcome run = RunToEnd(HostArgs(dir.path() + "/no-such-line", args));
        EXPECT_EQ(run.exitCode, 4) << Describe(run);
        EXPECT_NE(run.err.find(row.why), std::string::npos) << Describe(run);
    }
}

}  // namespace
