// The stations that rest: each gave a cyclic block up with nothing
// received, so its blocks are skipped for a number of passes over the cyclic
// list, which doubles (1, 2, 4 ...) up to a cap on each probe that again
// gets nothing. Counted in passes, never in time: the driver keeps no
// clock.
#ifndef VEXOLAN_DRIVER_STATION_RESTS_H
#define VEXOLAN_DRIVER_STATION_RESTS_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vexolan {

class StationRests {
  public:
    bool Resting(int32_t station) const { return Find(station) != nullptr; }
    // A resting station whose rest has run out: its next block goes out as
    // the probe.
    bool Due(int32_t station) const {
        const Rest* r = Find(station);
        return r != nullptr && r->left == 0;
    }
    // 0 when not resting, else the passes left (at least 1).
    int32_t PassesLeft(int32_t station) const {
        const Rest* r = Find(station);
        return r == nullptr ? 0 : std::max<int32_t>(r->left, 1);
    }
    bool empty() const { return rests_.empty(); }

    // A cyclic block of `station` was given up with nothing received: its
    // first rest, or, after a probe, the next longer one.
    void NothingReceived(int32_t station, int32_t cap) {
        Rest* r = Find(station);
        if (r == nullptr) {
            rests_.push_back(Rest{station, 1, 1});
            return;
        }
        r->length = std::min<int32_t>(r->length > cap / 2 ? cap : r->length * 2, cap);
        r->left = r->length;
    }
    // The station answered: its rest ends.
    void Answered(int32_t station) {
        rests_.erase(std::remove_if(rests_.begin(), rests_.end(),
                                    [station](const Rest& r) { return r.station == station; }),
                     rests_.end());
    }
    // A pass over the cyclic list ended.
    void PassEnded() {
        for (Rest& r : rests_)
            if (r.left > 0) --r.left;
    }
    // A lower cap from now on: no rest lasts longer.
    void LimitTo(int32_t cap) {
        for (Rest& r : rests_) {
            r.length = std::min(r.length, cap);
            r.left = std::min(r.left, cap);
        }
    }
    void clear() { rests_.clear(); }

  private:
    struct Rest {
        int32_t station;
        int32_t length;  // passes of the current rest
        int32_t left;    // passes of it still to go; 0: the probe is due
    };
    const Rest* Find(int32_t station) const {
        for (const Rest& r : rests_)
            if (r.station == station) return &r;
        return nullptr;
    }
    Rest* Find(int32_t station) {
        for (Rest& r : rests_)
            if (r.station == station) return &r;
        return nullptr;
    }
    std::vector<Rest> rests_;
};

}  // namespace vexolan

#endif  // VEXOLAN_DRIVER_STATION_RESTS_H
