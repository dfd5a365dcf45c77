// The summary after a benchmark run: each benchmark file registers a
// section that reads the collected results and prints its part of the
// table, with ratios against the baselines measured in the same run.
#ifndef VEXOLAN_BENCH_REPORT_H
#define VEXOLAN_BENCH_REPORT_H

#include <map>
#include <string>
#include <vector>

namespace bench {

struct Result {
    double ns = 0;          // CPU time per iteration
    double iterations = 0;  // of the run the figures come from
    std::map<std::string, double> counters;

    double Counter(const std::string& name) const {
        const auto it = counters.find(name);
        return it == counters.end() ? 0.0 : it->second;
    }
};

// The result of the benchmark of this name (its median when repeated), or
// null when it did not run (filtered out).
const Result* Find(const std::string& name);

using SectionPrinter = void (*)();
// Sections print in ascending `order`. Returns true, to be kept in a static.
bool RegisterSection(int order, SectionPrinter print);

// A plain text table with columns sized to their content, under a title and
// optional notes; a table without rows prints nothing.
class Table {
  public:
    Table(std::string title, std::vector<std::string> header)
        : title_(std::move(title)), header_(std::move(header)) {}
    void Note(std::string line) { notes_.push_back(std::move(line)); }
    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    void Print() const;

  private:
    std::string title_;
    std::vector<std::string> notes_;
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

std::string Fixed(double value, int decimals);
// A ratio as "4.62x".
std::string Ratio(double value);
// "met" or "MISSED (have / want)" for a goal of at least `want`.
std::string AtLeast(double have, double want);
// "met" or "MISSED (have / want)" for a goal of at most `want`.
std::string AtMost(double have, double want);

}  // namespace bench

#endif  // VEXOLAN_BENCH_REPORT_H
