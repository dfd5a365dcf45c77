// The test PLC: the answers a PLC gives to the frames the driver makes, for
// the unit tests, the stress test, the fuzz targets and the benchmarks.
//
// Two ways to answer. `Plc` is a PLC with memory: it reads the request bytes
// as a PLC does, applies the writes it hears and answers reads from its
// memory; it is the one place in the tests that knows what each Modbus
// function asks and answers. `ShapedAnswer` answers from the frame's own
// description of the answer it expects (length, data length), with data
// the caller gives, whatever the frame asked: the form the fuzz targets and
// the benchmarks need, and the unit tests where only the verdict matters.
// `Spoil` then hands an answer to the host the way a noisy line or a silent
// station does.
//
// Frames are closed with the tests' reference CRC, apart from the driver's.
// No test framework here: the fuzz targets and the benchmarks use it too.
#ifndef VEXOLAN_TESTS_SUPPORT_TEST_PLC_H
#define VEXOLAN_TESTS_SUPPORT_TEST_PLC_H

#include <QtCore/QByteArray>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include "tests/support/reference_crc.h"
#include "vexolan/vexolan.h"

namespace test_plc {

using reference::WithCrc;

// Bytes written out as numbers: Bytes({0x01, 0x03}).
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

// A read answer: station, function, byte count, the data (words high byte
// first, as the wire carries them), CRC.
inline QByteArray CountedAnswer(uint8_t station, uint8_t function, const QByteArray& data) {
    QByteArray out;
    out.append(static_cast<char>(station));
    out.append(static_cast<char>(function));
    out.append(static_cast<char>(data.size() & 0xFF));
    out.append(data);
    return WithCrc(out);
}

// A write answer: the request's station, function, reference number and
// value or quantity, and a fresh CRC; 8 bytes.
inline QByteArray EchoAnswer(const QByteArray& request) {
    return WithCrc(request.left(6));
}

// A refusal: the request's station, its function with the exception bit
// set, the exception code (2 a missing address, 3 a length not served).
inline QByteArray ExceptionAnswer(const QByteArray& request, uint8_t code) {
    return WithCrc(Bytes({At(request, 0), At(request, 1) | 0x80, code}));
}

// Data bytes past those given: answer byte i holds start + step * i.
struct Fill {
    uint8_t start = 0;
    uint8_t step = 0;
};

// Answers longer than this are never built: it still covers a bit read of
// 65535 bytes and a word read of 32767 words.
constexpr int kLargestAnswer = 70000;

// The answer a PLC that understood `frame` gives, as long as the frame
// expects: nothing when it expects none (a broadcast) or no set length; for
// a write (8 bytes, no data) the echo of the request's first six bytes;
// otherwise the station and function as sent, the byte count, `data` and
// then `fill`, and the CRC. The driver judges a private-format answer by
// length and CRC alone, so the same shapes serve that format.
REFERENCE_NO_COVERAGE inline QByteArray ShapedAnswer(const ComFrame& frame,
                                                     const QByteArray& data = QByteArray(),
                                                     Fill fill = Fill()) {
    const int n = frame.responseLength;
    if (n <= 0 || n > kLargestAnswer) return QByteArray();
    QByteArray answer(n, '\0');
    char* r = answer.data();
    const bool write = frame.dataLength == 0 && n == 8;
    const int copied = write ? 6 : 2;
    for (int i = 0; i < copied && i < n - 2 && i < frame.bytes.size(); ++i)
        r[i] = frame.bytes.at(i);
    if (!write && n > 4) r[2] = static_cast<char>(frame.dataLength & 0xFF);
    const int first = write ? 6 : 3;
    for (int i = first; i < n - 2; ++i)
        r[i] = i - first < data.size() ? data.at(i - first)
                                       : static_cast<char>(fill.start + fill.step * i);
    if (n >= 2) {
        const uint16_t crc =
            reference::Crc16(reinterpret_cast<const uint8_t*>(r), static_cast<size_t>(n - 2));
        r[n - 2] = static_cast<char>(crc & 0xFF);
        r[n - 1] = static_cast<char>(crc >> 8);
    }
    return answer;
}

// The PLC's four Modbus tables.
enum class Table { Coils, DiscreteInputs, InputRegisters, HoldingRegisters };

// A PLC with memory, per station and table, by the reference number the
// requests carry (40001 is the first holding register); everything reads 0
// until set.
class Plc {
  public:
    uint16_t Get(int station, Table table, int reference) const {
        const auto it = memory_.find(station);
        if (it == memory_.end()) return 0;
        return it->second[Index(table)][static_cast<uint16_t>(reference)];
    }
    void Set(int station, Table table, int reference, uint16_t value) {
        std::array<std::vector<uint16_t>, 4>& tables = memory_[station];
        if (tables[0].empty())
            for (std::vector<uint16_t>& t : tables) t.assign(65536, 0);
        tables[Index(table)][static_cast<uint16_t>(reference)] = value;
    }

    // Functions this PLC lacks: a request of one draws exception 1 (illegal
    // function) and changes nothing.
    std::set<int> lacking;

    // The answer to `request`, after applying a write to memory. Station 0
    // is a broadcast: a write goes into the memory of station 0 and nothing
    // is answered. A request too short or with a bad CRC is not heard (it
    // counts in `unheard`); an unknown function is not answered either.
    QByteArray Answer(const QByteArray& request) {
        const auto* q = reinterpret_cast<const uint8_t*>(request.constData());
        if (request.size() < 8 || !reference::EndsWithCrc(q, static_cast<size_t>(request.size()))) {
            ++unheard;
            return QByteArray();
        }
        const int station = At(request, 0);
        const int function = At(request, 1);
        const int reference = BigEndian16(request, 2);
        const int quantity = BigEndian16(request, 4);
        if (lacking.count(function) != 0)
            return station == 0 ? QByteArray() : ExceptionAnswer(request, 1);
        QByteArray answer;
        switch (function) {
            case kVexolanReadCoils:
            case kVexolanReadDiscreteInputs: {  // bits packed from the lowest
                const Table t =
                    function == kVexolanReadCoils ? Table::Coils : Table::DiscreteInputs;
                QByteArray data((quantity + 7) / 8, '\0');
                for (int i = 0; i < quantity; ++i)
                    if (Get(station, t, reference + i) != 0)
                        data[i / 8] = static_cast<char>(At(data, i / 8) | (1 << (i % 8)));
                answer = CountedAnswer(static_cast<uint8_t>(station),
                                       static_cast<uint8_t>(function), data);
                break;
            }
            case kVexolanReadHoldingRegisters:
            case kVexolanReadInputRegisters: {
                const Table t = function == kVexolanReadHoldingRegisters ? Table::HoldingRegisters
                                                                         : Table::InputRegisters;
                QByteArray data;
                for (int i = 0; i < quantity; ++i) {
                    const uint16_t v = Get(station, t, reference + i);
                    data.append(static_cast<char>(v >> 8));
                    data.append(static_cast<char>(v & 0xFF));
                }
                answer = CountedAnswer(static_cast<uint8_t>(station),
                                       static_cast<uint8_t>(function), data);
                break;
            }
            case kVexolanWriteSingleCoil:
                Set(station, Table::Coils, reference, quantity == 0xFF00 ? 1 : 0);
                answer = EchoAnswer(request);
                break;
            case kVexolanWriteSingleRegister:
                Set(station, Table::HoldingRegisters, reference, static_cast<uint16_t>(quantity));
                answer = EchoAnswer(request);
                break;
            case kVexolanWriteMultipleCoils:
                for (int i = 0; i < quantity && 7 + i / 8 < request.size() - 2; ++i)
                    Set(station, Table::Coils, reference + i,
                        (At(request, 7 + i / 8) >> (i % 8)) & 1);
                answer = EchoAnswer(request);
                break;
            case kVexolanWriteMultipleRegisters:
                for (int i = 0; i < quantity && 8 + 2 * i < request.size() - 2; ++i)
                    Set(station, Table::HoldingRegisters, reference + i,
                        BigEndian16(request, 7 + 2 * i));
                answer = EchoAnswer(request);
                break;
            default:
                return QByteArray();
        }
        return station == 0 ? QByteArray() : answer;
    }

    int unheard = 0;  // requests too short or with a bad CRC

  private:
    static size_t Index(Table t) { return static_cast<size_t>(t); }
    std::map<int, std::array<std::vector<uint16_t>, 4>> memory_;
};

// How an answer comes back to the host.
enum class Fault {
    None,        // the answer as made
    BadCrc,      // the last check byte flipped
    SwappedCrc,  // the check bytes high byte first
    Truncated,   // the last byte lost: one byte short
    Silent,      // the station never heard the request: nothing comes back
    Trailing,    // the answer followed by line noise beyond the count
};

// What the host hands to DataCom: the bytes on the line and their count.
struct Received {
    QByteArray bytes;
    int count = 0;
};

// An answer spoiled by `fault`. SwappedCrc shows nothing on an answer whose
// two check bytes are equal; the caller picks one where they differ.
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
                answer[n - 2] = answer[n - 1];
                answer[n - 1] = low;
            }
            return {answer, n};
        case Fault::Truncated:
            return {answer.left(n - 1), n > 0 ? n - 1 : 0};
        case Fault::Silent:
            return {QByteArray(), 0};
        case Fault::Trailing:
            return {answer + Bytes({0x01, 0x03, 0xFF, 0x00}), n};
    }
    return {answer, n};
}

}  // namespace test_plc

#endif  // VEXOLAN_TESTS_SUPPORT_TEST_PLC_H
