// Starts vexolan-plcsim on a fresh pseudo-terminal for a test and stops it
// again, every wait bounded. Usable by any suite that needs a PLC on a line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace plcsim_test {

class SimProcess {
  public:
    SimProcess();   // makes a private temporary directory
    ~SimProcess();  // stops the simulator if still running, removes the directory
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator with --pty link() --dump dumpPath() and `args`;
    // true once it printed "ready".
    bool Start(const std::vector<std::string>& args);
    // SIGTERM, then SIGKILL if it does not end in time. The exit status, or
    // -1 when it had to be killed or died of a signal.
    int Stop();
    bool running() const { return pid_ > 0; }

    // SIGUSR1 and the "dumped" line that follows; false on time-out.
    bool RequestDump();
    // SIGUSR2 and the "faults off" line that follows; false on time-out.
    bool FaultsOff();
    // SIGWINCH and the "unmuted" line that follows; false on time-out.
    bool Unmute();
    // "STATION TABLE WIRE_ADDRESS VALUE" lines of the last dump.
    std::vector<std::string> DumpLines() const;
    // Everything the simulator wrote on stderr so far.
    std::string Stderr() const;

    const std::string& link() const { return link_; }
    const std::string& dumpPath() const { return dump_; }

    static constexpr std::chrono::seconds kWait{5};

  private:
    bool WaitForLine(const std::string& line);

    std::string dir_, link_, dump_, stderr_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;  // stdout read but not yet matched
};

// Runs the simulator with `args` to completion (bounded); returns its exit
// status and fills `err` with its stderr. An argument "{link}" becomes a path
// in a temporary directory that is removed afterwards.
int RunToExit(const std::vector<std::string>& args, std::string& err);

}  // namespace plcsim_test
