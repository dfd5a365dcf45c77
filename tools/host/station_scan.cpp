#include "station_scan.h"

#include <algorithm>
#include <vector>

#include "drive/driver_library.h"
#include "drive/request_book.h"
#include "drive/scan_line.h"
#include "drive/scan_tally.h"
#include "input/address_rules.h"
#include "link/device_identity.h"
#include "link/link_port.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "link/wire_text.h"
#include "output/console.h"
#include "output/exit_codes.h"
#include "output/scan_report.h"
#include "run.h"

namespace host {
namespace {

int ExceptionOf(const QByteArray& answer, bool modbus) {
    ExceptionReply reply;
    return modbus && ParseExceptionReply(answer, &reply) ? reply.code : -1;
}

class StationScan {
  public:
    StationScan(const Options& o, LinkPort& port, StopSignal& stop, Console& console)
        : o_(o),
          modbus_(!o.privateFormat),
          console_(console),
          line_(port, LinkTiming(o), modbus_, o.trace, console, stop) {}

    // Sends `request` and credits what other stations' answers it heard.
    // When another station's answer took the window and the asked one said
    // nothing, that station may not have heard its request: it is asked
    // once more, as no retry of its own.
    StationAsk Ask(const QByteArray& request, int station, bool read) {
        StationAsk ask;
        for (int round = 0; round < 2; ++round) {
            ask = line_.Ask(request, station);
            if (read && ask.sentUs > 0) tally_.Asked(station, ask.sentUs);
            Credit(ask);
            if (ask.io != IoResult::Ok || !ask.own.isEmpty() || ask.others.empty()) break;
        }
        if (ask.io == IoResult::Lost) lost_ = true;
        return ask;
    }

    // What the driver made of the read's last answer: the station's outcome.
    void Settle(int station, const StationAsk& ask, int status) {
        const int exception = ask.ownWhole ? ExceptionOf(ask.own, modbus_) : -1;
        if (ask.ownWhole && (exception >= 0 || IsAccepted(status))) {
            tally_.Answered(station, ask.endUs, exception, status);
        } else if (!ask.own.isEmpty() || !ask.noise.isEmpty()) {
            tally_.Garbled(station, status);
        }
        ReportLate();
        for (const int s : pending_) Report(s);
        pending_.clear();
        if (!ScanTally::Found(tally_.at(station))) {
            pending_.push_back(station);
            return;
        }
        Identify(station);
        Report(station);
    }

    // The end: answers still on their way after the last request, and the
    // stations not reported yet.
    void Finish(bool stopped) {
        if (!stopped && !lost_ && !pending_.empty()) {
            Credit(line_.Listen(LinkTiming(o_).timeoutUs));
        }
        if (!stopped && !lost_) ReportLate();
        for (const int s : pending_) Report(s);
        pending_.clear();
    }

    bool lost() const { return lost_; }
    const ScanTally& tally() const { return tally_; }

  private:
    void Credit(const StationAsk& ask) {
        for (const HeardAnswer& h : ask.others) {
            if (tally_.CreditLate(h.station, h.endUs, ExceptionOf(h.bytes, modbus_))) {
                late_.push_back(h.station);
            }
        }
    }

    // Stations whose late answers were heard: asked who they are, and
    // reported, again when they were reported silent before.
    void ReportLate() {
        while (!late_.empty() && !lost_) {
            const int station = late_.front();
            late_.erase(late_.begin());
            pending_.erase(std::remove(pending_.begin(), pending_.end(), station), pending_.end());
            Identify(station);
            Report(station);
        }
    }

    // Read device identification, then report server id; each asked as
    // often as the read. An exception or no answer leaves it unknown.
    void Identify(int station) {
        if (!modbus_ || o_.scanNoIdentity) return;
        StationFinding& f = tally_.at(station);
        const QByteArray requests[] = {DeviceIdentificationRequest(station),
                                       ServerIdRequest(station)};
        for (const QByteArray& request : requests) {
            for (int attempt = 0; attempt <= o_.scanRetries; ++attempt) {
                const StationAsk ask = Ask(request, station, false);
                if (ask.io != IoResult::Ok) return;
                if (!ask.ownWhole) continue;
                if (!ParseDeviceIdentification(ask.own, &f.identity)) {
                    ParseServerId(ask.own, &f.server);
                }
                break;
            }
        }
    }

    void Report(int station) { ShowScanRecord(console_, o_.format, station, tally_.at(station)); }

    const Options& o_;
    bool modbus_;
    Console& console_;
    ScanLine line_;
    ScanTally tally_;
    std::vector<int> pending_;  // asked, not found, not yet reported
    std::vector<int> late_;     // credited with a late answer, not yet reported
    bool lost_ = false;
};

}  // namespace

int RunStationScan(const Options& o, DriverLibrary& driver, LinkPort& port, StopSignal& stop) {
    ComInfo info{};
    info.blockSize = o.blockSize;
    info.stationNo = o.scanFirst;
    info.retryLimit = o.scanRetries;
    info.multiStation = 1;
    info.frameFormat = o.privateFormat ? kVexolanPrivateFrames : kVexolanModbusRtu;
    info.originTag = o.originTag;
    info.runMode = o.runMode;
    driver.SetComInfo(&info);

    Console console(o.format, false);
    std::string eventsError;
    if (!console.OpenEvents(o.eventsFile, &eventsError)) {
        console.Note("vexolan-host: " + eventsError);
        driver.SetComInfo(nullptr);
        return kExitSetup;
    }
    stop.InstallSignalHandlers();
    const int64_t startUs = NowUs();

    // The command line's check has read the address; the driver takes it in decimal.
    int offset = 0;
    std::string why;
    ParseAddressAs(o.addressing(), o.scanArea, o.scanAddress, &offset, &why);
    const QString addressText = AddressText(o.scanArea, offset);
    for (int station = o.scanFirst; station <= o.scanLast; ++station) {
        VarRecord record;
        record.hostKey = station;
        record.hostItem = kOnceReadItem;
        record.accessKind = kVexolanRead;
        record.frameFormat = info.frameFormat;
        record.originTag = info.originTag;
        record.addressText = addressText;
        record.areaCode = o.scanArea;
        record.station = station;
        record.count = 1;
        driver.AddListOnceReadVar(&record, kVexolanQueueNormal);
    }

    StationScan scan(o, port, stop, console);
    const size_t stations = static_cast<size_t>(o.scanLast) - static_cast<size_t>(o.scanFirst) + 1;
    // After a burst of one-shot reads the driver answers one call with no
    // frame and then goes on; only a second idle call in a row means it has
    // nothing left to send.
    bool idleOnce = false;
    bool stopped = false;
    while (!stop.Requested() && !scan.lost()) {
        const ComFrame* frame = driver.ComCommunication();
        if (frame == nullptr) {
            if (idleOnce) break;
            idleOnce = true;
            continue;
        }
        idleOnce = false;
        // The frame belongs to the driver and may be gone after DataCom.
        const QByteArray request = frame->bytes.left(frame->length);
        const int station = frame->var.station;
        const StationAsk ask = scan.Ask(request, station, true);
        if (ask.io != IoResult::Ok) {
            stopped = ask.io == IoResult::Stopped;
            break;
        }
        // Bytes that were no station's whole answer are the asked station's
        // as far as the driver can tell: it names what is wrong with them.
        QByteArray answer = ask.own.isEmpty() ? ask.noise : ask.own;
        const int status = driver.DataCom(&answer, answer.size())->status;
        if (status == kVexolanRetry) continue;
        scan.Settle(station, ask, status);
    }
    stopped = stopped || stop.Requested();
    scan.Finish(stopped);
    if (scan.lost()) console.Note("vexolan-host: the scan stopped: " + port.lastError());

    int answered = 0;
    for (const auto& [station, f] : scan.tally().stations()) answered += ScanTally::Found(f);
    const int exitCode = answered > 0 ? kExitOk : kExitFailures;
    ShowScanSummary(console, o.format, scan.tally(), stations,
                    static_cast<double>(NowUs() - startUs) / 1e6, exitCode);
    driver.SetComInfo(nullptr);
    return exitCode;
}

}  // namespace host
