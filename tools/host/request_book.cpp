#include "request_book.h"

#include <algorithm>

#include "address_rules.h"
#include "driver_library.h"
#include "event_log.h"
#include "link_stats.h"
#include "wire_text.h"

namespace host {
namespace {

// The operator's text of a request, as events carry it: long writes are
// shortened, so that an event stays small whatever the write's size.
std::string Shortened(const std::string& text) {
    constexpr size_t kLongest = 120;
    if (text.size() <= kLongest) return text;
    return text.substr(0, kLongest) + "... (" + std::to_string(text.size()) + " characters)";
}

bool Overlap(int areaA, int stationA, int64_t a, int64_t countA, int areaB, int stationB, int64_t b,
             int64_t countB) {
    return areaA == areaB && stationA == stationB && a < b + countB && b < a + countA;
}

}  // namespace

std::mutex RequestBook::callbackMutex_;
std::vector<RequestBook::Callback> RequestBook::callbacks_;

RequestBook::RequestBook(DriverLibrary& driver, const ComInfo& info, EventLog& events,
                         LinkStats& stats)
    : driver_(driver), info_(info), events_(events), stats_(stats) {
    driver_.RegistCallBackFuncIntf(&RequestBook::OnOnceRead, 0);
}

// Runs inside DataCom with the driver's list lock held: it only notes the
// outcome, which is accounted once DataCom has returned.
void RequestBook::OnOnceRead(int /*tag*/, int hostKey, int hostItem, int outcome) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callbacks_.push_back({hostKey, hostItem, outcome});
}

uint64_t RequestBook::SubmitWrite(WriteRequest request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = nextId_++;
    const int station = request.station >= 0 ? request.station : info_.stationNo;
    waitingWrites_.push_back({id, std::move(request), station});
    return id;
}

uint64_t RequestBook::SubmitReadOnce(ReadOnceRequest request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = nextId_++;
    const int station = request.station >= 0 ? request.station : info_.stationNo;
    waitingReads_.push_back({id, std::move(request), station});
    return id;
}

bool RequestBook::Idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitingWrites_.empty() && waitingReads_.empty() && writesOnTheWay_.empty() &&
           readsOnTheWay_.empty();
}

size_t RequestBook::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitingWrites_.size() + waitingReads_.size();
}

int RequestBook::Records(const WriteRequest& w) const {
    const int64_t count = static_cast<int64_t>(w.raw.size());
    if (VexolanIsBitArea(w.area)) return static_cast<int>(count);
    const int64_t n = std::max(info_.blockSize, 1);
    return static_cast<int>((count + n - 1) / n);
}

int RequestBook::RecordWords(const Write& w) const {
    return VexolanIsBitArea(w.request.area) ? 1 : std::max(info_.blockSize, 1);
}

QString RequestBook::RecordAddress(const Write& w, int record) const {
    return AddressText(w.request.area,
                       w.request.offset + static_cast<int>(int64_t{record - 1} * RecordWords(w)));
}

int RequestBook::Pieces(const ReadOnceRequest& r) const {
    const int64_t units =
        VexolanIsBitArea(r.area) ? (r.offset % 8 + int64_t{r.count} + 7) / 8 : int64_t{r.count};
    const int64_t n = std::max(info_.blockSize, 1);
    return static_cast<int>((units + n - 1) / n);
}

void RequestBook::Feed() {
    std::lock_guard<std::mutex> lock(mutex_);
    FeedWrites();
    FeedReads();
}

bool RequestBook::OverlapsOnTheWay(const Write& w) const {
    const int64_t count = static_cast<int64_t>(w.request.raw.size());
    return std::any_of(writesOnTheWay_.begin(), writesOnTheWay_.end(), [&](const Write& other) {
        return other.id != w.id && Overlap(w.request.area, w.station, w.request.offset, count,
                                           other.request.area, other.station, other.request.offset,
                                           static_cast<int64_t>(other.request.raw.size()));
    });
}

// One record of `w`: one bit, or up to --block-size words.
bool RequestBook::FeedRecord(Write& w) {
    const WriteRequest& r = w.request;
    const int per = VexolanIsBitArea(r.area) ? 1 : std::max(info_.blockSize, 1);
    const int first = w.fed * per;
    const int count = std::min<int>(per, static_cast<int>(r.raw.size()) - first);
    QByteArray data;
    for (int i = first; i < first + count; ++i) {
        const uint16_t v = r.raw[static_cast<size_t>(i)];
        if (VexolanIsBitArea(r.area)) {
            data.append(static_cast<char>(v & 1));
        } else {
            data.append(static_cast<char>(v & 0xFF));
            data.append(static_cast<char>(v >> 8));
        }
    }
    const int hostKey = static_cast<int>(w.id);
    const int queued = driver_.SetRegisterData(QStringLiteral("write %1").arg(hostKey), r.area,
                                               AddressText(r.area, r.offset + first), w.station,
                                               data, count, hostKey, kWriteItem);
    if (queued == 0) return false;
    ++w.fed;
    return true;
}

void RequestBook::FeedWrites() {
    const bool toPlc = info_.runMode == kVexolanWritesToPlc;
    while (true) {
        // A write already partly handed over goes on first; it is the last one.
        Write* w = nullptr;
        if (!writesOnTheWay_.empty() &&
            writesOnTheWay_.back().fed < writesOnTheWay_.back().records) {
            w = &writesOnTheWay_.back();
        } else if (!waitingWrites_.empty() && !OverlapsOnTheWay(waitingWrites_.front())) {
            Write next = std::move(waitingWrites_.front());
            waitingWrites_.pop_front();
            next.records = Records(next.request);
            next.tally = RecordTally(next.records);
            if (!toPlc) {
                // The driver echoes into its image and sends nothing.
                for (int i = 0; i < next.records; ++i) FeedRecord(next);
                stats_.writesImage.fetch_add(static_cast<uint64_t>(next.records));
                PostWrite(next, "image", 1, next.records,
                          "run mode " + std::to_string(info_.runMode));
                continue;
            }
            writesOnTheWay_.push_back(std::move(next));
            w = &writesOnTheWay_.back();
        } else {
            return;
        }
        while (w->fed < w->records && writeRecordsOnTheWay_ < kVexolanQueueLimit) {
            if (!FeedRecord(*w)) {
                const int refused = w->records - w->fed;
                stats_.writesRefused.fetch_add(static_cast<uint64_t>(refused));
                w->records = w->fed;
                PostWrite(*w, "refused", w->fed + 1, refused, "the driver would not queue it");
                break;
            }
            ++writeRecordsOnTheWay_;
        }
        if (w->fed < w->records) return;  // the driver's queue is full
        if (w->finished >= w->records) {
            writesOnTheWay_.erase(writesOnTheWay_.begin() + (w - writesOnTheWay_.data()));
        }
    }
}

void RequestBook::FeedReads() {
    while (!waitingReads_.empty()) {
        Read& next = waitingReads_.front();
        next.pieces = Pieces(next.request);
        if (readPiecesOnTheWay_ > 0 && readPiecesOnTheWay_ + next.pieces > kVexolanQueueLimit) {
            return;
        }
        Read r = std::move(next);
        waitingReads_.pop_front();
        VarRecord record;
        record.hostKey = static_cast<int>(r.id);
        record.hostItem = kOnceReadItem;
        record.accessKind = kVexolanRead;
        record.frameFormat = info_.frameFormat;
        record.originTag = info_.originTag;
        record.hostText = QStringLiteral("read %1").arg(record.hostKey);
        record.addressText = r.request.addressText;
        record.areaCode = r.request.area;
        record.station = r.station;
        record.count = r.request.count;
        if (driver_.AddListOnceReadVar(&record, kVexolanQueueNormal) == 0) {
            stats_.readsRefused.fetch_add(1);
            PostRead(r, "refused", "the driver would not queue it", false);
            continue;
        }
        r.fed = true;
        readPiecesOnTheWay_ += r.pieces;
        readsOnTheWay_.push_back(std::move(r));
    }
}

void RequestBook::Finished(const VarRecord& var, int status, int exception) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool givenUp = !IsAccepted(status);
    if (var.accessKind == kVexolanWrite) {
        auto w = std::find_if(writesOnTheWay_.begin(), writesOnTheWay_.end(),
                              [&](const Write& x) { return x.id == uint64_t(var.hostKey); });
        (givenUp ? stats_.writesGivenUp : stats_.writesAccepted).fetch_add(1);
        Event e;
        e.type = EventType::Write;
        e.outcome = givenUp ? "given up" : "accepted";
        e.id = static_cast<uint64_t>(var.hostKey);
        e.area = var.areaCode;
        e.address = var.addressText;
        e.offset = var.address;
        e.station = var.station;
        e.count = var.count;
        e.status = status;
        e.exception = exception;
        if (w != writesOnTheWay_.end()) {
            e.record =
                static_cast<int>((int64_t{var.address} - w->request.offset) / RecordWords(*w)) + 1;
            w->tally.Add(e.outcome, e.record, 1, e.address, exception);
        }
        events_.Post(std::move(e));
        if (w != writesOnTheWay_.end()) {
            --writeRecordsOnTheWay_;
            ++w->finished;
            Settle(*w);
            if (w->finished >= w->records && w->fed >= w->records) writesOnTheWay_.erase(w);
        }
    } else if (var.hostItem == kOnceReadItem) {
        auto r = std::find_if(readsOnTheWay_.begin(), readsOnTheWay_.end(),
                              [&](const Read& x) { return x.id == uint64_t(var.hostKey); });
        if (r != readsOnTheWay_.end() && r->piecesDone < r->pieces) {
            ++r->piecesDone;
            --readPiecesOnTheWay_;
            if (givenUp) r->exception = exception;
        }
    }
    CollectCallbacks();
}

void RequestBook::CollectCallbacks() {
    std::vector<Callback> done;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        done.swap(callbacks_);
    }
    for (const Callback& c : done) {
        if (c.hostItem != kOnceReadItem) continue;
        auto r = std::find_if(readsOnTheWay_.begin(), readsOnTheWay_.end(),
                              [&](const Read& x) { return x.id == uint64_t(c.hostKey); });
        if (r == readsOnTheWay_.end()) continue;
        const bool ok = c.outcome == kVexolanReadDone;
        (ok ? stats_.readsDone : stats_.readsGivenUp).fetch_add(1);
        PostRead(*r, ok ? "read" : "given up", "", ok);
        readPiecesOnTheWay_ -= r->pieces - r->piecesDone;
        readsOnTheWay_.erase(r);
    }
}

void RequestBook::DropWaiting(int station) {
    std::lock_guard<std::mutex> lock(mutex_);
    CollectCallbacks();
    const bool all = info_.multiStation == 0;
    for (auto w = writesOnTheWay_.begin(); w != writesOnTheWay_.end();) {
        const int waiting = w->fed - w->finished;
        if (waiting <= 0 || !(all || w->station == station)) {
            ++w;
            continue;
        }
        const int first = w->finished + 1;
        w->finished = w->fed;
        writeRecordsOnTheWay_ -= waiting;
        stats_.writesDropped.fetch_add(static_cast<uint64_t>(waiting));
        PostWrite(*w, "dropped", first, waiting, "");
        w = w->fed >= w->records ? writesOnTheWay_.erase(w) : w + 1;
    }
    for (auto r = readsOnTheWay_.begin(); r != readsOnTheWay_.end();) {
        if (!(all || r->station == station)) {
            ++r;
            continue;
        }
        stats_.readsDropped.fetch_add(1);
        PostRead(*r, "dropped", "", false);
        readPiecesOnTheWay_ -= r->pieces - r->piecesDone;
        r = readsOnTheWay_.erase(r);
    }
}

void RequestBook::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    CollectCallbacks();
    for (Write& w : writesOnTheWay_) {
        const int open = w.records - w.finished;
        if (open <= 0) continue;
        stats_.writesUnfinished.fetch_add(static_cast<uint64_t>(open));
        PostWrite(w, "unfinished", w.finished + 1, open, "");
    }
    for (Write& w : waitingWrites_) {
        const int open = Records(w.request);
        w.tally = RecordTally(open);
        stats_.writesUnfinished.fetch_add(static_cast<uint64_t>(open));
        PostWrite(w, "unfinished", 1, open, "");
    }
    for (const Read& r : readsOnTheWay_) {
        stats_.readsUnfinished.fetch_add(1);
        PostRead(r, "unfinished", "", false);
    }
    for (const Read& r : waitingReads_) {
        stats_.readsUnfinished.fetch_add(1);
        PostRead(r, "unfinished", "", false);
    }
    writesOnTheWay_.clear();
    waitingWrites_.clear();
    readsOnTheWay_.clear();
    waitingReads_.clear();
}

void RequestBook::PostWrite(Write& w, const char* outcome, int first, int records,
                            const std::string& detail) {
    Event e;
    e.type = EventType::Write;
    e.outcome = outcome;
    e.id = w.id;
    e.record = first;
    e.area = w.request.area;
    e.address = RecordAddress(w, first);
    e.offset = w.request.offset + static_cast<int>(int64_t{first - 1} * RecordWords(w));
    e.station = w.station;
    e.count = static_cast<int>(w.request.raw.size());
    e.records = records;
    e.detail = detail;
    w.tally.Add(outcome, first, records, e.address);
    events_.Post(std::move(e));
    Settle(w);
}

void RequestBook::Settle(Write& w) {
    if (w.settled || !w.tally.complete()) return;
    w.settled = true;
    Event e;
    e.type = EventType::WriteRequest;
    e.outcome = w.tally.Outcome();
    e.id = w.id;
    e.request = Shortened(w.request.asTyped);
    e.area = w.request.area;
    e.address = w.request.addressText;
    e.offset = w.request.offset;
    e.station = w.station;
    e.count = static_cast<int>(w.request.raw.size());
    e.records = w.tally.records();
    e.tally = w.tally;
    events_.Post(std::move(e));
}

void RequestBook::PostRead(const Read& r, const char* outcome, const std::string& detail,
                           bool values) {
    Event e;
    e.type = EventType::ReadOnce;
    e.outcome = outcome;
    e.id = r.id;
    e.request = Shortened(r.request.asTyped);
    e.area = r.request.area;
    e.address = r.request.addressText;
    e.offset = r.request.offset;
    e.station = r.station;
    e.count = r.request.count;
    e.exception = r.exception;
    e.detail = detail;
    if (values) {
        e.valueType = r.request.type;
        e.hasValues = driver_.ReadElements(r.request.area, r.request.addressText, r.station,
                                           r.request.count, &e.raw);
    }
    events_.Post(std::move(e));
}

}  // namespace host
