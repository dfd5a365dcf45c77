/*
 * Keeps recent events in a deque sorted by seq, which lets the lookups use binary search. Writers
 * change the ring under the mutex and notify after releasing it, so a woken reader does not run
 * straight into a held lock. WaitAfter watches newest_, and Since copies the events out. Eviction
 * and replacement leave newest_ as it is, so Push does not reuse a number.
 */
#include "view/http/event_ring.h"

#include <algorithm>
#include <utility>

namespace host {
namespace http {

namespace {

bool SeqBelow(const ViewEvent& event, uint64_t seq) {
    return event.seq < seq;
}

}  // namespace

void EventRing::Push(int64_t timeMs, std::string text, QJsonObject json) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ViewEvent event;
        event.seq = ++newest_;
        event.timeMs = timeMs;
        event.text = std::move(text);
        event.json = std::move(json);
        events_.push_back(std::move(event));
        while (events_.size() > capacity_) events_.pop_front();
    }
    changed_.notify_all();
}

void EventRing::Insert(ViewEvent event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With 5, 6 and 7 held, event 8 replacing 6 leaves 5, 7 and 8; a number no longer held
        // removes nothing.
        if (event.replaces != 0) {
            const auto old =
                std::lower_bound(events_.begin(), events_.end(), event.replaces, SeqBelow);
            if (old != events_.end() && old->seq == event.replaces) events_.erase(old);
        }
        if (event.seq == 0) event.seq = newest_ + 1;
        if (event.seq > newest_) {
            newest_ = event.seq;
            events_.push_back(std::move(event));
        } else {
            auto at = std::lower_bound(events_.begin(), events_.end(), event.seq, SeqBelow);
            if (at != events_.end() && at->seq == event.seq) return;
            // In a full ring holding 5, 6 and 7, event 4 would be evicted at once by the trimming
            // below.
            if (at == events_.begin() && events_.size() >= capacity_) return;  // older than kept
            events_.insert(at, std::move(event));
        }
        while (events_.size() > capacity_) events_.pop_front();
    }
    changed_.notify_all();
}

std::vector<ViewEvent> EventRing::Since(uint64_t since, size_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ViewEvent> out;
    // Also keeps since + 1 from wrapping to 0 when since is the largest number.
    if (since >= newest_) return out;
    auto at = std::lower_bound(events_.begin(), events_.end(), since + 1, SeqBelow);
    for (; at != events_.end() && out.size() < limit; ++at) out.push_back(*at);
    return out;
}

uint64_t EventRing::Newest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return newest_;
}

void EventRing::WaitAfter(uint64_t since, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // A Wake ends the wait if it comes after this point; earlier ones are already counted here.
    const uint64_t wakes = wakes_;
    changed_.wait_for(lock, timeout, [&] { return newest_ > since || wakes_ != wakes; });
}

void EventRing::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakes_;
    }
    changed_.notify_all();
}

}  // namespace http
}  // namespace host
