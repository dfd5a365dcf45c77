// Fuzz target "responses": whatever comes back over the wire, for whatever
// record the host queued.
//
// The input names a few records (any area code, address, count, station,
// format, origin tag, auxValue1), queues them through AddListWriteVar,
// AddListOnceReadVar (mode 1) and AddListReadVar, then runs rounds of
// ComCommunication followed by DataCom with a correct, damaged, short, long,
// missing or arbitrary answer and an arbitrary count, in both station modes.
// After every call the target checks what the driver must guarantee: the
// result code DataCom must give (computed here from the frame and the
// answer), the retry count, the list that advanced, the drop after a
// give-up, the one-shot callback, the frame's own shape and contents, the
// record the result names, that the data of an accepted read (or the value
// of a write being sent) is what the image now shows and that nothing
// outside the block changed, and that a CRC-valid answer to another request
// is never accepted.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "fuzz/fuzz_support.h"

namespace {

using namespace vexolan;
using namespace vexolan::image;

using fuzz::Input;
using fuzz::Require;

VarRecord DecodeRecord(Input& in, const ComInfo& ci, bool write) {
    VarRecord r;
    r.hostKey = in.Int(-1, 13);
    r.hostItem = in.Int(-1, 3);
    r.accessKind = write ? in.Int(1, 2) : in.Int(0, 2);
    if (write && r.accessKind == 2) r.accessKind = 1;
    r.frameFormat = in.U8() & 1;
    r.originTag = in.Bit() ? ci.originTag : in.U8() % 4;
    r.areaCode = in.Int(-1, 7);
    r.address = in.Int(0, 70000);
    r.station = in.Int(0, 3);
    r.count = in.Int(0, 300);
    r.auxValue1 = in.Int(-1, 1);
    r.auxValue2 = in.I32();
    r.addressText = QString::number(r.address);
    r.data = in.Bytes(in.U8() % 64);
    return r;
}

// One element of the image through GetRegisterData: bit as 0/1, word as
// low | high << 8.
int ReadElement(VexolanExposed& v, int32_t area, int64_t element, int32_t station) {
    QByteArray out;
    const bool bits = VexolanIsBitArea(area);
    const int ok = v.GetRegisterData(
        QString(), area, bits ? fuzz::BitText(element) : fuzz::WordText(element), station, out, 1);
    Require(ok == 1, "GetRegisterData accepts an address inside the area", area, element);
    if (bits) {
        Require(out.size() >= 1 && (out.at(0) == 0 || out.at(0) == 1), "a bit reads as 0 or 1");
        return out.at(0);
    }
    Require(out.size() >= 2, "a word reads as two bytes", out.size());
    return static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8);
}

// The data bytes of an accepted read are in the image (the first elements of
// the block, which is enough to catch a misplaced or mis-ordered copy).
void CheckDecoded(VexolanExposed& v, const ComInfo& ci, const ComFrame& f, const QByteArray& r,
                  int count) {
    const int32_t area = f.var.areaCode;
    const int64_t a = f.var.address;
    const int64_t o = f.dataOffset;
    const int64_t length = f.dataLength;
    const bool multi = ci.multiStation != 0;
    const auto* b = reinterpret_cast<const uint8_t*>(r.constData());
    const auto have = [&](int64_t i) { return i >= 0 && i < count; };
    if (length <= 0 || o < 0 || a < 0) return;
    if (VexolanIsBitArea(area)) {
        // Station buffers key a bit byte by the block's own address; only a
        // block on a byte boundary is read back under the same key.
        if (multi && a % 8 != 0) return;
        for (int64_t j = 0; j < length && j < 4; ++j) {
            const int64_t firstBit = multi ? a + 8 * j : 8 * ((a >> 3) + j);
            if (firstBit + 8 > kVexolanBitAreaBits) break;
            if (!have(o + j) && !multi) break;
            const int expected = have(o + j) ? b[o + j] : 0;
            for (int k = 0; k < 8; ++k)
                Require(ReadElement(v, area, firstBit + k, f.var.station) == ((expected >> k) & 1),
                        "decoded bit reads back", firstBit + k, expected);
        }
    } else if (VexolanIsWordArea(area)) {
        for (int64_t k = 0; k < length / 2 && k < 8; ++k) {
            const int64_t w = a + k;
            if (w >= kVexolanWordAreaWords) break;
            const bool present = have(o + 2 * k + 1);
            if (!present && !multi) break;
            const int expected = present ? (b[o + 2 * k] << 8) | b[o + 2 * k + 1] : 0;
            Require(ReadElement(v, area, w, f.var.station) == expected, "decoded word reads back",
                    w, expected);
        }
    }
}

// The value of a write whose frame was just built is in the image.
void CheckEchoed(VexolanExposed& v, const ComInfo& ci, const VarRecord& w) {
    const int32_t area = w.areaCode;
    const int64_t a = w.address;
    const QByteArray& d = w.data;
    if (VexolanIsBitArea(area)) {
        for (int64_t i = 0; i < w.count && i < d.size() && i < 16; ++i) {
            const int64_t bit = a + i;
            if (!VexolanInArea(area, bit)) continue;
            if (ci.multiStation != 0) {
                // A byte whose last answer broke off keeps waiting for a good
                // answer; the echo leaves it alone.
                QMutexLocker lock(&v.imageMutex);
                if (v.stationBuffers
                        .FindStationBuffer(w.station, area, static_cast<int32_t>(bit & ~int64_t{7}))
                        .IsEmpty())
                    continue;
            }
            Require(ReadElement(v, area, bit, w.station) == (d[static_cast<int>(i)] == 1 ? 1 : 0),
                    "echoed bit", bit);
        }
    } else if (VexolanIsWordArea(area)) {
        for (int64_t k = 0; k < w.count && 2 * k + 1 < d.size() && k < 8; ++k) {
            const int64_t word = a + k;
            if (!VexolanInArea(area, word)) continue;
            const int expected = static_cast<uint8_t>(d[static_cast<int>(2 * k)]) |
                                 (static_cast<uint8_t>(d[static_cast<int>(2 * k + 1)]) << 8);
            Require(ReadElement(v, area, word, w.station) == expected, "echoed word", word,
                    expected);
        }
    }
}

bool SameTarget(const VarRecord& a, const VarRecord& b) {
    return a.areaCode == b.areaCode && a.address == b.address && a.count == b.count &&
           a.station == b.station && a.hostKey == b.hostKey && a.hostItem == b.hostItem;
}

// The list a transaction came from, in its order; none for no list.
std::optional<QList<VarRecord>> ListOf(const VexolanExposed& v, ListKind kind) {
    switch (kind) {
        case ListKind::Read:
            return ToList(v.readList);
        case ListKind::Write:
            return v.writeList;
        case ListKind::OnceRead:
            return v.onceReadList;
        case ListKind::None:
            break;
    }
    return std::nullopt;
}

// The image before an answer is decoded, to show afterwards that nothing
// outside the frame's block changed. Static: the image is large.
RegisterImage& ImageBefore() {
    static RegisterImage image;
    return image;
}

// Whether element `e` (bit byte or word, or a station buffer's key) lies in
// the block the record names: words [address, address + count); bit areas
// count bytes from the byte that holds bit `address`.
bool InBlock(const VarRecord& r, int64_t e, bool bitKeys) {
    const int64_t a = r.address;
    const int64_t count = r.count;
    if (VexolanIsBitArea(r.areaCode)) {
        if (bitKeys) return e >= a && e < a + 8 * count && (e - a) % 8 == 0;
        return e >= (a >> 3) && e < (a >> 3) + count;
    }
    return e >= a && e < a + count;
}

// Every station buffer element: (station, area, address) -> (empty, low
// byte, high byte).
using BufferKey = std::tuple<int32_t, int32_t, int32_t>;
using BufferSnapshot = std::map<BufferKey, std::tuple<bool, uint8_t, uint8_t>>;
BufferSnapshot Snapshot(VexolanExposed& v) {
    BufferSnapshot out;
    StationBuffersExposed::ForEach(
        v.stationBuffers,
        [&](int32_t station, int32_t area, int32_t address, StationBuffers::Element e) {
            // A bit element holds one byte, a word element two.
            const uint8_t high = VexolanIsBitArea(area) ? 0 : e.Byte(1);
            out[{station, area, address}] = {e.IsEmpty(), e.Byte(0), high};
        });
    return out;
}

// The block a frame reads, as the frame itself states it: the record's count
// is cut to the frame's fields (a negative count appended as it stands wraps
// to the frame's quantity), and the data the frame expects, a byte per bit
// byte or two per word, is what a decode may fill.
VarRecord FramedBlock(const ComFrame& frame) {
    VarRecord r = frame.var;
    const int64_t width = VexolanIsBitArea(r.areaCode) ? 1 : 2;
    r.count = static_cast<int32_t>(std::max<int64_t>(frame.dataLength, 0) / width);
    return r;
}

// A decode leaves every element outside the frame's block of its own area and
// station untouched, in both stores.
void CheckDecodeStaysInBlock(VexolanExposed& v, const ComInfo& ci, const ComFrame& frame,
                             const BufferSnapshot& buffersBefore) {
    const VarRecord r = FramedBlock(frame);
    if (ci.multiStation == 0) {
        const RegisterImage& before = ImageBefore();
        for (int32_t area = 0; area < 6; ++area) {
            const bool own = area == r.areaCode;
            if (VexolanIsBitArea(area)) {
                if (std::memcmp(v.image.bits[area], before.bits[area], kVexolanBitAreaBytes) == 0)
                    continue;
                for (int64_t i = 0; i < kVexolanBitAreaBytes; ++i)
                    if (v.image.bits[area][i] != before.bits[area][i])
                        Require(own && InBlock(r, i, false), "a decode stays inside its block",
                                area, i);
            } else {
                if (std::memcmp(v.image.words[area - 3], before.words[area - 3],
                                sizeof before.words[0]) == 0)
                    continue;
                for (int64_t i = 0; i < kVexolanWordAreaWords; ++i)
                    if (v.image.Word(area, i) != before.Word(area, i))
                        Require(own && InBlock(r, i, false), "a decode stays inside its block",
                                area, i);
            }
        }
        return;
    }
    const BufferSnapshot now = Snapshot(v);
    for (const auto& [key, value] : now) {
        const auto& [station, area, address] = key;
        if (station == r.station && area == r.areaCode && InBlock(r, address, true)) continue;
        const auto was = buffersBefore.find(key);
        Require(was != buffersBefore.end(), "a decode adds buffers only inside its block", station,
                address);
        Require(was->second == value, "a decode leaves other buffers alone", station, address);
    }
}

void Round(VexolanExposed& v, ComInfo& ci, Input& in, bool registered, fuzz::FrameOrigin& origin) {
    const uint8_t op = in.U8();
    if (op & 0x08) ci.multiStation = ci.multiStation != 0 ? 0 : in.Int(1, 2);
    if (op & 0x10) ci.originTag = in.U8() % 4;
    if (op & 0x20) ci.frameFormat = ci.frameFormat != 0 ? 0 : 1;

    const bool fresh = v.frameQueue.isEmpty();
    const bool failedBefore = v.lastFailed.load();
    const int privateFormat = ci.frameFormat != 0;
    ComFrame* f = v.ComCommunication();
    Require(v.frameQueue.size() <= 1, "frameQueue holds at most one frame", v.frameQueue.size());
    if (f == nullptr) {
        Require(v.frameQueue.isEmpty(), "no frame returned only when none is queued");
        return;
    }
    Require(f == &v.frameQueue.first(), "the returned frame is the queue's first");
    if (fresh) {
        origin = {!privateFormat, v.listKind == ListKind::Write};
        fuzz::CheckFrame(*f, privateFormat, origin.write);
        const std::optional<QList<VarRecord>> list = ListOf(v, v.listKind);
        Require(list.has_value() && !list->isEmpty() && SameTarget(list->first(), f->var),
                "a new frame serves the head of the list it came from",
                static_cast<int>(v.listKind));
        if (v.listKind == ListKind::Write && (privateFormat || !failedBefore))
            CheckEchoed(v, ci, f->var);
    }

    const ComFrame frame = *f;  // DataCom deletes *f
    const ListKind kind = v.listKind;
    const std::optional<QList<VarRecord>> list = ListOf(v, kind);
    const int sizeBefore = list.has_value() ? list->size() : 0;
    const VarRecord headBefore = list.has_value() && !list->isEmpty() ? list->first() : VarRecord();
    bool laterPieceWaits = false;
    if (kind == ListKind::OnceRead)
        for (int i = 1; i < v.onceReadList.size(); ++i)
            if (v.onceReadList[i].hostKey == headBefore.hostKey &&
                v.onceReadList[i].hostItem == headBefore.hostItem)
                laterPieceWaits = true;

    fuzz::Answer answer = fuzz::MakeAnswer(frame, in);
    const QByteArray* sent = answer.nullArray ? nullptr : &answer.bytes;
    const fuzz::Expected e = fuzz::ExpectedOutcome(frame, origin, ci, sent, answer.count);
    const int callsBefore = fuzz::Callbacks().calls;
    BufferSnapshot buffersBefore;
    if (e.decoded) {
        if (ci.multiStation == 0)
            ImageBefore() = v.image;
        else
            buffersBefore = Snapshot(v);
    }
    const VarRecord* r = v.DataCom(sent, answer.count);
    FUZZ_TRACE(
        "frame list %d area %d address %d: %d bytes sent, answer %d bytes count %d%s -> %d\n",
        static_cast<int>(kind), frame.var.areaCode, frame.var.address, frame.length,
        static_cast<int>(answer.bytes.size()), answer.count,
        answer.nullArray ? " (null array)" : "", r->status);

    Require(r == &v.resultRecord, "DataCom returns the result record");
    Require(fuzz::IsResultCode(r->status), "result code from the table", r->status);
    Require(r->status == e.status, "result code for this frame and answer", r->status, e.status);
    Require(ci.retryCount >= 0 && ci.retryCount <= std::max(ci.retryLimit, 0),
            "retryCount stays within the retry limit", ci.retryCount, ci.retryLimit);
    Require(r->data.isEmpty(), "the result record carries no data");
    Require(ci.cycleDone == 0 || ci.cycleDone == 1, "cycleDone is a flag", ci.cycleDone);
    const bool accepted = e.code == 1 || e.code == 100;
    Require(v.lastFailed.load() == !accepted, "lastFailed follows the last answer");
    if (answer.foreign && origin.modbus && frame.var.station != 0)
        Require(!VexolanIsAccepted(r->status),
                "a CRC-valid answer to another request is never accepted", r->status);
    if (e.decoded && VexolanIsAccepted(r->status))
        CheckDecodeStaysInBlock(v, ci, frame, buffersBefore);

    if (e.status == 0) {
        Require(v.frameQueue.size() == 1 && v.frameQueue.first().bytes == frame.bytes,
                "a retried frame stays first");
        const std::optional<QList<VarRecord>> after = ListOf(v, kind);
        Require(!after.has_value() || after->size() == sizeBefore, "a retry advances no list");
        return;
    }
    Require(v.frameQueue.isEmpty(), "a finished transaction leaves no frame");
    if (list.has_value() && sizeBefore > 0) fuzz::CheckResultNames(*r, frame.var);
    if (accepted && e.decoded && answer.count > 0)
        CheckDecoded(v, ci, frame, answer.bytes, answer.count);

    // The list the transaction came from has advanced, and after a give-up
    // the waiting work of the station (or of the line) is gone.
    if (!accepted) {
        if (ci.multiStation == 0) {
            Require(v.writeList.isEmpty() && v.onceReadList.isEmpty(),
                    "a give-up on one station drops all waiting work");
        } else {
            for (const VarRecord& w : v.writeList)
                Require(w.station != frame.var.station, "a give-up drops the station's writes",
                        w.station);
            for (const VarRecord& o : v.onceReadList)
                Require(o.station != frame.var.station, "a give-up drops the station's reads",
                        o.station);
        }
    } else if (kind == ListKind::Write) {
        Require(v.writeList.size() == sizeBefore - 1, "an accepted write leaves its list");
    } else if (kind == ListKind::OnceRead) {
        Require(v.onceReadList.size() == sizeBefore - 1, "an accepted read leaves its list");
    }
    if (kind == ListKind::Read) {
        Require(v.readList.size() == sizeBefore && SameTarget(v.readList.last(), headBefore),
                "a finished cyclic block moves to the end");
    }

    // One-shot reads report once per variable, on the standard path only.
    const bool standard = frame.var.originTag == ci.originTag;
    int expectedCalls = 0, expectedOutcome = 0;
    if (registered && kind == ListKind::OnceRead && standard && sizeBefore > 0) {
        if (accepted && !laterPieceWaits) {
            expectedCalls = 1;
            expectedOutcome = 1;
        } else if (!accepted) {
            bool waits = false;
            for (const VarRecord& o : v.onceReadList)
                waits =
                    waits || (o.hostKey == headBefore.hostKey && o.hostItem == headBefore.hostItem);
            if (!waits) {
                expectedCalls = 1;
                expectedOutcome = 2;
            }
        }
    }
    const fuzz::CallbackLog& log = fuzz::Callbacks();
    Require(log.calls - callsBefore == expectedCalls, "one-shot callbacks made",
            log.calls - callsBefore, expectedCalls);
    if (expectedCalls == 1)
        Require(log.tag == ci.callbackTag && log.key == headBefore.hostKey &&
                    log.item == headBefore.hostItem && log.outcome == expectedOutcome,
                "callback arguments", log.outcome, expectedOutcome);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    fuzz::FreshDriver v;
    ComInfo ci{};
    const uint8_t flags = in.U8();
    static const int32_t kRetryLimits[] = {0, 1, 2, -1};
    ci.blockSize = 16;
    ci.stationNo = in.U8();
    ci.retryLimit = kRetryLimits[(flags >> 2) & 3];
    ci.multiStation = flags & 1;
    ci.frameFormat = (flags >> 1) & 1;
    ci.originTag = in.U8() % 4;
    ci.runMode = 2;
    ci.callbackTag = in.I32();
    v->SetComInfo(&ci);
    const bool registered = (flags & 0x10) != 0;
    fuzz::Callbacks() = fuzz::CallbackLog();
    if (registered) v->RegistCallBackFuncIntf(fuzz::RecordCallback, 0);

    const int records = 1 + (flags >> 5) % 4;
    for (int i = 0; i < records; ++i) {
        const uint8_t kind = in.U8() % 4;
        VarRecord r = DecodeRecord(in, ci, kind <= 1);
        FUZZ_TRACE(
            "queue kind %d: area %d address %d count %d station %d access %d key %d tag %d "
            "aux1 %d data %d bytes\n",
            kind, r.areaCode, r.address, r.count, r.station, r.accessKind, r.hostKey, r.originTag,
            r.auxValue1, static_cast<int>(r.data.size()));
        switch (kind) {
            case 0:
            case 1:
                v->AddListWriteVar(&r, kind);
                break;
            case 2:
                v->AddListOnceReadVar(&r, 1);
                break;
            default:
                v->AddListReadVar(&r);
                break;
        }
    }
    const int rounds = 1 + in.U8() % 24;
    fuzz::FrameOrigin origin;
    for (int i = 0; i < rounds; ++i) Round(*v, ci, in, registered, origin);
    return 0;
}
