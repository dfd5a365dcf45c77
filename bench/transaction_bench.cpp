// Cost of one cyclic transaction in process: ComCommunication builds the
// read of a 16-word block, DataCom checks and decodes the canned answer.
// No I/O, one core. Also with many blocks waiting in the cyclic list and in
// multi-station mode, where the cost must stay flat.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "bench_rig.h"
#include "framing/checksums.h"
#include "framing/modbus_frames.h"
#include "image/image_ops.h"
#include "report.h"

namespace {

using namespace vexolan;
using namespace vexolan::framing;
using namespace vexolan::image;
using namespace vexolan::lists;

constexpr int kWords = 16;
// Goals: a single-station transaction at most this many times the minimal
// one, a multi-station one at most this many times the single-station one
// with as many blocks, both without allocating once polling runs.
constexpr double kSingleGoal = 3.0;
constexpr double kMultiGoal = 1.5;
// A 16-register read at 115200 baud, 8N1: request 8 + answer 37 bytes of
// 10 bits each, silences not counted.
constexpr double kWireNs = (8 + 37) * 10 / 115200.0 * 1e9;

// Blocks in the cyclic list: single-station blocks repeat over the word
// area; multi-station ones spread over 250 stations.
void Fill(bench::Rig& rig, int blocks) {
    for (int k = 0; k < blocks; ++k) {
        const bool multi = rig.info.multiStation != 0;
        const int32_t station = multi ? 1 + k % 250 : 1;
        const int32_t slot = multi ? k / 250 : k;
        const VarRecord b = bench::Block(4, (slot * kWords) % 65536, station, kWords);
        rig.driver->AddListReadVar(&b);
    }
}

// The answer of each station to a read of kWords registers, by the
// station's wire byte: an answer must come from the station asked.
const std::vector<QByteArray>& Answers() {
    static const std::vector<QByteArray> answers = [] {
        std::vector<QByteArray> all;
        all.reserve(256);
        for (int station = 0; station < 256; ++station)
            all.push_back(bench::WordReadAnswer(kWords, station));
        return all;
    }();
    return answers;
}

const QByteArray& AnswerOf(const ComFrame* f) {
    return Answers()[static_cast<uint8_t>(f->var.station)];
}

void Transact(VexolanExposed& d) {
    ComFrame* f = d.ComCommunication();
    benchmark::DoNotOptimize(f);
    if (f == nullptr) return;
    const QByteArray& answer = AnswerOf(f);
    VarRecord* r = d.DataCom(&answer, answer.size());
    benchmark::DoNotOptimize(r);
}

// One driver per case, kept across the repeated calls of the benchmark, and
// polled through one whole cycle first: the station buffers exist from then
// on and the lists are in their steady state, as in a panel that has been
// polling for a while.
VexolanExposed& PolledDriver(bool multi, int blocks) {
    static std::map<std::pair<bool, int>, std::unique_ptr<bench::Rig>> rigs;
    auto& rig = rigs[{multi, blocks}];
    if (!rig) {
        rig = std::make_unique<bench::Rig>(multi);
        Fill(*rig, blocks);
        for (int i = 0; i < 2 * blocks + 1; ++i) Transact(*rig->driver);
    }
    return *rig->driver;
}

void BM_Transaction(benchmark::State& state) {
    const bool multi = state.range(0) != 0;
    const int blocks = static_cast<int>(state.range(1));
    VexolanExposed& d = PolledDriver(multi, blocks);
    if (d.resultRecord.status != 1) {
        state.SkipWithError("the canned answer was not accepted");
        return;
    }
    uint64_t buildAllocs = 0, dataComAllocs = 0;
    const uint64_t allocs0 = bench::Allocations();
    for (auto _ : state) {
        const uint64_t a0 = bench::Allocations();
        ComFrame* f = d.ComCommunication();
        benchmark::DoNotOptimize(f);
        const uint64_t a1 = bench::Allocations();
        const QByteArray& answer = AnswerOf(f);
        VarRecord* r = d.DataCom(&answer, answer.size());
        benchmark::DoNotOptimize(r);
        buildAllocs += a1 - a0;
        dataComAllocs += bench::Allocations() - a1;
    }
    const auto perTxn = benchmark::Counter::kAvgIterations;
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(bench::Allocations() - allocs0), perTxn);
    state.counters["allocs_build"] = benchmark::Counter(static_cast<double>(buildAllocs), perTxn);
    state.counters["allocs_datacom"] =
        benchmark::Counter(static_cast<double>(dataComAllocs), perTxn);
    state.counters["stationBuffers"] = d.stationBuffers.size();
}
BENCHMARK(BM_Transaction)
    ->Name("txn/driver")
    ->ArgNames({"multi", "blocks"})
    ->Args({0, 1})
    ->Args({0, 1000})
    ->Args({0, 100000})
    ->Args({1, 100})
    ->Args({1, 10000});

// The least any driver does per transaction: an 8-byte read request with its
// CRC, the answer's length, header (station, function, byte count) and CRC
// checked, 16 words into a flat image.
void BM_MinimalTransaction(benchmark::State& state) {
    static uint16_t image[65536];
    const QByteArray answer = bench::WordReadAnswer(kWords);
    const auto* a = reinterpret_cast<const uint8_t*>(answer.constData());
    const int n = answer.size();
    uint16_t address = 0;
    for (auto _ : state) {
        uint8_t req[8] = {1,
                          3,
                          static_cast<uint8_t>((40001 + address) >> 8),
                          static_cast<uint8_t>(40001 + address),
                          0,
                          kWords};
        const uint16_t crc = crc16Modbus(req, 6);
        req[6] = static_cast<uint8_t>(crc);
        req[7] = static_cast<uint8_t>(crc >> 8);
        benchmark::DoNotOptimize(req);
        benchmark::DoNotOptimize(a);
        if (n == 2 * kWords + 5 && a[0] == req[0] && a[1] == req[1] && a[2] == 2 * kWords) {
            const uint16_t check = crc16Modbus(a, static_cast<uint16_t>(n - 2));
            if (a[n - 2] == (check & 0xFF) && a[n - 1] == (check >> 8))
                for (int k = 0; k < kWords; ++k)
                    image[(address + k) & 0xFFFF] =
                        static_cast<uint16_t>((a[3 + 2 * k] << 8) | a[4 + 2 * k]);
        }
        benchmark::DoNotOptimize(image);
        address = static_cast<uint16_t>(address + kWords);
    }
}
BENCHMARK(BM_MinimalTransaction)->Name("txn/minimal");

// ---- Where the time of one transaction goes -------------------------------

const VarRecord& PartBlock() {
    static const VarRecord block = bench::Block(4, 0, 1, kWords);
    return block;
}

// The frame builder alone, as the polling path calls it: the 8-byte request
// and its CRC written into a frame held from the transaction before.
void BM_PartBuild(benchmark::State& state) {
    ComFrame frame;
    framing::BuildModbusReadInto(PartBlock(), frame);
    const bench::AllocsPerIteration allocs(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(framing::BuildModbusReadInto(PartBlock(), frame));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PartBuild)->Name("txn/part/build_frame");

// The heap copy of the frame into frameQueue and its removal after the
// answer.
void BM_PartQueue(benchmark::State& state) {
    bench::Rig rig(false);
    VexolanExposed& d = *rig.driver;
    const framing::ModbusFrame built = *framing::BuildModbusRead(PartBlock());
    const bench::AllocsPerIteration allocs(state);
    for (auto _ : state) {
        d.QueueFrame(built.frame, built.check);
        d.frameQueue.removeFirst();
    }
}
BENCHMARK(BM_PartQueue)->Name("txn/part/queue_frame");

// The answer's length and CRC check against the head frame.
void BM_PartCheck(benchmark::State& state) {
    bench::Rig rig(false);
    VexolanExposed& d = *rig.driver;
    const framing::ModbusFrame built = *framing::BuildModbusRead(PartBlock());
    d.QueueFrame(built.frame, built.check);
    const QByteArray answer = bench::WordReadAnswer(kWords);
    const auto* bytes = reinterpret_cast<const uint8_t*>(answer.constData());
    for (auto _ : state)
        benchmark::DoNotOptimize(d.CheckResponse(bytes, answer.size(), answer.size()));
}
BENCHMARK(BM_PartCheck)->Name("txn/part/check_answer");

// 16 words into the flat image.
void BM_PartDecode(benchmark::State& state) {
    bench::Rig rig(false);
    VexolanExposed& d = *rig.driver;
    ComFrame head = framing::BuildModbusRead(PartBlock())->frame;
    const QByteArray answer = bench::WordReadAnswer(kWords);
    const auto* bytes = reinterpret_cast<const uint8_t*>(answer.constData());
    for (auto _ : state) {
        DecodeIntoImage({d.image, d.stationBuffers, false}, head, bytes, answer.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PartDecode)->Name("txn/part/decode");

// The record copies of a transaction: the block's record into the frame
// (var), then that copy moved into the result record.
void BM_PartRecordCopies(benchmark::State& state) {
    VarRecord block = PartBlock();
    block.addressText = QStringLiteral("0");
    VarRecord frameVar, result;
    for (auto _ : state) {
        frameVar = block;
        result = std::move(frameVar);
        result.data = QByteArray();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_PartRecordCopies)->Name("txn/part/record_copies");

// Three uncontended lock and unlock pairs: listMutex in ComCommunication,
// imageMutex for the decode and listMutex to finish in DataCom.
void BM_PartLocks(benchmark::State& state) {
    QMutex a, b;
    for (auto _ : state) {
        a.lock();
        a.unlock();
        b.lock();
        b.unlock();
        a.lock();
        a.unlock();
    }
}
BENCHMARK(BM_PartLocks)->Name("txn/part/locks");

// The end of a cyclic transaction: the head block goes to the end of the
// cyclic list, one step of its head index, in its steady state.
void BM_PartRotate(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    CyclicList list;
    for (int k = 0; k < blocks; ++k) list.append(bench::Block(4, k, 1, kWords));
    for (int k = 0; k < blocks + 1; ++k) list.Rotate();
    const bench::AllocsPerIteration allocs(state);
    for (auto _ : state) {
        list.Rotate();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PartRotate)
    ->Name("txn/part/rotate")
    ->ArgName("blocks")
    ->Arg(1)
    ->Arg(1000)
    ->Arg(100000);

// ---- Summary -------------------------------------------------------------

void PrintTransactions() {
    const bench::Result* minimal = bench::Find("txn/minimal");
    if (minimal == nullptr) return;
    bench::Table t("2. One cyclic transaction of 16 words: ComCommunication + DataCom, no I/O",
                   {"case", "ns/txn", "vs minimal", "share of wire time", "allocs/txn",
                    "in ComCommunication", "in DataCom", "vs single-station", "goal"});
    t.Note("baseline 'minimal': hand-written request and CRC, the answer's length, header and");
    t.Note(
        "CRC checked, 16 words into a flat image, no lists and no records. Goals: single-station");
    t.Note("at most 3x the minimal, multi-station at most 1.5x single-station (1000 blocks), no");
    t.Note("allocation. Wire time of the transaction at 115200 baud: " +
           bench::Fixed(kWireNs / 1e6, 2) + " ms.");
    const bench::Result* single = bench::Find("txn/driver/multi:0/blocks:1000");
    const struct {
        const char* name;
        const char* label;
    } cases[] = {
        {"txn/driver/multi:0/blocks:1", "single-station, 1 block"},
        {"txn/driver/multi:0/blocks:1000", "single-station, 1000 blocks"},
        {"txn/driver/multi:0/blocks:100000", "single-station, 100000 blocks"},
        {"txn/driver/multi:1/blocks:100", "multi-station, 100 blocks"},
        {"txn/driver/multi:1/blocks:10000", "multi-station, 10000 blocks"},
    };
    for (const auto& c : cases) {
        const bench::Result* r = bench::Find(c.name);
        if (r == nullptr) continue;
        const bool multi = c.name[std::strlen("txn/driver/multi:")] == '1';
        const double vsSingle = single != nullptr ? r->ns / single->ns : 0;
        std::string goal = multi ? (single != nullptr ? bench::AtMost(vsSingle, kMultiGoal) : "-")
                                 : bench::AtMost(r->ns / minimal->ns, kSingleGoal);
        goal += "; allocs " + bench::AtMost(r->Counter("allocs"), 0);
        t.Row({c.label, bench::Fixed(r->ns, 1), bench::Ratio(r->ns / minimal->ns),
               bench::Fixed(100 * r->ns / kWireNs, 4) + " %", bench::Fixed(r->Counter("allocs"), 2),
               bench::Fixed(r->Counter("allocs_build"), 2),
               bench::Fixed(r->Counter("allocs_datacom"), 2),
               single != nullptr ? bench::Ratio(vsSingle) : "-", goal});
    }
    t.Row({"minimal (baseline)", bench::Fixed(minimal->ns, 1), "1.00x",
           bench::Fixed(100 * minimal->ns / kWireNs, 4) + " %", "0", "-", "-", "-", "-"});
    t.Print();
}

void PrintParts() {
    const bench::Result* whole = bench::Find("txn/driver/multi:0/blocks:1");
    if (whole == nullptr) return;
    bench::Table t("2b. Parts of the single-station transaction, each timed alone",
                   {"part", "ns", "share of the transaction", "allocs"});
    const struct {
        const char* name;
        const char* label;
    } parts[] = {
        {"txn/part/build_frame", "framing::BuildModbusReadInto (request bytes, CRC, held frame)"},
        {"txn/part/queue_frame", "QueueFrame + frameQueue.removeFirst (slot kept)"},
        {"txn/part/check_answer", "CheckResponse (CRC of 35 bytes)"},
        {"txn/part/decode", "DecodeIntoImage, 16 words"},
        {"txn/part/record_copies", "VarRecord copy into the frame, moved into the result"},
        {"txn/part/locks", "3 uncontended QMutex lock/unlock pairs"},
        {"txn/part/rotate/blocks:1", "readList.Rotate(), 1 block"},
        {"txn/part/rotate/blocks:1000", "readList.Rotate(), 1000 blocks"},
        {"txn/part/rotate/blocks:100000", "readList.Rotate(), 100000 blocks"},
    };
    for (const auto& p : parts) {
        const bench::Result* r = bench::Find(p.name);
        if (r == nullptr) continue;
        const auto a = r->counters.find("allocs");
        t.Row({p.label, bench::Fixed(r->ns, 1), bench::Fixed(100 * r->ns / whole->ns, 1) + " %",
               a == r->counters.end() ? "0" : bench::Fixed(a->second, 2)});
    }
    t.Row({"whole transaction, 1 block", bench::Fixed(whole->ns, 1), "100.0 %",
           bench::Fixed(whole->Counter("allocs"), 2)});
    t.Print();
}

const bool kRegistered =
    bench::RegisterSection(2, PrintTransactions) && bench::RegisterSection(3, PrintParts);

}  // namespace
