// How long one station takes to answer, and the time-out that follows from
// it. The time-out is for liveness alone (a station that answers in 250 ms
// is never heard with a 100 ms time-out); which answer is whose is the owed
// answers' business. It covers a high percentile of the station's recent
// answer times with half as much again to spare, never less than the
// time-out asked for: it comes down again when the station is quick, and
// one late answer among many does not raise it.
#ifndef VEXOLAN_HOST_ANSWER_TIMES_H
#define VEXOLAN_HOST_ANSWER_TIMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class AnswerTimes {
  public:
    // The answers remembered, and the share of them the time-out covers.
    static constexpr size_t kKept = 64;
    static constexpr int kPercentile = 90;
    // Fewer answers than this say nothing yet.
    static constexpr size_t kFewest = 8;

    void Add(int64_t answerUs);
    size_t size() const { return times_.size(); }
    // The answer time below which kPercentile of those remembered came;
    // -1 with fewer than kFewest.
    int64_t PercentileUs() const;
    // The time-out for these answers: `baseUs` unless the percentile with
    // half again is longer, and at most `mostUs`.
    int64_t TimeoutUs(int64_t baseUs, int64_t mostUs) const;
    int64_t slowestUs() const { return slowestUs_; }

  private:
    std::vector<int64_t> times_;  // a ring of the last kKept
    size_t next_ = 0;
    int64_t slowestUs_ = -1;
};

}  // namespace host

#endif  // VEXOLAN_HOST_ANSWER_TIMES_H
