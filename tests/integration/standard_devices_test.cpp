// Standard Modbus devices on the bench, mapped from 0 with no tricks:
// pymodbus's RTU server over a pty pair and its TCP server with their
// default maps, and the simulated PLC (a libmodbus slave). vexolan-host with
// --protocol-addresses reads and writes every table at protocol addresses
// 0, 1, 100, 9999, 40000 and 65534, wherever the device holds them, with the
// write functions on; mbpoll -0, a master this project did not write, then
// reads the same values back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

constexpr const char* kMbpoll = "/usr/bin/mbpoll";
// The loops below count i to 6 over this list and pass i, not the address, to Seeded and Written.
// Each register cell of a table so holds a value of its own, and an answer from the wrong one
// shows.
const int kAddresses[] = {0, 1, 100, 9999, 40000, 65534};

struct Table {
    const char* name;  // as the devices' seeds and dumps name it
    int area;
    const char* mbpollType;  // mbpoll -t
    bool bits;
    bool writable;
};
const Table kTables[] = {{"di", 0, "1", true, false},
                         {"coil", 1, "0", true, true},
                         {"ir", 3, "3", false, false},
                         {"hr", 4, "4", false, true}};

// Bits are read in whole bytes from the first bit of a byte: 0 and 65534
// are written (coils) but not read.
bool Readable(const Table& t, int address) {
    // Both bounds fit whole bytes counted from address 1: the last one inside the 16-bit range is
    // 65521 to 65528, since the next would need address 65536, and address 0 lies before the
    // first.
    return !t.bits || (address >= 1 && address <= 65528);
}
int Seeded(const Table& t, int i) {
    // Bits are seeded 1 because a 0 would look like an untouched cell. At address 9999 i is 3, so
    // hr gets 1003 and ir 2003, and a read of the wrong register table shows.
    return t.bits ? 1 : (t.area == 3 ? 2000 : 1000) + i;
}
int Written(const Table& t, int i) {
    // Coils get 1, 0, 1, 0, 1, 0 along kAddresses, so coils 1 and 9999, seeded with 1, must be
    // cleared. Registers get 3000 to 3005, which no seed equals.
    return t.bits ? (i % 2 == 0 ? 1 : 0) : 3000 + i;
}

enum class Peer { SimulatedPlcPty, PymodbusRtu, PymodbusTcp };

// One device of a kind, started with its cells seeded, stopped for a dump
// of its non-zero cells.
class Device {
  public:
    // link_ stays empty when the device does not come up; the test checks that before it uses the
    // device.
    Device(Peer peer, const ScratchDir& dir, const std::vector<std::string>& seeds) : peer_(peer) {
        if (peer == Peer::SimulatedPlcPty) {
            // Live data would put cells into the final dump that no seed or write accounts for.
            std::vector<std::string> args = {"--no-live"};
            for (const std::string& s : seeds) args.insert(args.end(), {"--set", s});
            plc_ = std::make_unique<SimulatedPlc>(dir, args);
            if (plc_->ready()) link_ = plc_->link();
            return;
        }
        std::vector<std::string> argv = {
            "/usr/bin/python3", VEXOLAN_SOURCE_DIR "/tests/integration/pymodbus_device.py"};
        if (peer == Peer::PymodbusTcp) {
            argv.push_back("tcp");
        } else {
            argv.insert(argv.end(), {"rtu", dir.path() + "/pymodbus.pty"});
        }
        argv.insert(argv.end(), seeds.begin(), seeds.end());
        child_ = std::make_unique<Child>(argv);
        const std::string lead = "listening on ";
        // The second wait is for the end of the line, so that a link printed only in part is not
        // taken for the whole.
        if (!child_->WaitForOutput(lead, 20000) || !child_->WaitForOutput("\n", 5000)) return;
        const std::string& out = child_->output();
        const size_t at = out.find(lead) + lead.size();
        link_ = out.substr(at, out.find('\n', at) - at);
    }

    const std::string& link() const { return link_; }

    std::vector<std::string> HostLink() const {
        if (peer_ == Peer::PymodbusTcp) return {"--modbus-tcp", link_, "--silence", "0"};
        return {"--device", link_, "--silence", "0"};
    }

    std::vector<std::string> MbpollLink() const {
        if (peer_ != Peer::PymodbusTcp) return {"-m", "rtu", "-b", "19200", "-P", "even", link_};
        // The last colon parts host from port, so colons inside the host stay with it.
        const size_t colon = link_.rfind(':');
        return {"-m", "tcp", "-p", link_.substr(colon + 1), link_.substr(0, colon)};
    }

    // Ends the device to get its cells, so it must be the last thing a test asks of it.
    Dump StopAndDump() {
        if (plc_) return plc_->StopAndDump();
        child_->Signal(SIGTERM);
        const Outcome end = child_->Wait(30000);
        Dump dump;
        // Past the first line each entry is a table, an address and a value: "hr 100 3002" becomes
        // cell 100 of station 1's hr, holding 3002.
        std::istringstream lines(end.out);
        std::string table;
        int address = 0;
        int value = 0;
        std::string first;
        lines >> first;  // "listening"
        // Drops the rest of the first line. Otherwise "on" would be read as a table and the link
        // as its address, which would end the loop with an empty dump.
        std::getline(lines, first);
        while (lines >> table >> address >> value) dump[{1, table, address}] = value;
        return dump;
    }

  private:
    Peer peer_;
    // The constructor sets either plc_ or child_, and StopAndDump chooses its way by which one it
    // finds.
    std::unique_ptr<SimulatedPlc> plc_;
    std::unique_ptr<Child> child_;
    std::string link_;
};

// What mbpoll -0 reads at one address of one table; -1 when it reads nothing.
int MbpollReads(const Device& device, const Table& t, int address, std::string* said) {
    std::vector<std::string> argv = {
        kMbpoll, "-a", "1", "-0", "-1", "-t", t.mbpollType, "-r", std::to_string(address),
        "-c",    "1"};
    const std::vector<std::string> link = device.MbpollLink();
    // The link goes last because it ends with the device path or host, which mbpoll takes as its
    // positional argument.
    argv.insert(argv.end(), link.begin(), link.end());
    const Outcome run = RunToEnd(argv, 20000);
    *said = Describe(run);
    // The brackets keep address 1 from matching the line of address 100.
    const std::string mark = "[" + std::to_string(address) + "]:";
    const size_t at = run.out.find(mark);
    // No cell is expected to hold -1, so a failed read cannot pass for a value.
    if (run.exitCode != 0 || at == std::string::npos) return -1;
    return std::stoi(run.out.substr(at + mark.size()));
}

class StandardDevice : public ::testing::TestWithParam<Peer> {};

// The order matters: the tool reads the seeds before it overwrites them, mbpoll looks after both
// runs, and the dump comes last because it stops the device.
TEST_P(StandardDevice, EveryTableReadAndWrittenAtItsOwnAddressesAndMbpollAgrees) {
    ASSERT_EQ(access(kMbpoll, X_OK), 0) << "mbpoll is needed (scripts/install-deps.sh)";
    ScratchDir dir;
    std::vector<std::string> seeds;
    std::string vars;
    Dump expected;
    for (const Table& t : kTables) {
        for (int i = 0; i < 6; ++i) {
            const int a = kAddresses[i];
            if (!Readable(t, a)) continue;
            seeds.push_back(std::string(t.name) + ":" + std::to_string(a) + "=" +
                            std::to_string(Seeded(t, i)));
            vars += std::string(t.name) + std::to_string(a) + " " + std::to_string(t.area) + " " +
                    std::to_string(a) + " 1\n";
            // Only read-only seeds last to the end. The writable tables are overwritten at all six
            // addresses, so their entries come from Written further down.
            if (!t.writable) expected[{1, t.name, a}] = Seeded(t, i);
        }
    }
    Device device(GetParam(), dir, seeds);
    ASSERT_FALSE(device.link().empty()) << "the device did not start";

    const auto host = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> settings = {"--format",   "jsonl",     "--refresh",
                                             "0",          "--timeout", "1000",
                                             "--duration", "60",        "--protocol-addresses"};
        const std::vector<std::string> link = device.HostLink();
        settings.insert(settings.end(), link.begin(), link.end());
        // The limit of 90 s lies above --duration 60, so the tool can end by itself and report
        // before it is cut off.
        return RunToEnd(harness::HostCommand(settings, extra), 90000);
    };

    // Every table read where the device holds it; blocks of 2 keep 65534
    // and 0 apart.
    const Outcome reading =
        host({"--vars", dir.File("device.vars", vars), "--block-size", "2", "--cycles", "2"});
    ASSERT_EQ(reading.exitCode, 0) << Describe(reading);
    const auto values = FinalValues(reading.out);
    for (const Table& t : kTables) {
        for (int i = 0; i < 6; ++i) {
            const int a = kAddresses[i];
            if (!Readable(t, a)) continue;
            const std::string name = std::string(t.name) + std::to_string(a);
            SCOPED_TRACE(name);
            // Must hold before at() below, which throws on a name that is missing.
            ASSERT_EQ(values.count(name), 1U) << Describe(reading);
            EXPECT_EQ(values.at(name), std::vector<int>{Seeded(t, i)});
        }
    }

    // Every writable table written at every address, as functions 15 and 16.
    std::vector<std::string> writes = {"--registers-as-16", "--coils-as-15", "--cycles", "1"};
    // Readable is not asked here: coils 0 and 65534 are written too, and only mbpoll and the dump
    // check them.
    for (const Table& t : kTables) {
        if (!t.writable) continue;
        for (int i = 0; i < 6; ++i) {
            const int a = kAddresses[i];
            writes.insert(writes.end(),
                          {"--write", std::to_string(t.area) + " " + std::to_string(a) + " " +
                                          std::to_string(Written(t, i))});
            // The dump lists non-zero cells only, so a coil written 0 must be absent from it.
            if (Written(t, i) != 0) expected[{1, t.name, a}] = Written(t, i);
        }
    }
    const Outcome writing = host(writes);
    ASSERT_EQ(writing.exitCode, 0) << Describe(writing);
    for (const auto& w : OfType(writing.out, "write"))
        EXPECT_EQ(w["outcome"].toString(), "accepted") << Describe(writing);

    // mbpoll -0 reads what the tool wrote and what the tool read.
    for (const Table& t : kTables) {
        for (int i = 0; i < 6; ++i) {
            const int a = kAddresses[i];
            // Inputs that are not Readable were never seeded, so there is nothing to compare.
            // Coils are checked at all six addresses, as mbpoll reads a single bit.
            if (!t.writable && !Readable(t, a)) continue;
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(a));
            std::string said;
            EXPECT_EQ(MbpollReads(device, t, a, &said), t.writable ? Written(t, i) : Seeded(t, i))
                << said;
        }
    }
    // Comparing the whole map also finds stray writes. It holds 19 cells: 4 di, 3 coils, 6 ir and
    // 6 hr.
    EXPECT_EQ(device.StopAndDump(), expected);
}

INSTANTIATE_TEST_SUITE_P(Peers, StandardDevice,
                         ::testing::Values(Peer::SimulatedPlcPty, Peer::PymodbusRtu,
                                           Peer::PymodbusTcp),
                         [](const ::testing::TestParamInfo<Peer>& row) {
                             // The names become part of the test names, where googletest accepts
                             // only letters, digits and underscores.
                             switch (row.param) {
                                 case Peer::SimulatedPlcPty:
                                     return std::string("LibmodbusSimulatedPlc");
                                 case Peer::PymodbusRtu:
                                     return std::string("PymodbusRtuOverAPtyPair");
                                 case Peer::PymodbusTcp:
                                     break;
                             }
                             return std::string("PymodbusTcp");
                         });

}  // namespace
