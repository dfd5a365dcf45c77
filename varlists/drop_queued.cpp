#include <algorithm>

#include "varlists/list_ops.h"

namespace vexolan::lists {

void DropQueued(QList<VarRecord>& queue, bool allStations, int32_t station) {
    if (allStations) {
        queue.clear();
        return;
    }
    const auto ofStation = [station](const VarRecord& r) { return r.station == station; };
    queue.erase(std::remove_if(queue.begin(), queue.end(), ofStation), queue.end());
}

void DropSameVariable(QList<VarRecord>& onceReadList, const VarRecord& variable) {
    const auto same = [&variable](const VarRecord& r) {
        return r.hostKey == variable.hostKey && r.hostItem == variable.hostItem;
    };
    onceReadList.erase(std::remove_if(onceReadList.begin(), onceReadList.end(), same),
                       onceReadList.end());
}

}  // namespace vexolan::lists
