#include "drive/scan_tally.h"

namespace host {

void ScanTally::Asked(int station, int64_t sentUs) {
    StationFinding& f = stations_[station];
    ++f.attempts;
    f.lastSentUs = sentUs;
}

void ScanTally::Answered(int station, int64_t endUs, int exception, int status) {
    StationFinding& f = stations_[station];
    f.outcome = ScanOutcome::Answered;
    f.exception = exception;
    f.status = status;
    f.us = endUs - f.lastSentUs;
}

void ScanTally::Garbled(int station, int status) {
    StationFinding& f = stations_[station];
    if (Found(f)) return;
    f.outcome = ScanOutcome::Garbled;
    f.status = status;
}

bool ScanTally::CreditLate(int station, int64_t endUs, int exception) {
    const auto found = stations_.find(station);
    if (found == stations_.end() || found->second.attempts == 0 || Found(found->second)) {
        return false;
    }
    StationFinding& f = found->second;
    f.outcome = ScanOutcome::Late;
    f.exception = exception;
    f.us = endUs - f.lastSentUs;
    return true;
}

}  // namespace host
