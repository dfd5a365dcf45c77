// Command line of vexolan-host: every setting of the run, checked before
// anything is opened or loaded.
#ifndef VEXOLAN_HOST_OPTIONS_H
#define VEXOLAN_HOST_OPTIONS_H

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/endpoints.h"
#include "input/requests.h"

namespace host {

enum class OutputFormat { Table, Csv, Jsonl };

struct Options {
    // Driver and variables.
    std::string library;  // empty: look next to the executable
    std::string varsFile;

    // Serial line, or RTU frames over TCP to a device server (then the
    // line settings describe the server's serial side).
    std::string device;
    std::optional<TcpAddress> tcp;  // --tcp HOST:PORT
    // Modbus TCP to HOST:PORT: the frames' PDUs under an MBAP header.
    std::optional<TcpAddress> modbusTcp;
    int baud = 19200;
    char parity = 'E';
    int stopBits = 1;
    bool rs485 = false;
    int rtsBeforeUs = 0;
    int rtsAfterUs = 0;

    // Settings record handed to the driver.
    int blockSize = 32;
    int station = 1;
    int retries = 2;
    bool multiStation = false;
    bool privateFormat = false;
    // --protocol-addresses: addresses are the device's own, counted from 0.
    bool protocolAddresses = false;
    // The driver's write functions, for a device without functions 6 and 5.
    bool registersAs16 = false;
    bool coilsAs15 = false;
    int originTag = 0;
    int runMode = 2;
    int callbackTag = 0;
    // The driver's poll policy, on unless turned off (an older library
    // without it polls as before).
    bool noRest = false;
    bool noHoleLearning = false;
    // The rest cap: set each pass so that probing the resting stations takes
    // at most this share of the bus (--probe-share), or fixed (--rest-cap;
    // 0: not given).
    int probeSharePct = 10;
    int restCap = 0;

    // Line timing; -1 = derived from the baud rate.
    int timeoutMs = 200;
    int lateGuardMs = -1;       // -1: as long as the time-out
    int turnaroundMs = 150;     // quiet after a broadcast (station 0)
    bool fixedTimeout = false;  // no station's time-out is raised to its late answers
    int64_t gapUs = -1;
    int64_t silenceUs = -1;
    int pollIntervalMs = 10;
    int scanPeriodMs = 0;  // 0: the next pass over the cyclic blocks starts at once

    // Screen.
    OutputFormat format = OutputFormat::Table;
    int refreshMs = 500;
    bool trace = false;
    std::string eventsFile;  // --events: events to a file of their own; empty: with the rows
    // Browser view in the browser (--http ADDRESS:PORT); none without it.
    std::optional<ListenAddress> httpAddress;
    bool httpWrites = false;  // writes over HTTP allowed

    // Run bounds and verdict.
    int64_t cycles = 0;    // 0: unbounded
    double durationS = 0;  // 0: unbounded
    bool allowGiveups = false;

    // Station scan instead of polling: one read to each station.
    int scanFirst = -1;  // -1: no scan
    int scanLast = -1;
    int scanArea = 4;
    QString scanAddress = QStringLiteral("0");
    // --retries when given: a scan of a range where most stations are absent
    // would otherwise pay (retries + 1) time-outs for each of them.
    int scanRetries = 0;
    bool scanNoIdentity = false;  // the stations found are not asked who they are

    std::vector<WriteRequest> writes;
    std::vector<ReadOnceRequest> readOnces;

    Addressing addressing() const {
        return protocolAddresses ? Addressing::Protocol : Addressing::Driver;
    }
    RequestRules Rules() const {
        return {station, multiStation, !privateFormat, blockSize, addressing()};
    }
};

struct ParseResult {
    Options options;
    bool helpRequested = false;
    bool versionRequested = false;
    std::string error;               // names the option; empty when the command line is good
    std::vector<std::string> notes;  // advice that does not refuse the command line
};

ParseResult ParseOptions(int argc, char** argv);
std::string HelpText(const char* program);

}  // namespace host

#endif  // VEXOLAN_HOST_OPTIONS_H
