/*
 * Keeps recent answer times in a ring and derives a time-out from their percentile.
 */
#include "drive/answer_times.h"

#include <algorithm>

namespace host {

void AnswerTimes::Add(int64_t answerUs) {
    if (answerUs < 0) return;
    slowestUs_ = std::max(slowestUs_, answerUs);
    if (times_.size() < kKept) {
        times_.push_back(answerUs);
    } else {
        times_[next_] = answerUs;
        next_ = (next_ + 1) % kKept;
    }
}

int64_t AnswerTimes::PercentileUs() const {
    if (times_.size() < kFewest) return -1;
    std::vector<int64_t> sorted = times_;
    // The rank rounded up, then made an index: 8 times give 819 / 100 - 1 = 7, the slowest; 64
    // give 57.
    const size_t at = (sorted.size() * kPercentile + 99) / 100 - 1;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at),
                     sorted.end());
    return sorted[at];
}

int64_t AnswerTimes::TimeoutUs(int64_t baseUs, int64_t mostUs) const {
    const int64_t p = PercentileUs();
    if (p < 0) return baseUs;
    const int64_t covering = p + p / 2;
    // baseUs wins even over a smaller mostUs.
    return std::max(baseUs, std::min(covering, mostUs));
}

}  // namespace host
