// The simulated PLC seen from the host side: a libmodbus RTU master on the
// pseudo-terminal, plus hand-built private-link frames on the same line.
#include <errno.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "tests/support/reference_crc.h"

namespace plcsim_test {
namespace {

using Bytes = std::vector<uint8_t>;

using reference::WithCrc;

// Builds a private-link request: 13 header bytes with area, address and count high byte first, 8
// zero bytes, the data from byte 21 on, and a sum. accessKind is 0 for a read and 1 for a write. A
// read without data is 22 bytes long.
Bytes PrivateFrame(uint8_t station, uint8_t accessKind, uint16_t area, uint32_t address,
                   uint16_t count, const Bytes& data = {}) {
    Bytes f{0,
            0x05,
            accessKind,
            0x07,
            station,
            uint8_t(area >> 8),
            uint8_t(area),
            uint8_t(address >> 24),
            uint8_t(address >> 16),
            uint8_t(address >> 8),
            uint8_t(address),
            uint8_t(count >> 8),
            uint8_t(count)};
    f.resize(21, 0);  // aux values
    f.insert(f.end(), data.begin(), data.end());
    // The length counts the sum byte that is still to come, hence the 1, and it is set before the
    // loop because the sum covers it. One byte holds it, so data may be at most 233 bytes.
    f[0] = static_cast<uint8_t>(f.size() + 1);
    // Added up in a wide type and cut to the low 8 bits at the end. A read of area 4, address 0,
    // count 2 at station 1 gives 22 + 5 + 7 + 1 + 4 + 2 = 41, or 0x29.
    unsigned sum = 0;
    for (uint8_t x : f) sum += x;
    f.push_back(static_cast<uint8_t>(sum));
    return f;
}

// Each test starts its own simulator with StartSim, since the options differ. Tests then talk
// through libmodbus or, with SendRaw and ReadRaw, put bytes on the same line themselves. StopSim
// may be called early, when a test needs the output of a finished run, and TearDown calls it in
// any case.
class PlcSimTest : public ::testing::Test {
  protected:
    void StartSim(const std::vector<std::string>& args) {
        // The simulator has to be up first, because its link is the path that libmodbus opens.
        ASSERT_TRUE(sim_.Start(args)) << sim_.Stderr();
        ctx_ = modbus_new_rtu(sim_.link().c_str(), 19200, 'N', 8, 1);
        ASSERT_NE(ctx_, nullptr);
        ASSERT_EQ(modbus_connect(ctx_), 0) << modbus_strerror(errno);
        modbus_set_slave(ctx_, 1);
        // Two seconds is the default for every test. Those that want a shorter time-out must set
        // it after StartSim, as each start makes a new context.
        modbus_set_response_timeout(ctx_, 2, 0);
    }

    // Stops the simulator and checks it ended cleanly: status 0, link gone.
    void StopSim() {
        // Clearing ctx_ lets StopSim run twice, once from the test and once from TearDown, without
        // a second free.
        if (ctx_ != nullptr) {
            modbus_close(ctx_);
            modbus_free(ctx_);
            ctx_ = nullptr;
        }
        // A simulator that a test has already stopped had its exit checked then.
        if (!sim_.running()) return;
        EXPECT_EQ(sim_.Stop(), 0) << sim_.Stderr();
        EXPECT_NE(access(sim_.link().c_str(), F_OK), 0) << "link left behind";
    }

    void TearDown() override { StopSim(); }

    // A time-out short enough for the cases where no answer must come.
    void ExpectSilence() { modbus_set_response_timeout(ctx_, 0, 300000); }

    // Uses libmodbus's own descriptor, so raw and library traffic share one line. The bytes go out
    // as given: a Modbus frame needs its CRC added first.
    void SendRaw(const Bytes& frame) {
        const int fd = modbus_get_socket(ctx_);
        ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }

    // Collects reply bytes until `want` have come or the line stays quiet.
    Bytes ReadRaw(size_t want, int quietMs) {
        const int fd = modbus_get_socket(ctx_);
        Bytes got;
        // Two limits apply: quietMs bounds each gap between bytes, and this deadline bounds the
        // whole wait, so a line that keeps trickling cannot hold the test.
        const auto deadline = std::chrono::steady_clock::now() + SimProcess::kWait;
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{fd, POLLIN, 0};
            // Quiet and a poll error both end the wait, and what has come so far is returned,
            // possibly nothing.
            if (poll(&pfd, 1, quietMs) <= 0) break;
            // One read may take more than is still wanted, so the result can be longer than
            // `want`; the surplus is kept and fails an exact comparison.
            uint8_t buf[512];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    SimProcess sim_;
    // Null while no connection is open, which is what StopSim goes by.
    modbus_t* ctx_ = nullptr;
};

struct Cell {
    const char* table;
    int address;
    uint16_t value;
};

// Reads two neighbouring cells of `table` starting at `start`.
int ReadPair(modbus_t* ctx, const std::string& table, int start, uint16_t out[2]) {
    // libmodbus gives one byte per bit, so bits are read here and widened into `out`, which lets
    // the caller compare bits and registers alike. Register reads fill `out` directly and return
    // early.
    uint8_t bits[2] = {};
    // Stays -1 for a table name that matches none of the four.
    int rc = -1;
    if (table == "coil") rc = modbus_read_bits(ctx, start, 2, bits);
    if (table == "di") rc = modbus_read_input_bits(ctx, start, 2, bits);
    if (table == "ir") return modbus_read_input_registers(ctx, start, 2, out);
    if (table == "hr") return modbus_read_registers(ctx, start, 2, out);
    out[0] = bits[0];
    out[1] = bits[1];
    return rc;
}

TEST_F(PlcSimTest, ReadsSeededCellsOfEveryTableAtAnyWireAddress) {
    // Reference numbers as the driver puts them on the wire, and both ends
    // of the 16-bit address space.
    const Cell cells[] = {
        {"coil", 0, 1},   {"coil", 65, 1},  {"coil", 65535, 1},    {"di", 10001, 1},
        {"di", 10065, 1}, {"di", 65535, 1}, {"ir", 30001, 0x1234}, {"ir", 30017, 0x8001},
        {"ir", 65535, 7}, {"hr", 0, 42},    {"hr", 40001, 0xBEEF}, {"hr", 65535, 0xFFFF},
    };
    // Without --no-live the simulator would change input cells by itself and disturb the
    // neighbours expected to be 0.
    std::vector<std::string> args{"--no-live"};
    for (const Cell& c : cells)
        args.push_back("--set=" + std::string(c.table) + ":" + std::to_string(c.address) + "=" +
                       std::to_string(c.value));
    StartSim(args);

    for (const Cell& c : cells) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.address));
        // The seeded cell and its unseeded neighbour, to catch an offset.
        const int start = c.address == 65535 ? 65534 : c.address;
        // Starts at 9, which is neither a seed nor 0, so a cell left unfilled shows.
        uint16_t got[2] = {9, 9};
        ASSERT_EQ(ReadPair(ctx_, c.table, start, got), 2) << modbus_strerror(errno);
        // For hr 40001 the pair is 0xBEEF, 0. Address 65535 has no neighbour above it, so the pair
        // starts at 65534 and the seed comes second: ir gives 0, 7.
        const uint16_t want[2] = {start == c.address ? c.value : uint16_t(0),
                                  start == c.address ? uint16_t(0) : c.value};
        EXPECT_EQ(got[0], want[0]);
        EXPECT_EQ(got[1], want[1]);
    }

    // Wire address 65535 is the last one: a read past it is refused.
    uint16_t regs[2];
    // Two registers from 65535 would need 65536. The refusal is exception 2, which libmodbus
    // reports as EMBXILADD.
    EXPECT_EQ(modbus_read_registers(ctx_, 65535, 2, regs), -1);
    EXPECT_EQ(errno, EMBXILADD);
}

TEST_F(PlcSimTest, WritesLandInMemoryAndInTheDump) {
    StartSim({"--no-live"});
    const uint8_t bits[3] = {1, 0, 1};
    const uint16_t regs[2] = {0xA1A2, 0xB1B2};
    ASSERT_EQ(modbus_write_bit(ctx_, 17, 1), 1) << modbus_strerror(errno);                 // 5
    ASSERT_EQ(modbus_write_register(ctx_, 40006, 0x1234), 1) << modbus_strerror(errno);    // 6
    ASSERT_EQ(modbus_write_bits(ctx_, 100, 3, bits), 3) << modbus_strerror(errno);         // 15
    // Fills the last two addresses there are, so a write that ends exactly at 65535 must be
    // accepted.
    ASSERT_EQ(modbus_write_registers(ctx_, 65534, 2, regs), 2) << modbus_strerror(errno);  // 16

    uint8_t coils[4] = {};
    // Reads one coil more than was written, to see that the write stopped after three.
    ASSERT_EQ(modbus_read_bits(ctx_, 100, 4, coils), 4);
    EXPECT_EQ(Bytes(coils, coils + 4), (Bytes{1, 0, 1, 0}));
    uint16_t back[2] = {};
    ASSERT_EQ(modbus_read_registers(ctx_, 65534, 2, back), 2);
    EXPECT_EQ(back[0], 0xA1A2);
    EXPECT_EQ(back[1], 0xB1B2);

    ASSERT_TRUE(sim_.RequestDump());
    // A line is station, table, address and value in decimal, so 0x1234 reads 4660 and 0xA1A2
    // reads 41378. Coil 101 was written 0 and is therefore missing.
    const std::vector<std::string> expected{"1 coil 17 1",      "1 coil 100 1",
                                            "1 coil 102 1",     "1 hr 40006 4660",
                                            "1 hr 65534 41378", "1 hr 65535 45490"};
    EXPECT_EQ(sim_.DumpLines(), expected);

    // The dump at exit holds what came after the last SIGUSR1.
    ASSERT_EQ(modbus_write_register(ctx_, 40006, 0), 1);
    StopSim();
    std::vector<std::string> atExit = expected;
    atExit.erase(std::find(atExit.begin(), atExit.end(), "1 hr 40006 4660"));
    EXPECT_EQ(sim_.DumpLines(), atExit);
}

TEST_F(PlcSimTest, StationsKeepSeparateMemoryAndOthersGetNoReply) {
    // The prefix "1/" or "2/" seeds one station; a seed without it goes to every station, as the
    // tests with holes show.
    StartSim(
        {"--no-live", "--stations", "1,2", "--set", "1/hr:40001=11", "--set", "2/hr:40001=22"});
    uint16_t v = 0;
    ASSERT_EQ(modbus_read_registers(ctx_, 40001, 1, &v), 1);
    EXPECT_EQ(v, 11);
    modbus_set_slave(ctx_, 2);
    ASSERT_EQ(modbus_read_registers(ctx_, 40001, 1, &v), 1);
    EXPECT_EQ(v, 22);
    ASSERT_EQ(modbus_write_register(ctx_, 40002, 5), 1);
    modbus_set_slave(ctx_, 1);
    ASSERT_EQ(modbus_read_registers(ctx_, 40002, 1, &v), 1);
    EXPECT_EQ(v, 0) << "a write to station 2 reached station 1";

    // Station 0: every station executes the write, none answers.
    ExpectSilence();
    modbus_set_slave(ctx_, 0);
    // The result is not checked, because no answer comes and the call can only time out.
    modbus_write_register(ctx_, 40003, 77);
    // The turnaround delay a master leaves after a broadcast.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Both stations are asked, since the broadcast has to reach each of them and had no reply to
    // prove it.
    for (int station : {1, 2}) {
        modbus_set_slave(ctx_, station);
        ASSERT_EQ(modbus_read_registers(ctx_, 40003, 1, &v), 1);
        EXPECT_EQ(v, 77) << "station " << station;
    }

    // A station that is not simulated must stay silent. An exception answer would give another
    // errno.
    modbus_set_slave(ctx_, 9);
    EXPECT_EQ(modbus_read_registers(ctx_, 40001, 1, &v), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(PlcSimTest, PrivateFramesGetTheDocumentedReplies) {
    // Bits are packed from the lowest up. Area 1 at address 8 starts at coil 9, so coils 9 and 11
    // make 0x05, and coil 24, the last bit of the second byte, makes 0x80. Area 2 reads inputs
    // from di 10065 and area 5 input registers from ir 30017.
    StartSim({"--no-live", "--set", "hr:40001=0x1234", "--set", "hr:40002=0xABCD", "--set",
              "coil:9=1", "--set", "coil:11=1", "--set", "coil:24=1", "--set", "di:10017=1",
              "--set", "di:10066=1", "--set", "ir:30004=0x0A0B", "--set", "ir:30017=0x0102"});
    struct Case {
        const char* name;
        // A read counts bytes in the bit areas and words in the others. A write carries one data
        // byte per bit, or two per word with the low byte first, so 0x22, 0x11 stores 0x1122.
        Bytes request;
        // A read is answered with 0x41, the number of bytes and the data, words high byte first. A
        // write is answered with 0x42, the area and the number of data bytes taken: two words in
        // area 5 give 4.
        Bytes reply;  // without its CRC
    };
    // Reads first: the writes change cells the reads look at.
    const Case cases[] = {
        {"read area 0", PrivateFrame(1, 0, 0, 16, 1), {1, 0x41, 1, 0x01}},
        {"read area 1, two bytes", PrivateFrame(1, 0, 1, 8, 2), {1, 0x41, 2, 0x05, 0x80}},
        {"read area 2", PrivateFrame(1, 0, 2, 0, 1), {1, 0x41, 1, 0x02}},
        {"read area 3", PrivateFrame(1, 0, 3, 3, 1), {1, 0x41, 2, 0x0A, 0x0B}},
        {"read area 4", PrivateFrame(1, 0, 4, 0, 2), {1, 0x41, 4, 0x12, 0x34, 0xAB, 0xCD}},
        {"read area 5", PrivateFrame(1, 0, 5, 0, 1), {1, 0x41, 2, 0x01, 0x02}},
        {"read unknown area", PrivateFrame(1, 0, 9, 0, 2), {1, 0x41, 4, 0, 0, 0, 0}},
        {"write area 0", PrivateFrame(1, 1, 0, 10, 1, {1}), {1, 0x42, 0, 0, 0, 1}},
        {"write area 1, 0xFF is off",
         PrivateFrame(1, 1, 1, 8, 2, {0xFF, 1}),
         {1, 0x42, 1, 0, 0, 2}},
        {"write area 2", PrivateFrame(1, 1, 2, 3, 1, {1}), {1, 0x42, 2, 0, 0, 1}},
        {"write area 3", PrivateFrame(1, 1, 3, 7, 1, {0x22, 0x11}), {1, 0x42, 3, 0, 0, 2}},
        {"write area 4", PrivateFrame(1, 1, 4, 5, 1, {0x34, 0x12}), {1, 0x42, 4, 0, 0, 2}},
        {"write area 5", PrivateFrame(1, 1, 5, 2, 2, {1, 0, 2, 0}), {1, 0x42, 5, 0, 0, 4}},
        {"write unknown area", PrivateFrame(1, 1, 9, 0, 1, {1, 2}), {1, 0x42, 9, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendRaw(c.request);
        const Bytes want = WithCrc(c.reply);
        EXPECT_EQ(ReadRaw(want.size(), 2000), want);
    }

    // The writes reached the Modbus tables at the Modbus bases.
    ASSERT_TRUE(sim_.RequestDump());
    const std::vector<std::string> lines = sim_.DumpLines();
    // The dump also lists the seeds, so the written cells are looked up one by one. Areas 2 and 5
    // write to other tables than they read: area 2 at address 3 sets coil 68, and area 5 at
    // address 2 sets hr 40019.
    const std::set<std::string> dump(lines.begin(), lines.end());
    for (const char* cell : {"1 di 10011 1", "1 coil 10 1", "1 coil 68 1", "1 ir 30008 4386",
                             "1 hr 40006 4660", "1 hr 40019 1", "1 hr 40020 2"})
        EXPECT_EQ(dump.count(cell), 1u) << cell;
    EXPECT_EQ(dump.count("1 coil 9 1"), 0u) << "a data byte of 0xFF turned a bit on";

    // Each of these frames is wrong in one respect only, so a reply would show which check let it
    // through.
    Bytes badSum = PrivateFrame(1, 0, 4, 0, 2);
    badSum.back() ^= 0x01;
    Bytes badLength = PrivateFrame(1, 0, 4, 0, 2);
    // The right length is 22. Raising it and the sum by one each leaves the length as the only
    // error.
    badLength[0] = 23;
    badLength.back() += 1;  // sum still right for the wrong length byte
    const Case silent[] = {
        {"bad sum8", badSum, {}},
        {"bad length", badLength, {}},
        {"other station", PrivateFrame(9, 0, 4, 0, 2), {}},
    };
    for (const Case& c : silent) {
        SCOPED_TRACE(c.name);
        SendRaw(c.request);
        // Silence is the only sign of a rejected private frame, so each case waits out 300 ms.
        EXPECT_EQ(ReadRaw(1, 300), Bytes{});
    }
}

TEST_F(PlcSimTest, InjectedFaultsReachTheMaster) {
    struct Case {
        std::vector<std::string> args;
        int error;  // expected errno; 0: the read succeeds; -1: any failure
        // Text expected in the simulator's counts on stderr, which shows that the fault was really
        // injected and the read did not fail for another reason.
        const char* counted;
    };
    const Case cases[] = {
        {{"--drop", "1"}, ETIMEDOUT, "drop 1,"},
        {{"--exception", "1"}, EMBXILADD, "exception 1;"},
        {{"--exception", "1", "--exception-code", "6"}, EMBXSBUSY, "exception 1;"},
        {{"--truncate", "1"}, -1, "truncate 1,"},
        {{"--corrupt", "1"}, -1, "corrupt 1,"},
        {{"--delay", "20", "--pace", "9600"}, 0, "delay 1,"},
        {{"--late", "1:700"}, ETIMEDOUT, "late 1,"},
        {{"--mute", "1"}, ETIMEDOUT, "muted 1,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // The seed is fixed so that a damaged reply is the same in each run.
        std::vector<std::string> args{"--no-live", "--seed", "7", "--set", "hr:40001=5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        StartSim(args);
        // Half a second lies below the 700 ms of the late case, which must time out, and well
        // above the 20 ms delay, which must not.
        modbus_set_response_timeout(ctx_, 0, 500000);
        uint16_t v = 0;
        const int rc = modbus_read_registers(ctx_, 40001, 1, &v);
        // Kept at once, because later calls may change errno before it is compared.
        const int error = errno;
        if (c.error == 0) {
            EXPECT_EQ(rc, 1) << modbus_strerror(error);
            EXPECT_EQ(v, 5);
        } else {
            EXPECT_EQ(rc, -1);
            // For -1 the error is left open: how libmodbus reports a cut or altered reply depends
            // on the damage.
            if (c.error > 0) {
                EXPECT_EQ(error, c.error) << modbus_strerror(error);
            }
        }
        // Stops this case's simulator so that the next turn can start its own, and so that stderr
        // is complete when it is searched.
        StopSim();
        EXPECT_NE(sim_.Stderr().find(c.counted), std::string::npos) << sim_.Stderr();
    }
}

// A late reply comes after the master has given up on it, while its next
// request waits: what a driver must not take for that request's answer.
TEST_F(PlcSimTest, LateReplyArrivesWhileTheNextRequestWaits) {
    // Every reply is 400 ms late, and "serve" lets the station take the second request meanwhile.
    StartSim({"--no-live", "--seed", "7", "--set", "hr:40001=5", "--set", "hr:40002=6", "--late",
              "1:400:serve"});
    // Sent raw, since a libmodbus call would not return before its own reply or time-out. 0x9C41
    // is address 40001.
    SendRaw(WithCrc(Bytes{0x01, 0x03, 0x9C, 0x41, 0x00, 0x01}));
    EXPECT_EQ(ReadRaw(1, 150), Bytes{});  // the master's time-out passes
    SendRaw(WithCrc(Bytes{0x01, 0x03, 0x9C, 0x42, 0x00, 0x01}));
    // Seven bytes are station, function, byte count, one register and the CRC. The value 5 belongs
    // to the first request although the second was the last one sent.
    EXPECT_EQ(ReadRaw(7, 2000), WithCrc(Bytes{0x01, 0x03, 0x02, 0x00, 0x05}));
    EXPECT_EQ(ReadRaw(7, 2000), WithCrc(Bytes{0x01, 0x03, 0x02, 0x00, 0x06}));
    StopSim();
    EXPECT_NE(sim_.Stderr().find("late 2,"), std::string::npos) << sim_.Stderr();
}

// What a station busy with a late reply does with the request after it
// (seed 5: the first reply is late, the second not): a station on a line
// misses it or answers it after the late one, never before; only a server
// with a worker per request answers out of order.
TEST_F(PlcSimTest, ABusyStationMissesOrQueuesTheNextRequest) {
    const Bytes five = WithCrc(Bytes{0x01, 0x03, 0x02, 0x00, 0x05});
    const Bytes six = WithCrc(Bytes{0x01, 0x03, 0x02, 0x00, 0x06});
    struct Case {
        const char* mode;
        std::vector<Bytes> replies;  // in the order they come
        const char* counted;
    };
    const Case cases[] = {
        {"ignore", {five}, "busy: ignored 1, queued 0"},
        {"queue", {five, six}, "busy: ignored 0, queued 1"},
        {"serve", {six, five}, "late 1,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // With 0.5 a reply is late or not by a draw, and the fixed seed makes the draws the same
        // for each of the three modes.
        StartSim({"--no-live", "--seed", "5", "--set", "hr:40001=5", "--set", "hr:40002=6",
                  "--late", std::string("0.5:400:") + c.mode});
        SendRaw(WithCrc(Bytes{0x01, 0x03, 0x9C, 0x41, 0x00, 0x01}));
        EXPECT_EQ(ReadRaw(1, 150), Bytes{});  // the master's time-out passes
        SendRaw(WithCrc(Bytes{0x01, 0x03, 0x9C, 0x42, 0x00, 0x01}));
        // The replies are joined in their expected order, so a swapped pair fails as well as a
        // missing one.
        Bytes expected;
        for (const Bytes& reply : c.replies)
            expected.insert(expected.end(), reply.begin(), reply.end());
        // Back to back when queued: read as one run of bytes.
        Bytes heard = ReadRaw(expected.size(), 2000);
        // Asks for what is still missing and one byte more, so that a reply too many is heard; 600
        // ms of quiet outlasts the 400 ms lateness. In "ignore", 7 bytes heard of 7 leave 1 to
        // wait for. The min keeps the unsigned subtraction from wrapping when more came than
        // expected.
        const Bytes more =
            ReadRaw(expected.size() - std::min(expected.size(), heard.size()) + 1, 600);
        heard.insert(heard.end(), more.begin(), more.end());
        EXPECT_EQ(heard, expected);
        StopSim();
        EXPECT_NE(sim_.Stderr().find(c.counted), std::string::npos) << sim_.Stderr();
    }
}

// Return query data comes back as it was sent, so a host can tell its
// answer from any other; another sub-function is refused as unknown.
TEST_F(PlcSimTest, DiagnosticsEchoReturnQueryData) {
    StartSim({"--no-live"});
    const Bytes echo = WithCrc(Bytes{0x01, 0x08, 0x00, 0x00, 0xA5, 0x37});
    SendRaw(echo);
    // The answer equals the request byte for byte, its CRC included, so the same frame serves as
    // both.
    EXPECT_EQ(ReadRaw(8, 1000), echo);
    // Sub-function 0x0A is refused with 0x88, which is function 8 with the top bit set, and
    // exception code 1.
    SendRaw(WithCrc(Bytes{0x01, 0x08, 0x00, 0x0A, 0x00, 0x00}));
    EXPECT_EQ(ReadRaw(5, 1000), WithCrc(Bytes{0x01, 0x88, 0x01}));
}

// A muted station comes back on SIGWINCH while the faults stay on.
TEST_F(PlcSimTest, AMutedStationComesBackWhileFaultsStay) {
    StartSim({"--no-live", "--stations", "1,2", "--mute", "2", "--set", "hr:40001=5", "--exception",
              "1", "--exception-code", "6"});
    const Bytes request = WithCrc(Bytes{0x02, 0x03, 0x9C, 0x41, 0x00, 0x01});
    SendRaw(request);
    EXPECT_EQ(ReadRaw(1, 300), Bytes{});
    // The request before this must stay unanswered and the same one after it must not, so only the
    // unmuting can have made the difference.
    ASSERT_TRUE(sim_.Unmute()) << sim_.Stderr();
    SendRaw(request);
    // The injected exception 6 is the proof wanted here: the station answers again, and the fault
    // is still on. 0x83 is function 3 with the top bit set.
    EXPECT_EQ(ReadRaw(5, 1000), WithCrc(Bytes{0x02, 0x83, 0x06}));
}

TEST_F(PlcSimTest, Sigusr2HealsTheLineForTheRestOfTheRun) {
    // Station 1 gets the faults on every reply and station 2 is mute, so one read of each shows
    // both kinds of trouble before the signal.
    StartSim({"--no-live", "--seed", "7", "--set", "hr:40001=5", "--exception", "1", "--truncate",
              "1", "--delay", "50", "--stations", "1,2", "--mute", "2"});
    modbus_set_response_timeout(ctx_, 0, 500000);
    uint16_t v = 0;
    EXPECT_EQ(modbus_read_registers(ctx_, 40001, 1, &v), -1);
    // Throws away what may be left of the cut reply, which could otherwise be taken for an answer
    // to the next request.
    modbus_flush(ctx_);
    modbus_set_slave(ctx_, 2);
    EXPECT_EQ(modbus_read_registers(ctx_, 40001, 1, &v), -1);
    EXPECT_EQ(errno, ETIMEDOUT) << "a muted station answers nothing";
    modbus_set_slave(ctx_, 1);

    ASSERT_TRUE(sim_.FaultsOff()) << sim_.Stderr();
    // The line heals, the muted station stays away until it is switched on.
    modbus_set_slave(ctx_, 2);
    EXPECT_EQ(modbus_read_registers(ctx_, 40001, 1, &v), -1);
    EXPECT_EQ(errno, ETIMEDOUT) << "faults off leaves a muted station muted";
    ASSERT_TRUE(sim_.Unmute()) << sim_.Stderr();
    // Station 1 is read again after station 2, to see that the line stays healed. The seed names
    // no station, so both hold 5.
    for (int station : {1, 2, 1}) {
        // Cleared each time, or the 5 of the turn before could pass for a fresh value.
        v = 0;
        modbus_set_slave(ctx_, station);
        ASSERT_EQ(modbus_read_registers(ctx_, 40001, 1, &v), 1) << modbus_strerror(errno);
        EXPECT_EQ(v, 5);
    }
    StopSim();
    // The counts of the faulty part survive; the clean replies waited no more.
    const std::string err = sim_.Stderr();
    // Station 1 was asked once while the faults were on, so those counts stand at 1 despite the
    // three clean reads that follow. Station 2 was asked twice while muted.
    for (const char* counted :
         {"exception 1;", "truncate 1,", "delay 1,", "muted 2,", "; switched off"})
        EXPECT_NE(err.find(counted), std::string::npos) << counted << " in " << err;
}

// A station without some addresses refuses every request that touches one,
// as a whole, and serves its neighbours as usual.
TEST_F(PlcSimTest, HolesDrawIllegalDataAddressAndExecuteNothing) {
    // Both ends of a range belong to the hole. The hr hole has no station and applies to both; the
    // coil hole is station 1's and the input register hole station 2's.
    StartSim({"--no-live", "--stations", "1,2", "--holes", "hr:40011-40020,1/coil:100-107",
              "--holes", "2/ir:30005-30005", "--set", "hr:40010=7", "--set", "hr:40021=9"});
    struct Case {
        const char* name;
        int station;
        // Returns libmodbus's result: the number of cells, or -1 with errno set.
        std::function<int(modbus_t*)> request;
        bool refused;
    };
    // Shared by all the requests below, which capture these by reference; 40 registers hold the
    // longest read, of 30.
    uint16_t regs[40] = {};
    uint8_t bits[16] = {};
    const uint16_t two[2] = {5, 6};
    const Case cases[] = {
        {"read below the hole", 1,
         [&](modbus_t* c) { return modbus_read_registers(c, 40001, 10, regs); }, false},
        {"read into its first address", 1,
         [&](modbus_t* c) { return modbus_read_registers(c, 40010, 2, regs); }, true},
        {"read from its last address", 1,
         [&](modbus_t* c) { return modbus_read_registers(c, 40020, 2, regs); }, true},
        {"read across it", 1,
         [&](modbus_t* c) { return modbus_read_registers(c, 40005, 30, regs); }, true},
        {"read above it", 1, [&](modbus_t* c) { return modbus_read_registers(c, 40021, 1, regs); },
         false},
        {"write one register in it", 1,
         [&](modbus_t* c) { return modbus_write_register(c, 40015, 1); }, true},
        {"write registers into it", 2,
         [&](modbus_t* c) { return modbus_write_registers(c, 40010, 2, two); }, true},
        {"another table", 1,
         [&](modbus_t* c) { return modbus_read_input_registers(c, 40011, 2, regs); }, false},
        {"coils of the station that lacks them", 1,
         [&](modbus_t* c) { return modbus_read_bits(c, 96, 8, bits); }, true},
        {"write a coil of it", 1, [&](modbus_t* c) { return modbus_write_bit(c, 107, 1); }, true},
        {"the same coils elsewhere", 2,
         [&](modbus_t* c) { return modbus_read_bits(c, 96, 8, bits); }, false},
        {"one input register", 2,
         [&](modbus_t* c) { return modbus_read_input_registers(c, 30005, 1, regs); }, true},
        {"next to it", 2,
         [&](modbus_t* c) { return modbus_read_input_registers(c, 30006, 4, regs); }, false},
    };
    // Counted on this side to be compared with the simulator's own total at the end: 8 refusals in
    // the table and the private read make 9.
    int refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modbus_set_slave(ctx_, c.station);
        const int rc = c.request(ctx_);
        if (c.refused) {
            ++refusals;
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, EMBXILADD) << modbus_strerror(errno);
        } else {
            // The number of cells differs from case to case, so anything above 0 counts as served.
            EXPECT_GT(rc, 0) << modbus_strerror(errno);
        }
    }
    // The last case left station 2 selected. The two registers next to the hole, 40010 and 40021,
    // must still hold their seeds.
    modbus_set_slave(ctx_, 1);
    ASSERT_EQ(modbus_read_registers(ctx_, 40010, 1, regs), 1);
    EXPECT_EQ(regs[0], 7);
    ASSERT_EQ(modbus_read_registers(ctx_, 40021, 1, regs), 1);
    EXPECT_EQ(regs[0], 9);

    // A private read of area 4 at 10 reaches holding register 40011: the
    // private link has no exception answer, so none comes.
    SendRaw(PrivateFrame(1, 0, 4, 10, 1));
    EXPECT_EQ(ReadRaw(1, 300), Bytes{});
    // The silent private request counts as a refusal too.
    ++refusals;

    // Nothing of a refused write was executed, not even its cells outside
    // the hole.
    ASSERT_TRUE(sim_.RequestDump());
    // Station 2's refused write began at 40010, outside the hole. The 7 still there shows that not
    // even its first register was stored.
    const std::vector<std::string> expected{"1 hr 40010 7", "1 hr 40021 9", "2 hr 40010 7",
                                            "2 hr 40021 9"};
    EXPECT_EQ(sim_.DumpLines(), expected);
    StopSim();
    EXPECT_NE(sim_.Stderr().find("refused for holes " + std::to_string(refusals) + ","),
              std::string::npos)
        << sim_.Stderr();
}

TEST_F(PlcSimTest, LiveDataMovesOutsideTheWritableTables) {
    // The only start in this fixture without --no-live, as the moving data is the subject.
    StartSim({});
    uint16_t first = 0, later = 0, ramp = 0;
    ASSERT_EQ(modbus_read_input_registers(ctx_, 30001, 1, &first), 1);
    // The counter steps every 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(modbus_read_input_registers(ctx_, 30001, 1, &later), 1);
    // Compares for a difference and not for growth, so a counter that wraps between the two reads
    // still passes.
    EXPECT_NE(first, later);
    ASSERT_EQ(modbus_read_input_registers(ctx_, 30002, 1, &ramp), 1);
    EXPECT_LE(ramp, 1000);

    ASSERT_TRUE(sim_.RequestDump());
    // Nothing was seeded or written, so a coil or holding register in the dump could only come
    // from the live data, which must leave the master's tables alone.
    for (const std::string& line : sim_.DumpLines()) {
        EXPECT_EQ(line.find(" coil "), std::string::npos) << line;
        EXPECT_EQ(line.find(" hr "), std::string::npos) << line;
    }
}

// Needs no fixture, as a simulator that refuses its arguments has no line to connect to. Each case
// holds one mistake, and stderr must name the option at fault.
TEST(PlcSimArguments, BadArgumentsNameTheOptionAndExit2) {
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    // Some values are well formed but out of place: station 3 and mute 2 name stations that are
    // not simulated, a coil cannot hold 2, and a hole's range may not run backwards. With no
    // arguments at all the message names --device.
    const Case cases[] = {
        {{}, "--device"},
        {{"--pty"}, "--pty"},
        {{"--pty", "{link}", "--baud", "fast"}, "--baud"},
        {{"--pty", "{link}", "--parity", "X"}, "--parity"},
        {{"--pty", "{link}", "--stations", "1,0"}, "--stations"},
        {{"--pty", "{link}", "--set", "hr:65536=1"}, "--set"},
        {{"--pty", "{link}", "--set", "coil:1=2"}, "--set"},
        {{"--pty", "{link}", "--set", "3/hr:1=1"}, "--set"},
        {{"--pty", "{link}", "--set", "xr:1=1"}, "--set"},
        {{"--pty", "{link}", "--drop", "1.5"}, "--drop"},
        {{"--pty", "{link}", "--holes", "hr:40020-40011"}, "--holes"},
        {{"--pty", "{link}", "--holes", "hr:40011"}, "--holes"},
        {{"--pty", "{link}", "--holes", "xr:1-2"}, "--holes"},
        {{"--pty", "{link}", "--holes", "3/hr:1-2"}, "--holes"},
        {{"--pty", "{link}", "--holes", "hr:1-65536"}, "--holes"},
        {{"--pty", "{link}", "--mute", "2"}, "--mute"},
        {{"--pty", "{link}", "--no-live=1"}, "--no-live"},
        {{"--pty", "{link}", "--frobnicate"}, "--frobnicate"},
        {{"--device", "/dev/null", "--baud", "12345"}, "--baud"},
        {{"--listen-tcp", "nowhere"}, "--listen-tcp"},
        {{"--listen-tcp", "127.0.0.1:70000"}, "--listen-tcp"},
        {{"--pty", "{link}", "--listen-tcp", "127.0.0.1:0"}, "--listen-tcp"},
    };
    for (const Case& c : cases) {
        std::string trace;
        // The arguments have no name of their own, so they are joined to label a failure.
        for (const std::string& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        std::string err;
        EXPECT_EQ(RunToExit(c.args, err), 2) << err;
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace plcsim_test
