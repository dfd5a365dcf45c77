#include "station_scan.h"

#include <QtCore/QJsonObject>
#include <map>

#include "drive/driver_library.h"
#include "drive/event_log.h"
#include "drive/line.h"
#include "drive/link_stats.h"
#include "drive/request_book.h"
#include "input/address_rules.h"
#include "link/link_port.h"
#include "link/serial_port.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "link/wire_text.h"
#include "output/console.h"
#include "output/csv_record.h"
#include "output/exit_codes.h"
#include "output/row_format.h"
#include "run.h"

namespace host {
namespace {

struct Reply {
    bool answered = false;  // a well-formed answer or an exception reply came back
    int exception = -1;
    int status = 0;
    int64_t us = 0;  // from the request going out to the end of its answer
    int bytes = 0;
};

std::string ReplyText(int station, const Reply& r) {
    std::string text = "station " + std::to_string(station) + ": ";
    if (r.exception >= 0) {
        text += "answered with exception " + std::to_string(r.exception) + " (" +
                ExceptionName(r.exception) + ")";
    } else if (r.answered) {
        text += "answered";
    } else if (r.bytes > 0) {
        return text + "garbled answer (" + DescribeStatus(r.status) + ")";
    } else {
        return text + "no answer";
    }
    return text + " in " + Ms(r.us);
}

}  // namespace

int RunStationScan(const Options& o, DriverLibrary& driver, LinkPort& port, StopSignal& stop) {
    ComInfo info{};
    info.blockSize = o.blockSize;
    info.stationNo = o.scanFirst;
    info.retryLimit = 0;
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
    LinkStats stats;
    stats.startUs = NowUs();
    stop.InstallSignalHandlers();
    EventLog events;
    events.AddSink(&console);
    const LineTiming timing = LinkTiming(o);
    Line line(port, timing, !o.privateFormat, o.trace, stats, events, console, stop);

    // The command line's check has read the address; the driver takes it in decimal.
    int offset = 0;
    std::string why;
    ParseAddress(o.scanArea, o.scanAddress, &offset, &why);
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

    std::map<int, Reply> replies;
    const size_t stations = static_cast<size_t>(o.scanLast) - static_cast<size_t>(o.scanFirst) + 1;
    // After a burst of one-shot reads the driver answers one call with no
    // frame and then goes on; only a second idle call in a row means it has
    // nothing left to send.
    bool idleOnce = false;
    while (!stop.Requested() && replies.size() < stations) {
        line.KeepAlive();
        const ComFrame* frame = driver.ComCommunication();
        if (frame == nullptr) {
            if (idleOnce) break;
            idleOnce = true;
            continue;
        }
        idleOnce = false;
        const Exchange ex = line.Transact(*frame);
        if (ex.stopped) break;
        const int status = driver.DataCom(&ex.answer, ex.answer.size())->status;
        if (status == kVexolanRetry) continue;
        Reply reply;
        reply.status = status;
        reply.bytes = ex.answer.size();
        reply.us = ex.endUs - ex.sentUs;
        reply.exception = ex.exception;
        reply.answered = ex.answerKind == AnswerKind::Exception || IsAccepted(status);
        replies[ex.station] = reply;
        if (o.format == OutputFormat::Jsonl) {
            QJsonObject json{{"type", "scan"},
                             {"time", QString::fromStdString(IsoTime(WallMs()))},
                             {"station", ex.station},
                             {"answered", reply.answered},
                             {"ms", static_cast<double>(reply.us) / 1000.0}};
            if (reply.exception >= 0) {
                json["exception"] = reply.exception;
                json["exceptionName"] = ExceptionName(reply.exception);
            }
            console.Json(json);
        } else if (o.format == OutputFormat::Csv) {
            CsvRecord row;
            row.Set(CsvColumn::Time, IsoTime(WallMs()));
            row.Set(CsvColumn::Type, "scan");
            row.Set(CsvColumn::Station, std::to_string(ex.station));
            row.Set(CsvColumn::Outcome, reply.answered ? "answered" : "no answer");
            if (reply.exception >= 0)
                row.Set(CsvColumn::Exception, std::to_string(reply.exception));
            row.Set(CsvColumn::Text, ReplyText(ex.station, reply));
            console.Csv(row.Text());
        } else {
            console.Out(ReplyText(ex.station, reply));
        }
    }

    std::string answered;
    int count = 0;
    for (const auto& [station, reply] : replies) {
        if (!reply.answered) continue;
        answered += (count++ ? ", " : "") + std::to_string(station);
    }
    const std::string summary = "scan: " + std::to_string(count) + " of " +
                                std::to_string(stations) + " stations answered" +
                                (count ? ": " + answered : "");
    if (o.format == OutputFormat::Jsonl) {
        console.Json(QJsonObject{{"type", "summary"},
                                 {"time", QString::fromStdString(IsoTime(WallMs()))},
                                 {"stations", static_cast<qint64>(stations)},
                                 {"answered", count},
                                 {"exit", count > 0 ? 0 : 1}});
    } else if (o.format == OutputFormat::Csv) {
        CsvRecord row;
        row.Set(CsvColumn::Time, IsoTime(WallMs()));
        row.Set(CsvColumn::Type, "summary");
        row.Set(CsvColumn::Text, summary);
        console.Csv(row.Text());
    } else {
        console.Out(summary);
    }
    events.RemoveSink(&console);
    driver.SetComInfo(nullptr);
    return count > 0 ? kExitOk : kExitFailures;
}

}  // namespace host
