// vexolan-host: an HMI runtime in miniature around libvexolan.so.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "driver_library.h"
#include "link_loop.h"
#include "link_stats.h"
#include "options.h"
#include "screen.h"
#include "serial_port.h"
#include "stop_signal.h"
#include "tcp_port.h"
#include "var_file.h"

namespace {

constexpr int kExitGivenUp = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSetup = 3;

int Fail(int code, const std::string& what) {
    std::fprintf(stderr, "vexolan-host: %s\n", what.c_str());
    if (code == kExitUsage) std::fprintf(stderr, "Try 'vexolan-host --help'.\n");
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace host;

    const ParseResult parsed = ParseOptions(argc, argv);
    if (parsed.helpRequested) {
        std::fputs(HelpText("vexolan-host").c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) return Fail(kExitUsage, parsed.error);
    const Options& o = parsed.options;
    if (!IsStandardBaud(o.baud)) {
        return Fail(kExitUsage, "--baud: " + std::to_string(o.baud) + " is not a standard rate");
    }

    std::vector<ScreenVar> vars;
    std::string error;
    if (!o.varsFile.empty() && !ReadVarFile(o.varsFile, o.station, &vars, &error)) {
        return Fail(kExitSetup, error);
    }

    DriverLibrary driver;
    if (!driver.Load(o.library, &error)) return Fail(kExitSetup, error);

    StopSignal stop;
    LineSettings line{o.device, o.baud, o.parity, o.stopBits, o.rs485, o.rtsBeforeUs, o.rtsAfterUs};
    std::unique_ptr<LinkPort> port;
    TcpAddress tcp;
    if (!o.tcp.empty() && ParseTcpAddress(o.tcp, &tcp, &error)) {
        port = std::make_unique<TcpPort>(tcp, CharTimeUs(line), stop);
    } else {
        port = std::make_unique<SerialPort>(line);
    }
    if (!port->Open(&error)) return Fail(kExitSetup, error);

    LineTiming timing;
    timing.charUs = CharTimeUs(line);
    timing.timeoutUs = int64_t{o.timeoutMs} * 1000;
    timing.gapUs = o.gapUs >= 0 ? o.gapUs : DefaultGapUs(line);
    timing.silenceUs = o.silenceUs >= 0 ? o.silenceUs : DefaultSilenceUs(line);
    timing.pollUs = int64_t{o.pollIntervalMs} * 1000;
    timing.turnaroundUs = DefaultSilenceUs(line);

    ComInfo info{};
    info.blockSize = o.blockSize;
    info.stationNo = o.station;
    info.retryLimit = o.retries;
    info.multiStation = o.multiStation ? 1 : 0;
    info.frameFormat = o.privateFormat ? 1 : 0;
    info.originTag = o.originTag;
    info.runMode = o.runMode;
    info.callbackTag = o.callbackTag;
    driver.SetComInfo(&info);

    const bool live = o.format == OutputFormat::Table && o.refreshMs > 0 && isatty(STDOUT_FILENO);
    Console console(o.format, live);
    LinkStats stats;
    stats.startUs = NowUs();
    stop.InstallSignalHandlers();

    LinkLoop loop(o, driver, info, *port, timing, stats, console, stop);

    // The driver reads the records during the call only; they stay ours.
    std::vector<HostVar> hostVars(vars.size());
    QList<HostVar*> hostList;
    for (size_t i = 0; i < vars.size(); ++i) {
        HostVar& h = hostVars[i];
        h.hostByte0 = 0;
        h.areaCode = static_cast<uint8_t>(vars[i].area);
        h.station = static_cast<uint8_t>(vars[i].station);
        h.hostByte3 = 0;
        h.hostWord = static_cast<int32_t>(i);
        h.addressText = vars[i].addressText;
        h.hostText = vars[i].name;
        h.count = vars[i].count;
        hostList.append(&h);
        if (!o.multiStation && vars[i].station != o.station) {
            console.Note("note: " + o.varsFile + ":" + std::to_string(vars[i].line) + ": station " +
                         std::to_string(vars[i].station) + " is ignored without --multi-station");
        }
    }
    const int blocks = driver.ReCreatReadVarList(hostList);
    loop.QueueRequests();

    char parity[2] = {o.parity, 0};
    LineDescription description{
        port->Describe(),
        std::to_string(o.baud) + " 8" + parity + std::to_string(o.stopBits) + ", " +
            (o.privateFormat ? "private frames" : "Modbus RTU") + ", " +
            (o.multiStation ? "multi-station" : "station " + std::to_string(o.station))};
    console.Note("vexolan-host: driver " + driver.path() + ", " + port->Describe() + " " +
                 description.settings + ", " + std::to_string(vars.size()) + " variables" +
                 (o.multiStation ? " in " + std::to_string(blocks) + " blocks" : ""));

    Screen screen(o, driver, vars, stats, console, stop, description);
    screen.Start();
    std::thread timer;
    if (o.durationS > 0) {
        timer = std::thread([&] {
            if (stop.SleepFor(static_cast<int64_t>(o.durationS * 1e6))) stop.Request("duration");
        });
    }

    loop.Run();
    stop.Request("end of link loop");
    if (timer.joinable()) timer.join();
    screen.Join();
    loop.Finish();

    int code = 0;
    if ((stats.giveups.load() > 0 && !o.allowGiveups) || stats.writesRefused.load() > 0 ||
        stats.readsRefused.load() > 0) {
        code = kExitGivenUp;
    }
    screen.PrintFinal(stop.Reason(), code);
    driver.SetComInfo(nullptr);
    return code;
}
