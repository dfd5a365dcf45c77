/*
 * Renders one event in three forms: a line for people, a csv row and a JSON object. The wording is
 * built in one place, by Body, which picks a helper for the event's type; the text line puts the
 * time in front of it, while the csv row and most JSON objects carry it as their text field beside
 * a separate time. The functions hold no state and read only the event. Negative numbers in an
 * event mean that a field does not apply, and the three forms leave such fields out or empty.
 */
#include "output/event_text.h"

#include <QtCore/QJsonArray>
#include <cstdio>

#include "input/var_file.h"
#include "link/wall_clock.h"
#include "link/wire_text.h"
#include "output/csv_record.h"

namespace host {
namespace {

std::string Where(const Event& e) {
    std::string text = "area " + std::to_string(e.area) + " address " + e.address.toStdString();
    // A negative offset is left out. With offset 50 in a word area the text reads "area 3 address
    // 100 (word 50) station 1".
    if (e.offset >= 0) {
        text += std::string(" (") + (VexolanIsBitArea(e.area) ? "bit " : "word ") +
                std::to_string(e.offset) + ")";
    }
    return text + " station " + std::to_string(e.station);
}

std::string Who(const Event& e, const char* what) {
    std::string text = std::string(what) + " " + std::to_string(e.id);
    if (!e.request.empty()) text += " \"" + e.request + "\"";
    return text;
}

// Keeps one decimal, so 12.34 becomes "12.3".
std::string Fixed1(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

// A record's event names its write by number only: the write's values are
// said once, in the write's own outcome.
std::string RecordWho(const Event& e) {
    std::string text = "write " + std::to_string(e.id);
    // Records are numbered from 1; a 0 means that the event names no single record, and the
    // write's number stands alone.
    if (e.record > 0) text += " record " + std::to_string(e.record);
    return text;
}

std::string WriteText(const Event& e) {
    // The driver's result can be described only when there is a status. An accepted or given-up
    // write without one falls through to the plain wording at the end, as does an outcome not
    // named in this function.
    if ((e.outcome == "accepted" || e.outcome == "given up") && e.status >= 0) {
        return RecordWho(e) + " " + Where(e) + ": " + DescribeResult(e.status, e.exception) +
               (e.detail.empty() ? "" : " (" + e.detail + ")");
    }
    if (e.outcome == "dropped") {
        return RecordWho(e) + ": " + std::to_string(e.records) +
               " record(s) dropped after a give-up";
    }
    if (e.outcome == "image") {
        return RecordWho(e) + ": applied to the driver's image only (" + e.detail + ")";
    }
    if (e.outcome == "not confirmed") {
        // A read-back's outcome, with what the PLC holds when it read.
        std::string text = RecordWho(e) + " " + Where(e) + ": not confirmed (" + e.detail + ")";
        // What was read back is shown twice, in the variable's own type and in hexadecimal, so a
        // difference hidden by the formatting can still be seen.
        if (e.hasValues) {
            text += ": the PLC holds " + FormatTyped(e.valueType, e.raw) + " (" +
                    FormatHex(e.valueType, e.raw) + ")";
        }
        return text;
    }
    return RecordWho(e) + ": " + e.outcome + (e.detail.empty() ? "" : " (" + e.detail + ")");
}

// The last number is included, hence the minus one: first 3 and count 4 give "records 3-6".
std::string Records(int first, int count) {
    if (count == 1) return "record " + std::to_string(first);
    return "records " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// Sums up a whole write request from its tally, where WriteText speaks of one record or step. The
// typed request is quoted here through Who.
std::string WriteRequestText(const Event& e) {
    const RecordTally& t = e.tally;
    std::string text = Who(e, "write") + ": " + e.outcome;
    // For these outcomes the total says enough. The others go on to the accepted share and the
    // runs that failed, such as "3 of 5 record(s) accepted".
    if (e.outcome == "accepted" || e.outcome == "image" || e.outcome == "broadcast") {
        return text + " (" + std::to_string(t.records()) + " record(s))";
    }
    text += ", " + std::to_string(t.Count("accepted")) + " of " + std::to_string(t.records()) +
            " record(s) accepted";
    // The first run follows a colon and later ones a semicolon; the separator is switched at the
    // end of each pass.
    const char* sep = ": ";
    for (const RecordRun& run : t.failed()) {
        text += sep + Records(run.first, run.count) + " (" + run.address.toStdString() + ") " +
                run.outcome;
        // An exception code takes precedence over the status as the reason. When neither explains
        // the failure, the run ends with its outcome alone.
        if (run.exception >= 0) {
            text += " after exception " + std::to_string(run.exception) + " (" +
                    ExceptionName(run.exception) + ")";
        } else if (!GiveUpWhy(run.status).empty()) {
            text += " (" + GiveUpWhy(run.status) + ")";
        }
        sep = "; ";
    }
    // Failures beyond the listed runs are given only as a number, so the line does not pass them
    // over in silence.
    if (t.failedLeft() > 0) text += "; " + std::to_string(t.failedLeft()) + " more failed";
    return text;
}

// The parts are added independently of each other, so an outcome may carry an exception, values
// and a detail together, in this order.
std::string ReadOnceText(const Event& e) {
    std::string text = Who(e, "one-shot read") + ": " + e.outcome;
    if (e.outcome == "dropped") text += " after a give-up";
    if (e.exception >= 0) {
        text += " after exception " + std::to_string(e.exception) + " (" +
                ExceptionName(e.exception) + ")";
    }
    if (e.hasValues) {
        text +=
            " = " + FormatTyped(e.valueType, e.raw) + " (" + FormatHex(e.valueType, e.raw) + ")";
    }
    if (!e.detail.empty()) text += " (" + e.detail + ")";
    return text;
}

// A folded event says how many it stands for, and since when.
std::string Repeats(const Event& e) {
    // A single occurrence gets no suffix, so Body can append this to a give-up without a test.
    if (e.repeats <= 1) return {};
    return " (" + std::to_string(e.repeats) + " times since " + IsoTime(e.firstMs) + ")";
}

// Leaves the time out, because each caller puts it where its own format wants it.
std::string Body(const Event& e) {
    switch (e.type) {
        case EventType::Write:
            return WriteText(e);
        case EventType::WriteRequest:
            return WriteRequestText(e);
        case EventType::ReadOnce:
            return ReadOnceText(e);
        case EventType::GiveUp:
            // For a give-up, the outcome field holds the kind of transaction that ended, and the
            // count its size.
            return e.outcome + " of " + std::to_string(e.count) + " at " + Where(e) + ": " +
                   DescribeResult(e.status, e.exception) + Repeats(e);
        case EventType::Link:
            // Only "up" is tested; any other outcome of a link event reads as the link being down.
            if (e.outcome == "up") return "link up again after " + Fixed1(e.downSeconds) + " s";
            return "link down: " + e.detail + "; reopening";
        case EventType::Notice:
            break;
    }
    return e.detail;
}

// Zero is kept because area 0, station 0 and status 0 are real values. Only a negative number
// turns into an empty column.
std::string Number(int value) {
    return value >= 0 ? std::to_string(value) : std::string();
}

}  // namespace

// These names go into both the csv and the JSON output, so changing one changes what programs
// reading that output have to look for.
const char* EventTypeName(EventType type) {
    switch (type) {
        case EventType::Write:
            return "write";
        case EventType::WriteRequest:
            return "write_request";
        case EventType::ReadOnce:
            return "read_once";
        case EventType::GiveUp:
            return "giveup";
        case EventType::Link:
            return "link";
        case EventType::Notice:
            break;
    }
    return "notice";
}

std::string EventText(const Event& event) {
    return IsoTime(event.wallMs) + " " + Body(event);
}

std::string EventCsv(const Event& e) {
    CsvRecord row;
    row.Set(CsvColumn::Time, IsoTime(e.wallMs));
    row.Set(CsvColumn::Type, EventTypeName(e.type));
    row.Set(CsvColumn::Seq, std::to_string(e.seq));
    // An id of 0 means that no request stands behind the event, and the column stays empty.
    if (e.id) row.Set(CsvColumn::Request, std::to_string(e.id));
    // The same fields the JSON object carries, under the same names.
    switch (e.type) {
        // The outcome field changes its meaning with the type: a link's state, a give-up's kind,
        // or the outcome of a request. It goes to a different column in each case.
        case EventType::Link:
            row.Set(CsvColumn::State, e.outcome);
            row.Set(CsvColumn::Reason, e.detail);
            break;
        case EventType::GiveUp:
            row.Set(CsvColumn::Kind, e.outcome);
            break;
        case EventType::Notice:
            row.Set(CsvColumn::Detail, e.detail);
            break;
        case EventType::Write:
        case EventType::WriteRequest:
        case EventType::ReadOnce:
            row.Set(CsvColumn::Outcome, e.outcome);
            row.Set(CsvColumn::Detail, e.detail);
            break;
    }
    row.Set(CsvColumn::Area, Number(e.area));
    row.Set(CsvColumn::Address, e.address.toStdString());
    row.Set(CsvColumn::Station, Number(e.station));
    row.Set(CsvColumn::Count, Number(e.count));
    row.Set(CsvColumn::Status, Number(e.status));
    row.Set(CsvColumn::Exception, Number(e.exception));
    // Type, values and raw words are filled together or not at all, so a row cannot show a value
    // without its type.
    if (e.hasValues) {
        row.Set(CsvColumn::ValueType, TypeName(e.valueType));
        row.Set(CsvColumn::Values, FormatTyped(e.valueType, e.raw));
        row.Set(CsvColumn::Raw, FormatHex(e.valueType, e.raw));
    }
    // The order of the Set calls does not matter, as the column picks the position in the row.
    row.Set(CsvColumn::Text, Body(e));
    return row.Text();
}

QJsonObject EventJson(const Event& e) {
    QJsonObject o;
    o["type"] = EventTypeName(e.type);
    o["time"] = QString::fromStdString(IsoTime(e.wallMs));
    // QJsonValue has no constructor for unsigned 64-bit numbers, so the number is cast to the
    // signed type it accepts.
    o["seq"] = static_cast<qint64>(e.seq);
    // Link events return early with a small object of their own. They carry no "text" key, so a
    // reader has to use the state and the reason.
    if (e.type == EventType::Link) {
        o["state"] = QString::fromStdString(e.outcome);
        if (!e.detail.empty()) o["reason"] = QString::fromStdString(e.detail);
        if (e.downSeconds >= 0) o["downSeconds"] = e.downSeconds;
        return o;
    }
    if (e.type == EventType::Notice) {
        o["text"] = QString::fromStdString(e.detail);
        if (e.station >= 0) o["station"] = e.station;
        return o;
    }
    // The same field under the name that fits: "kind" for a give-up and "outcome" for writes and
    // one-shot reads.
    o[e.type == EventType::GiveUp ? "kind" : "outcome"] = QString::fromStdString(e.outcome);
    if (e.id) {
        // The request's id; hostKey is the same number as the driver sees it.
        o["request"] = static_cast<qint64>(e.id);
        o["hostKey"] = static_cast<qint64>(e.id);
    }
    if (!e.request.empty()) o["asTyped"] = QString::fromStdString(e.request);
    // Keys that do not apply are omitted and not set to null. The tests accept 0 here, but the
    // record numbers further down start at 1, so there a 0 means absent.
    if (e.area >= 0) o["area"] = e.area;
    if (!e.address.isEmpty()) o["address"] = e.address;
    if (e.offset >= 0) o["offset"] = e.offset;
    if (e.station >= 0) o["station"] = e.station;
    if (e.count >= 0) o["count"] = e.count;
    if (e.record > 0) o["record"] = e.record;
    if (e.records > 0) o["records"] = e.records;
    // Only the summary of a whole write has a tally worth sending: the number of records for each
    // outcome, then the failed runs one by one.
    if (e.type == EventType::WriteRequest) {
        QJsonObject counts;
        for (const auto& c : e.tally.counts()) counts[QString::fromStdString(c.first)] = c.second;
        o["recordOutcomes"] = counts;
        QJsonArray failed;
        for (const RecordRun& run : e.tally.failed()) {
            QJsonObject f{{"record", run.first},
                          {"count", run.count},
                          {"address", run.address},
                          {"outcome", QString::fromStdString(run.outcome)}};
            // A failed run has either an exception or a cause, chosen by the same rule as in
            // WriteRequestText, so both forms give the same reason.
            if (run.exception >= 0) {
                f["exception"] = run.exception;
                f["exceptionName"] = ExceptionName(run.exception);
            } else if (!GiveUpWhy(run.status).empty()) {
                f["cause"] = QString::fromStdString(GiveUpWhy(run.status));
            }
            failed.append(f);
        }
        o["failed"] = failed;
        if (e.tally.failedLeft() > 0) o["failedLeft"] = e.tally.failedLeft();
    }
    if (e.status >= 0) o["status"] = e.status;
    if (e.exception >= 0) {
        o["exception"] = e.exception;
        o["exceptionName"] = ExceptionName(e.exception);
    }
    if (!e.detail.empty()) o["detail"] = QString::fromStdString(e.detail);
    // Added only when the event stands for more than one occurrence, so a reader can take a
    // missing "repeats" as one.
    if (e.repeats > 1) {
        o["repeats"] = e.repeats;
        o["firstTime"] = QString::fromStdString(IsoTime(e.firstMs));
        o["replaces"] = static_cast<qint64>(e.replaces);
    }
    if (e.hasValues) {
        o["valueType"] = TypeName(e.valueType);
        o["values"] = TypedJson(e.valueType, e.raw);
        o["raw"] = RawJson(e.raw);
    }
    // The same wording as the csv text column, without a time, which has its own key.
    o["text"] = QString::fromStdString(Body(e));
    return o;
}

}  // namespace host
