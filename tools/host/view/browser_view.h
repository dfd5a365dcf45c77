// vexolan-host's side of the browser view (--http): the run's variables, link
// and events as the HTTP server reads them, and its writes and one-shot
// reads handed to the tool's request queue. Everything goes through
// HostModel, whose calls copy under short locks and never wait for the line.
#ifndef VEXOLAN_HOST_BROWSER_VIEW_H
#define VEXOLAN_HOST_BROWSER_VIEW_H

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "drive/event_log.h"
#include "view/http/event_ring.h"
#include "view/http/view_server.h"
#include "view/http/view_source.h"

namespace host {

class HostModel;

class BrowserView : public http::ViewSource, public EventSink {
  public:
    explicit BrowserView(HostModel& model);
    ~BrowserView() override;  // stops the server before the model goes
    BrowserView(const BrowserView&) = delete;
    BrowserView& operator=(const BrowserView&) = delete;

    // Binds --http and serves; false with `error` when the address cannot be bound.
    bool Start(std::string* error);
    // The line to print at start: the address to open, and what it allows.
    std::string Banner() const;

    http::LinkSnapshot Link() const override;
    uint64_t Variables(uint64_t since, std::vector<http::VariableRow>* rows) const override;
    void LastGood(std::vector<int64_t>* lastGoodMs) const override;
    std::vector<http::FrameRow> Frames() const override;
    http::Submission SubmitWrite(const http::WriteAsk& ask) override;
    http::Submission SubmitReadOnce(const http::ReadAsk& ask) override;

    // The event log's lock is held: a copy into the ring and nothing else.
    void Emit(const Event& event) override;

  private:
    struct Sample {
        int64_t us;
        uint64_t transactions, retries, giveups;
    };

    HostModel& model_;
    http::EventRing ring_;
    std::unique_ptr<http::ViewServer> server_;
    bool sinkAdded_ = false;

    // Counters over the recent past, for the rates.
    mutable std::mutex samplesMutex_;
    mutable std::deque<Sample> samples_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_BROWSER_VIEW_H
