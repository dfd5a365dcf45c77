// Runs the registered benchmarks, shows Google Benchmark's own output, then
// prints the summary table with ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "report.h"

namespace bench {

namespace {

// Collects benchmark results while Google Benchmark runs, then prints summary sections built from
// them. Sections register through RegisterSection during static initialisation; CollectingReporter
// fills the result map during the run, and the section printers read it through Find, so they are
// called only after RunSpecifiedBenchmarks. Both shared containers are function-local statics,
// built on first use, so registration from another file works whatever the initialisation order.
std::map<std::string, Result>& Results() {
    static std::map<std::string, Result> results;
    return results;
}

std::vector<std::pair<int, SectionPrinter>>& Sections() {
    static std::vector<std::pair<int, SectionPrinter>> sections;
    return sections;
}

// Keeps every single run and, when repeated, the median, which then wins.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A run with zero iterations must go, because the time below is divided by the count.
            if (run.error_occurred || run.iterations == 0) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            // The run name has no "_median" suffix, so single runs and their median share one key.
            const std::string name = run.run_name.str();
            auto [it, inserted] = medianSeen_.try_emplace(name, false);
            // Until a median arrives each single run overwrites the one before; afterwards single
            // runs are ignored.
            if (it->second && !median) continue;
            it->second = median;
            Result r;
            r.iterations = static_cast<double>(run.iterations);
            // Aggregates carry the statistic of the per-iteration time.
            r.ns = run.cpu_accumulated_time / r.iterations * 1e9;
            for (const auto& [key, counter] : run.counters) r.counters[key] = counter.value;
            Results()[name] = r;
        }
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    std::map<std::string, bool> medianSeen_;
};

std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

}  // namespace

const Result* Find(const std::string& name) {
    // Null means the benchmark did not run, for example because a filter left it out.
    const auto it = Results().find(name);
    return it == Results().end() ? nullptr : &it->second;
}

bool RegisterSection(int order, SectionPrinter print) {
    Sections().emplace_back(order, print);
    return true;
}

}  // namespace bench

int main(int argc, char** argv) {
    // Three repetitions of at least 0.25 s and their median unless the
    // caller chose otherwise: the machine may be shared with builds.
    std::vector<char*> args(argv, argv + argc);
    // Matches by prefix, so "--benchmark_repetitions=5" counts as given.
    const auto given = [argc, argv](const char* option) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], option, std::strlen(option)) == 0) return true;
        return false;
    };
    static char repetitions[] = "--benchmark_repetitions=3";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    static char minTime[] = "--benchmark_min_time=0.25";
    if (!given("--benchmark_repetitions")) {
        // Position 0 must stay the program name. Defaults go in right behind it, ahead of the
        // caller's options.
        args.insert(args.begin() + 1, aggregatesOnly);
        args.insert(args.begin() + 1, repetitions);
    }
    if (!given("--benchmark_min_time")) args.insert(args.begin() + 1, minTime);
    // Counted before the null terminator is added, as argc does not include it.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    // Initialize removes the options it knows and lowers count; whatever is left is unrecognised
    // and ends the program.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n==== Vexolan benchmark summary: %s, %u hardware threads ====\n",
                bench::CpuModel().c_str(), std::thread::hardware_concurrency());
    auto& sections = bench::Sections();
    // Stable, so sections with equal order numbers keep their registration order.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, print] : sections) print();
    std::printf("\n");
    return 0;
}
