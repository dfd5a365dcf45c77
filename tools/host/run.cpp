#include "run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "drive/driver_library.h"
#include "drive/event_log.h"
#include "drive/host_model.h"
#include "drive/line.h"
#include "drive/line_description.h"
#include "drive/link_loop.h"
#include "drive/link_stats.h"
#include "drive/poll_policy.h"
#include "drive/request_book.h"
#include "drive/var_table.h"
#include "link/serial_port.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "output/console.h"
#include "output/exit_codes.h"
#include "output/screen.h"
#include "output/summary.h"
#include "view/browser_view.h"

namespace host {
namespace {

ComInfo SettingsRecord(const Options& o) {
    ComInfo info{};
    info.blockSize = o.blockSize;
    info.stationNo = o.station;
    info.retryLimit = o.retries;
    info.multiStation = o.multiStation ? 1 : 0;
    info.frameFormat = o.privateFormat ? kVexolanPrivateFrames : kVexolanModbusRtu;
    info.originTag = o.originTag;
    info.runMode = o.runMode;
    info.callbackTag = o.callbackTag;
    return info;
}

}  // namespace

LineTiming LinkTiming(const Options& o) {
    const LineSettings line = SerialSettings(o);
    LineTiming timing;
    timing.charUs = CharTimeUs(line);
    timing.timeoutUs = int64_t{o.timeoutMs} * 1000;
    timing.gapUs = o.gapUs >= 0 ? o.gapUs : DefaultGapUs(line);
    timing.silenceUs = o.silenceUs >= 0 ? o.silenceUs : DefaultSilenceUs(line);
    timing.pollUs = int64_t{o.pollIntervalMs} * 1000;
    timing.turnaroundUs = DefaultSilenceUs(line);
    // Over Modbus TCP a late answer carries an old transaction id and is
    // dropped by the port: nothing needs to be listened away, and no answer
    // or echo can be another request's, whatever --late-guard says. A guard
    // there would only hear silence, which the line takes for a late answer
    // still to come: answers held in doubt and writes read back for nothing.
    // Modbus RTU on a line the host owns keeps each station's owed answers:
    // no answer is taken for another request's, however late, so no guard
    // is listened away after a time-out either.
    timing.owedAnswers = !o.privateFormat && !o.modbusTcp;
    const int lateGuardMs = o.modbusTcp || timing.owedAnswers ? 0
                            : o.lateGuardMs >= 0              ? o.lateGuardMs
                                                              : o.timeoutMs;
    timing.lateGuardUs = int64_t{lateGuardMs} * 1000;
    timing.fixedTimeout = o.fixedTimeout;
    timing.broadcastQuietUs = int64_t{o.turnaroundMs} * 1000;
    return timing;
}

namespace {

// Hands the screen variables to the driver, which builds its blocks from
// them; the records are read during the call only.
int RegisterVariables(DriverLibrary& driver, const std::vector<ScreenVar>& vars) {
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
    }
    return driver.ReCreatReadVarList(hostList);
}

}  // namespace

LineSettings SerialSettings(const Options& o) {
    return {o.device, o.baud, o.parity, o.stopBits, o.rs485, o.rtsBeforeUs, o.rtsAfterUs};
}

int RunHost(const Options& o, std::vector<ScreenVar> vars, DriverLibrary& driver, LinkPort& port,
            StopSignal& stop) {
    ComInfo info = SettingsRecord(o);
    driver.SetComInfo(&info);
    const std::string policy = SwitchPollPolicy(o, driver);
    std::string functionsError;
    if (!SwitchWriteFunctions(o, driver, &functionsError)) {
        std::fprintf(stderr, "%s\n", functionsError.c_str());
        driver.SetComInfo(nullptr);
        return kExitSetup;
    }

    const bool live = o.format == OutputFormat::Table && o.refreshMs > 0 && isatty(STDOUT_FILENO);
    Console console(o.format, live);
    std::string eventsError;
    if (!console.OpenEvents(o.eventsFile, &eventsError)) {
        console.Note("vexolan-host: " + eventsError);
        driver.SetComInfo(nullptr);
        return kExitSetup;
    }
    LinkStats stats;
    stats.startUs = NowUs();
    stats.restingOn.store(driver.HasPollPolicy() && !o.noRest);
    stats.holeLearningOn.store(driver.HasPollPolicy() && !o.noHoleLearning);
    stop.InstallSignalHandlers();
    EventLog events;
    events.AddSink(&console);

    VarTable table(std::move(vars), o.multiStation);
    RequestBook requests(driver, info, events, stats);
    if (o.coilsAs15) requests.SetCoilsPerRecord(8 * std::max(o.blockSize, 1));
    Line line(port, LinkTiming(o), !o.privateFormat, o.trace, stats, events, console, stop);
    LinkLoop loop(o, driver, info, line, requests, table, stats, events, stop);

    const int blocks = RegisterVariables(driver, table.vars());
    for (const WriteRequest& w : o.writes) requests.SubmitWrite(w);
    for (const ReadOnceRequest& r : o.readOnces) requests.SubmitReadOnce(r);

    const LineDescription description = DescribeLine(o, port);
    console.Note("vexolan-host: driver " + driver.path() + ", " + port.Describe() + " " +
                 description.settings + ", " + std::to_string(table.vars().size()) + " variables" +
                 (o.multiStation ? " in " + std::to_string(blocks) + " blocks" : ""));
    console.Note(policy);
    // Other threads see the run through this (see host_model.h).
    HostModel model(o, description, table, stats, events, requests);
    std::unique_ptr<BrowserView> bench;
    if (o.httpAddress) {
        bench.reset(new BrowserView(model));
        std::string error;
        if (!bench->Start(&error)) {
            console.Note("vexolan-host: browser view: " + error);
            bench.reset();
            events.RemoveSink(&console);
            driver.SetComInfo(nullptr);
            return kExitSetup;
        }
        console.Note(bench->Banner());
        loop.KeepRunningWhenIdle();
    }

    Screen screen(o, table, stats, console, stop, description);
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
    requests.Finish();

    const int code = RunExitCode(stats, o.allowGiveups);
    if (live) screen.Refresh();
    PrintFinal(o.format, table, stats, console, stop.Reason(), code,
               int64_t{o.scanPeriodMs} * 1000);
    events.RemoveSink(&console);
    driver.SetComInfo(nullptr);
    return code;
}

}  // namespace host
