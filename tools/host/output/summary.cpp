#include "output/summary.h"

#include <QtCore/QJsonArray>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "drive/bus_budget.h"
#include "drive/link_stats.h"
#include "drive/var_table.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "output/console.h"
#include "output/exit_codes.h"
#include "output/row_format.h"

namespace host {
namespace {

const char* const kNeverAnswered = "never answered since start";

// "station 4 62% (2 blocks, 1221.50 ms without answers), station 1 12% ..."
// and what resting saves.
std::string ShareText(const StationShare& s) {
    std::string text = "station " + std::to_string(s.station) + " " +
                       Fixed(s.sharePermille / 10.0, 0) + "% (" + std::to_string(s.blocks) +
                       (s.blocks == 1 ? " block" : " blocks");
    if (s.failingUs > 0) text += ", " + Ms(s.failingUs) + " without answers";
    if (s.restPasses > 0)
        text += ", resting " + std::to_string(s.restPasses) +
                (s.restPasses == 1 ? " pass" : " passes") + " more, saves " + Ms(s.savedUs);
    if (s.neverAnswered && (s.failingUs > 0 || s.restPasses > 0))
        text += std::string(", ") + kNeverAnswered;
    return text + ")";
}

// Every station on a short line; on a long one those worth naming, and the
// others counted with their share.
std::string BudgetText(const BusBudget& budget) {
    std::string text;
    const bool all = budget.stations.size() <= kNameEveryStation;
    int others = 0;
    int othersPermille = 0;
    int mostPermille = 0;
    for (const StationShare& s : budget.stations) {
        if (all || WorthNaming(s)) {
            text += (text.empty() ? "" : ", ") + ShareText(s);
            continue;
        }
        ++others;
        othersPermille += s.sharePermille;
        mostPermille = std::max(mostPermille, s.sharePermille);
    }
    if (others > 0) {
        text += (text.empty() ? "" : "; ") + std::to_string(others) + " other stations " +
                Fixed(othersPermille / 10.0, 0) + "% in all, at most " +
                Fixed(mostPermille / 10.0, 0) + "% each";
    }
    return text;
}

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
    // A write or one-shot read dropped after a give-up fails with it.
    const bool givenUp = (stats.giveups.load() > 0 || stats.writesNotConfirmed.load() > 0 ||
                          stats.writesDropped.load() > 0 || stats.readsDropped.load() > 0) &&
                         !allowGiveups;
    const bool refused = stats.writesRefused.load() > 0 || stats.readsRefused.load() > 0;
    // A write or one-shot read the run ended before was not done, whatever
    // --allow-giveups says of give-ups.
    const bool notDone = stats.writesUnfinished.load() > 0 || stats.readsUnfinished.load() > 0;
    return givenUp || refused || notDone ? kExitFailures : kExitOk;
}

namespace {

// What the summary counts, in its text and JSON names.
struct Tally {
    explicit Tally(const LinkStats& stats)
        : writes{{"accepted", "accepted", stats.writesAccepted.load()},
                 {"broadcast", "broadcast", stats.writesBroadcast.load()},
                 {"givenUp", "given up", stats.writesGivenUp.load()},
                 {"dropped", "dropped", stats.writesDropped.load()},
                 {"refused", "refused", stats.writesRefused.load()},
                 {"image", "image only", stats.writesImage.load()},
                 {"unfinished", "unfinished", stats.writesUnfinished.load()},
                 {"notConfirmed", "not confirmed", stats.writesNotConfirmed.load()}},
          reads{{"done", "done", stats.readsDone.load()},
                {"givenUp", "given up", stats.readsGivenUp.load()},
                {"dropped", "dropped", stats.readsDropped.load()},
                {"refused", "refused", stats.readsRefused.load()},
                {"unfinished", "unfinished", stats.readsUnfinished.load()}},
          byCode(stats.GiveupsByCode()),
          stations(stats.Stations()) {}

    std::vector<Count> writes;
    std::vector<Count> reads;
    std::map<int, uint64_t> byCode;
    std::map<int, StationTiming> stations;
};

double MsOf(int64_t us) {
    return static_cast<double>(us) / 1000.0;
}

QJsonArray StationsJson(const std::map<int, StationTiming>& stations) {
    QJsonArray list;
    for (const auto& [station, t] : stations) {
        QJsonObject o{{"station", station},
                      {"timeoutMs", MsOf(t.timeoutUs)},
                      {"lateGuardMs", MsOf(t.lateGuardUs)}};
        if (t.slowestUs >= 0) o["answersInMs"] = MsOf(t.slowestUs);
        list.append(o);
    }
    return list;
}

std::string StationText(int station, const StationTiming& t) {
    std::string text = "station " + std::to_string(station) + " time-out " + Ms(t.timeoutUs);
    if (t.slowestUs >= 0) text += " (answered in up to " + Ms(t.slowestUs) + ")";
    return text + ", late guard " + Ms(t.lateGuardUs);
}

using Rows = std::vector<std::pair<size_t, VarState>>;

// "area 4 address 20 station 2 (speed): illegal data address", one a hole.
std::vector<std::string> LearnedHoles(const VarTable& table, const Rows& rows) {
    std::vector<std::string> holes;
    for (const auto& [i, state] : rows) {
        if (state.quality != Quality::BadAddress) continue;
        const ScreenVar& v = table.vars()[i];
        holes.push_back("area " + std::to_string(v.area) + " address " +
                        v.shownAddress.toStdString() + " station " + std::to_string(v.station) +
                        " (" + v.name.toStdString() + "): " + QualityReason(state));
    }
    return holes;
}

// How often the resting stations are probed, from the last pass's budget:
// "; each probed every 48 passes once its rest has grown (about 3.60 s)".
std::string ProbePaceText(const BusBudget& budget) {
    for (const StationShare& s : budget.stations) {
        if (s.probeEveryPasses <= 0) continue;
        return "; each probed every " + std::to_string(s.probeEveryPasses) +
               (s.probeEveryPasses == 1 ? " pass" : " passes") +
               " once its rest has grown (about " +
               Fixed(static_cast<double>(s.probeEveryUs) / 1e6, 2) + " s)";
    }
    return "";
}

// "station 4 (7 passes left, never answered since start)"; past
// kNameEveryStation stations, their numbers in two groups.
std::string RestsText(const std::map<int, int>& rests, const std::set<int>& neverAnswered,
                      const BusBudget& budget) {
    if (rests.empty()) return "none";
    std::string text;
    if (rests.size() <= kNameEveryStation) {
        for (const auto& [station, passes] : rests) {
            text += (text.empty() ? "" : ", ") + std::string("station ") + std::to_string(station) +
                    " (" + std::to_string(passes) + (passes == 1 ? " pass" : " passes") + " left" +
                    (neverAnswered.count(station) ? std::string(", ") + kNeverAnswered : "") + ")";
        }
        return text + ProbePaceText(budget);
    }
    std::string never, silent;
    for (const auto& entry : rests) {
        std::string& group = neverAnswered.count(entry.first) ? never : silent;
        group += (group.empty() ? "" : ", ") + std::to_string(entry.first);
    }
    text = std::to_string(rests.size()) + " stations";
    if (!never.empty()) text += std::string("; ") + kNeverAnswered + ": " + never;
    if (!silent.empty()) text += "; answered, then silent: " + silent;
    return text + ProbePaceText(budget);
}

std::set<int> NeverAnswered(const BusBudget& budget) {
    std::set<int> never;
    for (const StationShare& s : budget.stations)
        if (s.neverAnswered) never.insert(s.station);
    return never;
}

// What the owed answers cost and caught: syncs and their share of the run's
// time on the line, requests held back, late and stray answers thrown away.
QJsonObject OwedJson(const LinkStats& stats, int64_t now) {
    const int64_t run = now - stats.startUs;
    return QJsonObject{
        {"syncs", static_cast<qint64>(stats.syncsSent.load())},
        {"syncMs", static_cast<double>(stats.syncUs.load()) / 1000.0},
        {"syncShare",
         run > 0 ? static_cast<double>(stats.syncUs.load()) / static_cast<double>(run) : 0.0},
        {"heldBack", static_cast<qint64>(stats.requestsHeldBack.load())},
        {"lateThrownAway", static_cast<qint64>(stats.owedAnswers.load())},
        {"strayThrownAway", static_cast<qint64>(stats.strayAnswers.load())}};
}

std::string OwedText(const LinkStats& stats, int64_t now) {
    const int64_t run = now - stats.startUs;
    const double share =
        run > 0 ? 100.0 * static_cast<double>(stats.syncUs.load()) / static_cast<double>(run) : 0;
    return std::to_string(stats.syncsSent.load()) + " syncs (" + Fixed(share, 2) +
           " % of the run's time on the line), " + std::to_string(stats.requestsHeldBack.load()) +
           " requests held back for a sync unanswered, " +
           std::to_string(stats.owedAnswers.load()) + " late answers and " +
           std::to_string(stats.strayAnswers.load()) + " answers of no request awaited thrown away";
}

void PrintJson(const VarTable& table, const Rows& rows, const LinkStats& stats, const Tally& tally,
               Console& console, const std::string& stopReason, int exitCode, int64_t now,
               int64_t scanPeriodUs) {
    QJsonObject final;
    final["type"] = "final";
    final["time"] = QString::fromStdString(IsoTime(WallMs()));
    QJsonArray list;
    for (const auto& [i, state] : rows) {
        list.append(VarJson(table.vars()[i], state, now - state.lastGoodUs));
    }
    final["vars"] = list;
    console.Json(final);

    QJsonObject s;
    s["type"] = "summary";
    s["time"] = QString::fromStdString(IsoTime(WallMs()));
    s["stop"] = QString::fromStdString(stopReason);
    s["seconds"] = static_cast<double>(now - stats.startUs) / 1e6;
    s["frames"] = static_cast<qint64>(stats.framesSent.load());
    s["transactions"] = static_cast<qint64>(stats.transactions.load());
    s["retries"] = static_cast<qint64>(stats.retries.load());
    s["answersInDoubt"] = static_cast<qint64>(stats.answersInDoubt.load());
    s["giveups"] = static_cast<qint64>(stats.giveups.load());
    s["owedAnswers"] = OwedJson(stats, now);
    s["outcomesAfterReport"] = static_cast<qint64>(stats.outcomesAfterReport.load());
    QJsonObject codes;
    for (const auto& [code, n] : tally.byCode) {
        codes[QString::number(code)] = static_cast<qint64>(n);
    }
    s["giveupsByCode"] = codes;
    s["writes"] = Counts(tally.writes);
    s["writesReadBack"] = static_cast<qint64>(stats.writesReadBack.load());
    s["stations"] = StationsJson(tally.stations);
    s["readOnce"] = Counts(tally.reads);
    s["cycles"] = static_cast<qint64>(stats.passes.load());
    s["predictedCycleMs"] = static_cast<double>(stats.predictedCycleUs.load()) / 1000.0;
    s["measuredCycleMs"] = static_cast<double>(stats.MeasuredCycleUs()) / 1000.0;
    const BusBudget budget = stats.Budget();
    QJsonArray shares;
    for (const StationShare& st : budget.stations) {
        shares.append(QJsonObject{{"station", st.station},
                                  {"blocks", st.blocks},
                                  {"costMs", static_cast<double>(st.costUs) / 1000.0},
                                  {"failingMs", static_cast<double>(st.failingUs) / 1000.0},
                                  {"share", st.sharePermille / 1000.0},
                                  {"restPasses", st.restPasses},
                                  {"savedMs", static_cast<double>(st.savedUs) / 1000.0},
                                  {"neverAnswered", st.neverAnswered},
                                  {"probeEveryPasses", st.probeEveryPasses},
                                  {"probeEveryMs", static_cast<double>(st.probeEveryUs) / 1000.0}});
    }
    s["stationShares"] = shares;
    s["savedByRestMs"] = static_cast<double>(budget.savedUs) / 1000.0;
    const int64_t predicted = stats.predictedCycleUs.load();
    if (scanPeriodUs > 0 && predicted > scanPeriodUs)
        s["scanPeriodShortByMs"] = static_cast<double>(predicted - scanPeriodUs) / 1000.0;
    QJsonArray resting;
    const std::set<int> never = NeverAnswered(budget);
    for (const auto& [station, passes] : stats.Rests()) {
        resting.append(QJsonObject{{"station", station},
                                   {"passesLeft", passes},
                                   {"neverAnswered", never.count(station) != 0}});
    }
    s["resting"] = resting;
    QJsonArray holes;
    for (const std::string& hole : LearnedHoles(table, rows))
        holes.append(QString::fromStdString(hole));
    s["learnedHoles"] = holes;
    s["exit"] = exitCode;
    console.Json(s);
}

std::string FinalText(const ScreenVar& v, const VarState& s, int64_t now) {
    std::string line = "final " + v.name.toStdString() + " area " + std::to_string(v.area) +
                       " address " + v.shownAddress.toStdString() + " station " +
                       std::to_string(v.station) + ": ";
    if (!HasValue(s.quality)) return line + QualityLabel(s);
    line += FormatTyped(v.type, s.raw) + " (" + FormatHex(v.type, s.raw) + ") " +
            (s.quality == Quality::Stale ? "STALE" : "good");
    if (s.quality == Quality::Stale && !QualityReason(s).empty()) line += ", " + QualityReason(s);
    line += ", last good answer ";
    AppendSeconds(&line, now - s.lastGoodUs, 1);
    return line + " s ago";
}

// Final values go where the values went; with csv the summary goes to
// stderr, so stdout stays one table.
void PrintText(bool csv, const VarTable& table, const Rows& rows, const LinkStats& stats,
               const Tally& tally, Console& console, const std::string& stopReason, int exitCode,
               int64_t now, int64_t scanPeriodUs) {
    const auto out = [&](const std::string& line) { csv ? console.Note(line) : console.Out(line); };
    const std::string time = IsoTime(WallMs());
    std::string csvRows;
    for (const auto& [i, s] : rows) {
        const ScreenVar& v = table.vars()[i];
        if (csv) {
            csvRows += CsvRow("final", time, v, s, now - s.lastGoodUs) + "\n";
        } else {
            out(FinalText(v, s, now));
        }
    }
    if (!csvRows.empty()) {
        csvRows.pop_back();
        console.Csv(csvRows);
    }
    std::string codes;
    for (const auto& [code, n] : tally.byCode) {
        codes += (codes.empty() ? " (" : ", ") + std::to_string(n) + " x " + std::to_string(code);
    }
    if (!codes.empty()) codes += ")";
    out("summary: stopped by " + stopReason + " after " +
        Fixed(static_cast<double>(now - stats.startUs) / 1e6, 2) + " s");
    out("summary: " + std::to_string(stats.framesSent.load()) + " frames, " +
        std::to_string(stats.transactions.load()) + " transactions, " +
        std::to_string(stats.retries.load()) + " retries, " + std::to_string(stats.giveups.load()) +
        " given up" + codes +
        (stats.answersInDoubt.load()
             ? ", " + std::to_string(stats.answersInDoubt.load()) +
                   " cyclic answers not trusted (a late answer could have been taken for them)"
             : ""));
    if (stats.syncsSent.load() + stats.owedAnswers.load() + stats.strayAnswers.load() > 0)
        out("summary: owed answers: " + OwedText(stats, now));
    if (stats.outcomesAfterReport.load() > 0)
        out("summary: " + std::to_string(stats.outcomesAfterReport.load()) +
            " write records ended after their write's outcome was reported");
    const uint64_t readBack = stats.writesReadBack.load();
    out("summary: write records " + CountsText(tally.writes) +
        (readBack ? "; " + std::to_string(readBack) + " accepted after a read-back" : ""));
    out("summary: one-shot reads " + CountsText(tally.reads));
    out("summary: " + std::to_string(stats.passes.load()) + " cycles, cycle time predicted " +
        Ms(stats.predictedCycleUs.load()) + ", measured " + Ms(stats.MeasuredCycleUs()));
    const BusBudget budget = stats.Budget();
    if (!budget.stations.empty()) out("summary: bus time of the last pass: " + BudgetText(budget));
    const int64_t predicted = stats.predictedCycleUs.load();
    if (scanPeriodUs > 0 && predicted > scanPeriodUs)
        out("summary: " + ScanPeriodText(predicted, scanPeriodUs));
    if (stats.restingOn.load())
        out("summary: resting stations: " +
            RestsText(stats.Rests(), NeverAnswered(budget), budget));
    if (stats.holeLearningOn.load()) {
        const std::vector<std::string> holes = LearnedHoles(table, rows);
        out("summary: learned holes: " +
            (holes.empty() ? std::string("none") : std::to_string(holes.size())));
        for (const std::string& hole : holes) out("summary:   " + hole);
    }
    for (const auto& [station, t] : tally.stations) out("summary: " + StationText(station, t));
    out("summary: exit status " + std::to_string(exitCode));
}

}  // namespace

void PrintFinal(OutputFormat format, const VarTable& table, const LinkStats& stats,
                Console& console, const std::string& stopReason, int exitCode,
                int64_t scanPeriodUs) {
    const int64_t now = NowUs();
    const Tally tally(stats);
    Rows rows;
    table.ChangedSince(0, &rows);
    if (format == OutputFormat::Jsonl) {
        PrintJson(table, rows, stats, tally, console, stopReason, exitCode, now, scanPeriodUs);
    } else {
        PrintText(format == OutputFormat::Csv, table, rows, stats, tally, console, stopReason,
                  exitCode, now, scanPeriodUs);
    }
}

}  // namespace host
