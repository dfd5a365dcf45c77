/*
 * Adds up how a write's records ended, by outcome, and keeps the failures as runs; a failure is
 * compared with the last kept run only, so neighbours merge when they are reported one after the
 * other.
 */
#include "drive/record_tally.h"

namespace host {

void RecordTally::Add(const std::string& outcome, int first, int count, const QString& address,
                      int exception, int status) {
    if (count <= 0) return;
    ended_ += count;
    bool counted = false;
    for (auto& c : counts_) {
        if (c.first == outcome) {
            c.second += count;
            counted = true;
        }
    }
    if (!counted) counts_.emplace_back(outcome, count);
    if (outcome == "accepted" || outcome == "image" || outcome == "broadcast") return;
    if (!failed_.empty()) {
        RecordRun& last = failed_.back();
        // Records 3 and 4 given up with the same codes become one run with first 3 and count 2;
        // record 6 after them starts a new run, since 3 + 2 is not 6.
        if (last.outcome == outcome && last.exception == exception && last.status == status &&
            last.first + last.count == first) {
            last.count += count;
            return;
        }
    }
    if (failed_.size() < kKeptRuns) {
        failed_.push_back({first, count, outcome, address, exception, status});
    } else {
        failedLeft_ += count;
    }
}

int RecordTally::Count(const std::string& outcome) const {
    for (const auto& c : counts_) {
        if (c.first == outcome) return c.second;
    }
    return 0;
}

std::string RecordTally::Outcome() const {
    if (counts_.size() == 1) return counts_[0].first;
    return "failed";
}

}  // namespace host
