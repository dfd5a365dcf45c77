#include "drive/bus_budget.h"

#include <algorithm>

#include "output/row_format.h"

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
    return (int64_t{std::max(retries, 0)} + 1) * AttemptCostUs(t, requestBytes, 1, 0, false);
}

std::string BudgetText(const BusBudget& budget) {
    std::string text;
    for (const StationShare& s : budget.stations) {
        text += (text.empty() ? "" : ", ") + std::string("station ") + std::to_string(s.station) +
                " " + Fixed(s.sharePermille / 10.0, 0) + "% (" + std::to_string(s.blocks) +
                (s.blocks == 1 ? " block" : " blocks");
        if (s.failingUs > 0) text += ", " + Ms(s.failingUs) + " without answers";
        if (s.restPasses > 0)
            text += ", resting " + std::to_string(s.restPasses) +
                    (s.restPasses == 1 ? " pass" : " passes") + " more, saves " + Ms(s.savedUs);
        text += ")";
    }
    return text;
}

std::string ScanPeriodText(int64_t predictedUs, int64_t periodUs) {
    return "the predicted pass over the cyclic blocks, " + Ms(predictedUs) +
           ", is longer than --scan-period " + Ms(periodUs) + " by " + Ms(predictedUs - periodUs);
}

void PassAccount::SetStationTiming(int station, int64_t timeoutUs, int64_t lateGuardUs) {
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
