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
    s.heapBytes = mallinfo2().uordblks;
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
void PollCycle(VexolanExposed& d) {
    std::map<int, QByteArray> answers;
    const int transactions = d.readList.size();
    for (int i = 0; i < transactions; ++i) {
        ComFrame* f = d.ComCommunication();
        if (f == nullptr) break;
        QByteArray& answer = answers[f->responseLength];
        if (answer.isEmpty()) answer = bench::AnswerOfLength(f->responseLength);
        d.DataCom(&answer, answer.size());
    }
}

int RunScenario(const std::string& name) {
    const bool multi = name != "single-random";
    const bool separate = name == "multi-separate";
    const Sample start = Take();
    bench::Rig rig(multi);
    const Sample driver = Take();
    bench::HostVars vars;
    (separate ? SeparateVars : RandomVars)(vars);
    const Sample host = Take();
    rig.driver->ReCreatReadVarList(vars.list);
    const Sample rebuilt = Take();
    PollCycle(*rig.driver);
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
        "5. Memory with 100000 polled variables (each scenario a fresh process), MiB",
        {"scenario", "vars", "blocks", "station buffers", "peak: process+driver", "+ host vars",
         "+ rebuild", "+ poll cycle", "library heap", "library bytes/var"});
    for (const char* scenario : {"single-random", "multi-random", "multi-separate"}) {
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
        const double libraryHeap = static_cast<double>(heapPolled) - static_cast<double>(heapHost);
        t.Row({scenario, std::to_string(vars), std::to_string(blocks), std::to_string(buffers),
               Mib(static_cast<double>(hwmDriver)), Mib(static_cast<double>(hwmHost - hwmDriver)),
               Mib(static_cast<double>(hwmRebuilt - hwmHost)),
               Mib(static_cast<double>(hwmPolled - hwmRebuilt)), Mib(libraryHeap / 1024.0),
               bench::Fixed(libraryHeap / vars, 0)});
    }
    t.Note("peak = VmHWM, the growth of each step; heap = bytes malloc'd and not freed");
    t.Note("(mallinfo2). The library's share is what the rebuild and one whole polling cycle");
    t.Note("add on top of the host's variables.");
    t.Print();
    std::printf("\n");
    return 0;
}
