// The scan's exchange over a port that hands over the bytes as told: each
// frame is read by the length it declares and taken for the station it
// names, whether it comes alone or run together with the next in one read.
#include "drive/scan_line.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "link/answer_frames.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "output/console.h"
#include "tests/host/told_port.h"

namespace {

using host::IoResult;

// Each Receive hands over the next chunk of `chunks` (empty: silence until
// the time-out), however many frames it holds.
class ChunkPort : public host_test::ToldPort {
  public:
    ChunkPort() : ToldPort("chunks") {}
    // Reports a line that is already quiet: -1 says that no byte was heard, and the caller may
    // pass null when it does not want to know.
    IoResult AwaitSilence(int64_t, const host::StopSignal&, int64_t* firstByteUs) override {
        if (firstByteUs != nullptr) *firstByteUs = -1;
        return IoResult::Ok;
    }
    // Serves one chunk per call. Bytes of a chunk beyond `expected` are dropped with it, and once
    // the chunks run out it returns Ok with nothing in `out`, at once rather than after the
    // time-out.
    IoResult Receive(int expected, int64_t, int64_t, QByteArray* out, int64_t* lastByteUs,
                     const host::StopSignal&,
                     const std::function<bool(const QByteArray&)>&) override {
        out->clear();
        if (chunks.empty()) return IoResult::Ok;
        *out = chunks.front().left(expected);
        chunks.pop_front();
        // Written only when bytes came, so an empty chunk leaves the caller's time as it was.
        if (!out->isEmpty()) *lastByteUs = host::NowUs();
        return IoResult::Ok;
    }

    std::deque<QByteArray> chunks;
};

// Builds a one-word answer, high byte first: Read(2, 7) is 02 03 02 00 07 and then the check.
QByteArray Read(int station, int value) {
    QByteArray frame;
    frame.append(static_cast<char>(station));
    frame.append('\x03');
    frame.append('\x02');
    frame.append(static_cast<char>(value >> 8));
    frame.append(static_cast<char>(value & 0xFF));
    return host::WithCheck(frame);
}

// A refusal is the function with its top bit set and a code of 1: function 43 (0x2B) goes out as
// 0xAB.
QByteArray Refusal(int station, int function) {
    QByteArray frame;
    frame.append(static_cast<char>(station));
    frame.append(static_cast<char>(function | 0x80));
    frame.append('\x01');
    return host::WithCheck(frame);
}

// Keeps the order heard and any repeats, so a station heard eight times is listed eight times.
std::vector<int> Stations(const host::StationAsk& ask) {
    std::vector<int> stations;
    for (const host::HeardAnswer& h : ask.others) stations.push_back(h.station);
    return stations;
}

TEST(ScanLine, EachFrameForTheStationItNames) {
    // The length is given because the request holds a zero byte, at which a plain C string would
    // end.
    const QByteArray request = host::WithCheck(QByteArray("\x02\x03\x9C\x41\x00\x01", 6));
    QByteArray broken = Read(2, 7);
    // Changes the value's low byte from 0x07 to 0x17 after the check was made. Station and
    // function still read right, so the frame counts as the station's own, but not whole.
    broken[4] = static_cast<char>(broken[4] ^ 0x10);
    QByteArray noise = Read(9, 7);
    noise[0] = '\x05';  // its check no longer closes
    struct Case {
        const char* name;
        std::deque<QByteArray> chunks;
        QByteArray own;  // what is taken for the asked station's answer
        bool whole;
        std::vector<int> others;
        bool noise;
    };
    // In the last case twelve frames wait and only eight are expected in `others`: the ask has to
    // end by itself although the line never falls silent.
    const Case cases[] = {
        {"its own answer", {Read(2, 7)}, Read(2, 7), true, {}, false},
        {"another's late answer, then its own",
         {Read(1, 5), Read(2, 7)},
         Read(2, 7),
         true,
         {1},
         false},
        {"both in one read", {Read(1, 5) + Read(2, 7)}, Read(2, 7), true, {1}, false},
        {"another's late answer, then silence", {Read(1, 5), QByteArray()}, {}, false, {1}, false},
        {"its earlier answer to another function",
         {Refusal(2, 43), Read(2, 7)},
         Read(2, 7),
         true,
         {2},
         false},
        {"no station's bytes, then its own", {noise, Read(2, 7)}, Read(2, 7), true, {}, true},
        {"its answer broken", {broken}, broken, false, {}, false},
        {"a station that keeps talking",
         std::deque<QByteArray>(12, Read(5, 1)),
         {},
         false,
         std::vector<int>(8, 5),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkPort port;
        port.chunks = c.chunks;
        host::LineTiming timing;
        timing.timeoutUs = 100000;
        host::Console console{host::OutputFormat::Jsonl, false};
        host::StopSignal stop;
        host::ScanLine line(port, timing, true, false, console, stop);
        const host::StationAsk ask = line.Ask(request, 2);
        // Ok also for silence and for a broken answer: `io` tells how the port fared, while `own`
        // and `ownWhole` tell about the answer.
        EXPECT_EQ(ask.io, IoResult::Ok);
        EXPECT_EQ(ask.own, c.own);
        EXPECT_EQ(ask.ownWhole, c.whole);
        EXPECT_EQ(Stations(ask), c.others);
        EXPECT_EQ(!ask.noise.isEmpty(), c.noise);
        // Sent exactly once in every case: another station's frame, noise or a broken answer must
        // not make Ask repeat the request. The size is asserted first because the next line
        // indexes the list.
        ASSERT_EQ(port.sent.size(), 1u);
        EXPECT_EQ(port.sent[0], request);
    }
}

}  // namespace
