#include "link_loop.h"

#include <QtCore/QJsonObject>
#include <algorithm>
#include <cstdio>

#include "driver_library.h"
#include "link_port.h"
#include "link_stats.h"
#include "screen.h"
#include "stop_signal.h"
#include "wire_text.h"

namespace host {
namespace {

// hostItem tells the host's own records apart; the driver's cyclic blocks
// carry hostKey 0 and hostItem -1.
constexpr int kWriteItem = 0;
constexpr int kOnceReadItem = 1;
constexpr int kCyclicItem = -1;

// A frame that takes an answer of any length (responseLength -1) reads until
// the line falls silent, up to this many bytes.
constexpr int kAnyLength = 256;

constexpr int64_t kFirstBackoffUs = 100000;
constexpr int64_t kLongestBackoffUs = 2000000;

const char* KindName(int accessKind, int hostItem) {
    if (accessKind == 1) return "write";
    if (hostItem == kCyclicItem) return "cyclic read";
    return "one-shot read";
}

std::string Where(int area, const QString& addressText, int offset, int station) {
    return "area " + std::to_string(area) + " address " + addressText.toStdString() + " (" +
           (IsBitArea(area) ? "bit " : "word ") + std::to_string(offset) + ") station " +
           std::to_string(station);
}

}  // namespace

std::mutex LinkLoop::callbackMutex_;
std::vector<LinkLoop::Callback> LinkLoop::callbacks_;

LinkLoop::LinkLoop(const Options& options, DriverLibrary& driver, ComInfo& info, LinkPort& port,
                   const LineTiming& timing, LinkStats& stats, Console& console, StopSignal& stop)
    : options_(options),
      driver_(driver),
      info_(info),
      port_(port),
      timing_(timing),
      stats_(stats),
      console_(console),
      stop_(stop) {
    driver_.RegistCallBackFuncIntf(&LinkLoop::OnOnceRead, 0);
}

LinkLoop::~LinkLoop() = default;

// Runs inside DataCom with the driver's list lock held: it only notes the
// outcome, which the loop prints once DataCom has returned.
void LinkLoop::OnOnceRead(int tag, int hostKey, int hostItem, int outcome) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callbacks_.push_back({tag, hostKey, hostItem, outcome});
}

int LinkLoop::StationOf(int requested) const {
    return requested >= 0 ? requested : options_.station;
}

void LinkLoop::QueueRequests() {
    int queued = 0;
    for (size_t i = 0; i < options_.writes.size(); ++i) {
        const WriteRequest& w = options_.writes[i];
        const int hostKey = static_cast<int>(i) + 1;
        const int station = StationOf(w.station);
        QByteArray data;
        for (int v : w.values) {
            if (IsBitArea(w.area)) {
                data.append(static_cast<char>(v));
            } else {
                data.append(static_cast<char>(v & 0xFF));
                data.append(static_cast<char>(v >> 8));
            }
        }
        const int length = driver_.SetRegisterData(
            QStringLiteral("write %1").arg(hostKey), w.area, w.addressText, station, data,
            static_cast<int>(w.values.size()), hostKey, kWriteItem);
        QJsonObject json{{"type", "write"}, {"hostKey", hostKey},       {"hostItem", kWriteItem},
                         {"area", w.area},  {"address", w.addressText}, {"station", station}};
        const std::string who = "write " + std::to_string(hostKey) + " \"" + w.asTyped + "\"";
        if (length == 0) {
            stats_.writesRefused.fetch_add(1);
            json["outcome"] = "refused";
            console_.Event(who + ": refused by the driver (area " + std::to_string(w.area) +
                               " cannot be written)",
                           json);
            continue;
        }
        if (info_.runMode != 2) {
            json["outcome"] = "image";
            console_.Event(who + ": applied to the driver's image only (run mode " +
                               std::to_string(info_.runMode) + ")",
                           json);
            continue;
        }
        // Nothing runs the loop yet, so the queue grew by exactly our records.
        writes_.push_back({&w, hostKey, station, std::max(length - queued, 0)});
        queued = length;
    }

    for (size_t i = 0; i < options_.readOnces.size(); ++i) {
        const ReadOnceRequest& r = options_.readOnces[i];
        VarRecord record;
        record.hostKey = static_cast<int>(i) + 1;
        record.hostItem = kOnceReadItem;
        record.accessKind = 0;
        record.frameFormat = info_.frameFormat;
        record.originTag = info_.originTag;
        record.hostText = QStringLiteral("read %1").arg(record.hostKey);
        record.addressText = r.addressText;
        record.areaCode = r.area;
        record.station = StationOf(r.station);
        record.count = r.count;
        if (driver_.AddListOnceReadVar(&record, 0) == 0) {
            stats_.readsRefused.fetch_add(1);
            console_.Event(
                "one-shot read " + std::to_string(record.hostKey) + " \"" + r.asTyped +
                    "\": refused by the driver",
                QJsonObject{
                    {"type", "read_once"}, {"hostKey", record.hostKey}, {"outcome", "refused"}});
            continue;
        }
        reads_.push_back({&r, record.hostKey, StationOf(r.station)});
    }
}

LinkLoop::Kind LinkLoop::KindOf(const VarRecord& var) const {
    if (var.accessKind == 1) return Kind::Write;
    if (var.hostItem == kCyclicItem && var.hostKey == 0) return Kind::Cyclic;
    if (var.hostItem == kOnceReadItem) return Kind::OnceRead;
    return Kind::Other;
}

void LinkLoop::TraceFrame(char direction, const QByteArray& bytes, const std::string& note) {
    if (!options_.trace) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%12.6f] %c ", (NowUs() - stats_.startUs) / 1e6, direction);
    std::string line = stamp + HexBytes(bytes);
    if (!note.empty()) line += (bytes.isEmpty() ? "" : "  ") + note;
    console_.Trace(line);
}

void LinkLoop::LinkDown(const std::string& why) {
    port_.Close();
    stats_.linkUp.store(false);
    downSinceUs_ = NowUs();
    backoffUs_ = kFirstBackoffUs;
    nextReopenUs_ = downSinceUs_ + backoffUs_;
    lastReopenError_.clear();
    console_.Event(
        "link down: " + why + "; reopening",
        QJsonObject{{"type", "link"}, {"state", "down"}, {"reason", QString::fromStdString(why)}});
}

void LinkLoop::TryReopen() {
    std::string error;
    if (port_.Open(&error)) {
        stats_.linkUp.store(true);
        const double down = (NowUs() - downSinceUs_) / 1e6;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", down);
        console_.Event("link up again after " + std::string(buf) + " s",
                       QJsonObject{{"type", "link"}, {"state", "up"}, {"downSeconds", down}});
        lastActivityUs_ = NowUs();
        return;
    }
    if (error != lastReopenError_) {
        console_.Note("reopen failed: " + error);
        lastReopenError_ = error;
    }
    backoffUs_ = std::min(backoffUs_ * 2, kLongestBackoffUs);
    nextReopenUs_ = NowUs() + backoffUs_;
}

void LinkLoop::Run() {
    lastActivityUs_ = NowUs() - timing_.silenceUs;
    // A short exception reply ends the answer at once instead of after the gap.
    const std::function<bool(const QByteArray&)> exceptionDone = [](const QByteArray& answer) {
        ExceptionReply reply;
        return ParseExceptionReply(answer, &reply);
    };
    const bool modbus = info_.frameFormat == 0;

    while (!stop_.Requested()) {
        if (!port_.isOpen() && NowUs() >= nextReopenUs_) TryReopen();

        const ComFrame* frame = driver_.ComCommunication();
        if (frame == nullptr) {
            // Without cyclic blocks an idle driver is as far as a pass gets.
            if (!passKeySet_) nothingToPoll_ = true;
            CheckBounds();
            stop_.SleepFor(timing_.pollUs);
            continue;
        }
        // The frame belongs to the driver and may be gone after DataCom.
        const QByteArray request = frame->bytes.left(frame->length);
        const int expected = frame->responseLength;
        const VarRecord var = frame->var;

        QByteArray answer;
        bool sent = false;
        if (port_.isOpen()) {
            IoResult io = port_.AwaitSilence(lastActivityUs_ + timing_.silenceUs, stop_);
            if (io == IoResult::Stopped) break;
            if (io == IoResult::Ok) {
                TraceFrame('>', request, "");
                io = port_.Send(request, stop_);
            }
            if (io == IoResult::Stopped) break;
            if (io == IoResult::Lost) {
                LinkDown(port_.lastError());
            } else {
                sent = true;
                stats_.framesSent.fetch_add(1);
                lastActivityUs_ = port_.transmitEndUs();
                if (expected != 0) {
                    io = port_.Receive(expected > 0 ? expected : kAnyLength, timing_.timeoutUs,
                                       timing_.gapUs, &answer, &lastActivityUs_, stop_,
                                       modbus ? exceptionDone : nullptr);
                    if (io == IoResult::Stopped) break;
                    if (io == IoResult::Lost) {
                        LinkDown(port_.lastError());
                        answer.clear();
                    }
                }
            }
        }
        if (!sent) {
            // A frame that cannot go out costs what a silent line costs, so a
            // dead link neither spins nor races through the retries.
            TraceFrame('>', request, "(link down, not sent)");
            if (!stop_.SleepFor(expected != 0 ? timing_.timeoutUs : timing_.silenceUs)) break;
        }
        if (expected != 0) {
            std::string note;
            ExceptionReply reply;
            if (answer.isEmpty()) {
                note = "nothing within " + std::to_string(timing_.timeoutUs / 1000) + " ms";
            } else if (ParseExceptionReply(answer, &reply)) {
                note = DescribeException(reply);
            } else if (expected > 0 && answer.size() != expected) {
                note = "(" + std::to_string(answer.size()) + " of " + std::to_string(expected) +
                       " bytes)";
            }
            TraceFrame('<', answer, note);
        }

        const VarRecord* result = driver_.DataCom(&answer, answer.size());
        const int status = result->status;
        if (options_.trace) console_.Trace("               = " + DescribeStatus(status));
        DrainCallbacks();
        Account(var, request.size(), std::max(expected, 0), answer, status);
        CheckBounds();
    }
}

void LinkLoop::Account(const VarRecord& var, int requestLength, int responseLength,
                       const QByteArray& answer, int status) {
    if (status == 0) {
        stats_.retries.fetch_add(1);
        return;
    }
    stats_.transactions.fetch_add(1);
    const Kind kind = KindOf(var);
    const bool givenUp = IsGivenUp(status);
    if (givenUp) stats_.CountGiveup(status);

    if (kind == Kind::Cyclic) CountPass(var, requestLength, responseLength);

    std::string lastAnswer;
    ExceptionReply reply;
    const bool exception = givenUp && ParseExceptionReply(answer, &reply);
    if (exception) lastAnswer = "; last answer: " + DescribeException(reply);

    if (kind == Kind::Write) {
        (givenUp ? stats_.writesGivenUp : stats_.writesAccepted).fetch_add(1);
        for (PendingWrite& w : writes_) {
            if (w.hostKey == var.hostKey) ++w.finished;
        }
        QJsonObject json{{"type", "write"},
                         {"hostKey", var.hostKey},
                         {"hostItem", var.hostItem},
                         {"area", var.areaCode},
                         {"address", var.addressText},
                         {"offset", var.address},
                         {"station", var.station},
                         {"status", status},
                         {"outcome", givenUp ? "given up" : "accepted"}};
        if (exception) json["exception"] = reply.code;
        console_.Event("write hostKey " + std::to_string(var.hostKey) + " hostItem " +
                           std::to_string(var.hostItem) + " " +
                           Where(var.areaCode, var.addressText, var.address, var.station) + ": " +
                           DescribeStatus(status) + lastAnswer,
                       json);
    }

    if (givenUp) {
        // A write's give-up has been shown with the write. While the link is
        // down every block gives up in turn; the link event has said so.
        if (kind != Kind::Write && stats_.linkUp.load()) {
            QJsonObject json{{"type", "giveup"},
                             {"status", status},
                             {"kind", KindName(var.accessKind, var.hostItem)},
                             {"hostKey", var.hostKey},
                             {"area", var.areaCode},
                             {"offset", var.address},
                             {"count", var.count},
                             {"station", var.station}};
            if (exception) {
                json["exception"] = reply.code;
                json["exceptionName"] = ExceptionName(reply.code);
            }
            console_.Event(std::string(KindName(var.accessKind, var.hostItem)) + " of " +
                               std::to_string(var.count) + " at " +
                               Where(var.areaCode, var.addressText, var.address, var.station) +
                               ": " + DescribeStatus(status) + lastAnswer,
                           json);
        }
        DropWaiting(var.station);
    }
}

void LinkLoop::CountPass(const VarRecord& var, int requestLength, int responseLength) {
    const int64_t now = NowUs();
    const int64_t cost = static_cast<int64_t>((requestLength + responseLength) * timing_.charUs) +
                         timing_.silenceUs + (responseLength > 0 ? timing_.turnaroundUs : 0);
    const bool opener = passKeySet_ && var.areaCode == passArea_ && var.address == passAddress_ &&
                        var.count == passCount_ && var.station == passStation_;
    if (!passKeySet_) {
        passKeySet_ = true;
        passArea_ = var.areaCode;
        passAddress_ = var.address;
        passCount_ = var.count;
        passStation_ = var.station;
        passStartUs_ = now;
        passPredictedUs_ = cost;
    } else if (opener) {
        const int64_t took = now - passStartUs_;
        stats_.lastCycleUs.store(took);
        stats_.cycleSumUs.fetch_add(took);
        stats_.predictedCycleUs.store(passPredictedUs_);
        stats_.passes.fetch_add(1);
        passStartUs_ = now;
        passPredictedUs_ = cost;
    } else {
        passPredictedUs_ += cost;
    }
}

// A give-up makes the driver drop its waiting writes and one-shot reads: all
// of them with one station on the line, else those of the failed station.
void LinkLoop::DropWaiting(int station) {
    const bool all = info_.multiStation == 0;
    for (PendingWrite& w : writes_) {
        if (w.finished >= w.records || !(all || w.station == station)) continue;
        const int dropped = w.records - w.finished;
        w.finished = w.records;
        stats_.writesDropped.fetch_add(static_cast<uint64_t>(dropped));
        console_.Event("write hostKey " + std::to_string(w.hostKey) + " \"" + w.request->asTyped +
                           "\": " + std::to_string(dropped) + " record(s) dropped after a give-up",
                       QJsonObject{{"type", "write"},
                                   {"hostKey", w.hostKey},
                                   {"hostItem", kWriteItem},
                                   {"area", w.request->area},
                                   {"address", w.request->addressText},
                                   {"station", w.station},
                                   {"records", dropped},
                                   {"outcome", "dropped"}});
    }
    for (PendingRead& r : reads_) {
        if (r.finished || !(all || r.station == station)) continue;
        r.finished = true;
        stats_.readsDropped.fetch_add(1);
        console_.Event("one-shot read " + std::to_string(r.hostKey) + " \"" + r.request->asTyped +
                           "\": dropped after a give-up",
                       QJsonObject{{"type", "read_once"},
                                   {"hostKey", r.hostKey},
                                   {"hostItem", kOnceReadItem},
                                   {"outcome", "dropped"}});
    }
}

void LinkLoop::DrainCallbacks() {
    std::vector<Callback> done;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        done.swap(callbacks_);
    }
    for (const Callback& c : done) {
        auto it = std::find_if(reads_.begin(), reads_.end(), [&](const PendingRead& r) {
            return r.hostKey == c.hostKey && c.hostItem == kOnceReadItem;
        });
        const bool ok = c.outcome == 1;
        (ok ? stats_.readsDone : stats_.readsGivenUp).fetch_add(1);
        QJsonObject json{{"type", "read_once"},
                         {"tag", c.tag},
                         {"hostKey", c.hostKey},
                         {"hostItem", c.hostItem},
                         {"outcome", ok ? "read" : "given up"}};
        std::string text = "one-shot read " + std::to_string(c.hostKey) + ": " +
                           (ok ? "read" : "given up") + " (callback outcome " +
                           std::to_string(c.outcome) + ")";
        if (it != reads_.end()) {
            it->finished = true;
            const ReadOnceRequest& r = *it->request;
            const std::vector<int> values =
                ReadValues(driver_, r.area, r.addressText, it->station, r.count);
            json["area"] = r.area;
            json["address"] = r.addressText;
            json["station"] = it->station;
            json["values"] = ValuesToJson(values);
            text += " \"" + r.asTyped + "\" = " + FormatValues(r.area, values);
        }
        console_.Event(text, json);
    }
}

bool LinkLoop::RequestsFinished() const {
    return std::all_of(writes_.begin(), writes_.end(),
                       [](const PendingWrite& w) { return w.finished >= w.records; }) &&
           std::all_of(reads_.begin(), reads_.end(),
                       [](const PendingRead& r) { return r.finished; });
}

void LinkLoop::CheckBounds() {
    const bool enoughPasses =
        nothingToPoll_ || stats_.passes.load() >= static_cast<uint64_t>(options_.cycles);
    if (options_.cycles > 0 && enoughPasses && RequestsFinished()) {
        stop_.Request("cycle limit");
    }
}

void LinkLoop::Finish() {
    for (const PendingWrite& w : writes_) {
        if (w.finished < w.records) {
            stats_.writesUnfinished.fetch_add(static_cast<uint64_t>(w.records - w.finished));
        }
    }
    for (const PendingRead& r : reads_) {
        if (!r.finished) stats_.readsUnfinished.fetch_add(1);
    }
}

}  // namespace host
