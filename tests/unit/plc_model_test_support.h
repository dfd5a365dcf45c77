// A small PLC for tests that play the host's loop: it answers Modbus RTU
// request frames from its own memory, applies the writes it receives to that
// memory, and can spoil its answer the way a noisy line or a silent station
// does. Memory is held per station, by Modbus table and by the reference
// number that the frames carry (40001 is the first holding register).
#ifndef VEXOLAN_TESTS_UNIT_PLC_MODEL_TEST_SUPPORT_H
#define VEXOLAN_TESTS_UNIT_PLC_MODEL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <tuple>
#include <vector>

#include "plc_model.h"
#include "tests/support/vexolan_exposed.h"

namespace plc_model_support {

// The CRC is the model's own bitwise form, apart from the driver's.
using plc_model::WithCrc;
inline uint16_t ModbusCrc(const char* bytes, int n) {
    return reference::Crc16(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(n));
}

inline QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

inline uint8_t At(const QByteArray& a, int i) {
    return static_cast<uint8_t>(a.at(i));
}
inline uint16_t BigEndian16(const QByteArray& a, int i) {
    return static_cast<uint16_t>((At(a, i) << 8) | At(a, i + 1));
}

enum class Table { Coils, DiscreteInputs, InputRegisters, HoldingRegisters };

// How the answer comes back to the host.
enum class Fault {
    None,        // the correct answer
    BadCrc,      // the last check byte flipped
    SwappedCrc,  // the check bytes high byte first
    Truncated,   // the last byte lost: one byte short
    Silent,      // the station never heard the request: nothing comes back
    Trailing,    // the correct answer followed by line noise beyond the count
};

class PlcModel {
  public:
    uint16_t Get(int station, Table table, int reference) const {
        const auto it = memory_.find({station, table, static_cast<uint16_t>(reference)});
        return it == memory_.end() ? 0 : it->second;
    }
    void Set(int station, Table table, int reference, uint16_t value) {
        memory_[{station, table, static_cast<uint16_t>(reference)}] = value;
    }

    // The correct answer to a request, after applying a write to memory.
    // Station 0 is a broadcast: writes are applied to the memory of station
    // 0 and nothing is answered. An unknown function gets no answer either.
    QByteArray Reply(const QByteArray& request) {
        requests.push_back(request);
        if (request.size() < 8) {
            ADD_FAILURE() << "request shorter than 8 bytes";
            return {};
        }
        const uint16_t crc = ModbusCrc(request.constData(), request.size() - 2);
        EXPECT_EQ(At(request, request.size() - 2), crc & 0xFF) << "request CRC (low byte)";
        EXPECT_EQ(At(request, request.size() - 1), crc >> 8) << "request CRC (high byte)";
        const int station = At(request, 0);
        const int function = At(request, 1);
        const int reference = BigEndian16(request, 2);
        const int quantity = BigEndian16(request, 4);
        QByteArray head;
        head.append(request.left(2));
        switch (function) {
            case 1:
            case 2: {
                const Table t = function == 1 ? Table::Coils : Table::DiscreteInputs;
                QByteArray data((quantity + 7) / 8, '\0');
                for (int i = 0; i < quantity; ++i)
                    if (Get(station, t, reference + i) != 0)
                        data[i / 8] = static_cast<char>(At(data, i / 8) | (1 << (i % 8)));
                head.append(static_cast<char>(data.size()));
                return station == 0 ? QByteArray() : WithCrc(head + data);
            }
            case 3:
            case 4: {
                const Table t = function == 3 ? Table::HoldingRegisters : Table::InputRegisters;
                head.append(static_cast<char>(2 * quantity));
                for (int i = 0; i < quantity; ++i) {
                    const uint16_t v = Get(station, t, reference + i);
                    head.append(static_cast<char>(v >> 8));
                    head.append(static_cast<char>(v & 0xFF));
                }
                return station == 0 ? QByteArray() : WithCrc(head);
            }
            case 5:
                Set(station, Table::Coils, reference, At(request, 4) == 0xFF ? 1 : 0);
                return station == 0 ? QByteArray() : request.left(8);
            case 6:
                Set(station, Table::HoldingRegisters, reference, BigEndian16(request, 4));
                return station == 0 ? QByteArray() : request.left(8);
            case 16:
                for (int i = 0; i < quantity && 8 + 2 * i < request.size() - 2; ++i)
                    Set(station, Table::HoldingRegisters, reference + i,
                        BigEndian16(request, 7 + 2 * i));
                return station == 0 ? QByteArray() : WithCrc(request.left(6));
            default:
                return {};
        }
    }

    std::vector<QByteArray> requests;  // every request the model has heard

  private:
    std::map<std::tuple<int, Table, uint16_t>, uint16_t> memory_;
};

// What the host hands to DataCom: the bytes on the line and their count.
struct Received {
    QByteArray bytes;
    int count = 0;
};

inline Received Spoil(QByteArray answer, Fault fault) {
    const int n = answer.size();
    switch (fault) {
        case Fault::None:
            return {answer, n};
        case Fault::BadCrc:
            if (n > 0) answer[n - 1] = static_cast<char>(At(answer, n - 1) ^ 0x5A);
            return {answer, n};
        case Fault::SwappedCrc:
            if (n >= 2) {
                const char low = answer[n - 2];
                if (low == answer[n - 1])
                    ADD_FAILURE() << "CRC bytes equal: swapping shows nothing";
                answer[n - 2] = answer[n - 1];
                answer[n - 1] = low;
            }
            return {answer, n};
        case Fault::Truncated:
            return {answer.left(n - 1), n - 1};
        case Fault::Silent:
            return {QByteArray(), 0};
        case Fault::Trailing:
            return {answer + Bytes({0x01, 0x03, 0xFF, 0x00}), n};
    }
    return {answer, n};
}

// One round of the host's loop: ask for the frame to send, let the PLC
// answer it (or not), hand the answer back.
struct Exchange {
    bool sent = false;   // a frame was handed out
    QByteArray request;  // its bytes
    int status = -1;     // status of the returned result record
};

inline Exchange HostStep(VexolanExposed& driver, PlcModel& plc, Fault fault = Fault::None) {
    Exchange ex;
    ComFrame* frame = driver.ComCommunication();
    if (frame == nullptr) return ex;
    ex.sent = true;
    ex.request = frame->bytes.left(frame->length);
    QByteArray answer;
    if (fault != Fault::Silent) answer = plc.Reply(ex.request);
    // No answer is awaited from a broadcast.
    if (frame->responseLength == 0) answer.clear();
    Received r = Spoil(answer, answer.isEmpty() ? Fault::Silent : fault);
    ex.status = driver.DataCom(&r.bytes, r.count)->status;
    return ex;
}

// Runs the loop until nothing is left to send or `limit` rounds have passed;
// returns the statuses in order.
inline std::vector<int> HostRun(VexolanExposed& driver, PlcModel& plc, int limit) {
    std::vector<int> statuses;
    for (int i = 0; i < limit; ++i) {
        const Exchange ex = HostStep(driver, plc);
        if (!ex.sent) break;
        statuses.push_back(ex.status);
    }
    return statuses;
}

}  // namespace plc_model_support

#endif  // VEXOLAN_TESTS_UNIT_PLC_MODEL_TEST_SUPPORT_H
