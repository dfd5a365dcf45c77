// How a station scan reads: one record for each station when its outcome
// is known, and the summary, in text, csv and jsonl. The outcomes are
// "answered", "answered late", "garbled" and "no answer"; a garbled answer
// is a device that is there but not understood (another baud rate, parity
// or format), which "no answer" would hide.
#ifndef VEXOLAN_HOST_SCAN_REPORT_H
#define VEXOLAN_HOST_SCAN_REPORT_H

#include <cstddef>
#include <string>

#include "drive/scan_tally.h"
#include "input/options.h"

namespace host {

class Console;

const char* OutcomeName(ScanOutcome outcome);
// "station 1: answers late, in 253.10 ms"
std::string ScanRecordText(int station, const StationFinding& finding);
void ShowScanRecord(Console& console, OutputFormat format, int station,
                    const StationFinding& finding);
// The summary line and record; `seconds` is how long the scan took.
void ShowScanSummary(Console& console, OutputFormat format, const ScanTally& tally, size_t stations,
                     double seconds, int exitCode);

}  // namespace host

#endif  // VEXOLAN_HOST_SCAN_REPORT_H
