// CRC-16 of Modbus RTU: the library's slicing-by-8 form against the bitwise
// form, a plain byte-at-a-time table and Boost.CRC, on frame-sized inputs
// and on 1 MiB.
#include <benchmark/benchmark.h>

#include <array>
#include <boost/crc.hpp>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "framing/checksums.h"
#include "report.h"

namespace {

using namespace vexolan::framing;

// Times four ways of computing the same CRC over prefixes of one random buffer and prints their
// throughput side by side. Static initialisation first checks that the forms agree on every size
// here, then registers the benchmarks and the summary section. BM_Crc reports bytes processed,
// which the library turns into a rate that GBps later looks up by benchmark name. The last size is
// also the length of the shared buffer, so it must stay the largest.
constexpr size_t kSizes[] = {8, 64, 256, 1 << 20};

// The plain bitwise form: eight shifts per byte, the slowest baseline.
uint16_t Crc16ModbusBitwise(const uint8_t* bytes, size_t length) {
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // The register shifts right, low bit first, so the polynomial 0x8005 appears bit-reversed
        // as 0xA001.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<uint16_t>(crc);
}

// The textbook 256-entry table: one look-up per byte.
struct PlainTable {
    std::array<uint16_t, 256> t{};
    PlainTable() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i;
            // Entry i is the effect of eight shifts on the low byte i: entry 0 is 0, entry 1 works
            // out to 0xC0C1.
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            t[i] = static_cast<uint16_t>(crc);
        }
    }
};
// Must stay above kAgree, which uses it: objects in one file are initialised in order of
// definition.
const PlainTable kPlainTable;

uint16_t PlainTableCrc(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    // The low byte picks the entry. A first byte of 0xFE gives index 0xFF ^ 0xFE = 1, and the
    // register becomes 0x00FF ^ 0xC0C1 = 0xC03E.
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kPlainTable.t[(crc ^ p[i]) & 0xFF]);
    return crc;
}

uint16_t BoostCrc(const uint8_t* p, size_t n) {
    // Boost takes the polynomial unreflected; the two true flags reflect input and output, which
    // matches the right-shifting forms.
    boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
    crc.process_bytes(p, n);
    return crc.checksum();
}

uint16_t LibraryCrc(const uint8_t* p, size_t n) {
    // Frames go through the 16-bit entry point the driver uses; 1 MiB through
    // the unbounded one with the same table.
    return n <= 0xFFFF ? crc16Modbus(p, static_cast<uint16_t>(n)) : Crc16ModbusUpdate(0xFFFF, p, n);
}

const std::vector<uint8_t>& Input() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kSizes[3]);
        // A fixed seed gives the same bytes on every run.
        std::mt19937 rng(8);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    }();
    return bytes;
}

// All four forms must agree before any of them is timed.
const bool kAgree = [] {
    const auto& in = Input();
    for (size_t n : kSizes) {
        const uint16_t want = Crc16ModbusBitwise(in.data(), n);
        if (LibraryCrc(in.data(), n) != want || PlainTableCrc(in.data(), n) != want ||
            BoostCrc(in.data(), n) != want) {
            std::fprintf(stderr, "CRC forms disagree on %zu bytes\n", n);
            std::abort();
        }
    }
    return true;
}();

template <uint16_t (*Crc)(const uint8_t*, size_t)>
void BM_Crc(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const uint8_t* p = Input().data();
    for (auto _ : state) {
        // Hiding the pointer and consuming the result keep the compiler from moving the call out
        // of the loop or dropping it.
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(Crc(p, n));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (size_t n : kSizes) b->Arg(static_cast<int64_t>(n));
}

BENCHMARK(BM_Crc<LibraryCrc>)->Name("crc/library")->Apply(Sizes);
BENCHMARK(BM_Crc<Crc16ModbusBitwise>)->Name("crc/bitwise")->Apply(Sizes);
BENCHMARK(BM_Crc<PlainTableCrc>)->Name("crc/table256")->Apply(Sizes);
BENCHMARK(BM_Crc<BoostCrc>)->Name("crc/boost")->Apply(Sizes);

double GBps(const char* form, size_t n) {
    // The library appends the argument to the name, as in "crc/library/256". A benchmark that did
    // not run yields 0.
    const bench::Result* r = bench::Find(std::string("crc/") + form + "/" + std::to_string(n));
    return r != nullptr ? r->Counter("bytes_per_second") / 1e9 : 0.0;
}

std::string SizeName(size_t n) {
    return n >= (1 << 20) ? "1 MiB" : std::to_string(n) + " B";
}

void PrintCrc() {
    bench::Table t("1. CRC-16 (Modbus) throughput, GB/s; ratios: library / baseline",
                   {"size", "library", "bitwise", "table256", "boost", "vs bitwise", "vs table256",
                    "vs boost", "goal >= boost", "goal >= 4x table (>= 256 B)"});
    for (size_t n : kSizes) {
        const double lib = GBps("library", n), bit = GBps("bitwise", n), tab = GBps("table256", n),
                     boo = GBps("boost", n);
        // The baselines are divisors below, so a size lacking one gets no row.
        if (bit == 0 || tab == 0 || boo == 0) continue;
        t.Row({SizeName(n), bench::Fixed(lib, 3), bench::Fixed(bit, 3), bench::Fixed(tab, 3),
               bench::Fixed(boo, 3), bench::Ratio(lib / bit), bench::Ratio(lib / tab),
               bench::Ratio(lib / boo), bench::AtLeast(lib / boo, 1.0),
               n >= 256 ? bench::AtLeast(lib / tab, 4.0) : "-"});
    }
    t.Print();
}

const bool kRegistered = bench::RegisterSection(1, PrintCrc);

}  // namespace
