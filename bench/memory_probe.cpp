// Peak resident memory of the driver with 100 000 polled variables. Each
// scenario runs in a fresh process (this program started again with the
// scenario's name), so that no earlier allocation hides in the peak; the
// parent prints the table.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench_rig.h"
#include "report.h"

namespace {

constexpr int kVars = 100000;

struct Sample {
    long hwmKiB = 0;       // VmHWM: peak resident set so far
    long rssKiB = 0;       // VmRSS
    size_t heapBytes = 0;  // bytes handed out by malloc and not freed
};

long StatusField(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

Sample Take() {
    Sample s;
    s.hwmKiB = StatusField("VmHWM");
    s.rssKiB = StatusField("VmRSS");
    // Blocks from the heap and those malloc maps on their own (large ones).
    const struct mallinfo2 m = mallinfo2();
    s.heapBytes = m.uordblks + m.hblkhd;
    return s;
}

// Random variables over all six areas on 16 stations, as in the rebuild
// benchmark.
void RandomVars(bench::HostVars& vars) {
    bench::MakeRandomHostVars(kVars, 16, 5, vars);
}

// Variables that never merge: 16 words each, 32 words apart, on 250
// stations: every variable is a block of its own.
void SeparateVars(bench::HostVars& vars) {
    vars.storage.clear();
    vars.storage.reserve(kVars);
    for (int i = 0; i < kVars; ++i)
        vars.storage.push_back(
            bench::MakeHostVar(4, 1 + i % 250, QString::number(2 * 32 * (i / 250)), 16));
    vars.Link();
}

// One whole polling cycle: every block once, each answered correctly.
// Returns false when an answer was not accepted.
bool PollCycle(VexolanExposed& d) {
    std::map<std::tuple<int, int, int>, QByteArray> answers;
    const int transactions = d.readList.size();
    for (int i = 0; i < transactions; ++i) {
        ComFrame* f = d.ComCommunication();
        if (f == nullptr) break;
        QByteArray& answer = answers[{f->var.station, f->var.areaCode, f->responseLength}];
        if (answer.isEmpty()) answer = bench::AnswerFor(*f);
        if (d.DataCom(&answer, answer.size())->status != kVexolanAccepted) return false;
    }
    return true;
}

int RunScenario(const std::string& name) {
    const bool multi = name != "single-random";
    const bool separate = name == "multi-separate";
    const Sample start = Take();
    bench::Rig rig(multi);
    // The poll policy on, both parts: each block built keeps the pieces it
    // was merged from, for a split should it read a missing address.
    if (name == "multi-random-policy") {
        const VexolanPollPolicy policy{sizeof(VexolanPollPolicy), 1, 8, 1};
        rig.driver->SetPollPolicy(&policy);
    }
    const Sample driver = Take();
    bench::HostVars vars;
    (separate ? SeparateVars : RandomVars)(vars);
    const Sample host = Take();
    rig.driver->ReCreatReadVarList(vars.list);
    const Sample rebuilt = Take();
    if (!PollCycle(*rig.driver)) {
        std::fprintf(stderr, "%s: an answer was not accepted\n", name.c_str());
        return 1;
    }
    const Sample polled = Take();
    std::printf("%s %d %d %d %ld %ld %ld %ld %ld %zu %zu %zu %zu\n", name.c_str(), kVars,
                rig.driver->readList.size(), rig.driver->stationBuffers.size(), start.hwmKiB,
                driver.hwmKiB, host.hwmKiB, rebuilt.hwmKiB, polled.hwmKiB, driver.heapBytes,
                host.heapBytes, rebuilt.heapBytes, polled.heapBytes);
    return 0;
}

std::string Mib(double kib) {
    return bench::Fixed(kib / 1024.0, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--scenario") == 0) return RunScenario(argv[2]);

    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = '\0';

    bench::Table t(
        "5. Memory with 100000 polled variables (each scenario a fresh process), bytes per "
        "variable",
        {"scenario", "vars", "blocks", "station buffers", "library heap MiB", "library B/var",
         "cyclic list B/var", "station buffers B/var", "B per station buffer",
         "vs single-station B/var", "peak RSS growth MiB", "goal"});
    double singlePerVar = 0;
    for (const char* scenario :
         {"single-random", "multi-random", "multi-random-policy", "multi-separate"}) {
        const std::string command = std::string("'") + self + "' --scenario " + scenario;
        FILE* child = popen(command.c_str(), "r");
        if (child == nullptr) return 1;
        char name[64];
        int vars = 0, blocks = 0, buffers = 0;
        long hwm0, hwmDriver, hwmHost, hwmRebuilt, hwmPolled;
        size_t heapDriver, heapHost, heapRebuilt, heapPolled;
        const int got =
            std::fscanf(child, "%63s %d %d %d %ld %ld %ld %ld %ld %zu %zu %zu %zu", name, &vars,
                        &blocks, &buffers, &hwm0, &hwmDriver, &hwmHost, &hwmRebuilt, &hwmPolled,
                        &heapDriver, &heapHost, &heapRebuilt, &heapPolled);
        if (pclose(child) != 0 || got != 13) {
            std::fprintf(stderr, "scenario %s failed\n", scenario);
            return 1;
        }
        const auto delta = [](size_t after, size_t before) {
            return static_cast<double>(after) - static_cast<double>(before);
        };
        const double libraryHeap = delta(heapPolled, heapHost);
        const double perVar = libraryHeap / vars;
        const double bufferHeap = delta(heapPolled, heapRebuilt);
        if (std::strcmp(scenario, "single-random") == 0) singlePerVar = perVar;
        // The per-variable goal is the random plant's; every scenario keeps
        // its station buffers small.
        std::string goal;
        if (std::strncmp(scenario, "multi-random", 12) == 0)
            goal = "B/var " + bench::AtMost(perVar, 48);
        if (buffers > 0)
            goal += (goal.empty() ? "" : "; ") + std::string("B/buffer ") +
                    bench::AtMost(bufferHeap / buffers, 8);
        if (goal.empty()) goal = "-";
        t.Row({scenario, std::to_string(vars), std::to_string(blocks), std::to_string(buffers),
               Mib(libraryHeap / 1024.0), bench::Fixed(perVar, 1),
               bench::Fixed(delta(heapRebuilt, heapHost) / vars, 1),
               bench::Fixed(bufferHeap / vars, 1),
               buffers > 0 ? bench::Fixed(bufferHeap / buffers, 2) : "-",
               singlePerVar > 0 ? bench::Ratio(perVar / singlePerVar) : "-",
               Mib(static_cast<double>(hwmPolled - hwmHost)), goal});
    }
    t.Note("library heap = bytes malloc'd and not freed (mallinfo2) that the rebuild and one");
    t.Note("whole polling cycle add on top of the host's variables: the cyclic list is what the");
    t.Note("rebuild leaves, the station buffers what the poll cycle adds. Peak RSS growth = VmHWM");
    t.Note("after the poll cycle less VmHWM before the rebuild (temporaries included).");
    t.Note(
        "multi-random-policy: the same plant with the poll policy on (rests and hole learning),");
    t.Note("whose blocks keep the pieces they were merged from.");
    t.Print();
    std::printf("\n");
    return 0;
}
