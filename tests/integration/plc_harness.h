// Runs vexolan-host against vexolan-plcsim on a pty: child processes with
// bounded waits, a scratch directory, the simulator's memory dump, and the
// host's JSON lines.
#ifndef VEXOLAN_TESTS_INTEGRATION_PLC_HARNESS_H
#define VEXOLAN_TESTS_INTEGRATION_PLC_HARNESS_H

#include <QtCore/QJsonObject>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace harness {

// A directory of its own for one test, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

struct Outcome {
    int exitCode = -1;  // -1: killed at the time limit
    std::string out;
    std::string err;
};

// The exit code and both outputs, for a failed expectation's message.
std::string Describe(const Outcome& run);

// A child process with its stdout and stderr collected.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();  // kills a child that is still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until stdout holds `needle` after what earlier calls matched;
    // false when the child ends or `limitMs` passes first.
    bool WaitForOutput(const std::string& needle, int limitMs);
    void Signal(int signo);
    // Everything read from stdout so far.
    const std::string& output() const { return out_; }
    // Waits for the end (killing the child after `limitMs`) and collects the rest.
    Outcome Wait(int limitMs);

  private:
    bool Pump(int limitMs);  // false when both pipes are closed

    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    size_t matched_ = 0;
};

Outcome RunToEnd(const std::vector<std::string>& argv, int limitMs = 30000);

// vexolan-host's command line: the tool and the library under test, then a
// suite's own settings, then the case's options (a later option wins).
std::vector<std::string> HostCommand(std::vector<std::string> settings,
                                     const std::vector<std::string>& extra);

// (station, table, wire address) -> value, of the non-zero cells.
using Dump = std::map<std::tuple<int, std::string, int>, int>;

// vexolan-plcsim listening on TCP instead of a pty; `listen` may take port 0.
// RTU frames over TCP, or Modbus TCP.
struct OverTcp {
    std::string listen = "127.0.0.1:0";
    bool modbusTcp = false;
};

// vexolan-plcsim on a fresh pty whose link lives in `dir`, or on TCP, where
// link() is the HOST:PORT it listens on.
class SimulatedPlc {
  public:
    SimulatedPlc(const ScratchDir& dir, const std::vector<std::string>& args,
                 const std::string& name = "plc");
    SimulatedPlc(const ScratchDir& dir, const OverTcp& tcp, const std::vector<std::string>& args,
                 const std::string& name = "plc");
    ~SimulatedPlc();
    const std::string& link() const { return link_; }
    bool ready() const { return ready_; }
    // Stops the simulator (it dumps at exit) and returns its memory.
    Dump StopAndDump();
    // SIGUSR2: faults off, muted stations still muted; true once it said so.
    bool FaultsOff();
    // SIGWINCH: muted stations on, faults as they are; true once it said so.
    bool Unmute();

  private:
    std::string link_;
    std::string dumpFile_;
    Child child_;
    bool ready_ = false;
    bool stopped_ = false;
};

// The host's stdout in --format jsonl.
std::vector<QJsonObject> JsonLines(const std::string& out);
std::vector<QJsonObject> OfType(const std::string& out, const char* type);
std::map<std::string, std::vector<int>> FinalValues(const std::string& out);

}  // namespace harness

#endif  // VEXOLAN_TESTS_INTEGRATION_PLC_HARNESS_H
