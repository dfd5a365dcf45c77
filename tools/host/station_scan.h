// --scan-stations: one read to each station of a range, and the list of
// who answered. A station that answers with a Modbus exception is there
// too; the exception is named. Every answer is taken for the station whose
// number it carries, so a late answer counts for its sender, not for the
// station asked next. A silent station is asked again only with --retries;
// a station found is asked who it is (Modbus frames only).
#ifndef VEXOLAN_HOST_STATION_SCAN_H
#define VEXOLAN_HOST_STATION_SCAN_H

#include "input/options.h"

namespace host {

class DriverLibrary;
class LinkPort;
class StopSignal;

// Exit status: 0 when any station answered, 1 when none did.
int RunStationScan(const Options& options, DriverLibrary& driver, LinkPort& port, StopSignal& stop);

}  // namespace host

#endif  // VEXOLAN_HOST_STATION_SCAN_H
