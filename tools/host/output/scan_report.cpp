#include "output/scan_report.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include "link/wall_clock.h"
#include "link/wire_text.h"
#include "output/console.h"
#include "output/csv_record.h"
#include "output/row_format.h"

namespace host {

const char* OutcomeName(ScanOutcome outcome) {
    switch (outcome) {
        case ScanOutcome::Answered:
            return "answered";
        case ScanOutcome::Late:
            return "answered late";
        case ScanOutcome::Garbled:
            return "garbled";
        case ScanOutcome::NoAnswer:
            break;
    }
    return "no answer";
}

std::string ScanRecordText(int station, const StationFinding& f) {
    std::string text = "station " + std::to_string(station) + ": ";
    switch (f.outcome) {
        case ScanOutcome::NoAnswer:
            text += "no answer";
            break;
        case ScanOutcome::Garbled:
            text += "garbled answer (" + DescribeStatus(f.status) + ")";
            break;
        case ScanOutcome::Answered:
        case ScanOutcome::Late:
            text += f.outcome == ScanOutcome::Late ? "answers late, " : "answered ";
            if (f.exception >= 0) {
                text += "with exception " + std::to_string(f.exception) + " (" +
                        ExceptionName(f.exception) + ") ";
            }
            text += "in " + Ms(f.us);
            break;
    }
    if (f.attempts > 1) text += " (asked " + std::to_string(f.attempts) + " times)";
    const std::string identity = IdentityText(f.identity, f.server);
    return identity.empty() ? text : text + "; " + identity;
}

namespace {

QJsonObject ScanJson(int station, const StationFinding& f) {
    QJsonObject json{{"type", "scan"},
                     {"time", QString::fromStdString(IsoTime(WallMs()))},
                     {"station", station},
                     {"answered", ScanTally::Found(f)},
                     {"outcome", OutcomeName(f.outcome)},
                     {"attempts", f.attempts}};
    if (ScanTally::Found(f)) json["ms"] = static_cast<double>(f.us) / 1000.0;
    if (f.exception >= 0) {
        json["exception"] = f.exception;
        json["exceptionName"] = ExceptionName(f.exception);
    }
    if (f.outcome == ScanOutcome::Garbled) {
        json["status"] = f.status;
        json["detail"] = QString::fromStdString(DescribeStatus(f.status));
    }
    const auto text = [&](const char* key, const std::string& value) {
        if (!value.empty()) json[key] = QString::fromStdString(value);
    };
    text("vendor", f.identity.vendor);
    text("product", f.identity.product);
    text("revision", f.identity.revision);
    if (f.server.id >= 0) json["serverId"] = f.server.id;
    if (f.server.run >= 0) json["running"] = f.server.run == 0xFF;
    text("serverData", f.server.data);
    return json;
}

}  // namespace

void ShowScanRecord(Console& console, OutputFormat format, int station, const StationFinding& f) {
    if (format == OutputFormat::Jsonl) {
        console.Json(ScanJson(station, f));
    } else if (format == OutputFormat::Csv) {
        CsvRecord row;
        row.Set(CsvColumn::Time, IsoTime(WallMs()));
        row.Set(CsvColumn::Type, "scan");
        row.Set(CsvColumn::Station, std::to_string(station));
        row.Set(CsvColumn::Outcome, OutcomeName(f.outcome));
        if (f.outcome == ScanOutcome::Garbled) row.Set(CsvColumn::Status, std::to_string(f.status));
        if (f.exception >= 0) row.Set(CsvColumn::Exception, std::to_string(f.exception));
        row.Set(CsvColumn::Detail, IdentityText(f.identity, f.server));
        row.Set(CsvColumn::Text, ScanRecordText(station, f));
        console.Csv(row.Text());
    } else {
        console.Out(ScanRecordText(station, f));
    }
}

void ShowScanSummary(Console& console, OutputFormat format, const ScanTally& tally, size_t stations,
                     double seconds, int exitCode) {
    std::string found;
    std::string garbled;
    int answered = 0;
    int late = 0;
    QJsonArray garbledList;
    for (const auto& [station, f] : tally.stations()) {
        if (ScanTally::Found(f)) {
            found += (answered++ ? ", " : "") + std::to_string(station) +
                     (f.outcome == ScanOutcome::Late ? " (late)" : "");
            late += f.outcome == ScanOutcome::Late ? 1 : 0;
        } else if (f.outcome == ScanOutcome::Garbled) {
            garbled += (garbled.empty() ? "" : ", ") + std::to_string(station);
            garbledList.append(station);
        }
    }
    const std::string summary = "scan: " + std::to_string(answered) + " of " +
                                std::to_string(stations) + " stations answered" +
                                (answered ? ": " + found : "") +
                                (garbled.empty() ? "" : "; garbled answers: " + garbled);
    if (format == OutputFormat::Jsonl) {
        console.Json(QJsonObject{{"type", "summary"},
                                 {"time", QString::fromStdString(IsoTime(WallMs()))},
                                 {"stations", static_cast<qint64>(stations)},
                                 {"answered", answered},
                                 {"late", late},
                                 {"garbled", garbledList},
                                 {"seconds", seconds},
                                 {"exit", exitCode}});
    } else if (format == OutputFormat::Csv) {
        CsvRecord row;
        row.Set(CsvColumn::Time, IsoTime(WallMs()));
        row.Set(CsvColumn::Type, "summary");
        row.Set(CsvColumn::Text, summary);
        console.Csv(row.Text());
    } else {
        console.Out(summary);
    }
}

}  // namespace host
