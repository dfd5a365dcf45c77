/*
 * Keeps the newest events under consecutive numbers, so a reader catches up from the last number
 * it saw. Push, Since and the waiters share the events, the newest number and the wake count under
 * one mutex. WaitAfter returns no result, so after it a reader asks Since, with the same number,
 * whether there is news.
 */
#include "event_ring.h"

#include <algorithm>
#include <utility>

namespace host {
namespace http {

void EventRing::Push(int64_t timeMs, std::string text, QJsonObject json) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        BenchEvent event;
        event.seq = ++newest_;
        event.timeMs = timeMs;
        event.text = std::move(text);
        event.json = std::move(json);
        events_.push_back(std::move(event));
        while (events_.size() > capacity_) events_.pop_front();
    }
    changed_.notify_all();
}

std::vector<BenchEvent> EventRing::Since(uint64_t since, size_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<BenchEvent> out;
    if (events_.empty() || since >= newest_) return out;
    // Numbers are consecutive, so the first one wanted sits at a known place.
    const uint64_t first = events_.front().seq;
    // With events 5 to 9 held, `since` 6 skips 2 and starts at 7, while 2 skips none and starts at
    // 5; dropped events show only as a jump in seq.
    const size_t skip = since < first ? 0 : static_cast<size_t>(since - first + 1);
    const size_t n = std::min(limit, events_.size() - skip);
    out.reserve(n);
    for (size_t i = skip; i < skip + n; ++i) out.push_back(events_[i]);
    return out;
}

uint64_t EventRing::Newest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return newest_;
}

void EventRing::WaitAfter(uint64_t since, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Compared with the count at entry, so a Wake ends only the waits already begun.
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
