/*
 * Prices attempts in line time and sums them by station over one pass. Block adds a finished block
 * to the pass and remembers its request size beyond it; Close compares the two to find blocks a
 * resting station left out, prices those as silent, then totals the pass and clears it.
 * SetStationTiming affects only that pricing of left-out blocks, since Block is handed costs
 * already worked out.
 */
#include "drive/bus_budget.h"

#include <algorithm>
#include <cstdio>

namespace host {

int64_t AttemptCostUs(const LineTiming& t, int requestBytes, int expected, int answerBytes,
                      bool answered) {
    const auto chars = [&](int n) { return static_cast<int64_t>(std::max(n, 0) * t.charUs); };
    const int64_t request = chars(requestBytes) + t.silenceUs;
    if (expected == 0) return request;
    if (answered) return request + t.turnaroundUs + chars(answerBytes);
    // The late guard runs from the time-out to the next request and takes
    // in the silence that request would have kept anyway.
    return request + t.timeoutUs + std::max<int64_t>(t.lateGuardUs - t.silenceUs, 0);
}

int64_t SilentBlockCostUs(const LineTiming& t, int requestBytes, int retries) {
    // 2 retries make 3 attempts. The count is widened to 64 bits before the 1 is added, and
    // expected is 1 only so that the attempt isn't taken for a broadcast.
    return (int64_t{std::max(retries, 0)} + 1) * AttemptCostUs(t, requestBytes, 1, 0, false);
}

namespace {

// Milliseconds with two places: "2468.12 ms".
std::string TwoPlaceMs(int64_t us) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f ms", static_cast<double>(us) / 1000.0);
    return buf;
}

}  // namespace

bool WorthNaming(const StationShare& s) {
    constexpr int kShareWorthNamingPermille = 50;
    return s.sharePermille >= kShareWorthNamingPermille || s.failingUs > 0 || s.restPasses > 0 ||
           s.probeEveryPasses > 0;
}

std::string ScanPeriodText(int64_t predictedUs, int64_t periodUs) {
    return "the predicted pass over the cyclic blocks, " + TwoPlaceMs(predictedUs) +
           ", is longer than --scan-period " + TwoPlaceMs(periodUs) + " by " +
           TwoPlaceMs(predictedUs - periodUs);
}

void PassAccount::SetStationTiming(int station, int64_t timeoutUs, int64_t lateGuardUs) {
    // emplace copies the common timing only on a station's first call; later calls find the same
    // entry and overwrite just these two times.
    LineTiming& t = stationTiming_.emplace(station, timing_).first->second;
    t.timeoutUs = timeoutUs;
    t.lateGuardUs = lateGuardUs;
}

bool PassAccount::Block(const BlockKey& block, int requestBytes, int64_t costUs,
                        int64_t failingUs) {
    if (!seen_.insert(block).second) return false;
    const int station = std::get<0>(block);
    known_[station][block] = requestBytes;
    StationShare& s = pass_[station];
    s.station = station;
    ++s.blocks;
    s.costUs += costUs;
    s.failingUs += failingUs;
    return true;
}

BusBudget PassAccount::Close(const std::function<int(int)>& restOf) {
    BusBudget budget;
    for (const auto& [station, blocks] : known_) {
        // Creates a row for a known station that sent nothing in this pass, so it still appears in
        // the budget.
        StationShare& s = pass_[station];
        s.station = station;
        if (static_cast<size_t>(s.blocks) >= blocks.size()) continue;
        s.restPasses = restOf ? restOf(station) : 0;
        if (s.restPasses <= 0) continue;
        const auto own = stationTiming_.find(station);
        const LineTiming& t = own != stationTiming_.end() ? own->second : timing_;
        for (const auto& [key, requestBytes] : blocks) {
            if (!seen_.count(key)) s.savedUs += SilentBlockCostUs(t, requestBytes, retries_);
        }
    }
    for (auto& [station, s] : pass_) {
        budget.predictedUs += s.costUs;
        budget.failingUs += s.failingUs;
        budget.savedUs += s.savedUs;
    }
    // A second loop, because a share needs the finished total: 300 us of 1200 gives 250. The
    // division rounds down, so the shares may add up to less than 1000.
    for (auto& [station, s] : pass_) {
        if (budget.predictedUs > 0)
            s.sharePermille = static_cast<int>(s.costUs * 1000 / budget.predictedUs);
        budget.stations.push_back(s);
    }
    pass_.clear();
    seen_.clear();
    return budget;
}

}  // namespace host
