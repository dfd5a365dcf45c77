#include "output/screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QtCore/QJsonArray>
#include <algorithm>
#include <cstdio>
#include <map>

#include "drive/link_stats.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "link/wire_text.h"
#include "output/console.h"
#include "output/row_format.h"

namespace host {

std::string StatusText(const LinkStats& stats, double txPerSecond) {
    std::string text = "cycles " + std::to_string(stats.passes.load()) + " | " +
                       Fixed(txPerSecond, 1) + " tx/s | retries " +
                       std::to_string(stats.retries.load()) + " | give-ups " +
                       std::to_string(stats.giveups.load());
    if (stats.giveups.load()) text += " (last " + std::to_string(stats.lastGiveup.load()) + ")";
    text += std::string(" | link ") + (stats.linkUp.load() ? "up" : "DOWN");
    text += " | cycle predicted " + Ms(stats.predictedCycleUs.load()) + ", measured " +
            Ms(stats.MeasuredCycleUs()) + " (last " + Ms(stats.lastCycleUs.load()) + ")";
    if (stats.passes.load() > 0) {
        text += " | bus load " + Fixed(stats.busLoadPermille.load() / 10.0, 0) + "%";
    }
    const std::map<int, int> rests = stats.Rests();
    if (!rests.empty()) {
        text += " | resting:";
        for (const auto& entry : rests) text += " " + std::to_string(entry.first);
    }
    return text;
}

QJsonObject StatusJson(const LinkStats& stats, double txPerSecond) {
    QJsonObject o;
    o["type"] = "status";
    o["time"] = QString::fromStdString(IsoTime(WallMs()));
    o["t"] = static_cast<double>(NowUs() - stats.startUs) / 1e6;
    o["cycles"] = static_cast<qint64>(stats.passes.load());
    o["txPerSecond"] = txPerSecond;
    o["transactions"] = static_cast<qint64>(stats.transactions.load());
    o["retries"] = static_cast<qint64>(stats.retries.load());
    o["giveups"] = static_cast<qint64>(stats.giveups.load());
    o["lastGiveup"] = stats.lastGiveup.load();
    o["link"] = stats.linkUp.load() ? "up" : "down";
    o["predictedCycleMs"] = static_cast<double>(stats.predictedCycleUs.load()) / 1000.0;
    o["measuredCycleMs"] = static_cast<double>(stats.MeasuredCycleUs()) / 1000.0;
    // null until a pass over the cyclic blocks ended, as the status line
    // leaves the load out.
    o["busLoad"] =
        stats.passes.load() > 0 ? QJsonValue(stats.busLoadPermille.load() / 1000.0) : QJsonValue();
    QJsonArray resting;
    for (const auto& entry : stats.Rests()) resting.append(entry.first);
    o["resting"] = resting;
    return o;
}

Screen::Screen(const Options& options, const VarTable& table, const LinkStats& stats,
               Console& console, const StopSignal& stop, LineDescription line)
    : options_(options),
      table_(table),
      stats_(stats),
      console_(console),
      stop_(stop),
      line_(std::move(line)),
      states_(table.vars().size()),
      rows_(table.vars().size()),
      segments_(table.vars().size()),
      reported_(table.vars().size()) {}

Screen::~Screen() {
    Join();
}

void Screen::Start() {
    rateSinceUs_ = NowUs();
    if (options_.refreshMs > 0) thread_ = std::thread([this] { Run(); });
}

void Screen::Join() {
    if (thread_.joinable()) thread_.join();
}

void Screen::Run() {
    while (stop_.SleepFor(int64_t{options_.refreshMs} * 1000)) Refresh();
}

namespace {

// The quality column holds the longest label a variable can have.
size_t QualityWidth() {
    size_t width = 8;  // "QUALITY "
    const std::string reasons[] = {"", "link down", "station resting", ExceptionName(2),
                                   ExceptionName(3)};
    for (size_t q = 0; q < kQualityCount; ++q) {
        for (const std::string& reason : reasons)
            width = std::max(width, QualityText(static_cast<Quality>(q), reason).size() + 2);
    }
    return width;
}

}  // namespace

// Takes the rows changed since the last refresh and renders them again.
int64_t Screen::Update() {
    std::vector<std::pair<size_t, VarState>> changed;
    seenVersion_ = table_.ChangedSince(first_ ? 0 : seenVersion_, &changed);
    changed_.clear();
    const std::vector<ScreenVar>& vars = table_.vars();
    for (auto& [i, state] : changed) {
        states_[i] = std::move(state);
        const ScreenVar& v = vars[i];
        const VarState& s = states_[i];
        const bool known = HasValue(s.quality);
        rows_[i] = Pad(v.name.toStdString(), 16) + Pad(std::to_string(v.area), 5) +
                   Pad(v.shownAddress.toStdString(), 10) + Pad(std::to_string(v.station), 4) +
                   Pad(TypeName(v.type), 6) + Pad(known ? FormatTyped(v.type, s.raw) : "-", 24) +
                   Pad(known ? FormatHex(v.type, s.raw) : "-", 24) +
                   Pad(QualityLabel(s), QualityWidth());
        segments_[i] = " " + v.name.toStdString() + "=" +
                       (known ? FormatTyped(v.type, s.raw) : "?") +
                       (s.quality == Quality::Stale || s.quality == Quality::BadAddress
                            ? "(" + QualityLabel(s) + ")"
                            : "");
        std::string reported = QualityLabel(s) + (known ? "=" + FormatHex(v.type, s.raw) : "");
        if (reported != reported_[i] || first_) {
            reported_[i] = std::move(reported);
            changed_.push_back(i);
        }
    }
    first_ = false;
    table_.LastGood(&lastGood_);
    const int64_t now = NowUs();
    const uint64_t tx = stats_.transactions.load();
    if (now - rateSinceUs_ >= 200000) {
        rate_ = static_cast<double>(tx - rateTransactions_) * 1e6 /
                static_cast<double>(now - rateSinceUs_);
        rateTransactions_ = tx;
        rateSinceUs_ = now;
    }
    return now;
}

std::string Screen::QualityText() const {
    size_t counts[kQualityCount] = {};
    for (const VarState& s : states_) ++counts[static_cast<size_t>(s.quality)];
    const size_t good = counts[static_cast<size_t>(Quality::Good)];
    const size_t stale = counts[static_cast<size_t>(Quality::Stale)];
    const size_t never = counts[static_cast<size_t>(Quality::NeverRead)];
    const size_t bad = counts[static_cast<size_t>(Quality::BadAddress)];
    std::string text = std::to_string(good) + " good";
    if (stale) text += ", " + std::to_string(stale) + " STALE";
    if (never) text += ", " + std::to_string(never) + " never read";
    if (bad) text += ", " + std::to_string(bad) + " bad address";
    return text;
}

size_t Screen::RowsThatFit() const {
    // The header, the status line and the latest events take about 16 lines.
    winsize size{};
    const int rows = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
    return rows > 16 + 5 ? static_cast<size_t>(rows - 16) : 20;
}

std::string Screen::Table(int64_t now) {
    std::string text = "vexolan-host  " + line_.device + "  " + line_.settings + "  " +
                       Fixed(static_cast<double>(now - stats_.startUs) / 1e6, 1) + " s\n\n";
    text += Pad("NAME", 16) + Pad("AREA", 5) + Pad("ADDRESS", 10) + Pad("STN", 4) + Pad("TYPE", 6) +
            Pad("VALUE", 24) + Pad("HEX", 24) + Pad("QUALITY", QualityWidth()) + "AGE\n";
    // A terminal shows what fits; the final values and csv or jsonl give all.
    const size_t shown = std::min(rows_.size(), RowsThatFit());
    for (size_t i = 0; i < shown; ++i) {
        text += rows_[i];
        if (!HasValue(states_[i].quality)) {
            text += "-\n";
        } else {
            AppendSeconds(&text, now - lastGood_[i], 1);
            text += " s\n";
        }
    }
    if (shown < rows_.size()) {
        text += "... " + std::to_string(rows_.size() - shown) +
                " more (all in the final values, or use --format csv or jsonl)\n";
    }
    text += "\n" + QualityText() + " | " + StatusText(stats_, rate_) + "\n";
    return text;
}

void Screen::Refresh() {
    const int64_t now = Update();
    const std::vector<ScreenVar>& vars = table_.vars();
    switch (options_.format) {
        case OutputFormat::Table:
            if (console_.live()) {
                console_.Draw(Table(now));
            } else {
                std::string line = IsoTime(WallMs());
                for (const std::string& segment : segments_) line += segment;
                console_.Out(line + " | " + QualityText() + " | " + StatusText(stats_, rate_));
            }
            break;
        case OutputFormat::Csv: {
            // Rows go out when their values or quality change, not when
            // only the age grows.
            std::string text;
            const std::string time = IsoTime(WallMs());
            for (size_t i : changed_) {
                const ScreenVar& v = vars[i];
                const VarState& s = states_[i];
                text += CsvRow("values", time, v, s, now - lastGood_[i]) + "\n";
            }
            if (!text.empty()) {
                text.pop_back();
                console_.Csv(text);
            }
            break;
        }
        case OutputFormat::Jsonl: {
            QJsonObject o;
            o["type"] = "values";
            o["time"] = QString::fromStdString(IsoTime(WallMs()));
            o["t"] = static_cast<double>(now - stats_.startUs) / 1e6;
            QJsonArray list;
            for (size_t i : changed_) list.append(VarJson(vars[i], states_[i], now - lastGood_[i]));
            o["vars"] = list;
            if (!list.isEmpty()) console_.Json(o);
            console_.Json(StatusJson(stats_, rate_));
            break;
        }
    }
}

}  // namespace host
