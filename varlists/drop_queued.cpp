#include <algorithm>

#include "varlists/list_ops.h"

void DropQueued(QList<VarRecord>& queue, bool allStations, int32_t station) {
    if (allStations) {
        queue.clear();
        return;
    }
    const auto ofStation = [station](const VarRecord& r) { return r.station == station; };
    queue.erase(std::remove_if(queue.begin(), queue.end(), ofStation), queue.end());
}
