// Command line of the simulated PLC: what to serve, which stations, seeded
// memory, live data, dump file, line pacing and fault injection.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "holes.h"
#include "memory.h"

namespace plcsim {

// What a station does with requests while a late reply of its own is still
// to go out: a device busy with one request either misses the requests that
// come meanwhile or takes them in turn after it; neither answers out of
// order. Serve answers them at once, as a Modbus TCP server with a worker
// per request may; no station on a serial line does.
enum class LateBusy { Ignore, Queue, Serve };

// One --set: a cell to seed before serving; no station means every station.
struct Seed {
    std::optional<int> station;
    Table table = Table::Coil;
    uint16_t address = 0;
    uint16_t value = 0;
};

struct Options {
    // Exactly one of device, ptyLink and listenTcp is set.
    std::string device;
    std::string ptyLink;
    std::string listenTcp;   // HOST:PORT
    bool modbusTcp = false;  // listenTcp serves Modbus TCP, not RTU frames
    int baud = 19200;
    char parity = 'E';
    int stopBits = 1;

    std::vector<int> stations{1};
    std::vector<Seed> seeds;
    std::vector<Hole> holes;
    // --refuse-functions: Modbus function codes the station does not have.
    std::vector<int> refusedFunctions;
    bool live = true;
    std::string dumpFile;

    int paceBaud = 0;  // 0: replies go out at once
    double gapMs = 0;  // 0: end of frame after 3.5 characters of silence
    bool verbose = false;

    std::optional<uint64_t> seed;
    double dropP = 0;
    double corruptP = 0;
    double truncateP = 0;
    double exceptionP = 0;
    int exceptionCode = 2;  // illegal data address
    int delayMs = 0;
    double lateP = 0;  // --late P:MS: the reply is held back lateMs
    int lateMs = 0;
    // --late P:MS:MODE; without MODE ignore, or serve with --listen-modbus-tcp
    LateBusy lateBusy = LateBusy::Ignore;
    std::vector<int> muted;  // --mute: stations silent until SIGUSR2 or SIGWINCH

    bool help = false;
    bool version = false;
};

// A command line that cannot be served; the message names the option.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError.
Options ParseOptions(int argc, char** argv);

std::string HelpText();

}  // namespace plcsim
