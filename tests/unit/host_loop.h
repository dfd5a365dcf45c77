// The host's loop for the unit tests: ask for the frame to send, let the
// test PLC answer it (or not), hand the answer back to DataCom.
#ifndef VEXOLAN_TESTS_UNIT_HOST_LOOP_H
#define VEXOLAN_TESTS_UNIT_HOST_LOOP_H

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <vector>

#include "tests/support/test_plc.h"
#include "tests/support/vexolan_exposed.h"

namespace host_loop {

// One round of the loop.
struct Exchange {
    bool sent = false;   // a frame was handed out
    QByteArray request;  // its bytes
    int status = -1;     // status of the returned result record
};

inline Exchange HostStep(VexolanExposed& driver, test_plc::Plc& plc,
                         test_plc::Fault fault = test_plc::Fault::None) {
    using test_plc::Fault;
    Exchange ex;
    ComFrame* frame = driver.ComCommunication();
    if (frame == nullptr) return ex;
    ex.sent = true;
    ex.request = frame->bytes.left(frame->length);
    QByteArray answer;
    if (fault != Fault::Silent) answer = plc.Answer(ex.request);
    // No answer is awaited from a broadcast.
    if (frame->responseLength == 0) answer.clear();
    if (fault == Fault::SwappedCrc && answer.size() >= 2 &&
        answer.at(answer.size() - 2) == answer.at(answer.size() - 1))
        ADD_FAILURE() << "CRC bytes equal: swapping them shows nothing";
    test_plc::Received r = test_plc::Spoil(answer, answer.isEmpty() ? Fault::Silent : fault);
    ex.status = driver.DataCom(&r.bytes, r.count)->status;
    return ex;
}

// Runs the loop until nothing is left to send or `limit` rounds have passed;
// returns the statuses in order.
inline std::vector<int> HostRun(VexolanExposed& driver, test_plc::Plc& plc, int limit) {
    std::vector<int> statuses;
    for (int i = 0; i < limit; ++i) {
        const Exchange ex = HostStep(driver, plc);
        if (!ex.sent) break;
        statuses.push_back(ex.status);
    }
    return statuses;
}

}  // namespace host_loop

#endif  // VEXOLAN_TESTS_UNIT_HOST_LOOP_H
