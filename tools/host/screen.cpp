/*
 * Samples the screen variables out of the driver at a set interval, remembers when each last
 * changed, and prints them as a table, text lines, CSV or JSON lines. Start launches a thread
 * whose Refresh first calls Sample and then formats the cached values; PrintFinal samples once
 * more on its caller's thread and adds the totals. The cache and the rate fields have no lock, so
 * Join must come before PrintFinal. Console's mutex covers only the output and the list of recent
 * happenings, which keeps lines from different threads whole.
 */
#include "screen.h"

#include <QtCore/QJsonDocument>
#include <cstdio>

#include "driver_library.h"
#include "link_stats.h"
#include "stop_signal.h"

namespace host {
namespace {

// Limit of the happenings kept for the live table; with a ninth, the oldest is dropped.
constexpr size_t kRecentEvents = 8;

std::string Fixed(double value, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Zero and below mean there is no time to show and give "-"; 12340 gives "12.34 ms".
std::string Ms(int64_t us) {
    return us > 0 ? Fixed(us / 1000.0, 2) + " ms" : "-";
}

// Text that fills or exceeds the column is kept whole and gets one space, so it shifts the rest of
// the row but never runs into the next field. With width 16, both 15 and 16 characters are
// followed by a single space.
std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Takes no lock itself: the Console methods call it with the mutex held, so that no other line
// lands between the text and its newline. The flush lets a program reading a pipe see each line at
// once.
void WriteLine(FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Quotes only text holding a comma, a quote or a newline, and doubles inner quotes: a"b becomes
// "a""b". Value lists such as 1234,5 need this to stay in one column.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

// Asks the driver for its stored copy and decodes the bytes by area: one byte per value in a bit
// area, two per value otherwise. A return of 0 from the driver gives an empty vector, which
// callers show as no values.
std::vector<int> ReadValues(const DriverLibrary& driver, int area, const QString& addressText,
                            int station, int count) {
    QByteArray out;
    std::vector<int> values;
    if (driver.GetRegisterData(QString(), area, addressText, station, out, count) == 0) {
        return values;
    }
    // Reads past the end of the driver's buffer count as 0, so a short answer still yields `count`
    // values.
    const auto byte = [&](int i) { return i < out.size() ? static_cast<uint8_t>(out[i]) : 0; };
    for (int i = 0; i < count; ++i) {
        // Words come low byte first: bytes D2 04 give 0x04D2, which is 1234. The shift binds
        // tighter than the "or", so no brackets are needed.
        values.push_back(IsBitArea(area) ? byte(i) : byte(2 * i) | byte(2 * i + 1) << 8);
    }
    return values;
}

// Callers split the result again at the last " (" to get the decimal and hex halves, so neither
// half may contain that sequence. An empty vector gives " ()", which splits into two empty
// strings.
std::string FormatValues(int area, const std::vector<int>& values) {
    std::string decimal;
    std::string hex;
    char buf[16];
    if (IsBitArea(area)) {
        for (size_t i = 0; i < values.size(); ++i)
            decimal += (i ? "," : "") + std::to_string(values[i]);
        // Packed as the PLC holds them: bit i of the variable in bit i % 8 of byte i / 8.
        for (size_t byte = 0; byte * 8 < values.size(); ++byte) {
            // Values 1,0,1 set bits 0 and 2 and print as 0x05. The inner loop also stops at the
            // last value, so the unused high bits of the final byte stay 0. Only the first byte
            // gets the 0x prefix: nine ones print as "0xFF 01".
            int packed = 0;
            for (size_t bit = 0; bit < 8 && byte * 8 + bit < values.size(); ++bit) {
                packed |= (values[byte * 8 + bit] & 1) << bit;
            }
            std::snprintf(buf, sizeof buf, byte ? " %02X" : "0x%02X", packed);
            hex += buf;
        }
    } else {
        for (size_t i = 0; i < values.size(); ++i) {
            decimal += (i ? "," : "") + std::to_string(values[i]);
            std::snprintf(buf, sizeof buf, i ? ",0x%04X" : "0x%04X", values[i]);
            hex += buf;
        }
    }
    return decimal + " (" + hex + ")";
}

QJsonArray ValuesToJson(const std::vector<int>& values) {
    QJsonArray array;
    for (int v : values) array.append(v);
    return array;
}

// Sends a happening to the place that suits the output format; the text is ignored for JSON lines
// and the JSON for all other formats.
void Console::Event(const std::string& text, const QJsonObject& json) {
    // Must return before the lock below: Json takes the same mutex, and a std::mutex locked twice
    // by one thread deadlocks.
    if (format_ == OutputFormat::Jsonl) {
        Json(json);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A live table would be torn by loose lines, so the text is only stored here and appears with
    // the next Draw.
    if (live_) {
        recent_.push_back(text);
        if (recent_.size() > kRecentEvents) recent_.pop_front();
    } else {
        // In CSV mode stdout carries the rows, so happenings go to stderr and leave the data
        // parseable.
        WriteLine(format_ == OutputFormat::Csv ? stderr : stdout, text);
    }
}

void Console::Trace(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(stderr, line);
}

void Console::Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(stderr, line);
}

void Console::Out(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(stdout, line);
}

void Console::Json(const QJsonObject& json) {
    // Compact form holds no line breaks, which gives one object per line. The conversion runs
    // before the lock is taken, so other threads wait only for the write.
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(stdout, text.toStdString());
}

void Console::Draw(const std::string& screen) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The escape sequences move the cursor to the top left and clear the terminal. Table and
    // happenings are joined into one string and written in one call, so the screen is not seen
    // half drawn for long.
    std::string text = "\x1b[H\x1b[2J" + screen;
    if (!recent_.empty()) {
        text += "\nRecent:\n";
        for (const std::string& line : recent_) text += "  " + line + "\n";
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Everything but the line description is held by reference and must outlive this object. seen_
// gets one entry per variable and is indexed in step with vars_, so the variable list must not
// change in size afterwards.
Screen::Screen(const Options& options, const DriverLibrary& driver,
               const std::vector<ScreenVar>& vars, const LinkStats& stats, Console& console,
               const StopSignal& stop, LineDescription line)
    : options_(options),
      driver_(driver),
      vars_(vars),
      stats_(stats),
      console_(console),
      stop_(stop),
      line_(std::move(line)),
      seen_(vars.size()) {}

// Destroying a std::thread that is still joinable ends the program, hence the Join. It waits for
// Run to return, so the stop signal must have been raised by then.
Screen::~Screen() {
    Join();
}

void Screen::Start() {
    // Starts the first rate interval now; left at 0, the first rate would be averaged over the
    // clock's whole count.
    rateSinceUs_ = NowUs();
    // With a refresh of 0 no thread runs, Join does nothing, and PrintFinal's own sample is the
    // only one.
    if (options_.refreshMs > 0) thread_ = std::thread([this] { Run(); });
}

void Screen::Join() {
    if (thread_.joinable()) thread_.join();
}

// Sleeps before each refresh, so the first output comes one interval after Start; a false return
// from SleepFor ends the thread.
void Screen::Run() {
    while (stop_.SleepFor(int64_t{options_.refreshMs} * 1000)) Refresh();
}

// Updates the cache that all the formatting code reads. changedUs moves only when the values
// differ, so the age shown is the time since the last change, not since the last read.
void Screen::Sample(int64_t now) {
    for (size_t i = 0; i < vars_.size(); ++i) {
        const ScreenVar& v = vars_[i];
        std::vector<int> values = ReadValues(driver_, v.area, v.addressText, v.station, v.count);
        Seen& s = seen_[i];
        // The valid flag makes the first sample count as a change even if it is empty, which gives
        // changedUs a real start time. Later, a failed read returns an empty vector, and going to
        // or from it also counts as a change.
        if (!s.valid || values != s.values) {
            s.values = std::move(values);
            s.changedUs = now;
            s.valid = true;
        }
    }
    const uint64_t tx = stats_.transactions.load();
    // The rate is renewed only after at least 200 ms; a sooner sample, such as the final one,
    // keeps the old rate instead of dividing by a tiny interval. 30 more transactions in 500000 us
    // give 60 per second.
    if (now - rateSinceUs_ >= 200000) {
        rate_ = (tx - rateTransactions_) * 1e6 / static_cast<double>(now - rateSinceUs_);
        rateTransactions_ = tx;
        rateSinceUs_ = now;
    }
}

// Each counter is loaded on its own while the link may still be running, so the figures in one
// line can stem from slightly different moments.
std::string Screen::StatusLine(int64_t) {
    std::string text = "cycles " + std::to_string(stats_.passes.load()) + " | " + Fixed(rate_, 1) +
                       " tx/s | retries " + std::to_string(stats_.retries.load()) + " | give-ups " +
                       std::to_string(stats_.giveups.load());
    // The last code means something only once there has been a give-up, so it is left out while
    // the count is 0.
    if (stats_.giveups.load()) text += " (last " + std::to_string(stats_.lastGiveup.load()) + ")";
    text += std::string(" | link ") + (stats_.linkUp.load() ? "up" : "DOWN");
    text += " | cycle predicted " + Ms(stats_.predictedCycleUs.load()) + ", measured " +
            Ms(stats_.MeasuredCycleUs()) + " (last " + Ms(stats_.lastCycleUs.load()) + ")";
    return text;
}

// Unlike the text line, which shows "-", a cycle time of 0 appears here as the number 0.
QJsonObject Screen::StatusJson(int64_t now) {
    QJsonObject o;
    o["type"] = "status";
    o["t"] = (now - stats_.startUs) / 1e6;
    o["cycles"] = static_cast<qint64>(stats_.passes.load());
    o["txPerSecond"] = rate_;
    o["transactions"] = static_cast<qint64>(stats_.transactions.load());
    o["retries"] = static_cast<qint64>(stats_.retries.load());
    o["giveups"] = static_cast<qint64>(stats_.giveups.load());
    o["lastGiveup"] = stats_.lastGiveup.load();
    o["link"] = stats_.linkUp.load() ? "up" : "down";
    o["predictedCycleMs"] = stats_.predictedCycleUs.load() / 1000.0;
    o["measuredCycleMs"] = stats_.MeasuredCycleUs() / 1000.0;
    return o;
}

std::string Screen::Table(int64_t now) {
    std::string text = "vexolan-host  " + line_.device + "  " + line_.settings + "  " +
                       Fixed((now - stats_.startUs) / 1e6, 1) + " s\n\n";
    text += Pad("NAME", 16) + Pad("AREA", 5) + Pad("ADDRESS", 10) + Pad("STN", 4) +
            Pad("VALUE", 24) + Pad("HEX", 24) + "AGE\n";
    for (size_t i = 0; i < vars_.size(); ++i) {
        const ScreenVar& v = vars_[i];
        const Seen& s = seen_[i];
        std::string decimal;
        std::string hex;
        const std::string both = FormatValues(v.area, s.values);
        // Searches from the end for the bracket that opens the hex part. In "1234,5
        // (0x04D2,0x0005)" split is 6 and the length 22; the hex part starts at 8 and is 22 - 6 -
        // 3 = 13 long, which drops " (" and ")".
        const size_t split = both.rfind(" (");
        decimal = both.substr(0, split);
        hex = both.substr(split + 2, both.size() - split - 3);
        text += Pad(v.name.toStdString(), 16) + Pad(std::to_string(v.area), 5) +
                Pad(v.addressText.toStdString(), 10) + Pad(std::to_string(v.station), 4) +
                Pad(decimal, 24) + Pad(hex, 24) + Fixed((now - s.changedUs) / 1e6, 1) + " s\n";
    }
    text += "\n" + StatusLine(now) + "\n";
    return text;
}

void Screen::Refresh() {
    // One clock reading serves both the sample and the output, so a value that changed in this
    // very refresh shows an age of exactly 0.
    const int64_t now = NowUs();
    Sample(now);
    const double t = (now - stats_.startUs) / 1e6;
    switch (options_.format) {
        case OutputFormat::Table:
            if (console_.live()) {
                console_.Draw(Table(now));
            } else {
                std::string line = Fixed(t, 3);
                for (size_t i = 0; i < vars_.size(); ++i) {
                    line += " " + vars_[i].name.toStdString() + "=";
                    for (size_t k = 0; k < seen_[i].values.size(); ++k) {
                        line += (k ? "," : "") + std::to_string(seen_[i].values[k]);
                    }
                }
                console_.Out(line + " | " + StatusLine(now));
            }
            break;
        case OutputFormat::Csv:
            // The header goes out with the first refresh only; later ones add just rows, one per
            // variable, that share the same time.
            if (!csvHeaderDone_) {
                console_.Out("time_s,name,area,address,station,values,hex,age_s");
                csvHeaderDone_ = true;
            }
            for (size_t i = 0; i < vars_.size(); ++i) {
                const ScreenVar& v = vars_[i];
                const std::string both = FormatValues(v.area, seen_[i].values);
                const size_t split = both.rfind(" (");
                console_.Out(Fixed(t, 3) + "," + CsvField(v.name.toStdString()) + "," +
                             std::to_string(v.area) + "," + v.addressText.toStdString() + "," +
                             std::to_string(v.station) + "," + CsvField(both.substr(0, split)) +
                             "," + CsvField(both.substr(split + 2, both.size() - split - 3)) + "," +
                             Fixed((now - seen_[i].changedUs) / 1e6, 3));
            }
            break;
        // Each refresh writes two lines: the values with their ages, then the status object.
        case OutputFormat::Jsonl: {
            QJsonObject o;
            o["type"] = "values";
            o["t"] = t;
            QJsonArray list;
            for (size_t i = 0; i < vars_.size(); ++i) {
                QJsonObject v;
                v["name"] = vars_[i].name;
                v["values"] = ValuesToJson(seen_[i].values);
                v["age"] = (now - seen_[i].changedUs) / 1e6;
                list.append(v);
            }
            o["vars"] = list;
            console_.Json(o);
            console_.Json(StatusJson(now));
            break;
        }
    }
}

// Call it after Join, since it updates the same cache as the screen thread. It samples again to
// catch what arrived after the last refresh.
void Screen::PrintFinal(const std::string& stopReason, int exitCode) {
    const int64_t now = NowUs();
    Sample(now);
    const double seconds = (now - stats_.startUs) / 1e6;
    const auto byCode = stats_.GiveupsByCode();

    // JSON output is complete with a "final" and a "summary" object, so this branch returns before
    // any plain text is written.
    if (options_.format == OutputFormat::Jsonl) {
        QJsonObject final;
        final["type"] = "final";
        QJsonArray list;
        for (size_t i = 0; i < vars_.size(); ++i) {
            const ScreenVar& v = vars_[i];
            QJsonObject o;
            o["name"] = v.name;
            o["area"] = v.area;
            o["address"] = v.addressText;
            o["station"] = v.station;
            o["count"] = v.count;
            o["values"] = ValuesToJson(seen_[i].values);
            list.append(o);
        }
        final["vars"] = list;
        console_.Json(final);

        QJsonObject s;
        s["type"] = "summary";
        s["stop"] = QString::fromStdString(stopReason);
        s["seconds"] = seconds;
        s["frames"] = static_cast<qint64>(stats_.framesSent.load());
        s["transactions"] = static_cast<qint64>(stats_.transactions.load());
        s["retries"] = static_cast<qint64>(stats_.retries.load());
        s["giveups"] = static_cast<qint64>(stats_.giveups.load());
        QJsonObject codes;
        for (const auto& [code, n] : byCode) codes[QString::number(code)] = static_cast<qint64>(n);
        s["giveupsByCode"] = codes;
        QJsonObject writes;
        writes["accepted"] = static_cast<qint64>(stats_.writesAccepted.load());
        writes["givenUp"] = static_cast<qint64>(stats_.writesGivenUp.load());
        writes["dropped"] = static_cast<qint64>(stats_.writesDropped.load());
        writes["refused"] = static_cast<qint64>(stats_.writesRefused.load());
        writes["unfinished"] = static_cast<qint64>(stats_.writesUnfinished.load());
        s["writes"] = writes;
        QJsonObject reads;
        reads["done"] = static_cast<qint64>(stats_.readsDone.load());
        reads["givenUp"] = static_cast<qint64>(stats_.readsGivenUp.load());
        reads["dropped"] = static_cast<qint64>(stats_.readsDropped.load());
        reads["refused"] = static_cast<qint64>(stats_.readsRefused.load());
        reads["unfinished"] = static_cast<qint64>(stats_.readsUnfinished.load());
        s["readOnce"] = reads;
        s["cycles"] = static_cast<qint64>(stats_.passes.load());
        s["predictedCycleMs"] = stats_.predictedCycleUs.load() / 1000.0;
        s["measuredCycleMs"] = stats_.MeasuredCycleUs() / 1000.0;
        s["exit"] = exitCode;
        console_.Json(s);
        return;
    }

    // Draws the table a last time with the final sample; the lines that follow go below it, as
    // nothing clears the screen again.
    if (console_.live()) console_.Draw(Table(now));
    // Final values go where the values went; the summary goes with them.
    const bool csv = options_.format == OutputFormat::Csv;
    // For CSV the summary goes to stderr, so that stdout holds nothing but rows; otherwise it
    // follows the values on stdout.
    auto out = [&](const std::string& line) { csv ? console_.Note(line) : console_.Out(line); };
    for (size_t i = 0; i < vars_.size(); ++i) {
        const ScreenVar& v = vars_[i];
        const std::string both = FormatValues(v.area, seen_[i].values);
        if (csv) {
            const size_t split = both.rfind(" (");
            // The word "final" stands in the time column, and the closing comma leaves the age
            // empty, so the row keeps the eight columns of the header.
            console_.Out("final," + CsvField(v.name.toStdString()) + "," + std::to_string(v.area) +
                         "," + v.addressText.toStdString() + "," + std::to_string(v.station) + "," +
                         CsvField(both.substr(0, split)) + "," +
                         CsvField(both.substr(split + 2, both.size() - split - 3)) + ",");
        } else {
            out("final " + v.name.toStdString() + " area " + std::to_string(v.area) + " address " +
                v.addressText.toStdString() + " station " + std::to_string(v.station) + ": " +
                both);
        }
    }
    std::string codes;
    for (const auto& [code, n] : byCode) {
        // Count first, then code: 3 give-ups with code 2 and 1 with code 5 read " (3 x 2, 1 x 5)".
        // With no give-ups the string stays empty and no brackets appear.
        codes += (codes.empty() ? " (" : ", ") + std::to_string(n) + " x " + std::to_string(code);
    }
    if (!codes.empty()) codes += ")";
    out("summary: stopped by " + stopReason + " after " + Fixed(seconds, 2) + " s");
    out("summary: " + std::to_string(stats_.framesSent.load()) + " frames, " +
        std::to_string(stats_.transactions.load()) + " transactions, " +
        std::to_string(stats_.retries.load()) + " retries, " +
        std::to_string(stats_.giveups.load()) + " given up" + codes);
    out("summary: writes " + std::to_string(stats_.writesAccepted.load()) + " accepted, " +
        std::to_string(stats_.writesGivenUp.load()) + " given up, " +
        std::to_string(stats_.writesDropped.load()) + " dropped, " +
        std::to_string(stats_.writesRefused.load()) + " refused, " +
        std::to_string(stats_.writesUnfinished.load()) + " unfinished");
    out("summary: one-shot reads " + std::to_string(stats_.readsDone.load()) + " done, " +
        std::to_string(stats_.readsGivenUp.load()) + " given up, " +
        std::to_string(stats_.readsDropped.load()) + " dropped, " +
        std::to_string(stats_.readsRefused.load()) + " refused, " +
        std::to_string(stats_.readsUnfinished.load()) + " unfinished");
    out("summary: " + std::to_string(stats_.passes.load()) + " cycles, cycle time predicted " +
        Ms(stats_.predictedCycleUs.load()) + ", measured " + Ms(stats_.MeasuredCycleUs()));
    out("summary: exit status " + std::to_string(exitCode));
}

}  // namespace host
