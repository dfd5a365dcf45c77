// What a station scan has found of each station it asked: the outcome of
// its read, how many times it was asked, and its identity. Kept apart from
// the line and the output so that crediting a late answer is one rule: a
// station's whole answer heard while another was asked counts for it when
// it was asked and had not answered yet.
#ifndef VEXOLAN_HOST_SCAN_TALLY_H
#define VEXOLAN_HOST_SCAN_TALLY_H

#include <cstdint>
#include <map>
#include <string>

#include "link/device_identity.h"

namespace host {

enum class ScanOutcome {
    NoAnswer,
    Answered,  // a whole answer, an exception reply too, in its own window
    Late,      // a whole answer, heard while another station was asked
    Garbled,   // bytes, but no whole answer: a device is there, not understood
};

struct StationFinding {
    ScanOutcome outcome = ScanOutcome::NoAnswer;
    int exception = -1;  // the Modbus exception the read drew; -1 none
    int status = 0;      // the driver's result code of the read
    int64_t us = 0;      // from the last request going out to the end of the answer
    int attempts = 0;    // requests sent for the read
    int64_t lastSentUs = 0;
    DeviceIdentity identity;
    ServerId server;
};

class ScanTally {
  public:
    void Asked(int station, int64_t sentUs);
    void Answered(int station, int64_t endUs, int exception, int status);
    // Bytes but no whole answer; a station that has answered stays answered.
    void Garbled(int station, int status);
    // A whole answer of `station` heard at `endUs` in another's window, an
    // exception reply (`exception` >= 0) too: true when it counts (the
    // station was asked and had not answered).
    bool CreditLate(int station, int64_t endUs, int exception);

    StationFinding& at(int station) { return stations_[station]; }
    const std::map<int, StationFinding>& stations() const { return stations_; }
    static bool Found(const StationFinding& f) {
        return f.outcome == ScanOutcome::Answered || f.outcome == ScanOutcome::Late;
    }

  private:
    std::map<int, StationFinding> stations_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_SCAN_TALLY_H
