/*
 * Serves the run's state to the HTTP server and turns its write and read requests into requests
 * for HostModel. Start hooks the view into the event log, fills the ring with past events and
 * starts the server, which then calls Link, Variables, LastGood, Frames and the two Submit
 * methods. Events take the other way: Emit converts each one with ToView and puts it into the
 * ring. A submitted request is checked step by step, and the first failed check ends it as Invalid
 * before the model sees it. The rate samples are the state Link changes, under samplesMutex_.
 */
#include "view/browser_view.h"

#include <QtCore/QLocale>
#include <QtCore/QStringList>
#include <cmath>

#include "drive/bus_budget.h"
#include "drive/host_model.h"
#include "input/address_rules.h"
#include "input/value_types.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "link/wire_text.h"
#include "output/event_text.h"
#include "output/row_format.h"

namespace host {
namespace {

// Rates are over these spans, or over the run when it is shorter.
constexpr int64_t kRateSpanUs = int64_t{10} * 1000000;
constexpr int64_t kPerMinuteSpanUs = int64_t{60} * 1000000;
constexpr int64_t kSampleEveryUs = 250000;
// Requests from the page wait in the tool's queue while the line is slow or
// down; a script posting without pause must not grow it without bound. As
// many as the driver's own queue holds may wait; beyond that the page is
// told to try again.
constexpr size_t kWaitingLimit = static_cast<size_t>(kVexolanQueueLimit);

// The event in the form the ring keeps: text for the page and JSON for the API. One-shot reads
// that brought values also get them formatted by type, and a non-empty detail goes out as "cause".
http::ViewEvent ToView(const Event& e) {
    http::ViewEvent out;
    out.seq = e.seq;
    out.timeMs = e.wallMs;
    out.replaces = e.replaces;
    // The page shows the time in a column of its own.
    out.text = EventText(e);
    const std::string stamp = IsoTime(e.wallMs) + " ";
    // Cuts the stamp only when the text really begins with it, so a text without one is kept
    // whole.
    if (out.text.compare(0, stamp.size(), stamp) == 0) out.text.erase(0, stamp.size());
    out.json = EventJson(e);
    if (e.type == EventType::ReadOnce && e.hasValues) {
        out.json["valueText"] = QString::fromStdString(FormatTyped(e.valueType, e.raw));
    }
    if (!e.detail.empty()) out.json["cause"] = QString::fromStdString(e.detail);
    return out;
}

// The type of a request: bits for bit areas, else the named one (u16 when none).
bool TypeOf(int area, const std::string& name, ValueType* type, std::string* why) {
    // A bit area has one type: an empty name or the name of Bits passes, anything else is refused.
    if (VexolanIsBitArea(area)) {
        *type = ValueType::Bits;
        if (name.empty() || name == TypeName(ValueType::Bits)) return true;
        *why = "bit area " + std::to_string(area) + " holds bits and takes no type";
        return false;
    }
    *type = ValueType::U16;
    // An empty name leaves the U16 set just above; a name that does not parse is refused with the
    // list of known types.
    if (name.empty() || ParseValueType(QString::fromStdString(name), type)) return true;
    *why = "'" + name + "' is not a type (" + TypeNamesText() + ")";
    return false;
}

// A JSON value as the typed text EncodeTyped reads. A number is the number
// it says, also for the hex type (whose text is read as hexadecimal
// digits), so that the values the API gives are taken back unchanged.
bool JsonValueText(const QJsonValue& v, ValueType type, QString* text, std::string* why) {
    if (v.isString()) {
        *text = v.toString();
        return true;
    }
    if (v.isBool()) {
        *text = v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        return true;
    }
    const double d = v.toDouble();
    // Below 2^53 a double holds every integer exactly, so the cast to qint64 further down loses
    // nothing. Larger numbers and fractions go out as floating text instead, and EncodeTyped
    // decides whether the type takes them.
    const bool whole = std::floor(d) == d && std::fabs(d) < 9007199254740992.0;  // 2^53
    if (RowOf(type).reading == Reading::Float || !whole) {
        // The shortest text that reads back as the same double: 3.14159
        // is echoed as typed, not as 3.1415899999999999.
        *text = QString::number(d, 'g', QLocale::FloatingPointShortest);
        return true;
    }
    const auto n = static_cast<qint64>(d);
    // The prefix keeps the number's value: 16 becomes "0x10". Without it the text "16" would be
    // read as hex digits, which is 22.
    if (type == ValueType::Hex) {
        if (n < 0 || n > 0xFFFF) {
            *why = "value " + std::to_string(n) + " does not fit hex (0..65535)";
            return false;
        }
        *text = QStringLiteral("0x") + QString::number(n, 16);
        return true;
    }
    *text = QString::number(n);
    return true;
}

// A write by name stays inside its variable: no more words (or bits) than
// it has, ascii text no longer than its words hold, the rest of an ascii
// variable cleared so that it reads back as written.
bool FitsVariable(const http::WriteAsk& ask, ValueType type, const QStringList& values,
                  std::vector<uint16_t>* raw, std::string* why) {
    // Called only when fitCount is above 0, so the cast to an unsigned size is sound.
    const auto most = static_cast<size_t>(ask.fitCount);
    if (type == ValueType::Ascii) {
        // The caller has already made sure that ascii comes as one value, so values[0] is the
        // whole text. Two characters go into a word: a variable of 4 words takes up to 8.
        const int characters = values.isEmpty() ? 0 : static_cast<int>(values[0].size());
        if (characters > 2 * ask.fitCount) {
            *why = "ascii text of " + std::to_string(characters) + " characters does not fit " +
                   ask.name + " (" + std::to_string(ask.fitCount) + " words hold " +
                   std::to_string(2 * ask.fitCount) + ")";
            return false;
        }
        // Pads with zero words up to the variable's full length, so old characters behind a
        // shorter text are overwritten. The write then always covers the whole variable.
        raw->resize(most, 0);
        return true;
    }
    // Other types may write fewer elements than the variable has; the rest keeps its content,
    // unlike with ascii.
    if (raw->size() > most) {
        const char* unit = VexolanIsBitArea(ask.area) ? " bits" : " words";
        *why = ask.name + " holds " + std::to_string(most) + unit + "; the values take " +
               std::to_string(raw->size());
        return false;
    }
    return true;
}

// For requests that fail a check in this file; they never reach the model's queue.
http::Submission Invalid(const std::string& why) {
    http::Submission s;
    s.state = http::Submission::State::Invalid;
    s.message = why;
    return s;
}

// The answer when kWaitingLimit requests are already waiting. It is given before the request is
// looked at, so even a malformed one gets Busy then.
http::Submission Busy() {
    http::Submission s;
    s.state = http::Submission::State::Busy;
    s.message = std::to_string(kWaitingLimit) + " requests are waiting for the line; try again";
    return s;
}

// The model gives id 0 for a request it did not take, which becomes Refused with `why` as the
// message. Any other id means Queued. The notes are passed on in both cases.
http::Submission Outcome(uint64_t id, const std::string& why, std::vector<std::string> notes) {
    http::Submission s;
    s.state = id ? http::Submission::State::Queued : http::Submission::State::Refused;
    s.id = id;
    s.message = why;
    s.notes = std::move(notes);
    return s;
}

// Builds the request line kept in asTyped, in the order area, address, values or count, station,
// type, origin: "3 100 5,6 2 u16 (...)". A negative station means none was given and is left out,
// as is an empty type.
std::string Described(int area, const QString& address, const std::string& middle, int station,
                      const std::string& type, const std::string& from) {
    std::string text = std::to_string(area) + " " + address.toStdString() + " " + middle;
    if (station >= 0) text += " " + std::to_string(station);
    if (!type.empty()) text += " " + type;
    return text + " (" + from + ")";
}

}  // namespace

BrowserView::BrowserView(HostModel& model) : model_(model), ring_(2000) {}

// The order matters: the server calls into this object and reads ring_, so it stops first. The
// sink goes next, before the members are destroyed, since the event log would otherwise keep
// calling Emit on a dead object.
BrowserView::~BrowserView() {
    if (server_) server_->Stop();
    if (sinkAdded_) model_.events().RemoveSink(this);
}

// Call it before Banner, which uses the server made here. On failure the sink stays registered
// until the destructor removes it.
bool BrowserView::Start(std::string* error) {
    const Options& o = model_.options();
    http::ServerSettings settings;
    if (o.httpAddress) settings.listen = *o.httpAddress;
    settings.writesAllowed = o.httpWrites;
    model_.stats().frames.Keep();
    // What happened before the view started, then everything as it comes;
    // the ring drops what it is handed twice.
    model_.events().AddSink(this);
    // Tells the destructor that there is a sink to remove; a view that was never started has none.
    sinkAdded_ = true;
    for (const Event& e : model_.events().Since(0)) ring_.Insert(ToView(e));
    // Made only after the past events are in the ring, so the first client already finds them
    // there.
    server_.reset(new http::ViewServer(*this, ring_, settings));
    return server_->Start(error);
}

// Needs Start to have run, since server_ is null until then. The token and the note about writes
// appear only when they apply.
std::string BrowserView::Banner() const {
    std::string line = "vexolan-host: browser view at " + server_->Url();
    if (!server_->token().empty()) line += " (every request needs token " + server_->token() + ")";
    if (!model_.options().httpWrites) line += "; writes over HTTP are off (--http-writes)";
    return line;
}

void BrowserView::Emit(const Event& event) {
    ring_.Insert(ToView(event));
}

// Copies the counters into one snapshot and derives the rates from samples of earlier calls. There
// is no timer behind it: the samples are taken when someone asks, so their spacing depends on how
// often Link is called.
http::LinkSnapshot BrowserView::Link() const {
    const Options& o = model_.options();
    const LinkStats& stats = model_.stats();
    http::LinkSnapshot s;
    s.device = model_.line().device;
    s.settings = model_.line().settings;
    s.stations = o.multiStation ? "multi-station" : "station " + std::to_string(o.station);
    s.runMode = o.runMode;
    s.linkUp = stats.linkUp.load();
    s.linkSinceMs = stats.linkChangedWallMs.load();
    // Zero means the link state has not changed yet, so the start of the run stands in. It is the
    // wall time now less the time elapsed since startUs, with microseconds divided down to
    // milliseconds.
    if (s.linkSinceMs == 0) s.linkSinceMs = WallMs() - (NowUs() - stats.startUs) / 1000;
    s.predictedCycleUs = stats.predictedCycleUs.load();
    s.measuredCycleUs = stats.MeasuredCycleUs();
    // Before the first pass over the cyclic blocks ends no load was measured.
    if (stats.passes.load() > 0) s.busLoad = stats.busLoadPermille.load() / 1000.0;
    s.transactions = stats.transactions.load();
    s.retries = stats.retries.load();
    s.giveups = stats.giveups.load();
    for (const auto& [key, count] : stats.GiveupsByCause()) {
        const auto& [exception, status] = key;
        http::LinkSnapshot::GiveupCause cause;
        cause.exception = exception;
        cause.status = status;
        // The key holds an exception code or, when that is negative, a status; the text comes from
        // whichever of the two applies.
        cause.text = exception >= 0 ? "exception " + std::to_string(exception) + " (" +
                                          ExceptionName(exception) + ")"
                                    : DescribeStatus(status);
        cause.count = count;
        s.giveupCauses.push_back(std::move(cause));
    }
    s.restingOn = stats.restingOn.load();
    s.holeLearningOn = stats.holeLearningOn.load();
    s.scanPeriodUs = int64_t{o.scanPeriodMs} * 1000;
    const BusBudget budget = stats.Budget();
    s.savedUs = budget.savedUs;
    for (const StationShare& share : budget.stations) {
        s.stationShares.push_back(
            {share.station, share.blocks, share.costUs, share.failingUs, share.sharePermille,
             share.restPasses, share.savedUs, share.neverAnswered, share.probeEveryPasses,
             share.probeEveryUs,
             budget.stations.size() <= kNameEveryStation || WorthNaming(share)});
    }
    for (const auto& [station, t] : stats.Stations()) {
        s.stationWaits.push_back({station, t.timeoutUs, t.lateGuardUs, t.slowestUs});
    }

    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(samplesMutex_);
    // The run's start with all counters at 0 is the first base, so early rates cover the run so
    // far.
    if (samples_.empty()) samples_.push_back({stats.startUs, 0, 0, 0});
    // At most one sample per 250 ms, however many clients ask, which bounds the deque to a few
    // hundred entries.
    if (now - samples_.back().us >= kSampleEveryUs) {
        samples_.push_back({now, s.transactions, s.retries, s.giveups});
    }
    while (samples_.size() > 2 && now - samples_[1].us > kPerMinuteSpanUs) samples_.pop_front();
    // The oldest sample still inside the span, or the newest one when all are older. The samples
    // are in time order, so the first match is the oldest.
    auto since = [&](int64_t span) {
        for (const Sample& sample : samples_) {
            if (now - sample.us <= span) return sample;
        }
        return samples_.back();
    };
    const Sample recent = since(kRateSpanUs);
    // The trimming above drops the front only when the second sample is also more than a minute
    // old. With samples at 0, 30 and 95 s and now at 95 s, the one at 0 goes and the one at 30 s
    // stays as the base.
    const Sample minute = samples_.front();
    // Guards the division: the base can be the sample just taken, with no time between. The rate
    // then keeps the snapshot's initial value. Otherwise 50 transactions over 10 s give 50 * 1e6 /
    // 1e7 = 5 per second.
    if (now > recent.us) {
        s.transactionsPerS = static_cast<double>(s.transactions - recent.transactions) * 1e6 /
                             static_cast<double>(now - recent.us);
    }
    if (now > minute.us) {
        const double minutes = static_cast<double>(now - minute.us) / 60e6;
        s.retriesPerMin = static_cast<double>(s.retries - minute.retries) / minutes;
        s.giveupsPerMin = static_cast<double>(s.giveups - minute.giveups) / minutes;
    }
    return s;
}

// Appends the rows changed after `since`, or all of them when it is 0, and returns the table's
// version for the caller to pass next time. The version comes from the same locked call as the
// rows, so no change falls between two calls.
uint64_t BrowserView::Variables(uint64_t since, std::vector<http::VariableRow>* rows) const {
    const VarTable& table = model_.variables();
    std::vector<std::pair<size_t, VarState>> changed;
    const uint64_t version = table.ChangedSince(since, &changed);
    const int64_t nowUs = NowUs();
    const int64_t nowMs = WallMs();
    rows->reserve(rows->size() + changed.size());
    for (const auto& entry : changed) {
        const ScreenVar& v = table.vars()[entry.first];
        const VarState& state = entry.second;
        http::VariableRow row;
        row.index = static_cast<int>(entry.first);
        row.name = v.name.toStdString();
        row.area = v.area;
        row.address = v.shownAddress.toStdString();
        row.station = v.station;
        row.count = v.count;
        row.type = TypeName(v.type);
        row.quality = state.quality;
        row.reason = QualityReason(state);
        // Only what the PLC gave: a variable whose blocks have not all
        // answered holds image words that no answer brought.
        if (HasValue(state.quality)) {
            row.values = TypedJson(v.type, state.raw);
            row.text = FormatTyped(v.type, state.raw);
            row.raw.assign(state.raw.begin(), state.raw.end());
            if (state.lastGoodUs > 0) {
                // The table keeps times on the NowUs clock, the page wants wall time: the age is
                // taken off the current wall time. With an age of 2500000 us, lastGoodMs is nowMs
                // - 2500 and ageS is 2.5.
                row.lastGoodMs = nowMs - (nowUs - state.lastGoodUs) / 1000;
                row.ageS = static_cast<double>(nowUs - state.lastGoodUs) / 1e6;
            }
        }
        row.writable = VexolanIsWritableArea(v.area);
        // In the private format the reference is not set and keeps its initial value.
        if (!model_.options().privateFormat) {
            row.reference = model_.options().protocolAddresses ? ProtocolAddressOf(v.area, v.offset)
                                                               : ReadWireAddress(v.area, v.offset);
        }
        row.giveups = state.giveups;
        rows->push_back(std::move(row));
    }
    return version;
}

// One entry per variable, in table order, in wall milliseconds; 0 stands for a variable that has
// never been good. Both clocks are read once, so all entries share the same conversion.
void BrowserView::LastGood(std::vector<int64_t>* lastGoodMs) const {
    std::vector<int64_t> us;
    model_.variables().LastGood(&us);
    const int64_t nowUs = NowUs();
    const int64_t nowMs = WallMs();
    lastGoodMs->resize(us.size());
    for (size_t i = 0; i < us.size(); ++i) {
        (*lastGoodMs)[i] = us[i] > 0 ? nowMs - (nowUs - us[i]) / 1000 : 0;
    }
}

std::vector<http::FrameRow> BrowserView::Frames() const {
    std::vector<http::FrameRow> out;
    for (FrameLine& line : model_.stats().frames.Lines()) {
        out.push_back({line.wallMs, std::move(line.text)});
    }
    return out;
}

// The steps build on each other: the address gives the offset, the type decides how values are
// encoded, and the encoded length is what the extent checks need. Moving a check forward would run
// it on fields not yet set.
http::Submission BrowserView::SubmitWrite(const http::WriteAsk& ask) {
    if (model_.RequestsWaiting() >= kWaitingLimit) return Busy();
    WriteRequest w;
    std::string why;
    w.area = ask.area;
    w.addressText = ask.address;
    w.station = ask.station;
    const RequestRules rules = model_.options().Rules();
    if (!ParseAddressAs(rules.addressing, w.area, w.addressText, &w.offset, &why)) {
        return Invalid(why);
    }
    // From here on the address is written from the parsed offset, so different spellings of one
    // address become the same text. The user's own spelling survives in asTyped.
    w.addressText = AddressText(w.area, w.offset);
    w.shownAddress = ShownAddress(rules.addressing, w.area, w.offset);
    w.addressing = rules.addressing;
    if (!TypeOf(w.area, ask.type, &w.type, &why)) return Invalid(why);
    QStringList values;
    for (const QJsonValue& v : ask.values) {
        QString text;
        if (!JsonValueText(v, w.type, &text, &why)) return Invalid(why);
        values << text;
    }
    // The values are joined with commas below, so two ascii values "A" and "B" would turn into the
    // single text "A,B".
    if (w.type == ValueType::Ascii && values.size() != 1) {
        return Invalid("ascii takes its text as one value");
    }
    const QString joined = values.join(QLatin1Char(','));
    if (!EncodeTyped(w.type, joined, &w.raw, &why)) return Invalid(why);
    // fitCount is above 0 only for a write by variable name. This may lengthen w.raw for ascii, so
    // the count is taken after it.
    if (ask.fitCount > 0 && !FitsVariable(ask, w.type, values, &w.raw, &why)) {
        return Invalid(why);
    }
    const int count = static_cast<int>(w.raw.size());
    if (!CheckExtentAs(rules.addressing, w.area, w.offset, count, &why)) return Invalid(why);
    // An address past the last wire address is one that does not fit (422),
    // not one the tool declines to send.
    if (!CheckWireSpan(rules, w.area, w.offset, count, true, &why)) return Invalid(why);
    w.asTyped =
        Described(ask.area, ask.address, joined.toStdString(), ask.station, ask.type, ask.from);
    std::vector<std::string> notes;
    // `why` is still empty here, as every failed check above has returned; it now carries the
    // model's reason if the request is not taken.
    const uint64_t id = model_.SubmitWrite(std::move(w), &why, &notes);
    return Outcome(id, why, std::move(notes));
}

// Follows the path of SubmitWrite without the encoding of values: the count comes straight from
// the request, so the extent can be checked as soon as the offset is known.
http::Submission BrowserView::SubmitReadOnce(const http::ReadAsk& ask) {
    if (model_.RequestsWaiting() >= kWaitingLimit) return Busy();
    ReadOnceRequest r;
    std::string why;
    r.area = ask.area;
    r.addressText = ask.address;
    r.station = ask.station;
    r.count = ask.count;
    r.type = VexolanIsBitArea(r.area) ? ValueType::Bits : ValueType::U16;
    const RequestRules rules = model_.options().Rules();
    if (!ParseAddressAs(rules.addressing, r.area, r.addressText, &r.offset, &why)) {
        return Invalid(why);
    }
    r.addressText = AddressText(r.area, r.offset);
    r.shownAddress = ShownAddress(rules.addressing, r.area, r.offset);
    r.addressing = rules.addressing;
    if (!CheckExtentAs(rules.addressing, r.area, r.offset, r.count, &why)) return Invalid(why);
    if (!CheckWireSpan(rules, r.area, r.offset, r.count, false, &why)) return Invalid(why);
    // A read of a variable shows its values as the variable's type reads them.
    for (const ScreenVar& v : model_.variables().vars()) {
        // The comparison works on text, so it needs r.addressText in the normal form set above.
        // Area, address and count must all match: a read of only part of a variable keeps the
        // default type. With no station given, the first match in table order decides.
        if (v.area == r.area && v.addressText == r.addressText && v.count == r.count &&
            (ask.station < 0 || v.station == ask.station)) {
            r.type = v.type;
            break;
        }
    }
    r.asTyped =
        Described(ask.area, ask.address, std::to_string(ask.count), ask.station, "", ask.from);
    std::vector<std::string> notes;
    const uint64_t id = model_.SubmitReadOnce(std::move(r), &why, &notes);
    return Outcome(id, why, std::move(notes));
}

}  // namespace host
