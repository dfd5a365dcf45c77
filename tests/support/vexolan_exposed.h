//
//  W A R N I N G
//  -------------
//
// This header is not part of the driver. It exists only for the tests, fuzz
// targets and benchmarks of this tree, which look at the state object's
// private members through it, and it may change from one commit to the next
// without notice. Nothing built into libvexolan.so includes it.
//
// We mean it.
//
#ifndef VEXOLAN_TESTS_SUPPORT_VEXOLAN_EXPOSED_H
#define VEXOLAN_TESTS_SUPPORT_VEXOLAN_EXPOSED_H

#include <QtCore/QList>
#include <utility>

#include "driver/vexolan_state.h"

// A Vexolan whose state and internal steps are public. It adds no member and
// no behaviour: a test makes one instead of a Vexolan to look inside.
class VexolanExposed : public Vexolan {
  public:
    // Transaction building and the scheduler's steps.
    using Vexolan::BuildModbusRead;
    using Vexolan::BuildModbusWrite;
    using Vexolan::BuildPrivateRead;
    using Vexolan::BuildPrivateWrite;
    using Vexolan::QueueFrame;
    using Vexolan::RestKey;
    // The answer check and the image.
    using Vexolan::CheckResponse;
    using Vexolan::DecodeResponse;
    using Vexolan::EchoWrite;
    // State.
    using Vexolan::answerException;
    using Vexolan::callback;
    using Vexolan::comInfo;
    using Vexolan::cycleIndex;
    using Vexolan::flashValues;
    using Vexolan::frameQueue;
    using Vexolan::image;
    using Vexolan::imageMutex;
    using Vexolan::lastFailed;
    using Vexolan::listKind;
    using Vexolan::listMutex;
    using Vexolan::onceBurst;
    using Vexolan::onceReadList;
    using Vexolan::passSteps;
    using Vexolan::policyFlight;
    using Vexolan::pollPolicy;
    using Vexolan::readList;
    using Vexolan::readListRebuilt;
    using Vexolan::resultRecord;
    using Vexolan::splits;
    using Vexolan::stationBuffers;
    using Vexolan::stationRests;
    using Vexolan::writeBurst;
    using Vexolan::writeList;
};

static_assert(sizeof(VexolanExposed) == sizeof(Vexolan), "a view, not a new state");

// The records of a cyclic list in cycle order, from the head.
inline QList<VarRecord> ToList(const vexolan::lists::CyclicList& list) {
    QList<VarRecord> out;
    out.reserve(list.size());
    for (int i = 0; i < list.size(); ++i) out.append(list[i]);
    return out;
}

// Every element of the station buffers.
struct StationBuffersExposed {
    // Calls visit(station, areaCode, address, element) for every element, in
    // no particular order.
    template <typename Visit>
    static void ForEach(vexolan::image::StationBuffers& buffers, Visit&& visit) {
        buffers.ForEach(std::forward<Visit>(visit));
    }
};

#endif  // VEXOLAN_TESTS_SUPPORT_VEXOLAN_EXPOSED_H
