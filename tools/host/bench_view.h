// vexolan-host's side of the bench view (--http): the run's variables, link
// and events as the HTTP server reads them, and its writes and one-shot
// reads handed to the tool's request queue. Everything goes through
// HostModel, whose calls copy under short locks and never wait for the line.
#ifndef VEXOLAN_HOST_BENCH_VIEW_H
#define VEXOLAN_HOST_BENCH_VIEW_H

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "event_log.h"
#include "http/bench_server.h"
#include "http/bench_source.h"
#include "http/event_ring.h"

namespace host {

class HostModel;

class BenchView : public http::BenchSource, public EventSink {
  public:
    explicit BenchView(HostModel& model);
    ~BenchView() override;  // stops the server before the model goes
    BenchView(const BenchView&) = delete;
    BenchView& operator=(const BenchView&) = delete;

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
    std::unique_ptr<http::BenchServer> server_;
    bool sinkAdded_ = false;

    // Counters over the recent past, for the rates.
    mutable std::mutex samplesMutex_;
    mutable std::deque<Sample> samples_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_BENCH_VIEW_H
