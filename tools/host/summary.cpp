/*
 * Builds the closing report of a run, as JSON records or as lines of text, and derives the exit
 * status from the counters. PrintFinal takes one time stamp, one Tally and one list of rows and
 * passes them to PrintJson or PrintText, so ages and counts come from the same moment in either
 * format. RunExitCode stands apart: the printers show the status they are handed and do not work
 * it out again. Counters outside the Tally are loaded while printing, so the figures are sure to
 * agree with one another only once counting has ended.
 */
#include "summary.h"

#include <QtCore/QJsonArray>
#include <map>
#include <vector>

#include "console.h"
#include "link_stats.h"
#include "row_format.h"
#include "stop_signal.h"
#include "var_table.h"

namespace host {
namespace {

// One summary fact: a label and its counts, for both text and JSON.
struct Count {
    // Key of this count in the JSON object; it must be unique within its list, as a repeated key
    // would overwrite the earlier value.
    const char* json;
    const char* text;
    uint64_t value;
};

// Each value is cast to qint64 because QJsonValue has no constructor for unsigned 64-bit numbers.
QJsonObject Counts(const std::vector<Count>& counts) {
    QJsonObject o;
    for (const Count& c : counts) o[c.json] = static_cast<qint64>(c.value);
    return o;
}

// Joins the counts in list order, zeros included: values 3 and 0 labelled "accepted" and "given
// up" give "3 accepted, 0 given up".
std::string CountsText(const std::vector<Count>& counts) {
    std::string text;
    for (const Count& c : counts) {
        text += (text.empty() ? "" : ", ") + std::to_string(c.value) + " " + c.text;
    }
    return text;
}

}  // namespace

// Give-ups can be excused with allowGiveups, refusals cannot. Three give-ups with the flag set
// yield 0; one refused read on top of them yields 1. Dropped and unfinished records do not change
// the result.
int RunExitCode(const LinkStats& stats, bool allowGiveups) {
    const bool givenUp = stats.giveups.load() > 0 && !allowGiveups;
    const bool refused = stats.writesRefused.load() > 0 || stats.readsRefused.load() > 0;
    return givenUp || refused ? 1 : 0;
}

namespace {

// What the summary counts, in its text and JSON names.
struct Tally {
    // Loads the counters once at construction, so the printed lists no longer follow later changes
    // in stats.
    explicit Tally(const LinkStats& stats)
        : writes{{"accepted", "accepted", stats.writesAccepted.load()},
                 {"givenUp", "given up", stats.writesGivenUp.load()},
                 {"dropped", "dropped", stats.writesDropped.load()},
                 {"refused", "refused", stats.writesRefused.load()},
                 {"image", "image only", stats.writesImage.load()},
                 {"unfinished", "unfinished", stats.writesUnfinished.load()}},
          reads{{"done", "done", stats.readsDone.load()},
                {"givenUp", "given up", stats.readsGivenUp.load()},
                {"dropped", "dropped", stats.readsDropped.load()},
                {"refused", "refused", stats.readsRefused.load()},
                {"unfinished", "unfinished", stats.readsUnfinished.load()}},
          byCode(stats.GiveupsByCode()) {}

    // List order is the order of the text line; QJsonObject sorts by key, so it does not show in
    // JSON.
    std::vector<Count> writes;
    std::vector<Count> reads;
    // Give-ups per code; the map keeps the codes ascending in the output.
    std::map<int, uint64_t> byCode;
};

using Rows = std::vector<std::pair<size_t, VarState>>;

// Emits two records, the values first and the summary second; the "type" field tells a reader
// which is which.
void PrintJson(const VarTable& table, const Rows& rows, const LinkStats& stats, const Tally& tally,
               Console& console, const std::string& stopReason, int exitCode, int64_t now) {
    QJsonObject final;
    final["type"] = "final";
    QJsonArray list;
    for (const auto& [i, state] : rows) {
        // The row's index leads back to the variable's definition, so rows must come from this
        // same table. The age is in microseconds, measured from the shared time stamp.
        list.append(VarJson(table.vars()[i], state, now - state.lastGoodUs));
    }
    final["vars"] = list;
    console.Json(final);

    QJsonObject s;
    s["type"] = "summary";
    s["stop"] = QString::fromStdString(stopReason);
    // Microseconds to seconds: 2500000 becomes 2.5. The cycle times below are divided by 1000
    // instead and come out in milliseconds.
    s["seconds"] = static_cast<double>(now - stats.startUs) / 1e6;
    s["frames"] = static_cast<qint64>(stats.framesSent.load());
    s["transactions"] = static_cast<qint64>(stats.transactions.load());
    s["retries"] = static_cast<qint64>(stats.retries.load());
    s["giveups"] = static_cast<qint64>(stats.giveups.load());
    QJsonObject codes;
    for (const auto& [code, n] : tally.byCode) {
        // JSON object keys are strings, so the numeric code is converted.
        codes[QString::number(code)] = static_cast<qint64>(n);
    }
    s["giveupsByCode"] = codes;
    s["writes"] = Counts(tally.writes);
    s["readOnce"] = Counts(tally.reads);
    s["cycles"] = static_cast<qint64>(stats.passes.load());
    s["predictedCycleMs"] = static_cast<double>(stats.predictedCycleUs.load()) / 1000.0;
    s["measuredCycleMs"] = static_cast<double>(stats.MeasuredCycleUs()) / 1000.0;
    s["exit"] = exitCode;
    console.Json(s);
}

std::string FinalText(const ScreenVar& v, const VarState& s, int64_t now) {
    std::string line = "final " + v.name.toStdString() + " area " + std::to_string(v.area) +
                       " address " + v.addressText.toStdString() + " station " +
                       std::to_string(v.station) + ": ";
    // Leaves before the value and age are formatted, since a variable that was never read has
    // neither.
    if (s.quality == Quality::NeverRead) return line + "never read";
    line += FormatTyped(v.type, s.raw) + " (" + FormatHex(v.type, s.raw) + ") " +
            (s.quality == Quality::Stale ? "STALE" : "good") + ", last good answer ";
    AppendSeconds(&line, now - s.lastGoodUs, 1);
    return line + " s ago";
}

// Final values go where the values went; with csv the summary goes to
// stderr, so stdout stays one table.
void PrintText(bool csv, const VarTable& table, const Rows& rows, const LinkStats& stats,
               const Tally& tally, Console& console, const std::string& stopReason, int exitCode,
               int64_t now) {
    // Picks the stream for everything but the csv rows: Note with csv, Out otherwise.
    const auto out = [&](const std::string& line) { csv ? console.Note(line) : console.Out(line); };
    for (const auto& [i, s] : rows) {
        const ScreenVar& v = table.vars()[i];
        if (csv) {
            console.Out(CsvRow("final", v, s, now - s.lastGoodUs));
        } else {
            out(FinalText(v, s, now));
        }
    }
    std::string codes;
    for (const auto& [code, n] : tally.byCode) {
        // Opens the parenthesis on the first code only. Code 5 twice and code 7 once build " (2 x
        // 5, 1 x 7)"; with no codes the string stays empty and the line ends at "given up".
        codes += (codes.empty() ? " (" : ", ") + std::to_string(n) + " x " + std::to_string(code);
    }
    if (!codes.empty()) codes += ")";
    out("summary: stopped by " + stopReason + " after " +
        Fixed(static_cast<double>(now - stats.startUs) / 1e6, 2) + " s");
    out("summary: " + std::to_string(stats.framesSent.load()) + " frames, " +
        std::to_string(stats.transactions.load()) + " transactions, " +
        std::to_string(stats.retries.load()) + " retries, " + std::to_string(stats.giveups.load()) +
        " given up" + codes);
    out("summary: write records " + CountsText(tally.writes));
    out("summary: one-shot reads " + CountsText(tally.reads));
    out("summary: " + std::to_string(stats.passes.load()) + " cycles, cycle time predicted " +
        Ms(stats.predictedCycleUs.load()) + ", measured " + Ms(stats.MeasuredCycleUs()));
    out("summary: exit status " + std::to_string(exitCode));
}

}  // namespace

void PrintFinal(OutputFormat format, const VarTable& table, const LinkStats& stats,
                Console& console, const std::string& stopReason, int exitCode) {
    // Taken once, so the ages of all rows and the run's duration refer to the same instant.
    const int64_t now = NowUs();
    const Tally tally(stats);
    Rows rows;
    table.ChangedSince(0, &rows);
    if (format == OutputFormat::Jsonl) {
        PrintJson(table, rows, stats, tally, console, stopReason, exitCode, now);
    } else {
        PrintText(format == OutputFormat::Csv, table, rows, stats, tally, console, stopReason,
                  exitCode, now);
    }
}

}  // namespace host
