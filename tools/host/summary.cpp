#include "summary.h"

#include <QtCore/QJsonArray>
#include <functional>

#include "console.h"
#include "link_stats.h"
#include "row_format.h"
#include "stop_signal.h"
#include "var_table.h"

namespace host {
namespace {

// One summary fact: a label and its counts, for both text and JSON.
struct Count {
    const char* json;
    const char* text;
    uint64_t value;
};

QJsonObject Counts(const std::vector<Count>& counts) {
    QJsonObject o;
    for (const Count& c : counts) o[c.json] = static_cast<qint64>(c.value);
    return o;
}

std::string CountsText(const std::vector<Count>& counts) {
    std::string text;
    for (const Count& c : counts) {
        text += (text.empty() ? "" : ", ") + std::to_string(c.value) + " " + c.text;
    }
    return text;
}

}  // namespace

int RunExitCode(const LinkStats& stats, bool allowGiveups) {
    const bool givenUp = stats.giveups.load() > 0 && !allowGiveups;
    const bool refused = stats.writesRefused.load() > 0 || stats.readsRefused.load() > 0;
    return givenUp || refused ? 1 : 0;
}

void PrintFinal(OutputFormat format, const VarTable& table, const LinkStats& stats,
                Console& console, const std::string& stopReason, int exitCode) {
    const int64_t now = NowUs();
    const double seconds = static_cast<double>(now - stats.startUs) / 1e6;
    const auto byCode = stats.GiveupsByCode();
    const std::vector<Count> writes = {
        {"accepted", "accepted", stats.writesAccepted.load()},
        {"givenUp", "given up", stats.writesGivenUp.load()},
        {"dropped", "dropped", stats.writesDropped.load()},
        {"refused", "refused", stats.writesRefused.load()},
        {"image", "image only", stats.writesImage.load()},
        {"unfinished", "unfinished", stats.writesUnfinished.load()},
    };
    const std::vector<Count> reads = {
        {"done", "done", stats.readsDone.load()},
        {"givenUp", "given up", stats.readsGivenUp.load()},
        {"dropped", "dropped", stats.readsDropped.load()},
        {"refused", "refused", stats.readsRefused.load()},
        {"unfinished", "unfinished", stats.readsUnfinished.load()},
    };
    const std::vector<ScreenVar>& vars = table.vars();
    std::vector<std::pair<size_t, VarState>> rows;
    table.ChangedSince(0, &rows);

    if (format == OutputFormat::Jsonl) {
        QJsonObject final;
        final["type"] = "final";
        QJsonArray list;
        for (const auto& [i, state] : rows)
            list.append(VarJson(vars[i], state, now - state.lastGoodUs));
        final["vars"] = list;
        console.Json(final);

        QJsonObject s;
        s["type"] = "summary";
        s["stop"] = QString::fromStdString(stopReason);
        s["seconds"] = seconds;
        s["frames"] = static_cast<qint64>(stats.framesSent.load());
        s["transactions"] = static_cast<qint64>(stats.transactions.load());
        s["retries"] = static_cast<qint64>(stats.retries.load());
        s["giveups"] = static_cast<qint64>(stats.giveups.load());
        QJsonObject codes;
        for (const auto& [code, n] : byCode) codes[QString::number(code)] = static_cast<qint64>(n);
        s["giveupsByCode"] = codes;
        s["writes"] = Counts(writes);
        s["readOnce"] = Counts(reads);
        s["cycles"] = static_cast<qint64>(stats.passes.load());
        s["predictedCycleMs"] = static_cast<double>(stats.predictedCycleUs.load()) / 1000.0;
        s["measuredCycleMs"] = static_cast<double>(stats.MeasuredCycleUs()) / 1000.0;
        s["exit"] = exitCode;
        console.Json(s);
        return;
    }

    const bool csv = format == OutputFormat::Csv;
    const auto out = [&](const std::string& line) { csv ? console.Note(line) : console.Out(line); };
    for (const auto& [i, s] : rows) {
        const ScreenVar& v = vars[i];
        if (csv) {
            console.Out(CsvRow("final", v, s, now - s.lastGoodUs));
            continue;
        }
        std::string line = "final " + v.name.toStdString() + " area " + std::to_string(v.area) +
                           " address " + v.addressText.toStdString() + " station " +
                           std::to_string(v.station) + ": ";
        if (s.quality == Quality::NeverRead) {
            line += "never read";
        } else {
            line += FormatTyped(v.type, s.raw) + " (" + FormatHex(v.type, s.raw) + ") " +
                    (s.quality == Quality::Stale ? "STALE" : "good") + ", last good answer ";
            AppendSeconds(&line, now - s.lastGoodUs, 1);
            line += " s ago";
        }
        out(line);
    }
    std::string codes;
    for (const auto& [code, n] : byCode) {
        codes += (codes.empty() ? " (" : ", ") + std::to_string(n) + " x " + std::to_string(code);
    }
    if (!codes.empty()) codes += ")";
    out("summary: stopped by " + stopReason + " after " + Fixed(seconds, 2) + " s");
    out("summary: " + std::to_string(stats.framesSent.load()) + " frames, " +
        std::to_string(stats.transactions.load()) + " transactions, " +
        std::to_string(stats.retries.load()) + " retries, " + std::to_string(stats.giveups.load()) +
        " given up" + codes);
    out("summary: write records " + CountsText(writes));
    out("summary: one-shot reads " + CountsText(reads));
    out("summary: " + std::to_string(stats.passes.load()) + " cycles, cycle time predicted " +
        Ms(stats.predictedCycleUs.load()) + ", measured " + Ms(stats.MeasuredCycleUs()));
    out("summary: exit status " + std::to_string(exitCode));
}

}  // namespace host
