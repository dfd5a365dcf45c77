#include "varlists/cyclic_list.h"

#include <utility>

namespace {

bool SameShape(const VarRecord& a, const VarRecord& b) {
    return a.hostKey == b.hostKey && a.hostItem == b.hostItem && a.accessKind == b.accessKind &&
           a.frameFormat == b.frameFormat && a.originTag == b.originTag && a.status == b.status &&
           a.auxValue1 == b.auxValue1 && a.auxValue2 == b.auxValue2 && a.data == b.data;
}

}  // namespace

void CyclicList::append(const VarRecord& record) {
    // The blocks of a rebuild come one after another with one shape.
    if (shapes_.empty() || !SameShape(shapes_.back(), record)) {
        VarRecord shape = record;
        shape.hostText = QString();
        shape.addressText = QString();
        shape.areaCode = shape.address = shape.station = shape.count = 0;
        shapes_.push_back(shape);
    }
    Block block{record.hostText,
                record.addressText,
                record.areaCode,
                record.address,
                record.station,
                record.count,
                static_cast<uint32_t>(shapes_.size() - 1)};
    if (head_ == 0) {
        blocks_.push_back(std::move(block));
        return;
    }
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(head_), std::move(block));
    ++head_;
}
