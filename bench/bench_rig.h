// A driver instance with its settings record, as a host sets it up, and the
// canned answers the benchmarks feed back to it.
#ifndef VEXOLAN_BENCH_BENCH_RIG_H
#define VEXOLAN_BENCH_BENCH_RIG_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/test_plc.h"
#include "tests/support/vexolan_exposed.h"

namespace bench {

struct Rig {
    std::unique_ptr<VexolanExposed> driver = std::make_unique<VexolanExposed>();
    ComInfo info{};

    explicit Rig(bool multiStation, int32_t blockSize = 16) {
        info.blockSize = blockSize;
        info.stationNo = 1;
        info.retryLimit = 3;
        info.multiStation = multiStation ? 1 : 0;
        info.frameFormat = 0;
        info.originTag = 0;
        info.runMode = 2;
        driver->SetComInfo(&info);
    }
};

// A correct Modbus answer to a read of `words` registers (function 3) from
// `station`: it serves every block of that size on that station.
inline QByteArray WordReadAnswer(int words, int station = 1) {
    QByteArray data;
    for (int i = 0; i < 2 * words; ++i) data.append(static_cast<char>(0x11 * (i + 1)));
    return test_plc::CountedAnswer(static_cast<uint8_t>(station), kVexolanReadHoldingRegisters,
                                   data);
}

// A cyclic block as the rebuild makes it.
inline VarRecord Block(int32_t areaCode, int32_t address, int32_t station, int32_t count) {
    VarRecord r;
    r.hostItem = -1;
    r.areaCode = areaCode;
    r.address = address;
    r.station = station;
    r.count = count;
    return r;
}

// The host's screen variables: the records and the list of their addresses
// that ReCreatReadVarList takes.
struct HostVars {
    std::vector<HostVar> storage;
    QList<HostVar*> list;

    void Link() {
        list.clear();
        list.reserve(static_cast<int>(storage.size()));
        for (HostVar& v : storage) list.append(&v);
    }
};

inline HostVar MakeHostVar(int areaCode, int station, const QString& addressText, int count) {
    HostVar v;
    v.hostByte0 = 0;
    v.areaCode = static_cast<uint8_t>(areaCode);
    v.station = static_cast<uint8_t>(station);
    v.hostByte3 = 0;
    v.hostWord = 0;
    v.addressText = addressText;
    v.count = count;
    return v;
}

// Random variables over all six areas: bit variables of 1 to 16 bits at
// "byte.bit", word variables of 1 to 4 words at a byte number, on stations
// 1 to `stations` (used in multi-station mode only).
inline void MakeRandomHostVars(int n, int stations, uint32_t seed, HostVars& out) {
    std::mt19937 rng(seed);
    out.storage.clear();
    out.storage.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int area = static_cast<int>(rng() % 6);
        const int station = static_cast<int>(1 + rng() % static_cast<uint32_t>(stations));
        if (area <= 2) {
            const QString text = QString::number(rng() % 8192) + '.' + QString::number(rng() % 8);
            out.storage.push_back(
                MakeHostVar(area, station, text, static_cast<int>(1 + rng() % 16)));
        } else {
            const QString text = QString::number(2 * (rng() % 65532));
            out.storage.push_back(
                MakeHostVar(area, station, text, static_cast<int>(1 + rng() % 4)));
        }
    }
    out.Link();
}

// A correct answer to the read `frame` asks for: its station and function,
// the byte count of its data, filler data and the CRC.
inline QByteArray AnswerFor(const ComFrame& frame) {
    return test_plc::ShapedAnswer(frame, QByteArray(), test_plc::Fill{0x33, 0});
}

}  // namespace bench

#endif  // VEXOLAN_BENCH_BENCH_RIG_H
