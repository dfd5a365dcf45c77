// What the operator sees while the link runs: the variable table with typed
// values, qualities and ages, and a status line, every refresh. Only rows
// that changed are rendered again: a refresh with 100 000 variables costs
// their ages and the joining of cached text, not 100 000 formattings.
#ifndef VEXOLAN_HOST_SCREEN_H
#define VEXOLAN_HOST_SCREEN_H

#include <QtCore/QJsonObject>
#include <string>
#include <thread>
#include <vector>

#include "drive/line_description.h"
#include "drive/var_table.h"
#include "input/options.h"

namespace host {

class Console;
class StopSignal;
struct LinkStats;

// The status of the link in one line, and as JSON ("type": "status").
// `txPerSecond` comes from the caller, which keeps its own rate window.
std::string StatusText(const LinkStats& stats, double txPerSecond);
QJsonObject StatusJson(const LinkStats& stats, double txPerSecond);

class Screen {
  public:
    Screen(const Options& options, const VarTable& table, const LinkStats& stats, Console& console,
           const StopSignal& stop, LineDescription line);
    ~Screen();

    void Start();  // the screen thread, when --refresh is above 0
    void Join();
    // One refresh, on the calling thread (also the last one at the end).
    void Refresh();

  private:
    void Run();
    // Takes the table's changes; returns the time the ages count to, read
    // after the table so that no age is negative.
    int64_t Update();
    std::string Table(int64_t now);
    size_t RowsThatFit() const;
    // "9 good, 1 STALE": the variables by quality.
    std::string QualityText() const;
    std::string& RowText(size_t index);

    const Options& options_;
    const VarTable& table_;
    const LinkStats& stats_;
    Console& console_;
    const StopSignal& stop_;
    LineDescription line_;

    uint64_t seenVersion_ = 0;
    bool first_ = true;
    std::vector<VarState> states_;
    std::vector<std::string> rows_;      // rendered row without its age
    std::vector<std::string> segments_;  // "name=values" of the one-line form
    // Rows whose values or quality changed with the last Update: the rows
    // csv and jsonl give. A give-up of a block already stale changes
    // neither (only the age and the count of give-ups).
    std::vector<size_t> changed_;
    std::vector<std::string> reported_;  // values and quality as csv and jsonl last gave them
    std::vector<int64_t> lastGood_;
    uint64_t rateTransactions_ = 0;
    int64_t rateSinceUs_ = 0;
    double rate_ = 0;
    std::thread thread_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_SCREEN_H
