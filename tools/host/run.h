// One run of vexolan-host once the command line, the variables, the library
// and the device are good: the driver's settings, the threads, the link
// loop, and the end of the run. Returns the exit status.
#ifndef VEXOLAN_HOST_RUN_H
#define VEXOLAN_HOST_RUN_H

#include <vector>

#include "input/options.h"
#include "input/var_file.h"

namespace host {

class DriverLibrary;
class LinkPort;
class StopSignal;
struct LineSettings;
struct LineTiming;

// The serial line the options describe (for TCP: the server's serial side).
LineSettings SerialSettings(const Options& options);

// The line's time-outs and silences from the options and the baud rate.
LineTiming LinkTiming(const Options& options);

// `stop` ends the run; signals are routed to it here.
int RunHost(const Options& options, std::vector<ScreenVar> vars, DriverLibrary& driver,
            LinkPort& port, StopSignal& stop);

}  // namespace host

#endif  // VEXOLAN_HOST_RUN_H
