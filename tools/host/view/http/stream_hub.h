// The event stream's one source: a thread that gathers what changed (new
// events, changed rows, the link twice a second) once per period and
// writes it once as the text of Server-Sent Events, which every open page
// then copies to its socket. Thirty-two pages cost one pass over the table,
// not thirty-two, and pages that open together share one hello: it is
// built once, and serves every page that opens while the chunks after it
// are kept. A page that falls behind the kept text is ended, and its
// browser comes back to a fresh hello.
#ifndef VEXOLAN_HOST_HTTP_STREAM_HUB_H
#define VEXOLAN_HOST_HTTP_STREAM_HUB_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace host {
namespace http {

class ViewSource;
class EventRing;

struct HubSettings {
    std::string run;  // the run's id
    bool writesAllowed = false;
    int periodMs = 250;
    int statusEveryMs = 500;
    int agesEveryMs = 1000;  // ages move without a change of value
    size_t keepChunks = 64;  // text kept for pages that lag
    size_t helloEvents = 200;
};

class StreamHub {
  public:
    StreamHub(ViewSource& source, EventRing& events, HubSettings settings);
    ~StreamHub();  // stops
    StreamHub(const StreamHub&) = delete;
    StreamHub& operator=(const StreamHub&) = delete;

    // Called after every chunk, with the hub's lock held: it must not call
    // back into the hub. Set before Start.
    void OnChunk(std::function<void()> wake) { onChunk_ = std::move(wake); }
    void Start();
    void Stop();

    // A page opens: everything to draw it, as one "hello" event, and the
    // number of the last chunk it covers. Every Join has its Leave.
    std::shared_ptr<const std::string> Join(uint64_t* chunk);
    void Leave();

    enum class Next { Data, Nothing, Behind, Stopped };
    // Appends the text of the chunks after `chunk` and moves it on; waits up
    // to `wait` for one (0: only looks). Behind: what the page missed is gone.
    Next After(uint64_t* chunk, std::string* out, std::chrono::milliseconds wait);

  private:
    void Run();
    void Gather();  // mutex_ held

    ViewSource& source_;
    EventRing& events_;
    const HubSettings settings_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<uint64_t, std::string>> chunks_;
    uint64_t newestChunk_ = 0;
    uint64_t event_ = 0;   // newest event handed out
    uint64_t change_ = 0;  // newest row change handed out
    int64_t statusMs_ = 0;
    int64_t agesMs_ = 0;
    int pages_ = 0;
    std::shared_ptr<const std::string> hello_;  // the last hello written, as of helloChunk_
    uint64_t helloChunk_ = 0;
    bool buildingHello_ = false;
    std::function<void()> onChunk_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace http
}  // namespace host

#endif  // VEXOLAN_HOST_HTTP_STREAM_HUB_H
