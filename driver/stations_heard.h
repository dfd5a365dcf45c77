// The stations that gave an accepted answer since the poll policy's rests
// were switched on. Until its first one a station is not known to be there,
// so a silence from it is not worth a retry: it rests at once, and a line
// powered up with some stations off shows the others' values within a pass.
#ifndef VEXOLAN_DRIVER_STATIONS_HEARD_H
#define VEXOLAN_DRIVER_STATIONS_HEARD_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vexolan {

class StationsHeard {
  public:
    bool Heard(int32_t station) const {
        return std::binary_search(heard_.begin(), heard_.end(), Station{station}, Before);
    }
    // One entry per station that answered: bounded by the stations the
    // lists name, whatever the wire brings.
    void Accepted(int32_t station) {
        const auto at = std::lower_bound(heard_.begin(), heard_.end(), Station{station}, Before);
        if (at == heard_.end() || at->number != station) heard_.insert(at, Station{station});
    }
    void clear() { heard_.clear(); }

  private:
    // A type of the library's own, so that the vector's code stays out of
    // the symbols the library exports.
    struct Station {
        int32_t number;
    };
    static bool Before(const Station& a, const Station& b) { return a.number < b.number; }
    std::vector<Station> heard_;  // sorted
};

}  // namespace vexolan

#endif  // VEXOLAN_DRIVER_STATIONS_HEARD_H
