// The recent happenings of the link for the browser view: a bounded ring of
// numbered events that HTTP threads read and wait on. The tool's event log
// pushes into it; a page that falls behind by more than the ring holds sees
// the gap in the numbers, never a stalled link loop.
#ifndef VEXOLAN_HOST_HTTP_EVENT_RING_H
#define VEXOLAN_HOST_HTTP_EVENT_RING_H

#include <QtCore/QJsonObject>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace host {
namespace http {

struct ViewEvent {
    uint64_t seq = 0;       // rising; gaps where events fell out of the ring
    int64_t timeMs = 0;     // wall clock, ms since the epoch
    std::string text;       // as the terminal shows it
    QJsonObject json;       // as jsonl shows it ("type", "outcome", "id", ...)
    uint64_t replaces = 0;  // the event this one folds, and takes the place of; 0 none
};

class EventRing {
  public:
    explicit EventRing(size_t capacity = 2000) : capacity_(capacity ? capacity : 1) {}

    // Never blocks for longer than a copy into the ring. Push numbers the
    // event after the newest; Insert keeps the number of an event log that
    // numbers its own, puts it in order and drops one it holds already. An
    // event that replaces another removes it: repeats of a known cause take
    // one place in the ring however often they come.
    void Push(int64_t timeMs, std::string text, QJsonObject json);
    void Insert(ViewEvent event);

    // Events numbered above `since`, oldest first, at most `limit`.
    std::vector<ViewEvent> Since(uint64_t since, size_t limit) const;
    uint64_t Newest() const;

    // Waits until an event numbered above `since` is there, `Wake` is
    // called, or `timeout` passes.
    void WaitAfter(uint64_t since, std::chrono::milliseconds timeout) const;
    void Wake();

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ViewEvent> events_;
    size_t capacity_;
    uint64_t newest_ = 0;
    uint64_t wakes_ = 0;
};

}  // namespace http
}  // namespace host

#endif  // VEXOLAN_HOST_HTTP_EVENT_RING_H
