// Shared pieces of the fuzz targets: a reader that turns the fuzzer's bytes
// into arguments, the checks that abort on a broken invariant, and the
// answers of the test PLC as a noisy line delivers them.
//
// Every target works on a Vexolan object of its own (never the library's
// global one), made fresh for each input, so one input cannot leak state
// into the next.
#ifndef VEXOLAN_FUZZ_FUZZ_SUPPORT_H
#define VEXOLAN_FUZZ_FUZZ_SUPPORT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "tests/support/reference_crc.h"
#include "tests/support/test_plc.h"
#include "tests/support/vexolan_exposed.h"

namespace fuzz {

// A fresh driver state object for each input. The object holds the whole
// register image (about 400 KB), so it is built in one reused static block
// rather than allocated and faulted in anew every time.
class FreshDriver {
  public:
    FreshDriver() : v_(new (Storage()) VexolanExposed()) {}
    ~FreshDriver() { v_->~VexolanExposed(); }
    FreshDriver(const FreshDriver&) = delete;
    FreshDriver& operator=(const FreshDriver&) = delete;
    VexolanExposed& operator*() const { return *v_; }
    VexolanExposed* operator->() const { return v_; }

  private:
    static void* Storage() {
        alignas(VexolanExposed) static unsigned char block[sizeof(VexolanExposed)];
        return block;
    }
    VexolanExposed* v_;
};

// A broken invariant is a fault of the driver: say which one and stop, so
// that the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "invariant violated: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}
inline void Require(bool ok, const char* what, long long a = 0, long long b = 0) {
    if (!ok) Fail(what, a, b);
}

// VEXOLAN_FUZZ_TRACE=1 in the environment prints what an input does, for
// reading a crash input or checking that a seed means what its name says.
inline bool Tracing() {
    static const bool on = std::getenv("VEXOLAN_FUZZ_TRACE") != nullptr;
    return on;
}
#define FUZZ_TRACE(...)                                           \
    do {                                                          \
        if (::fuzz::Tracing()) std::fprintf(stderr, __VA_ARGS__); \
    } while (0)

// Reads the input front to back; past its end every read gives 0, so any
// prefix of an input is an input too.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() {
        const uint8_t low = U8();
        return static_cast<uint16_t>(low | (U8() << 8));
    }
    int32_t I32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{U8()} << (8 * i);
        return static_cast<int32_t>(v);
    }
    bool Bit() { return (U8() & 1) != 0; }

    // Mostly a value in [lo, hi]; sometimes one of the values that break
    // arithmetic (0, -1, the extremes) or anything at all.
    int32_t Int(int32_t lo, int32_t hi) {
        const uint8_t sel = U8() % 16;
        if (sel < 12) {
            // Two bytes for a range that fits them, three for a wider one.
            const uint64_t span = static_cast<uint64_t>(int64_t{hi} - lo) + 1;
            uint32_t raw = U16();
            if (span > 0x10000) raw |= uint32_t{U8()} << 16;
            return static_cast<int32_t>(lo + static_cast<int64_t>(raw % span));
        }
        switch (sel) {
            case 12:
                return 0;
            case 13:
                return -1;
            case 14:
                return Bit() ? std::numeric_limits<int32_t>::max()
                             : std::numeric_limits<int32_t>::min();
            default:
                return I32();
        }
    }

    QByteArray Bytes(size_t n) {
        QByteArray out;
        for (size_t i = 0; i < n && !empty(); ++i) out.append(static_cast<char>(U8()));
        return out;
    }

    // Address text as a host or a typing operator may produce it.
    QString AddressText() {
        switch (U8() % 8) {
            case 0:
                return QString::number(Int(0, 140000));
            case 1:
                return QStringLiteral("%1.%2").arg(Int(0, 8200)).arg(Int(0, 9));
            case 2:
                return QString::fromLatin1(Bytes(U8() % 12));
            case 3:
                return QStringLiteral("%1.%2.%3").arg(Int(0, 99)).arg(Int(0, 9)).arg(U8());
            case 4:
                return QString();
            case 5: {
                static const char* const kOdd[] = {".", ".5", "3.", "..", "-1.0", "1.-9", "+4.2"};
                return QString::fromLatin1(kOdd[U8() % 7]);
            }
            case 6: {
                static const char* const kOdd[] = {" 12",         "12 ",        "+7",
                                                   "-3",          "0x10",       "1e3",
                                                   "99999999999", "2147483647", "-2147483648"};
                return QString::fromLatin1(kOdd[U8() % 9]);
            }
            default:
                return QString::fromUtf8(Bytes(U8() % 12));
        }
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The checks' own work needs no coverage feedback; leaving it out keeps the
// fuzzer's attention (and time) on the driver.
#if defined(__clang__) && __clang_major__ >= 13
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_NO_COVERAGE
#endif

// Frames are closed and checked with the tests' reference CRC, so that the
// checks do not lean on the driver's own tables.
using reference::Crc16;
// The write functions as a frame check needs them.
using WriteFunctionsSet = vexolan::framing::WriteFunctions;

FUZZ_NO_COVERAGE inline void PutCrc(QByteArray& r) {
    if (r.size() < 2) return;
    const uint16_t crc =
        Crc16(reinterpret_cast<const uint8_t*>(r.constData()), static_cast<size_t>(r.size() - 2));
    r[r.size() - 2] = static_cast<char>(crc & 0xFF);
    r[r.size() - 1] = static_cast<char>(crc >> 8);
}

// The codes DataCom may give: retry, the two accepted codes, and the six
// give-up families.
inline bool IsResultCode(int code) {
    return code == kVexolanRetry || VexolanIsAccepted(code) || VexolanIsGivenUp(code);
}

// The answer a PLC that understood the request would give: the test PLC's
// answer in the shape the frame expects, with data from the input and then
// a pattern. The input holds a pattern seed, a length and that many data
// bytes, whatever the frame, so that the bytes behind them decode the same
// for every frame.
FUZZ_NO_COVERAGE inline QByteArray CorrectAnswer(const ComFrame& f, Input& in) {
    const uint8_t seed = in.U8();
    const QByteArray given = in.Bytes(in.U8() % 17);
    return test_plc::ShapedAnswer(f, given, test_plc::Fill{seed, 31});
}

// How the frame under way was made, noted by the target when the frame was
// built: whether the Modbus builders made it (the frame format then), and
// whether it serves the write list.
struct FrameOrigin {
    bool modbus = false;
    bool write = false;
};

// Answer shapes a noisy line produces, chosen by the input.
struct Answer {
    QByteArray bytes;
    int count = 0;
    bool nullArray = false;
    bool foreign = false;  // CRC-valid, but answering another request
};

// A correct answer spoiled in one field a Modbus answer repeats of its
// request (station, function, exception form, byte count or the echoed
// address and value), its CRC made right again: what a late answer to
// another request looks like. Left unmarked when there was no field to spoil.
FUZZ_NO_COVERAGE inline void MakeForeign(const ComFrame& f, Answer& a, Input& in) {
    const int n = a.bytes.size();
    const bool write = f.dataLength == 0 && n == 8;
    if (n < (write ? 8 : 5)) return;
    const uint8_t which = in.U8();
    const auto flip = [&](int i) { a.bytes[i] = static_cast<char>(a.bytes[i] ^ (in.U8() | 1)); };
    switch (which % 4) {
        case 0:
            flip(0);
            break;
        case 1:
            flip(1);
            break;
        case 2:  // the exception form of the request's function
            a.bytes[1] = static_cast<char>(a.bytes[1] ^ 0x80);
            break;
        default:
            flip(write ? 2 + (which >> 2) % 4 : 2);
            break;
    }
    PutCrc(a.bytes);
    a.foreign = true;
}

inline Answer MakeAnswer(const ComFrame& f, Input& in) {
    Answer a;
    const uint8_t mode = in.U8();
    a.bytes = CorrectAnswer(f, in);
    a.count = a.bytes.size();
    switch (mode % 9) {
        case 0:
            break;  // correct
        case 1:
            MakeForeign(f, a, in);
            break;
        case 2:  // correct, with bytes of the next frame behind it
            a.bytes.append(in.Bytes(in.U8() % 8));
            break;
        case 3: {  // one byte hit by noise
            if (!a.bytes.isEmpty()) {
                const int i = in.U16() % a.bytes.size();
                a.bytes[i] = static_cast<char>(a.bytes[i] ^ (in.U8() | 1));
            }
            break;
        }
        case 4:  // nothing came
            a.bytes.clear();
            a.count = 0;
            break;
        case 5:  // the answer broke off, but the count claims it all
            a.bytes.truncate(in.U16() % (a.bytes.size() + 1));
            break;
        case 6:  // any bytes, closed by a valid CRC
            a.bytes = in.Bytes(in.U8() % 40);
            PutCrc(a.bytes);
            a.count = a.bytes.size();
            break;
        case 7:  // any bytes and any count
            a.bytes = in.Bytes(in.U8() % 40);
            a.count = in.Int(-2, 300);
            break;
        default:  // the host loses the array but not the count
            a.nullArray = true;
            break;
    }
    if ((mode & 0x80) != 0 && a.count > 0)
        a.count =
            in.Int(-2, static_cast<int32_t>(std::min<int64_t>(int64_t{a.count} + 4, INT32_MAX)));
    return a;
}

// What DataCom must answer for the head frame: the code, and whether the data
// went into the image. `retryCount` is the value before the call.
struct Expected {
    int status;
    int code;  // before the retry rule turned a failure into 0
    bool decoded;
};

// Whether a CRC-valid answer answers a Modbus request: station and function
// as sent, then the byte count a read expects or the address and value a
// write sent. Private-format answers and broadcasts have nothing to match.
FUZZ_NO_COVERAGE inline bool ReferenceAnswers(const ComFrame& f, const FrameOrigin& origin,
                                              const uint8_t* b, int count) {
    if (!origin.modbus || f.var.station == 0) return true;
    const auto* q = reinterpret_cast<const uint8_t*>(f.bytes.constData());
    if (f.bytes.size() < 6 || b[0] != q[0] || b[1] != q[1]) return false;
    if (origin.write) {
        if (count < 6) return false;
        for (int i = 2; i < 6; ++i)
            if (b[i] != q[i]) return false;
        return true;
    }
    return count >= 3 && b[2] == static_cast<uint8_t>(f.dataLength);
}

inline int ReferenceCheck(const ComFrame& f, const FrameOrigin& origin, const QByteArray* r,
                          int count) {
    if (f.var.station == 0 && count == 0) return 2;
    const int have = r != nullptr ? r->size() : 0;
    if (count < 2 || have < count) return 0;
    const auto* b = reinterpret_cast<const uint8_t*>(r->constData());
    const uint16_t crc = Crc16(b, static_cast<size_t>(count) - 2);
    if (b[count - 2] != (crc & 0xFF) || b[count - 1] != (crc >> 8)) return 0;
    if (!ReferenceAnswers(f, origin, b, count)) return 0;
    if (f.var.accessKind == kVexolanRead) return 1;
    if (f.var.accessKind == kVexolanWrite) return 2;
    return 0;
}

inline Expected ExpectedOutcome(const ComFrame& f, const FrameOrigin& origin, const ComInfo& ci,
                                const QByteArray* r, int count) {
    const bool standard = f.var.originTag == ci.originTag;
    const auto onPath = [standard](VexolanGiveUp cause) {
        return standard ? cause : VexolanAlternateCause(cause);
    };
    Expected e{0, 0, false};
    if (count == 0 && f.responseLength != kVexolanNoResponse) {
        e.code = VexolanGiveUpCode(onPath(kVexolanGiveUpNothingReceived), f.var.hostKey);
    } else if (count != f.responseLength && f.responseLength != kVexolanAnyResponseLength) {
        e.code = VexolanGiveUpCode(onPath(kVexolanGiveUpWrongLength), f.var.hostKey);
    } else {
        const int check = ReferenceCheck(f, origin, r, count);
        if (check == 0) {
            e.code = VexolanGiveUpCode(onPath(kVexolanGiveUpBadCheck), f.var.hostKey);
        } else if (standard) {
            e.code = kVexolanAccepted;
            e.decoded = check == 1;
        } else if (f.var.auxValue1 != kVexolanDecodeOnAlternate) {
            e.code = kVexolanAcceptedAlternate;
        } else {
            e.code = ci.framesDone == 1 ? kVexolanAcceptedAlternate : kVexolanAccepted;
            e.decoded = true;
        }
    }
    const bool failed = !VexolanIsAccepted(e.code);
    e.status = failed && int64_t{ci.retryCount} + 1 <= ci.retryLimit ? 0 : e.code;
    return e;
}

FUZZ_NO_COVERAGE inline uint32_t BigEndian16At(const uint8_t* b) {
    return (uint32_t{b[0]} << 8) | b[1];
}
FUZZ_NO_COVERAGE inline uint32_t BigEndian32At(const uint8_t* b) {
    return (BigEndian16At(b) << 16) | BigEndian16At(b + 2);
}

// What a Modbus request must carry for its record: the function and the
// reference base of its area, written out here apart from the builders.
// Reads and writes of one area do not mirror each other.
FUZZ_NO_COVERAGE inline bool ReferenceMapping(int32_t area, bool write, int& function,
                                              uint32_t& base) {
    static const int kReadFunction[6] = {2, 1, 2, 4, 3, 4};
    static const uint32_t kReadBase[6] = {10001, 1, 10065, 30001, 40001, 30017};
    if (area < 0 || area > 5) return false;
    if (!write) {
        function = kReadFunction[area];
        base = kReadBase[area];
        return true;
    }
    if (area == 0 || area == 3) return false;
    function = area <= 2 ? 5 : 16;
    base = area == 1 ? 1 : area == 2 ? 65 : area == 4 ? 40001 : 40017;
    return true;
}

// The request's contents against its record: function, wire address (base
// + address, modulo 65536), quantity and values; for the private format,
// every header field cut to its width and the data as given.
// `functions`: the write functions the driver was given, which choose
// functions 15 and 16 over 5 and 6.
FUZZ_NO_COVERAGE inline void CheckRequestContents(const ComFrame& f, bool privateFormat, bool write,
                                                  WriteFunctionsSet functions) {
    const auto* b = reinterpret_cast<const uint8_t*>(f.bytes.constData());
    const int n = f.bytes.size();
    const VarRecord& r = f.var;
    const QByteArray& d = r.data;
    if (privateFormat) {
        Require(b[1] == (static_cast<uint32_t>(r.hostKey) & 0xFF) &&
                    b[2] == (static_cast<uint32_t>(r.accessKind) & 0xFF) &&
                    b[3] == (static_cast<uint32_t>(r.originTag) & 0xFF) &&
                    b[4] == (static_cast<uint32_t>(r.station) & 0xFF),
                "private header bytes 1 to 4 carry the record's fields");
        Require(BigEndian16At(b + 5) == (static_cast<uint32_t>(r.areaCode) & 0xFFFF) &&
                    BigEndian32At(b + 7) == static_cast<uint32_t>(r.address) &&
                    BigEndian16At(b + 11) == (static_cast<uint32_t>(r.count) & 0xFFFF) &&
                    BigEndian32At(b + 13) == static_cast<uint32_t>(r.auxValue1) &&
                    BigEndian32At(b + 17) == static_cast<uint32_t>(r.auxValue2),
                "private header fields carry the record's area, address, count and aux values");
        const int data = write ? d.size() : 0;
        Require(n == 22 + data, "private request length", n, data);
        for (int i = 0; i < data; ++i)
            Require(b[21 + i] == static_cast<uint8_t>(d[i]), "private request data", i);
        return;
    }
    int function = 0;
    uint32_t base = 0;
    Require(ReferenceMapping(r.areaCode, write, function, base), "a Modbus request has an area",
            r.areaCode);
    int64_t count = r.count;
    if (write && function == 16 && count == 1 && !functions.registersAs16) function = 6;
    if (write && function == 5 && functions.coilsAs15) {
        function = 15;
        count = std::max<int64_t>(count, 1);
    }
    Require(b[1] == function, "request function", b[1], function);
    Require(BigEndian16At(b + 2) == ((base + static_cast<uint32_t>(r.address)) & 0xFFFF),
            "wire address is base + address modulo 65536", BigEndian16At(b + 2), r.address);
    const auto word = [&](int64_t i) -> uint32_t {
        if (2 * i + 1 >= d.size()) return 0;
        return (uint32_t{static_cast<uint8_t>(d[static_cast<int>(2 * i + 1)])} << 8) |
               static_cast<uint8_t>(d[static_cast<int>(2 * i)]);
    };
    uint32_t field = 0;
    switch (function) {
        case 1:
        case 2:
            field = static_cast<uint32_t>(count * 8) & 0xFFFF;
            break;
        case 3:
        case 4:
            field = static_cast<uint32_t>(count) & 0xFFFF;
            break;
        case 5:
            field = !d.isEmpty() && d[0] == 1 ? 0xFF00 : 0;
            break;
        case 6:
            field = word(0);
            break;
        default:
            field = static_cast<uint32_t>(count) & 0xFFFF;
            break;
    }
    Require(BigEndian16At(b + 4) == field, "request quantity or value", BigEndian16At(b + 4),
            field);
    if (function == 15) {
        const int64_t bytes = (count + 7) / 8;
        Require(n == 9 + bytes, "function 15 request length", n, count);
        Require(b[6] == (static_cast<uint32_t>(bytes) & 0xFF), "function 15 byte count", b[6]);
        for (int64_t i = 0; i < count && i < 512; ++i) {
            const bool on = i < d.size() && d[static_cast<int>(i)] == 1;
            Require(((b[7 + i / 8] >> (i % 8)) & 1) == (on ? 1 : 0), "function 15 coil", i);
        }
        return;
    }
    if (function != 16) {
        Require(n == 8, "an eight-byte request", n);
        return;
    }
    Require(n == 9 + 2 * count, "function 16 request length", n, count);
    Require(b[6] == (static_cast<uint32_t>(2 * count) & 0xFF), "function 16 byte count", b[6]);
    for (int64_t i = 0; i < count && i < 64; ++i)
        Require(BigEndian16At(b + 7 + 2 * i) == word(i), "function 16 value", i, word(i));
}

// The shape of a request frame as it leaves the builder, and its contents.
FUZZ_NO_COVERAGE inline void CheckFrame(const ComFrame& f, bool privateFormat, bool write,
                                        WriteFunctionsSet functions = {}) {
    Require(f.length == f.bytes.size(), "frame length equals its bytes", f.length, f.bytes.size());
    if (f.var.station == 0)
        Require(f.responseLength == 0 && f.dataOffset == 0 && f.dataLength == 0,
                "a broadcast expects no answer", f.responseLength, f.dataLength);
    const auto* b = reinterpret_cast<const uint8_t*>(f.bytes.constData());
    const int n = f.bytes.size();
    if (!privateFormat) {
        Require(n >= 6, "a Modbus request has station, function, address and CRC", n);
        Require(b[0] == (static_cast<uint32_t>(f.var.station) & 0xFF), "station byte", b[0],
                f.var.station);
        if (n - 2 <= 0xFFFF) {
            const uint16_t crc = Crc16(b, static_cast<size_t>(n - 2));
            Require(b[n - 2] == (crc & 0xFF) && b[n - 1] == (crc >> 8), "request CRC", crc);
        }
    } else {
        Require(n >= 22, "a private request has its fixed header", n);
        Require(b[0] == (n & 0xFF), "private length byte", b[0], n);
        if (n - 1 <= 0xFFFF) {
            unsigned sum = 0;
            for (int i = 0; i < n - 1; ++i) sum += b[i];
            Require(b[n - 1] == (sum & 0xFF), "private check byte", b[n - 1], sum & 0xFF);
        }
    }
    CheckRequestContents(f, privateFormat, write, functions);
}

// The result record names the record that finished: the one the frame
// served.
FUZZ_NO_COVERAGE inline void CheckResultNames(const VarRecord& result, const VarRecord& served) {
    Require(result.hostKey == served.hostKey && result.hostItem == served.hostItem &&
                result.areaCode == served.areaCode && result.address == served.address &&
                result.station == served.station,
            "the result record names the record that finished", result.address, served.address);
}

// The one-shot read callback records its calls and never re-enters.
struct CallbackLog {
    int calls = 0;
    int tag = 0, key = 0, item = 0, outcome = 0;
};
inline CallbackLog& Callbacks() {
    static CallbackLog log;
    return log;
}
inline void RecordCallback(int tag, int key, int item, int outcome) {
    CallbackLog& log = Callbacks();
    ++log.calls;
    log.tag = tag;
    log.key = key;
    log.item = item;
    log.outcome = outcome;
    Require(outcome == 1 || outcome == 2, "callback outcome is 1 or 2", outcome);
}

// Reads one element through the host's entry point; address texts that the
// conversion maps back to exactly this element.
inline QString WordText(int64_t word) {
    return QString::number(2 * word);
}
inline QString BitText(int64_t bit) {
    return QStringLiteral("%1.%2").arg(bit / 8).arg(bit % 8);
}

}  // namespace fuzz

#endif  // VEXOLAN_FUZZ_FUZZ_SUPPORT_H
