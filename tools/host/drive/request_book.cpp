/*
 * Carries the operator's writes and one-shot reads from submission to a reported outcome.
 * Submitted requests wait in two queues; Feed hands them to the driver as far as its queue limit
 * allows and moves them to the on-the-way lists. Finished, the driver's callback and DropWaiting
 * then end them piece by piece, and Finish reports what is still open. An accepted write whose
 * echo is in doubt takes a detour through a read-back and at most one resend. The lists and
 * counters are guarded by mutex_; helpers such as FeedWrites, ReadBackDone and CollectCallbacks
 * lock nothing of it and rely on their caller holding it.
 */
#include "drive/request_book.h"

#include <algorithm>

#include "drive/driver_library.h"
#include "drive/event_log.h"
#include "drive/link_stats.h"
#include "input/address_rules.h"
#include "link/wire_text.h"

namespace host {
namespace {

// The operator's text of a request, as events carry it: long writes are
// shortened, so that an event stays small whatever the write's size.
std::string Shortened(const std::string& text) {
    constexpr size_t kLongest = 120;
    if (text.size() <= kLongest) return text;
    return text.substr(0, kLongest) + "... (" + std::to_string(text.size()) + " characters)";
}

// Where a written element reads back: areas 2 and 5 are written to the coils
// from 65 and the holding registers from 40017, which areas 1 and 4 read.
constexpr int kUpperBitsAt = 64;
// Element 0 of the upper registers is thus read back at offset 16 of the holding registers, and
// element 3 of the upper bits at offset 67 of the coils.
constexpr int kUpperRegistersAt = 16;

int ReadBackArea(int area) {
    if (area == kVexolanUpperBits) return kVexolanCoils;
    if (area == kVexolanUpperRegisters) return kVexolanHoldingRegisters;
    return area;
}

int ReadBackOffset(int area, int offset) {
    if (area == kVexolanUpperBits) return offset + kUpperBitsAt;
    if (area == kVexolanUpperRegisters) return offset + kUpperRegistersAt;
    return offset;
}

// The ranges are half open, so neighbours do not overlap: 0 to 9 (a = 0, countA = 10) and a range
// starting at b = 10 fail the second comparison. The 64-bit arguments keep the sums from
// overflowing.
bool Overlap(int areaA, int stationA, int64_t a, int64_t countA, int areaB, int stationB, int64_t b,
             int64_t countB) {
    return areaA == areaB && stationA == stationB && a < b + countB && b < a + countA;
}

}  // namespace

// The driver's callback is a static function without an object to refer to, so its outcomes are
// parked in static storage. They have a mutex of their own because mutex_ is held while the driver
// is called, and a callback that waited for mutex_ from inside such a call would never get it.
std::mutex RequestBook::callbackMutex_;
std::vector<RequestBook::Callback> RequestBook::callbacks_;

// The driver, the settings, the event log and the statistics are held by reference and must
// outlive the book.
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
    // The station is settled before the request is moved away in the next line. A negative station
    // means the one from the communication settings; 0 is kept, as it is the broadcast station.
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

// A write that waits for its read-back still counts as on the way, so the book is not idle until
// that record has its outcome too.
bool RequestBook::Idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitingWrites_.empty() && waitingReads_.empty() && writesOnTheWay_.empty() &&
           readsOnTheWay_.empty();
}

size_t RequestBook::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitingWrites_.size() + waitingReads_.size();
}

// Rounds up, so a short last record is counted: 250 words at a block size of 120 give (250 + 119)
// / 120 = 3 records, the last of 10 words. A block size below 1 is taken as 1, which keeps the
// division defined; an empty write has 0 records.
int RequestBook::Records(const WriteRequest& w) const {
    const int64_t count = static_cast<int64_t>(w.raw.size());
    const int64_t n = VexolanIsBitArea(w.area) ? coilsPerRecord_ : std::max(info_.blockSize, 1);
    return static_cast<int>((count + n - 1) / n);
}

int RequestBook::RecordWords(const Write& w) const {
    return VexolanIsBitArea(w.request.area) ? coilsPerRecord_ : std::max(info_.blockSize, 1);
}

// Record numbers start at 1: with 120 words to a record and a write at offset 10, record 3 starts
// at 10 + 2 * 120 = 250.
int RequestBook::RecordOffset(const Write& w, int record) const {
    return w.request.offset + static_cast<int>(int64_t{record - 1} * RecordWords(w));
}

// The number of requests the driver will make of the read, which is what it takes up of the queue
// limit and how many pieces Finished expects to count.
int RequestBook::Pieces(const ReadOnceRequest& r) const {
    return static_cast<int>(
        VexolanOnceReadRequests(r.area, r.offset, r.count, std::max(info_.blockSize, 1)));
}

void RequestBook::Feed() {
    std::lock_guard<std::mutex> lock(mutex_);
    FeedWrites();
    FeedReads();
}

// Compares against the whole range of each write on the way, including records already finished,
// so a later write to the same target is held back until the earlier one has left the list.
bool RequestBook::OverlapsOnTheWay(const Write& w) const {
    const int64_t count = static_cast<int64_t>(w.request.raw.size());
    return std::any_of(writesOnTheWay_.begin(), writesOnTheWay_.end(), [&](const Write& other) {
        return other.id != w.id && Overlap(w.request.area, w.station, w.request.offset, count,
                                           other.request.area, other.station, other.request.offset,
                                           static_cast<int64_t>(other.request.raw.size()));
    });
}

// Elements first .. first + count - 1 of `w` as one write record; what
// SetRegisterData returned.
int RequestBook::QueueRecord(const Write& w, int first, int count) {
    const WriteRequest& r = w.request;
    QByteArray data;
    // Bits go out as one byte each, 0 or 1, and words as two bytes with the low one first: 0x1234
    // becomes 34 12.
    for (int i = first; i < first + count; ++i) {
        const uint16_t v = r.raw[static_cast<size_t>(i)];
        if (VexolanIsBitArea(r.area)) {
            data.append(static_cast<char>(v & 1));
        } else {
            data.append(static_cast<char>(v & 0xFF));
            data.append(static_cast<char>(v >> 8));
        }
    }
    // The write's id travels as the host key; Finished finds the write again by it when the record
    // ends.
    const int hostKey = static_cast<int>(w.id);
    return driver_.SetRegisterData(QStringLiteral("write %1").arg(hostKey), r.area,
                                   AddressText(r.area, r.offset + first), w.station, data, count,
                                   hostKey, kWriteItem);
}

// One record of `w`: one bit, or up to --block-size words.
bool RequestBook::FeedRecord(Write& w) {
    const WriteRequest& r = w.request;
    const int per = RecordWords(w);
    // The count of records fed gives the next element: with 250 words and 120 to a record, the
    // third call starts at 240 and takes the 10 that are left. The count moves on only when the
    // driver took the record.
    const int first = w.fed * per;
    const int count = std::min<int>(per, static_cast<int>(r.raw.size()) - first);
    if (QueueRecord(w, first, count) == 0) return false;
    ++w.fed;
    return true;
}

// Hands over writes strictly in the order submitted. A front write that overlaps one on the way
// holds back those behind it as well, even when their targets are free. Each turn of the loop
// continues the last write or takes a new one, until nothing can start or the driver's queue is
// full.
void RequestBook::FeedWrites() {
    const bool toPlc = info_.runMode == kVexolanWritesToPlc;
    while (true) {
        // A write already partly handed over goes on first; it is the last one.
        Write* w = nullptr;
        // A new write is taken only after the last one is fully handed over, so the back of the
        // list is the one place where an unfinished handover can be.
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
            // The pointer is taken after the push, since growing the vector moves its elements.
            writesOnTheWay_.push_back(std::move(next));
            w = &writesOnTheWay_.back();
        } else {
            return;
        }
        while (w->fed < w->records && writeRecordsOnTheWay_ < kVexolanQueueLimit) {
            if (!FeedRecord(*w)) {
                // The rest of the write is given up here. With 5 records of which 2 were fed,
                // records 3 to 5 are reported as refused and the write's count shrinks to 2, so it
                // is complete once those 2 end. The tally keeps expecting 5, which the 3 refused
                // and the 2 fed add up to.
                const int refused = w->records - w->fed;
                stats_.writesRefused.fetch_add(static_cast<uint64_t>(refused));
                w->records = w->fed;
                PostWrite(*w, "refused", w->fed + 1, refused, "the driver would not queue it");
                break;
            }
            ++writeRecordsOnTheWay_;
        }
        if (w->fed < w->records) return;  // the driver's queue is full
        // Reached with all records handed over. It is true when the first record was refused and
        // nothing is on the way; no later call of Finished would take such a write off the list.
        if (w->finished >= w->records) {
            writesOnTheWay_.erase(writesOnTheWay_.begin() + (w - writesOnTheWay_.data()));
        }
    }
}

void RequestBook::FeedReads() {
    while (!waitingReads_.empty()) {
        Read& next = waitingReads_.front();
        next.pieces = Pieces(next.request);
        // A read that needs more pieces than the whole limit could never fit beside others, so it
        // is let through when no other piece is on the way. Otherwise it waits, and the reads
        // behind it with it, which keeps their order.
        if (readPiecesOnTheWay_ > 0 && readPiecesOnTheWay_ + next.pieces > kVexolanQueueLimit) {
            return;
        }
        Read r = std::move(next);
        waitingReads_.pop_front();
        VarRecord record;
        record.hostKey = static_cast<int>(r.id);
        record.hostItem = r.readBack ? kReadBackItem : kOnceReadItem;
        record.accessKind = kVexolanRead;
        record.frameFormat = info_.frameFormat;
        record.originTag = info_.originTag;
        record.hostText = QStringLiteral("read %1").arg(record.hostKey);
        record.addressText = r.request.addressText;
        record.areaCode = r.request.area;
        record.station = r.station;
        record.count = r.request.count;
        if (driver_.AddListOnceReadVar(&record, kVexolanQueueNormal) == 0) {
            if (r.readBack) {
                // A refused read-back is no read of the operator's: its failure ends the write
                // record that waits for it, and no read event is posted.
                ReadBackDone(r, "the driver would not queue its read-back");
                continue;
            }
            stats_.readsRefused.fetch_add(1);
            PostRead(r, "refused", "the driver would not queue it", false);
            continue;
        }
        r.fed = true;
        readPiecesOnTheWay_ += r.pieces;
        readsOnTheWay_.push_back(std::move(r));
    }
}

// The pointer goes into a vector: it no longer holds once a write is added to or erased from the
// list, which FinishConfirm and the settling code may do.
RequestBook::Write* RequestBook::OnTheWay(uint64_t id) {
    auto w = std::find_if(writesOnTheWay_.begin(), writesOnTheWay_.end(),
                          [&](const Write& x) { return x.id == id; });
    return w == writesOnTheWay_.end() ? nullptr : &*w;
}

// Takes the result of one request the driver has ended. For a write it picks one of four ways: a
// late result is only noted, an echo in doubt starts a read-back, a resent record closes its
// confirmation, and the rest are counted and reported at once. For a one-shot read it only counts
// the piece; the read's outcome comes through the callback.
void RequestBook::Finished(const VarRecord& var, int status, int exception, bool echoInDoubt) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool givenUp = !IsAccepted(status);
    if (var.accessKind == kVexolanWrite) {
        Write* w = OnTheWay(static_cast<uint64_t>(var.hostKey));
        // The record as elements of the write's values.
        int64_t first = -1;
        // The driver reports an address; less the write's offset it is the index of the first
        // element. The range check below keeps a record that does not lie within the write's
        // values from being read back.
        if (w != nullptr) first = int64_t{var.address} - w->request.offset;
        const bool known = w != nullptr && first >= 0 && var.count > 0 &&
                           first + var.count <= static_cast<int64_t>(w->request.raw.size());
        // A confirmation with read id 0 has been sent again and waits for this result; with any
        // other id it still waits for its read-back.
        auto resent = std::find_if(confirms_.begin(), confirms_.end(), [&](const Confirm& c) {
            return w != nullptr && c.writeId == w->id && c.readId == 0 && c.first == first;
        });
        // A record of a write whose records have all been reported: it gets
        // no second outcome. (The book's account of the driver's drops
        // should make this impossible; said, not hidden, if it happens.)
        if (w == nullptr || w->finished >= w->records) {
            stats_.outcomesAfterReport.fetch_add(1);
            Event e;
            e.type = EventType::Notice;
            e.id = static_cast<uint64_t>(var.hostKey);
            e.detail = "a record of write " + std::to_string(var.hostKey) + " ended (" +
                       DescribeResult(status, exception) +
                       ") after the write's outcome was reported";
            events_.Post(std::move(e));
            CollectCallbacks();
            return;
        }
        // The record has left the driver's queue whatever becomes of it, so its place is freed
        // before the ways part. The late result above returns earlier, as it no longer holds a
        // place.
        --writeRecordsOnTheWay_;
        if (known && !givenUp && echoInDoubt) {
            // When the echo of the resend is in doubt as well, the old confirmation is replaced by
            // one marked as resent. The record is already among those being confirmed and must not
            // be counted there twice.
            const bool again = resent != confirms_.end();
            if (again) confirms_.erase(resent);
            StartReadBack(*w, static_cast<int>(first), var.count, again);
            CollectCallbacks();
            return;
        }
        if (resent != confirms_.end()) {
            FinishConfirm(resent, givenUp ? "given up" : "accepted",
                          givenUp
                              ? "sent again after a read-back; " + DescribeResult(status, exception)
                              : "sent again after a read-back",
                          nullptr);
            CollectCallbacks();
            return;
        }
        // No station answers a frame to station 0: it went out, and that is
        // all that is known of it.
        const bool broadcast = var.station == 0 && !givenUp;
        (givenUp     ? stats_.writesGivenUp
         : broadcast ? stats_.writesBroadcast
                     : stats_.writesAccepted)
            .fetch_add(1);
        Event e = RecordEvent(EventType::Write, var, status, exception,
                              w != nullptr ? w->request.addressing : Addressing::Driver);
        e.outcome = givenUp ? "given up" : broadcast ? "broadcast" : "accepted";
        if (broadcast) e.detail = "sent to every station; none answers a broadcast";
        e.id = static_cast<uint64_t>(var.hostKey);
        if (w != nullptr) {
            // With a write at offset 100 and 120 words to a record, a result for address 340 is
            // record 240 / 120 + 1 = 3.
            e.record =
                static_cast<int>((int64_t{var.address} - w->request.offset) / RecordWords(*w)) + 1;
            w->tally.Add(e.outcome, e.record, 1, e.address, exception, givenUp ? status : -1);
        }
        events_.Post(std::move(e));
        if (w != nullptr) {
            // The count and the summary come before the erase, which destroys the write that w
            // points to.
            ++w->finished;
            Settle(*w);
            if (w->finished >= w->records && w->fed >= w->records) {
                writesOnTheWay_.erase(writesOnTheWay_.begin() + (w - writesOnTheWay_.data()));
            }
        }
    } else if (var.hostItem == kOnceReadItem || var.hostItem == kReadBackItem) {
        auto r = std::find_if(readsOnTheWay_.begin(), readsOnTheWay_.end(),
                              [&](const Read& x) { return x.id == uint64_t(var.hostKey); });
        if (r != readsOnTheWay_.end() && r->piecesDone < r->pieces) {
            ++r->piecesDone;
            --readPiecesOnTheWay_;
            // The exception of the last failed piece is kept for the read's event, which is posted
            // when the callback is collected.
            if (givenUp) r->exception = exception;
        }
    }
    // Collected after the piece is counted: what a finished read still holds of the limit is
    // worked out from its pieces done.
    CollectCallbacks();
}

// The echo of elements first .. first + count - 1 of `w` may have been
// another request's: a one-shot read of the same elements, ahead of the
// waiting reads, says what the PLC holds. The write stays on its way, so
// nothing newer goes to the target before it is reported.
void RequestBook::StartReadBack(Write& w, int first, int count, bool resent) {
    // The read-back takes its id from the same counter as the operator's requests, so it can be
    // told apart from their reads in the on-the-way list.
    const uint64_t readId = nextId_++;
    if (!resent) ++w.confirming;
    confirms_.push_back({w.id, readId, first, count, resent});
    ReadOnceRequest back;
    back.area = ReadBackArea(w.request.area);
    back.offset = ReadBackOffset(w.request.area, w.request.offset + first);
    back.addressText = AddressText(back.area, back.offset);
    back.count = count;
    back.station = w.station;
    Read r{readId, std::move(back), w.station};
    r.readBack = true;
    waitingReads_.push_front(std::move(r));
}

// A newer write to an element of `w`'s target waits: the operator's value
// is no longer the newest.
bool RequestBook::NewerWriteWaits(const Write& w) const {
    // Only the waiting queue needs a look, since writes leave it in order and what is on the way
    // to this target was submitted earlier.
    const int64_t count = static_cast<int64_t>(w.request.raw.size());
    return std::any_of(waitingWrites_.begin(), waitingWrites_.end(), [&](const Write& other) {
        return Overlap(w.request.area, w.station, w.request.offset, count, other.request.area,
                       other.station, other.request.offset,
                       static_cast<int64_t>(other.request.raw.size()));
    });
}

// The read-back of a record has an outcome: `failure` is null when it was
// read, and the driver's image holds what the PLC answered.
void RequestBook::ReadBackDone(const Read& r, const char* failure) {
    auto c = std::find_if(confirms_.begin(), confirms_.end(),
                          [&](const Confirm& x) { return x.readId == r.id; });
    if (c == confirms_.end()) return;
    Write* w = OnTheWay(c->writeId);
    if (w == nullptr) {
        confirms_.erase(c);
        return;
    }
    std::vector<uint16_t> held;
    if (failure != nullptr || !driver_.ReadElements(r.request.area, r.request.addressText,
                                                    r.station, r.request.count, &held)) {
        FinishConfirm(c, "not confirmed", failure ? failure : "the read-back could not be read",
                      nullptr);
        return;
    }
    const auto from = w->request.raw.begin() + c->first;
    // The form with both ends also compares the lengths, so a read that returned fewer or more
    // elements does not count as a match.
    if (std::equal(from, from + c->count, held.begin(), held.end())) {
        stats_.writesReadBack.fetch_add(1);
        FinishConfirm(c, "accepted", "read back: the PLC holds it", nullptr);
        return;
    }
    if (c->resent || NewerWriteWaits(*w)) {
        FinishConfirm(c, "not confirmed",
                      c->resent ? "the PLC holds other values after it was sent again"
                                : "the PLC holds other values; a newer write to it waits",
                      &held);
        return;
    }
    // Sent again, once: the operator's value is still the newest. This
    // event is not the record's outcome; the second sending's follows.
    events_.Post(
        ConfirmEvent(*w, *c, "not confirmed", "the PLC holds other values; sent again", &held));
    if (QueueRecord(*w, c->first, c->count) == 0) {
        FinishConfirm(c, "not confirmed", "the driver would not queue it again", &held);
        return;
    }
    // The place in the queue was freed when the doubtful echo came in and is taken again for the
    // second sending. The record stays among those being confirmed, and read id 0 lets Finished
    // and DropWaiting recognise it.
    ++writeRecordsOnTheWay_;
    c->readId = 0;
    c->resent = true;
}

Event RequestBook::ConfirmEvent(const Write& w, const Confirm& c, const std::string& outcome,
                                const std::string& detail,
                                const std::vector<uint16_t>* held) const {
    Event e;
    e.type = EventType::Write;
    e.outcome = outcome;
    e.id = w.id;
    e.record = c.first / RecordWords(w) + 1;
    PlaceEvent(e, w.request.addressing, w.request.area, w.request.offset + c.first);
    e.station = w.station;
    e.count = c.count;
    e.detail = detail;
    if (held != nullptr) {
        e.hasValues = true;
        e.valueType = w.request.type;
        e.raw = *held;
    }
    return e;
}

// The record's one outcome, after its read-back or its resend.
void RequestBook::FinishConfirm(std::vector<Confirm>::iterator c, const char* outcome,
                                const std::string& detail, const std::vector<uint16_t>* held) {
    const std::string name = outcome;
    Write* w = OnTheWay(c->writeId);
    if (w != nullptr) {
        if (name == "accepted") {
            stats_.writesAccepted.fetch_add(1);
        } else if (name == "given up") {
            stats_.writesGivenUp.fetch_add(1);
        } else {
            stats_.writesNotConfirmed.fetch_add(1);
        }
        Event e = ConfirmEvent(*w, *c, name, detail, held);
        w->tally.Add(name, e.record, 1, e.address);
        events_.Post(std::move(e));
        // The record moves from confirming to finished, so their sum stays the same and
        // DropWaiting does not take it for one still queued in the driver.
        --w->confirming;
        ++w->finished;
        Settle(*w);
        if (w->finished >= w->records && w->fed >= w->records) {
            writesOnTheWay_.erase(writesOnTheWay_.begin() + (w - writesOnTheWay_.data()));
        }
    }
    confirms_.erase(c);
}

void RequestBook::CollectCallbacks() {
    // The outcomes are swapped out under the callback's lock and handled after it is released, so
    // that the callback never waits for events being posted.
    std::vector<Callback> done;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        done.swap(callbacks_);
    }
    for (const Callback& c : done) {
        if (c.hostItem != kOnceReadItem && c.hostItem != kReadBackItem) continue;
        auto r = std::find_if(readsOnTheWay_.begin(), readsOnTheWay_.end(),
                              [&](const Read& x) { return x.id == uint64_t(c.hostKey); });
        if (r == readsOnTheWay_.end()) continue;
        const bool ok = c.outcome == kVexolanReadDone;
        if (r->readBack) {
            // The read is moved out and erased first, because the confirmation needs its data
            // after it has left the list. Pieces that were never reported one by one free their
            // places here: of 5 with 3 done, the remaining 2.
            const Read back = std::move(*r);
            readPiecesOnTheWay_ -= back.pieces - back.piecesDone;
            readsOnTheWay_.erase(r);
            ReadBackDone(back, ok ? nullptr : "its read-back was given up");
            continue;
        }
        (ok ? stats_.readsDone : stats_.readsGivenUp).fetch_add(1);
        PostRead(*r, ok ? "read" : "given up", "", ok);
        readPiecesOnTheWay_ -= r->pieces - r->piecesDone;
        readsOnTheWay_.erase(r);
    }
}

// Brings the book in line with the driver after a give-up that emptied its queue: for all stations
// in single-station mode, else for the one given. Requests still waiting in the book were never
// handed over and stay.
void RequestBook::DropWaiting(int station) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Outcomes the driver has already given come first, so that a read that was completed is not
    // reported as dropped.
    CollectCallbacks();
    const bool all = info_.multiStation == 0;
    const auto dropped = [&](int s) { return all || s == station; };
    int droppedRecords = 0;
    for (auto r = readsOnTheWay_.begin(); r != readsOnTheWay_.end();) {
        if (!dropped(r->station)) {
            ++r;
            continue;
        }
        const Read read = std::move(*r);
        readPiecesOnTheWay_ -= read.pieces - read.piecesDone;
        r = readsOnTheWay_.erase(r);
        if (read.readBack) {
            ReadBackDone(read, "its read-back was dropped after a give-up");
            continue;
        }
        stats_.readsDropped.fetch_add(1);
        PostRead(read, "dropped", "", false);
    }
    // A record sent again after its read-back was in the driver's queue.
    for (auto c = confirms_.begin(); c != confirms_.end();) {
        Write* w = OnTheWay(c->writeId);
        if (c->readId != 0 || w == nullptr || !dropped(w->station)) {
            ++c;
            continue;
        }
        --writeRecordsOnTheWay_;
        // The closing call erases this entry, so the position is kept as an index; the entry that
        // followed is then at the same place.
        const auto at = c - confirms_.begin();
        FinishConfirm(c, "not confirmed", "sent again after a read-back, dropped after a give-up",
                      nullptr);
        c = confirms_.begin() + at;
    }
    // Records end in the order they were sent: the finished ones, those
    // waiting for their read-back, then those the give-up dropped.
    for (auto w = writesOnTheWay_.begin(); w != writesOnTheWay_.end();) {
        // What is left of the fed records is still in the driver. With 10 fed, 3 finished and 1
        // being confirmed, 6 are dropped, reported as records 5 to 10. The resent records had to
        // be closed above, or they would be missing from this count.
        const int waiting = w->fed - w->finished - w->confirming;
        if (waiting <= 0 || !dropped(w->station)) {
            ++w;
            continue;
        }
        const int first = w->finished + w->confirming + 1;
        w->finished += waiting;
        writeRecordsOnTheWay_ -= waiting;
        droppedRecords += waiting;
        stats_.writesDropped.fetch_add(static_cast<uint64_t>(waiting));
        PostWrite(*w, "dropped", first, waiting, "");
        // A write with records not yet handed over stays on the list, and the next Feed goes on
        // with them.
        w = w->fed >= w->records && w->finished >= w->records ? writesOnTheWay_.erase(w) : w + 1;
    }
    // Writes to other addresses than the block given up go too, which
    // surprises: say why, once a run.
    if (all && droppedRecords > 0 && !dropExplained_) {
        dropExplained_ = true;
        Event e;
        e.type = EventType::Notice;
        e.detail =
            "a give-up in single-station mode drops every write and one-shot read queued "
            "in the driver, whatever it addresses (" +
            std::to_string(droppedRecords) + " write record(s) here); they are not sent";
        events_.Post(std::move(e));
    }
}

void RequestBook::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    CollectCallbacks();
    for (Write& w : writesOnTheWay_) {
        // Covers the records in the driver, those being confirmed and those never handed over, so
        // the tally is completed and the write's summary goes out too.
        const int open = w.records - w.finished;
        if (open <= 0) continue;
        stats_.writesUnfinished.fetch_add(static_cast<uint64_t>(open));
        PostWrite(w, "unfinished", w.finished + 1, open, "");
    }
    for (Write& w : waitingWrites_) {
        const int open = Records(w.request);
        // A waiting write gets its record count and tally only when it is fed, so both are made
        // here; without them the summary could not tell when it is complete.
        w.tally = RecordTally(open);
        stats_.writesUnfinished.fetch_add(static_cast<uint64_t>(open));
        PostWrite(w, "unfinished", 1, open, "");
    }
    // A write waiting for its read-back is unfinished above; the read-back
    // is no request of the operator's.
    for (const Read& r : readsOnTheWay_) {
        if (r.readBack) continue;
        stats_.readsUnfinished.fetch_add(1);
        PostRead(r, "unfinished", "", false);
    }
    for (const Read& r : waitingReads_) {
        if (r.readBack) continue;
        stats_.readsUnfinished.fetch_add(1);
        PostRead(r, "unfinished", "", false);
    }
    confirms_.clear();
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
    PlaceEvent(e, w.request.addressing, w.request.area, RecordOffset(w, first));
    e.station = w.station;
    e.count = static_cast<int>(w.request.raw.size());
    e.records = records;
    e.detail = detail;
    // The tally needs the address before the event is moved into the log, and the summary is
    // posted after the record event it sums up.
    w.tally.Add(outcome, first, records, e.address);
    events_.Post(std::move(e));
    Settle(w);
}

// Posts the write's one summary as soon as the tally has an outcome for each record. It may be
// called after any outcome; the flag keeps a second summary from going out.
void RequestBook::Settle(Write& w) {
    if (w.settled || !w.tally.complete()) return;
    w.settled = true;
    Event e;
    e.type = EventType::WriteRequest;
    e.outcome = w.tally.Outcome();
    e.id = w.id;
    e.request = Shortened(w.request.asTyped);
    PlaceEvent(e, w.request.addressing, w.request.area, w.request.offset);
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
    PlaceEvent(e, r.request.addressing, r.request.area, r.request.offset);
    e.station = r.station;
    e.count = r.request.count;
    e.exception = r.exception;
    e.detail = detail;
    if (values) {
        e.valueType = r.request.type;
        // The values come from the driver's image, so they are asked for only when the read was
        // done. If the driver cannot give them, the event goes out marked as having none.
        e.hasValues = driver_.ReadElements(r.request.area, r.request.addressText, r.station,
                                           r.request.count, &e.raw);
    }
    events_.Post(std::move(e));
}

}  // namespace host
