// Scale: the rebuild of the cyclic list from many host variables, screen
// reads and answer decoding with many station buffers, and the queues with
// many entries waiting. Every figure is a cost per unit of input, so flat
// rows mean linear (or n log n for the rebuild) growth.
#include <benchmark/benchmark.h>

#include <QtCore/QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "alloc_counter.h"
#include "bench_rig.h"
#include "image/image_ops.h"
#include "report.h"

namespace {

using namespace vexolan::image;

// Words per block throughout this file: it sizes the answers, the frames and the reads, and the
// summary divides call times by it to get a cost per element.
constexpr int kWords = 16;
constexpr int kStations = 16;  // stations on the line in multi-station mode

// ---- Rebuild of the cyclic read list ----------------------------------

using bench::HostVars;
using bench::MakeRandomHostVars;

// Builds the variables of each case once and keeps them, because the library may call a benchmark
// function several times while it settles on an iteration count. The seed differs per case and is
// fixed between runs: 1000 variables give 2000 in single mode and 2001 in multi mode. The returned
// reference stays valid as the cache grows, since the map holds pointers.
const HostVars& Vars(int n, bool multi) {
    static std::map<std::pair<int, bool>, std::unique_ptr<HostVars>> cache;
    auto& vars = cache[{n, multi}];
    if (!vars) {
        vars = std::make_unique<HostVars>();
        MakeRandomHostVars(n, kStations, static_cast<uint32_t>(n) * 2 + multi, *vars);
    }
    return *vars;
}

void BM_Rebuild(benchmark::State& state) {
    const bool multi = state.range(0) != 0;
    const int n = static_cast<int>(state.range(1));
    const HostVars& vars = Vars(n, multi);
    bench::Rig rig(multi);
    for (auto _ : state) benchmark::DoNotOptimize(rig.driver->ReCreatReadVarList(vars.list));
    // The rate flag divides the value by the time of one iteration and kInvert turns the quotient
    // over, which leaves nanoseconds per variable. With n = 1000 and 50 us per rebuild: 1e-6 /
    // 5e-5 = 0.02, inverted 50 ns.
    state.counters["ns_per_var"] = benchmark::Counter(
        static_cast<double>(n) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["blocks"] = rig.driver->readList.size();
}

// The floor of any rebuild: a stable sort of n pieces of the rebuild's size
// by a random address.
void BM_SortBaseline(benchmark::State& state) {
    struct Piece {
        int64_t address, count;
        const void* var;
        int32_t area, station;
    };
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<Piece> source(n);
    std::mt19937 rng(7);
    // The fixed seed gives the same addresses in every run. They stay below 65536, so at a million
    // pieces many are equal and the stable sort has to keep those in source order.
    for (Piece& p : source) p = {static_cast<int64_t>(rng() % 65536), 1, nullptr, 4, 1};
    std::vector<Piece> work;
    for (auto _ : state) {
        // The copy is part of the timed work: the sort leaves the vector ordered, so without a
        // fresh copy every later iteration would sort sorted input. After the first iteration the
        // assignment reuses the vector's storage.
        work = source;
        std::stable_sort(work.begin(), work.end(),
                         [](const Piece& a, const Piece& b) { return a.address < b.address; });
        benchmark::DoNotOptimize(work.data());
    }
    state.counters["ns_per_var"] = benchmark::Counter(
        static_cast<double>(n) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The sort baseline below lists the same four sizes by hand. PrintRebuild pairs the two by size,
// so a size added only here gets no row in the table.
constexpr int kRebuildSizes[] = {1000, 10000, 100000, 1000000};

void RebuildArgs(benchmark::internal::Benchmark* b) {
    for (int multi : {0, 1})
        for (int n : kRebuildSizes) b->Args({multi, n});
}
// The name and the argument names together form the result name, such as
// rebuild/multi:1/vars:1000. PrintRebuild looks results up by that exact text, so a rename here
// without one there silently drops rows.
BENCHMARK(BM_Rebuild)
    ->Name("rebuild")
    ->ArgNames({"multi", "vars"})
    ->Apply(RebuildArgs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortBaseline)
    ->Name("rebuild/sort_baseline")
    ->ArgName("vars")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// ---- Screen reads and answer decoding with many station buffers --------

// Blocks of 16 words: block j belongs to station 1 + j % 250 at word
// 16 * (j / 250). `buffers` station buffers need buffers / 16 blocks.
struct BufferSet {
    // Owns the driver whose image and station buffers were filled from the blocks below, so it has
    // to live as long as the set.
    std::unique_ptr<bench::Rig> rig;
    std::vector<ComFrame> heads;  // one read frame per block
    std::vector<QString> texts;   // the block's address text
    std::vector<uint32_t> order;  // a random walk over the blocks
};

int BlocksFor(int buffers) {
    // Rounds up to whole blocks: 100 buffers take 7 blocks (112 words), 100000 take 6250.
    return (buffers + kWords - 1) / kWords;
}

// Builds a driver with its blocks already decoded, once per case, and shares it between the read
// and the decode benchmark. The set is const, but the driver behind its pointer is not:
// BM_DecodeResponse writes to it again, with the same answer bytes as here.
const BufferSet& Buffers(bool multi, int buffers) {
    static std::map<std::pair<bool, int>, std::unique_ptr<BufferSet>> cache;
    auto& set = cache[{multi, buffers}];
    if (set) return *set;
    set = std::make_unique<BufferSet>();
    set->rig = std::make_unique<bench::Rig>(multi);
    const int blocks = BlocksFor(buffers);
    const QByteArray answer = bench::WordReadAnswer(kWords);
    VexolanExposed& d = *set->rig->driver;
    for (int j = 0; j < blocks; ++j) {
        ComFrame head;
        // Block 251 falls on station 2 at word 16, since 251 % 250 = 1 and 251 / 250 = 1.
        head.var = bench::Block(4, kWords * (j / 250), 1 + j % 250, kWords);
        head.responseLength = answer.size();
        // The data starts after the station, function and byte count bytes of the answer, and runs
        // for two bytes per word.
        head.dataOffset = 3;
        head.dataLength = 2 * kWords;
        set->heads.push_back(head);
        // The text holds twice the word address, so a block at word 16 is asked for as 32.
        set->texts.push_back(QString::number(2 * head.var.address));
        // Decoding every block before any timing means the timed loops work on places that have
        // been written once already, not on first use.
        DecodeIntoImage({d.image, d.stationBuffers, multi}, head,
                        reinterpret_cast<const uint8_t*>(answer.constData()), answer.size());
    }
    std::mt19937 rng(static_cast<uint32_t>(buffers));
    // The length is a power of two so that the loops can wrap with a mask instead of a division.
    // With 7 blocks each comes up hundreds of times; with 6250 one walk cannot reach them all.
    set->order.resize(4096);
    for (uint32_t& i : set->order) i = static_cast<uint32_t>(rng() % static_cast<uint32_t>(blocks));
    return *set;
}

void BM_GetRegisterData(benchmark::State& state) {
    const bool multi = state.range(0) != 0;
    const BufferSet& set = Buffers(multi, static_cast<int>(state.range(1)));
    VexolanExposed& d = *set.rig->driver;
    const QString hostText;
    QByteArray out;
    size_t step = 0;
    const bench::AllocsPerIteration allocs(state);
    for (auto _ : state) {
        // After entry 4095 the mask leads back to entry 0, so the walk repeats for as long as the
        // benchmark runs.
        const uint32_t j = set.order[step++ & 4095];
        benchmark::DoNotOptimize(
            d.GetRegisterData(hostText, 4, set.texts[j], set.heads[j].var.station, out, kWords));
    }
    // The same inverted rate as ns_per_var, over the 16 words of one call: 80 ns per call is
    // reported as 5.
    state.counters["ns_per_element"] = benchmark::Counter(
        kWords * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["stationBuffers"] = d.stationBuffers.size();
}

void BM_DecodeResponse(benchmark::State& state) {
    const bool multi = state.range(0) != 0;
    const BufferSet& set = Buffers(multi, static_cast<int>(state.range(1)));
    VexolanExposed& d = *set.rig->driver;
    const QByteArray answer = bench::WordReadAnswer(kWords);
    const auto* bytes = reinterpret_cast<const uint8_t*>(answer.constData());
    const ImageStores stores{d.image, d.stationBuffers, multi};
    size_t step = 0;
    const bench::AllocsPerIteration allocs(state);
    for (auto _ : state) {
        DecodeIntoImage(stores, set.heads[set.order[step++ & 4095]], bytes, answer.size());
        // Makes the compiler assume that the image is read here, so it cannot drop or merge the
        // stores of successive decodes.
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_element"] = benchmark::Counter(
        kWords * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["stationBuffers"] = d.stationBuffers.size();
}

// PrintImage refers to these by position: the first is the base for the growth ratio, the last the
// size of the single-station run.
constexpr int kBufferCounts[] = {100, 10000, 100000};

void BufferArgs(benchmark::internal::Benchmark* b) {
    // Single-station mode runs at the largest size only, as the baseline that all the
    // multi-station sizes are compared with.
    b->Args({0, kBufferCounts[2]});
    for (int n : kBufferCounts) b->Args({1, n});
}
BENCHMARK(BM_GetRegisterData)->Name("image/get")->ArgNames({"multi", "buffers"})->Apply(BufferArgs);
BENCHMARK(BM_DecodeResponse)
    ->Name("image/decode")
    ->ArgNames({"multi", "buffers"})
    ->Apply(BufferArgs);

// ---- Queues with entries waiting ----------------------------------------

VarRecord WordWrite(int k) {
    // Address, key and item all follow k, so records with different k differ in all three, while
    // the data is the same two bytes throughout.
    VarRecord r = bench::Block(4, k, 1, 1);
    r.hostKey = k;
    r.hostItem = k;
    r.accessKind = 1;
    r.data = QByteArray(2, '\x5A');
    return r;
}

// kind 0: a newer value for the last waiting write (the whole queue is
// searched, the entry takes it in place); kind 1: a write to a new target
// (searched, appended, then taken off again to keep the queue's length).
void BM_AddListWriteVar(benchmark::State& state) {
    const int waiting = static_cast<int>(state.range(0));
    const bool fresh = state.range(1) != 0;
    bench::Rig rig(false);
    VexolanExposed& d = *rig.driver;
    for (int k = 0; k < waiting; ++k) {
        const VarRecord r = WordWrite(k);
        d.AddListWriteVar(&r, 1);
    }
    // The queue holds k = 0 to waiting - 1. Taking k = waiting gives a target not yet queued, and
    // waiting - 1 repeats the last one, which puts the match at the far end of the search. This
    // needs at least one entry waiting.
    const VarRecord newer = WordWrite(fresh ? waiting : waiting - 1);
    const bench::AllocsPerIteration allocs(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.AddListWriteVar(&newer, 0));
        // This removal is inside the timed loop, so the figures for new targets include it.
        if (fresh) d.writeList.removeLast();
    }
    // Guards the meaning of the figure: a repeat that was appended, or a new target that was not,
    // would leave another length and so have timed a different queue.
    if (d.writeList.size() != waiting) state.SkipWithError("the queue changed length");
}

// kind 0: the same request as the last waiting one (a duplicate, nothing
// queued); kind 1: a new request (appended, then taken off again).
void BM_AddListOnceReadVar(benchmark::State& state) {
    const int waiting = static_cast<int>(state.range(0));
    const bool fresh = state.range(1) != 0;
    bench::Rig rig(false);
    VexolanExposed& d = *rig.driver;
    const auto request = [](int k) {
        // Requests are 16 words long and 16 apart, so they touch but do not overlap: k = 3 starts
        // at word 48 with the text 96.
        VarRecord r = bench::Block(4, kWords * k, 1, kWords);
        r.hostKey = k;
        r.hostItem = k;
        r.addressText = QString::number(2 * kWords * k);
        return r;
    };
    for (int k = 0; k < waiting; ++k) {
        VarRecord r = request(k);
        d.AddListOnceReadVar(&r, 1);
    }
    // Chosen as in the write benchmark: the last request again, or the first k not yet in the
    // queue.
    VarRecord query = request(fresh ? waiting : waiting - 1);
    const bench::AllocsPerIteration allocs(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.AddListOnceReadVar(&query, 0));
        if (fresh) d.onceReadList.removeLast();
    }
    if (d.onceReadList.size() != waiting) state.SkipWithError("the queue changed length");
}

void QueueArgs(benchmark::internal::Benchmark* b) {
    // The arguments go in as waiting, then new, the order of the ArgNames below and of the names
    // PrintQueues builds.
    for (int fresh : {0, 1})
        for (int waiting : {2, 1000}) b->Args({waiting, fresh});
}
BENCHMARK(BM_AddListWriteVar)->Name("queue/write")->ArgNames({"waiting", "new"})->Apply(QueueArgs);
BENCHMARK(BM_AddListOnceReadVar)
    ->Name("queue/onceread")
    ->ArgNames({"waiting", "new"})
    ->Apply(QueueArgs);

// ---- Summary -------------------------------------------------------------

std::string Key(const char* prefix, int multi, const char* what, int n) {
    // Rebuilds the name the library gives a case from its registered name and arguments. The mode
    // has to be the first argument, as in RebuildArgs and BufferArgs.
    return std::string(prefix) + "/multi:" + std::to_string(multi) + "/" + what + ":" +
           std::to_string(n);
}

void PrintRebuild() {
    bench::Table t(
        "4a. ReCreatReadVarList, random variables over all six areas (16 stations in "
        "multi-station mode), blockSize 16",
        {"mode", "vars", "blocks", "ms/rebuild", "ns/var", "growth", "n log n",
         "sort baseline ns/var", "vs sort", "goal 100000 < 1000 ms"});
    t.Note("growth = ns/var at n over ns/var at 1000; n log n growth would be log(n)/log(1000)");
    for (int multi : {0, 1}) {
        // The 1000-variable run is the base of the growth column, so if it was filtered out the
        // whole mode is left out.
        const bench::Result* first = bench::Find(Key("rebuild", multi, "vars", 1000));
        for (int n : kRebuildSizes) {
            const bench::Result* r = bench::Find(Key("rebuild", multi, "vars", n));
            const bench::Result* sort =
                bench::Find("rebuild/sort_baseline/vars:" + std::to_string(n));
            if (r == nullptr || first == nullptr || sort == nullptr) continue;
            const double perVar = r->ns / n, sortPerVar = sort->ns / n;
            // Times arrive in nanoseconds per rebuild, hence the division by 1e6 for milliseconds.
            // The n log n column is what sorting alone would lead one to expect: 1.67x at 100000
            // and 2.00x at 1000000. Only the 100000 row is held to the goal.
            t.Row({multi ? "multi" : "single", std::to_string(n),
                   bench::Fixed(r->Counter("blocks"), 0), bench::Fixed(r->ns / 1e6, 2),
                   bench::Fixed(perVar, 1), bench::Ratio(perVar / (first->ns / 1000)),
                   bench::Ratio(std::log(n) / std::log(1000.0)), bench::Fixed(sortPerVar, 1),
                   bench::Ratio(perVar / sortPerVar),
                   n == 100000 ? bench::AtMost(r->ns / 1e6, 1000) : "-"});
        }
    }
    t.Print();
}

void PrintImage() {
    bench::Table t(
        "4b. Per element of a 16-word block, blocks in random order; flat = the cost "
        "does not depend on the number of station buffers",
        {"operation", "mode", "station buffers", "ns/element", "vs 100 buffers",
         "vs single-station", "allocs/call", "goal"});
    t.Note("goals, multi-station: at most 2x single-station, at most 1.3x the 100-buffer figure");
    const struct {
        const char* key;
        const char* label;
    } ops[] = {{"image/get", "GetRegisterData"}, {"image/decode", "DecodeIntoImage"}};
    for (const auto& op : ops) {
        const bench::Result* single = bench::Find(Key(op.key, 0, "buffers", kBufferCounts[2]));
        const bench::Result* first = bench::Find(Key(op.key, 1, "buffers", kBufferCounts[0]));
        // Both are divisors in the rows below, so without either of them the operation gets no
        // rows.
        if (single == nullptr || first == nullptr) continue;
        t.Row({op.label, "single (baseline)", "-", bench::Fixed(single->ns / kWords, 2), "-",
               "1.00x", bench::Fixed(single->Counter("allocs"), 2), "-"});
        for (int n : kBufferCounts) {
            const bench::Result* r = bench::Find(Key(op.key, 1, "buffers", n));
            if (r == nullptr) continue;
            // The buffer count is the one the driver reported, not the one asked for, as BlocksFor
            // rounds up. The ratios compare whole calls, which is the same as comparing elements
            // because every call covers 16 words.
            t.Row({op.label, "multi", bench::Fixed(r->Counter("stationBuffers"), 0),
                   bench::Fixed(r->ns / kWords, 2), bench::Ratio(r->ns / first->ns),
                   bench::Ratio(r->ns / single->ns), bench::Fixed(r->Counter("allocs"), 2),
                   "vs single " + bench::AtMost(r->ns / single->ns, 2.0) + "; vs 100 " +
                       bench::AtMost(r->ns / first->ns, 1.3)});
        }
    }
    t.Print();
}

void PrintQueues() {
    bench::Table t("4c. Queue entry points on the normal path, ns per call",
                   {"entry point", "case", "2 waiting", "1000 waiting", "ratio",
                    "ns per waiting entry", "allocs/call"});
    t.Note("ns per waiting entry = (t(1000) - t(2)) / 998: the linear search of the queue");
    const struct {
        const char* key;
        const char* label;
        const char* kinds[2];
    } ops[] = {{"queue/write", "AddListWriteVar", {"merge into last", "new target"}},
               {"queue/onceread", "AddListOnceReadVar", {"duplicate of last", "new request"}}};
    for (const auto& op : ops) {
        for (int fresh : {0, 1}) {
            // Builds names such as queue/write/waiting:2/new:0. Key does not fit, as these cases
            // have no mode argument.
            const auto name = [&](const char* waiting) {
                std::string n = op.key;
                n += "/waiting:";
                n += waiting;
                n += "/new:";
                n += std::to_string(fresh);
                return n;
            };
            const bench::Result* few = bench::Find(name("2"));
            const bench::Result* many = bench::Find(name("1000"));
            if (few == nullptr || many == nullptr) continue;
            // The difference cancels the fixed cost of a call: 50 ns with 2 waiting and 1048 ns
            // with 1000 give 998 / 998 = 1.00 ns per entry.
            t.Row({op.label, op.kinds[fresh], bench::Fixed(few->ns, 1), bench::Fixed(many->ns, 1),
                   bench::Ratio(many->ns / few->ns), bench::Fixed((many->ns - few->ns) / 998, 2),
                   bench::Fixed(many->Counter("allocs"), 2)});
        }
    }
    t.Print();
}

// Initialising this constant is what registers the sections. The chain goes on only while
// RegisterSection returns true, and the numbers place these tables after sections 2 and 3 of the
// transaction benchmark.
const bool kRegistered = bench::RegisterSection(4, PrintRebuild) &&
                         bench::RegisterSection(5, PrintImage) &&
                         bench::RegisterSection(6, PrintQueues);

}  // namespace
