/*
 * Builds events and keeps the latest of them in a bounded queue, numbering each as it is posted
 * and passing it to the sinks. One mutex guards the queue, the sinks and the counter, so sinks see
 * events in seq order. A repeat of a folding event replaces its kept predecessor and carries its
 * count on.
 */
#include "drive/event_log.h"

#include <algorithm>
#include <iterator>

#include "input/address_rules.h"
#include "link/wall_clock.h"

namespace host {

void PlaceEvent(Event& e, Addressing addressing, int area, int offset) {
    e.area = area;
    e.address = ShownAddress(addressing, area, offset);
    e.offset = addressing == Addressing::Protocol ? -1 : offset;
}

Event RecordEvent(EventType type, const VarRecord& var, int status, int exception,
                  Addressing addressing) {
    Event e;
    e.type = type;
    PlaceEvent(e, addressing, var.areaCode, var.address);
    e.station = var.station;
    e.count = var.count;
    e.status = status;
    e.exception = exception;
    return e;
}

// Without the test for None, two ordinary events about the same block would count as repeats.
bool FoldsInto(const Event& b, const Event& a) {
    return b.fold != EventFold::None && b.fold == a.fold && b.type == a.type &&
           b.station == a.station && b.area == a.area && b.offset == a.offset && b.count == a.count;
}

void EventLog::AddSink(EventSink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.push_back(sink);
}

void EventLog::RemoveSink(EventSink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

uint64_t EventLog::Post(Event event) {
    std::lock_guard<std::mutex> lock(mutex_);
    event.seq = ++seq_;
    event.wallMs = WallMs();
    event.firstMs = event.wallMs;
    if (event.fold != EventFold::None) {
        const auto folded = std::find_if(kept_.rbegin(), kept_.rend(),
                                         [&](const Event& e) { return FoldsInto(event, e); });
        if (folded != kept_.rend()) {
            // The third posting of one happening gets repeats 3, the first one's firstMs and the
            // second one's seq in replaces.
            event.repeats = folded->repeats + 1;
            event.firstMs = folded->firstMs;
            event.replaces = folded->seq;
            // A reverse iterator's base() points one element further on, hence the step before
            // erasing.
            kept_.erase(std::next(folded).base());
        }
    }
    // Sinks run before the move below, which would leave them an emptied event.
    for (EventSink* sink : sinks_) sink->Emit(event);
    kept_.push_back(std::move(event));
    if (kept_.size() > keep_) kept_.pop_front();
    return seq_;
}

std::vector<Event> EventLog::Since(uint64_t after) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> out;
    for (const Event& e : kept_) {
        if (e.seq > after) out.push_back(e);
    }
    return out;
}

uint64_t EventLog::LastSeq() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seq_;
}

}  // namespace host
