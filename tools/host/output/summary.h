// The end of a run: the final value and quality of every variable and the
// account of the run, where the values went (stdout; stderr for the summary
// with csv, so stdout stays one table).
#ifndef VEXOLAN_HOST_SUMMARY_H
#define VEXOLAN_HOST_SUMMARY_H

#include <cstdint>
#include <string>

namespace host {

class Console;
class VarTable;
struct LinkStats;
enum class OutputFormat;

// Exit status of a run: 1 when transactions were given up (unless allowed)
// or a request was refused, else 0.
int RunExitCode(const LinkStats& stats, bool allowGiveups);

// The final values and the summary. `scanPeriodUs` (0: none) is held
// against the last pass's predicted bus time.
void PrintFinal(OutputFormat format, const VarTable& table, const LinkStats& stats,
                Console& console, const std::string& stopReason, int exitCode,
                int64_t scanPeriodUs = 0);

}  // namespace host

#endif  // VEXOLAN_HOST_SUMMARY_H
