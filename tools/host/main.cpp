// vexolan-host: an HMI runtime in miniature around libvexolan.so.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "drive/driver_library.h"
#include "input/options.h"
#include "input/var_file.h"
#include "link/modbus_tcp_port.h"
#include "link/serial_port.h"
#include "link/stop_signal.h"
#include "link/tcp_port.h"
#include "output/exit_codes.h"
#include "run.h"
#include "station_scan.h"

namespace {

using host::kExitSetup;
using host::kExitUsage;
using host::kExitVarLine;

// Returns the code it was given, so a caller can print and leave main in one statement. The hint
// about --help follows usage errors alone, since rereading the options would not help with a
// missing library or device.
int Fail(int code, const std::string& what) {
    std::fprintf(stderr, "vexolan-host: %s\n", what.c_str());
    if (code == kExitUsage) std::fprintf(stderr, "Try 'vexolan-host --help'.\n");
    return code;
}

// The package version, the driver library a run would load and whether it
// loads; a library that does not load is a setup failure, as in a run.
int PrintVersion(const host::Options& o) {
    std::printf("vexolan-host %s\n", VEXOLAN_HOST_VERSION);
    host::DriverLibrary driver;
    std::string error;
    if (!driver.Load(o.library, &error)) {
        std::printf("driver library: does not load: %s\n", error.c_str());
        return kExitSetup;
    }
    // realpath fills the buffer only on success. When it fails, the path is printed alone and the
    // unset buffer is never read.
    char real[PATH_MAX];
    const bool resolved = realpath(driver.path().c_str(), real) != nullptr;
    std::printf("driver library: %s%s%s%s, loads\n", driver.path().c_str(), resolved ? " (" : "",
                resolved ? real : "", resolved ? ")" : "");
    return host::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace host;

    const ParseResult parsed = ParseOptions(argc, argv);
    if (parsed.helpRequested) {
        std::fputs(HelpText("vexolan-host").c_str(), stdout);
        return 0;
    }
    if (parsed.versionRequested) return PrintVersion(parsed.options);
    if (!parsed.error.empty()) return Fail(kExitUsage, parsed.error);
    const Options& o = parsed.options;
    for (const std::string& note : parsed.notes) std::fprintf(stderr, "note: %s\n", note.c_str());

    std::vector<ScreenVar> vars;
    std::string error;
    // Tells a refused line apart from a file that could not be used at all, because the two end in
    // different exit codes below.
    bool lineRefused = false;
    if (!o.varsFile.empty() &&
        !ReadVarFile(o.varsFile, o.station, &vars, &error, &lineRefused, o.addressing())) {
        return Fail(lineRefused ? kExitVarLine : kExitSetup, error);
    }
    // A line refused by a rule of the run (its station, its wire addresses)
    // is refused as any other line.
    for (const ScreenVar& v : vars) {
        std::vector<std::string> notes;
        if (!CheckVariable(o.Rules(), v, &error, &notes)) {
            return Fail(kExitVarLine, o.varsFile + ":" + std::to_string(v.line) + ": " + error);
        }
        for (const std::string& note : notes) {
            std::fprintf(stderr, "note: %s:%d: %s\n", o.varsFile.c_str(), v.line, note.c_str());
        }
    }
    // Runs after the loop because it judges the variables as a set. Its message therefore names
    // the file without a line number.
    if (!CheckVariableBlocks(o.Rules(), vars, &error)) {
        return Fail(kExitVarLine, o.varsFile + ": " + error);
    }

    DriverLibrary driver;
    // The library is loaded before the port is opened, so a bad library ends the run without
    // touching the device.
    if (!driver.Load(o.library, &error)) return Fail(kExitSetup, error);

    StopSignal stop;
    const LineSettings line = SerialSettings(o);
    // Declared after the driver and the stop signal, so it is destroyed before either of them on
    // the way out of main.
    std::unique_ptr<LinkPort> port;
    // With both network options set, the plain TCP one wins. Both network ports still get the
    // character time worked out from the serial settings.
    if (o.tcp) {
        port = std::make_unique<TcpPort>(o.tcp->host, o.tcp->port, CharTimeUs(line), stop);
    } else if (o.modbusTcp) {
        port = std::make_unique<ModbusTcpPort>(o.modbusTcp->host, o.modbusTcp->port,
                                               CharTimeUs(line), stop);
    } else {
        port = std::make_unique<SerialPort>(line);
    }
    if (!port->Open(&error)) return Fail(kExitSetup, error);

    // A first station of 0 or more selects the scan, which is not given the variables; a negative
    // one means a normal run, which takes them over by move.
    if (o.scanFirst >= 0) return RunStationScan(o, driver, *port, stop);
    return RunHost(o, std::move(vars), driver, *port, stop);
}
