// vexolan-host's screen with 100 000 variables: one refresh when nothing
// changed and when one row in a hundred did, in each output form. The
// values come from a stand-in for the driver's GetRegisterData.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "drive/driver_library.h"
#include "drive/link_stats.h"
#include "drive/var_table.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "output/console.h"
#include "output/screen.h"

namespace {

constexpr int kVariables = 100000;
// Raised before each changed refresh. Only its low byte reaches the values, but two successive
// generations still always differ.
std::atomic<int> g_generation{0};

int FakeGetRegisterData(const QString&, int, const QString&, int, QByteArray& out, int count) {
    // Every word asked for gets the same bytes, whatever its address: generation 3 fills them with
    // 0x03.
    out = QByteArray(2 * count, static_cast<char>(g_generation.load()));
    return 1;
}

// Output goes to /dev/null while the refresh is timed.
class Muted {
  public:
    // Keeps a duplicate of the real stdout, since dup2 below replaces the descriptor and the
    // destructor needs the old one back.
    Muted() : saved_(dup(STDOUT_FILENO)) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~Muted() {
        // Must come before the descriptor is restored, or text still buffered would reach the real
        // stdout.
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

std::vector<host::ScreenVar> Variables() {
    std::vector<host::ScreenVar> vars(kVariables);
    for (int i = 0; i < kVariables; ++i) {
        host::ScreenVar& v = vars[static_cast<size_t>(i)];
        v.name = QStringLiteral("v%1").arg(i);
        v.area = 4;
        // Variable 60000 wraps to offset 0 on station 2, which holds the last 40000.
        v.offset = i % 60000;
        v.addressText = QString::number(2 * v.offset);
        v.count = 1;
        v.station = 1 + i / 60000;
    }
    return vars;
}

// Answers every block of 32 words, or every hundredth block of them.
void AnswerBlocks(host::VarTable& table, const host::DriverLibrary& driver, int every) {
    VarRecord block;
    block.areaCode = 4;
    block.count = 32;
    for (int station = 1; station <= 2; ++station) {
        block.station = station;
        for (int first = 0, n = 0; first < 60000; first += 32, ++n) {
            // With every = 100, station 1 has 19 blocks answered and station 2 has 13 that hold
            // variables: 32 * 32 = 1024 rows, about one in a hundred.
            if (n % every != 0) continue;
            block.address = first;
            table.BlockAnswered(block, driver, host::NowUs());
        }
    }
}

void Refresh(benchmark::State& state, host::OutputFormat format, bool live, int changedEvery) {
    host::DriverLibrary driver;
    driver.GetRegisterData = &FakeGetRegisterData;
    host::VarTable table(Variables(), true);
    AnswerBlocks(table, driver, 1);
    host::Options options;
    options.format = format;
    host::LinkStats stats;
    stats.startUs = host::NowUs();
    host::StopSignal stop;
    host::Console console(format, live);
    host::Screen screen(options, table, stats, console, stop, {"/dev/ttyUSB0", "19200 8E1"});
    {
        // The first refresh stays outside the timing, so the loop measures a screen that has
        // already been written once.
        Muted muted;
        screen.Refresh();
    }
    for (auto _ : state) {
        if (changedEvery > 0) {
            // Leaves the new answers out of the figure, so that only the refresh counts.
            state.PauseTiming();
            ++g_generation;
            AnswerBlocks(table, driver, changedEvery);
            state.ResumeTiming();
        }
        // Set up and undone within the timed part, so each figure includes the redirection and the
        // final flush.
        Muted muted;
        screen.Refresh();
    }
}

void BM_ScreenRefresh_Unchanged(benchmark::State& state) {
    Refresh(state, static_cast<host::OutputFormat>(state.range(0)), state.range(1) != 0, 0);
}
void BM_ScreenRefresh_OnePercentChanged(benchmark::State& state) {
    Refresh(state, static_cast<host::OutputFormat>(state.range(0)), state.range(1) != 0, 100);
}

// (format, live): Table = 0 (one line a refresh, or redrawn in place), Csv = 1, Jsonl = 2.
void Forms(benchmark::internal::Benchmark* b) {
    b->ArgNames({"format", "live"});
    b->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({2, 0});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ScreenRefresh_Unchanged)->Apply(Forms);
BENCHMARK(BM_ScreenRefresh_OnePercentChanged)->Apply(Forms);

}  // namespace
