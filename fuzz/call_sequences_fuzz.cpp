// Fuzz target "call_sequences": the host as a stream of calls.
//
// The input is decoded into a sequence of calls of every entry point with
// arbitrary arguments: settings changed between calls (blockSize 0 and
// negative included, run mode, station mode, frame format, origin tag, retry
// limit), the settings record swapped or detached, records queued through
// both paths, host variable lists rebuilt, screen reads and writes, and the
// communication loop answered correctly, badly or not at all. After every
// call the target checks the driver's standing guarantees: at most one frame
// queued, lists within 1024 entries on the normal path, result codes from
// the table and equal to the code the frame and answer call for, retryCount
// within the retry limit, bit reads of 0 or 1 only, a host array never
// shortened, blocks of the read list within the request size and covering
// every element of every valid host variable, each request's contents
// against its record, the record a finished transaction names (a rebuild
// under a cyclic frame included), and that waiting writes and one-shot reads
// always drain when the PLC answers. The poll policy is switched on and off
// among the calls (records of every length, null); with it on, no block of a
// resting station goes out except as its probe, a resting station's
// transaction and a block's exception answer are given up at their first
// failure, and every piece of a split block stays with its block, polled or
// sitting out its rest.
//
// Work per input is bounded: the decoder caps the counts that turn into
// one record per unit, and the number of calls.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "driver/write_functions.h"
#include "fuzz/fuzz_support.h"
#include "varlists/address.h"

namespace {

using namespace vexolan;
using namespace vexolan::lists;

using fuzz::Input;
using fuzz::Require;

constexpr int kMaxCalls = 96;
constexpr int kMaxBulk = 1;

struct Host {
    VexolanExposed& v;
    Input& in;
    ComInfo records[2] = {};
    ComInfo* current = nullptr;
    bool directWrites = false;  // a mode-1 write was ever queued
    bool directReads = false;   // a mode-1 one-shot read was ever queued
    int64_t largestRetryLimit = 0;
    int bulkLeft = kMaxBulk;
    bool registered = false;
    fuzz::FrameOrigin origin;                // of the frame under way
    PollPolicy policy;                       // as last set
    framing::WriteFunctions writeFunctions;  // as last set
    bool probe = false;                      // the frame under way goes to a resting station
    // Stations (as rest keys) that finished a transaction with an accepted
    // answer since the rests were switched on.
    std::set<int32_t> heard;

    Host(VexolanExposed& driver, Input& input) : v(driver), in(input) {}

    void Attach(ComInfo* ci) {
        current = ci;
        v.SetComInfo(ci);
    }

    void CheckStanding() const {
        Require(v.frameQueue.size() <= 1, "frameQueue holds at most one frame",
                v.frameQueue.size());
        if (!directWrites)
            Require(v.writeList.size() <= kVexolanQueueLimit, "writeList within its limit",
                    v.writeList.size());
        if (!directReads)
            Require(v.onceReadList.size() <= kVexolanQueueLimit, "onceReadList within its limit",
                    v.onceReadList.size());
        Require(fuzz::IsResultCode(v.resultRecord.status), "result code from the table",
                v.resultRecord.status);
        Require(v.resultRecord.data.isEmpty(), "the result record carries no data");
        Require(v.listKind == ListKind::Read || v.listKind == ListKind::Write ||
                    v.listKind == ListKind::OnceRead || v.listKind == ListKind::None,
                "listKind names a list", static_cast<int>(v.listKind));
        CheckSplits();
        for (const ComInfo& ci : records) {
            Require(ci.retryCount >= 0 && ci.retryCount <= largestRetryLimit,
                    "retryCount within the retry limit", ci.retryCount, largestRetryLimit);
            Require(ci.cycleDone == 0 || ci.cycleDone == 1, "cycleDone is a flag", ci.cycleDone);
        }
    }

    // Every split block keeps all the pieces its block was built from, in
    // the slot that holds the block; a bad piece sits out at most the cap.
    void CheckSplits() const {
        if (!policy.learnHoles) Require(v.splits.empty(), "nothing is split without hole learning");
        for (const BlockSplit& split : v.splits) {
            Require(split.slot() < static_cast<size_t>(v.readList.size()),
                    "a split names a block of the list", static_cast<long long>(split.slot()),
                    v.readList.size());
            const std::vector<BlockPiece> pieces = v.readList.PiecesAt(split.slot());
            Require(pieces.size() == split.size(), "a split keeps every piece of its block",
                    static_cast<long long>(pieces.size()), static_cast<long long>(split.size()));
            for (size_t i = 0; i < pieces.size(); ++i) {
                Require(pieces[i].address == split.piece(i).address &&
                            pieces[i].count == split.piece(i).count,
                        "a split's piece is its block's", static_cast<long long>(i));
                Require(split.Wait(i) >= 0 && split.Wait(i) <= policy.restCapPasses,
                        "a bad piece is polled again within the cap", split.Wait(i));
            }
        }
        if (!policy.restStations) Require(v.stationRests.empty(), "nothing rests without rests");
        for (int32_t station = 0; station < 4; ++station)
            Require(v.StationRest(station) <= policy.restCapPasses, "a rest lasts at most the cap",
                    station);
    }

    // A size-versioned record as a host of an older release holds it: a
    // buffer of exactly `size` bytes when that is shorter than ours. The
    // size field itself is always there: it is how the host says how much
    // follows.
    template <typename Record>
    static std::vector<unsigned char> AsHeld(const Record& record) {
        const size_t bytes = record.size >= static_cast<int32_t>(sizeof record.size) &&
                                     record.size < static_cast<int32_t>(sizeof record)
                                 ? static_cast<size_t>(record.size)
                                 : sizeof record;
        std::vector<unsigned char> buffer(bytes);
        std::memcpy(buffer.data(), &record, bytes);
        return buffer;
    }

    // The poll policy from a record of any length (null included), read
    // from a buffer of exactly that length when it is shorter than ours.
    void SetPolicy() {
        const uint8_t shape = in.U8();
        VexolanPollPolicy record{};
        record.size = shape % 4 == 0 ? in.Int(-8, 24) : static_cast<int32_t>(sizeof record);
        record.restStations = in.Int(-1, 2);
        record.restCapPasses = in.Int(-2, 12);
        record.learnHoles = in.Int(-1, 2);
        const std::vector<unsigned char> buffer = AsHeld(record);
        const bool none = shape % 8 == 1;
        v.SetPollPolicy(none ? nullptr : reinterpret_cast<const VexolanPollPolicy*>(buffer.data()));
        policy = none ? PollPolicy() : ReadPollPolicy(&record);
        if (!policy.restStations) heard.clear();
        Require(v.pollPolicy.restStations == policy.restStations &&
                    v.pollPolicy.learnHoles == policy.learnHoles &&
                    v.pollPolicy.restCapPasses == policy.restCapPasses,
                "the policy is the record as far as its size goes");
    }

    // The write functions from a record of any length (null included).
    void SetWriteFunctions() {
        const uint8_t shape = in.U8();
        VexolanWriteFunctions record{};
        record.size = shape % 4 == 0 ? in.Int(-4, 16) : static_cast<int32_t>(sizeof record);
        record.registersAs16 = in.Int(-1, 2);
        record.coilsAs15 = in.Int(-1, 2);
        const std::vector<unsigned char> buffer = AsHeld(record);
        const bool none = shape % 8 == 1;
        v.SetWriteFunctions(none ? nullptr
                                 : reinterpret_cast<const VexolanWriteFunctions*>(buffer.data()));
        writeFunctions = none ? framing::WriteFunctions{} : ReadWriteFunctions(&record);
        const framing::WriteFunctions held = v.WriteFunctionsNow();
        Require(held.registersAs16 == writeFunctions.registersAs16 &&
                    held.coilsAs15 == writeFunctions.coilsAs15,
                "the write functions are the record as far as its size goes");
    }

    // A Modbus exception answer with a code of 2 or 3, to a request to a
    // station other than 0.
    bool MissingAddressAnswer(const ComFrame& f, const fuzz::Answer& a) const {
        if (!origin.modbus || f.var.station == 0 || a.nullArray || a.count != 5 ||
            a.bytes.size() < 5 || f.bytes.size() < 2)
            return false;
        const auto* b = reinterpret_cast<const uint8_t*>(a.bytes.constData());
        const auto* q = reinterpret_cast<const uint8_t*>(f.bytes.constData());
        return b[0] == q[0] && b[1] == (q[1] | 0x80) && (b[2] == 2 || b[2] == 3) &&
               reference::Crc16(b, 3) == (b[3] | (b[4] << 8));
    }

    void ChangeSetting() {
        ComInfo& ci = records[in.U8() & 1];
        switch (in.U8() % 9) {
            case 0:
                ci.blockSize = in.Int(1, 40);
                break;
            case 1:
                ci.stationNo = in.Int(0, 3);
                break;
            case 2:
                ci.retryLimit = in.Int(-1, 3);
                largestRetryLimit = std::max<int64_t>(largestRetryLimit, ci.retryLimit);
                break;
            case 3:
                ci.multiStation = in.Int(0, 1);
                break;
            case 4:
                ci.frameFormat = in.Int(0, 1);
                break;
            case 5:
                ci.originTag = in.Int(0, 2);
                break;
            case 6:
                ci.runMode = in.Int(1, 2);
                break;
            case 7:
                ci.callbackTag = in.I32();
                break;
            default: {
                const uint8_t which = in.U8() % 3;
                Attach(which == 2 ? nullptr : &records[which]);
                break;
            }
        }
    }

    VarRecord Record(bool write) {
        VarRecord r;
        r.hostKey = in.Int(-1, 13);
        r.hostItem = in.Int(-1, 3);
        r.accessKind = write ? 1 : 0;
        if (in.U8() % 8 == 0) r.accessKind = in.Int(-1, 2);
        r.frameFormat = in.U8() & 1;
        r.originTag = in.Int(0, 2);
        r.hostText = QStringLiteral("var");
        r.addressText = in.AddressText();
        r.areaCode = in.Int(-1, 7);
        r.address = in.Int(0, 70000);
        r.station = in.Int(0, 3);
        r.count = in.Int(0, 40);
        r.auxValue1 = in.Int(-1, 1);
        r.auxValue2 = in.I32();
        r.data = in.Bytes(in.U8() % 32);
        return r;
    }

    // ComCommunication, with the shape of a newly built frame checked.
    ComFrame* Communicate() {
        const bool fresh = v.frameQueue.isEmpty();
        const bool privateFormat = current != nullptr && current->frameFormat != 0;
        const int callsBefore = fuzz::Callbacks().calls;
        ComFrame* f = v.ComCommunication();
        // A one-shot read that has no request in this format ends at once,
        // reported as given up.
        if (fuzz::Callbacks().calls != callsBefore)
            Require(current != nullptr && fuzz::Callbacks().outcome == 2 &&
                        fuzz::Callbacks().tag == current->callbackTag,
                    "an unframed one-shot read reports outcome 2", fuzz::Callbacks().outcome);
        // Without settings the driver does nothing, a frame under way included.
        if (current == nullptr)
            Require(f == nullptr, "no frame without settings");
        else
            Require((f == nullptr) == v.frameQueue.isEmpty(),
                    "a frame is returned when one is queued");
        if (f != nullptr) {
            Require(f == &v.frameQueue.first(), "the returned frame is the queue's first");
            if (fresh) {
                origin = {!privateFormat, v.listKind == ListKind::Write};
                fuzz::CheckFrame(*f, privateFormat, origin.write, writeFunctions);
                probe = policy.restStations && v.StationRest(f->var.station) > 0;
                FUZZ_TRACE("  frame station %d area %d address %d count %d%s%s\n", f->var.station,
                           f->var.areaCode, f->var.address, f->var.count, probe ? " probe" : "",
                           v.policyFlight.split >= 0 ? " split" : "");
                // A resting station's block goes out only as its probe, once
                // its rest has run out.
                if (probe && v.listKind == ListKind::Read)
                    Require(v.stationRests.Due(v.RestKey(f->var.station, *current)),
                            "a resting station's block goes out only as its probe", f->var.station);
                CheckSplitFrame(*f);
            }
        }
        return f;
    }

    // A frame for a split block reads within that block.
    void CheckSplitFrame(const ComFrame& f) const {
        if (v.listKind != ListKind::Read || v.policyFlight.split < 0) return;
        const VarRecord block = v.readList.first();
        const int64_t unit = VexolanIsBitArea(block.areaCode) ? 8 : 1;  // bit blocks count bytes
        Require(f.var.areaCode == block.areaCode && f.var.station == block.station &&
                    f.var.address >= block.address &&
                    f.var.address + unit * f.var.count <= block.address + unit * block.count,
                "a split block's run reads within its block", f.var.address, f.var.count);
    }

    // DataCom for the frame under way; `correct` answers as the PLC would,
    // with data bytes from `source` (or a pattern once it is used up).
    void Answer(bool correct) { Answer(correct, in); }
    void Answer(bool correct, Input& source) {
        const bool queued = !v.frameQueue.isEmpty();
        fuzz::Answer a;
        fuzz::Expected e{1, 1, false};
        ComInfo* ci = current;
        VarRecord served;
        if (queued) {
            const ComFrame& f = v.frameQueue.first();
            served = f.var;
            if (correct) {
                a.bytes = fuzz::CorrectAnswer(f, source);
                a.count = a.bytes.size();
            } else if (policy.active() && f.bytes.size() >= 2 && source.U8() % 4 == 0) {
                // The PLC does not have an address the request reads.
                a.bytes =
                    test_plc::ExceptionAnswer(f.bytes, static_cast<uint8_t>(2 + (source.U8() & 1)));
                a.count = a.bytes.size();
            } else {
                a = fuzz::MakeAnswer(f, source);
            }
            // Without settings nothing is judged: the frame waits for them.
            e = ci != nullptr ? fuzz::ExpectedOutcome(f, origin, *ci,
                                                      a.nullArray ? nullptr : &a.bytes, a.count)
                              : fuzz::Expected{0, 0, false};
            // Under the poll policy a resting station's transaction, a
            // silent cyclic block of a station not heard since the rests
            // were switched on, and an answer that the request reads a
            // missing address (for a cyclic block with hole learning on) are
            // given up at their first failure.
            const bool read = v.listKind == ListKind::Read;
            const bool silent =
                ci != nullptr &&
                (VexolanInGiveUpFamily(e.code, kVexolanGiveUpNothingReceived) ||
                 VexolanInGiveUpFamily(e.code, kVexolanGiveUpAlternateNothingReceived));
            const bool unheard = ci != nullptr && heard.count(v.RestKey(f.var.station, *ci)) == 0;
            const bool missing =
                MissingAddressAnswer(f, a) &&
                (read ? policy.learnHoles : policy.active() && v.listKind != ListKind::None);
            const bool once =
                probe || (policy.restStations && read && silent && unheard) || missing;
            if (ci != nullptr && once && e.status == 0) e.status = e.code;
        } else if (!correct) {
            a.bytes = source.Bytes(source.U8() % 16);
            a.count = source.Int(0, 20);
        }
        const int callsBefore = fuzz::Callbacks().calls;
        const VarRecord* r = v.DataCom(a.nullArray ? nullptr : &a.bytes, a.count);
        FUZZ_TRACE("  DataCom %d bytes count %d -> %d\n", static_cast<int>(a.bytes.size()), a.count,
                   r->status);
        Require(r == &v.resultRecord, "DataCom returns the result record");
        Require(r->status == e.status, "result code for this frame and answer", r->status,
                e.status);
        if (queued && ci != nullptr) {
            Require(v.frameQueue.isEmpty() == (e.status != 0), "only a retry keeps the frame");
            if (policy.restStations && v.frameQueue.isEmpty() && VexolanIsAccepted(r->status))
                heard.insert(v.RestKey(served.station, *ci));
            Require(v.lastFailed.load() == (e.code != 1 && e.code != 100),
                    "lastFailed follows the last answer");
            if (e.status != 0 && e.code != 1 && e.code != 100 && ci->multiStation == 0 &&
                !policy.active())
                Require(v.writeList.isEmpty() && v.onceReadList.isEmpty(),
                        "a give-up on one station drops all waiting work");
            // Whatever happened to its list meanwhile (a rebuild included),
            // a finished transaction names the record its frame served.
            if (e.status != 0) fuzz::CheckResultNames(*r, served);
        } else if (queued) {
            Require(v.frameQueue.size() == 1, "without settings the frame stays");
            Require(fuzz::Callbacks().calls == callsBefore, "no callback without settings");
        } else {
            Require(fuzz::Callbacks().calls == callsBefore, "no callback without a transaction");
        }
        if (fuzz::Callbacks().calls != callsBefore && ci != nullptr)
            Require(fuzz::Callbacks().tag == ci->callbackTag, "callback carries the callbackTag");
    }

    // The PLC answers everything: every waiting write and one-shot read has
    // to leave its list within a bounded number of exchanges.
    void Drain() {
        ComInfo* ci = current;
        if (ci == nullptr || ci->retryLimit > 3) return;
        const int64_t work = v.writeList.size() + v.onceReadList.size();
        const int64_t bound = 2 * (work + 2) * (std::max(ci->retryLimit, 0) + 1) + 16;
        Input patternOnly(nullptr, 0);  // leaves the calls behind the drain in place
        for (int64_t i = 0; i < bound; ++i) {
            if (v.writeList.isEmpty() && v.onceReadList.isEmpty() && v.frameQueue.isEmpty()) break;
            if (Communicate() != nullptr) Answer(true, patternOnly);
            CheckStanding();
        }
        Require(v.writeList.isEmpty() && v.onceReadList.isEmpty(),
                "waiting writes and one-shot reads drain when the PLC answers", v.writeList.size(),
                v.onceReadList.size());
    }

    void GetRegister() {
        const int32_t area = in.Int(-1, 6);
        const QString text = in.AddressText();
        const int32_t station = in.Int(0, 3);
        int32_t count = in.Int(0, 100);
        // Every element of a station-buffer read may create a buffer.
        if (current != nullptr && current->multiStation != 0 && count > 4096) count %= 4097;
        QByteArray out(in.U8() % 8, '\xAB');
        const QByteArray before = out;
        const int ok = v.GetRegisterData(QStringLiteral("screen"), area, text, station, out, count);
        const bool valid = current != nullptr && ConvertPlcAddress(area, text) >= 0;
        Require(ok == (valid ? 1 : 0), "GetRegisterData refuses only an invalid address", ok);
        if (ok == 0) {
            Require(out == before, "a refused read leaves the host's array alone");
            return;
        }
        Require(out.size() >= before.size(), "the host's array is never shortened");
        const int64_t elements = std::min<int64_t>(std::max(count, 0), VexolanAreaElements(area));
        const int64_t written = VexolanIsBitArea(area) ? elements : 2 * elements;
        Require(out.size() == std::max<int64_t>(before.size(), written), "array grown to fit",
                out.size(), written);
        if (VexolanIsBitArea(area))
            for (int64_t i = 0; i < elements; ++i)
                Require(out.at(static_cast<int>(i)) == 0 || out.at(static_cast<int>(i)) == 1,
                        "a bit reads as 0 or 1", i, out.at(static_cast<int>(i)));
        for (int64_t i = written; i < before.size(); ++i)
            Require(out.at(static_cast<int>(i)) == before[static_cast<int>(i)],
                    "bytes behind the read keep their contents", i);
    }

    void SetRegister() {
        const int32_t area = in.Int(-1, 6);
        const QString text = in.AddressText();
        const int32_t station = in.Int(0, 3);
        const QByteArray data = in.Bytes(in.U8() % 40);
        int32_t count = in.Int(0, 40);
        // A queued write becomes one record per bit or per blockSize words;
        // keep that to a few hundred records.
        if (current != nullptr && current->runMode == 2) {
            const int64_t perRecord = VexolanIsBitArea(area) ? 1 : std::max(current->blockSize, 1);
            if (count > 0 && count / perRecord > 300) count %= 301;
        }
        const int32_t hostKey = in.Int(0, 13);
        const int32_t hostItem = in.Int(0, 3);
        const int ret = v.SetRegisterData(QStringLiteral("screen"), area, text, station, data,
                                          count, hostKey, hostItem);
        Require(ret >= 0, "SetRegisterData result", ret);
        if (current == nullptr || ConvertPlcAddress(area, text) < 0) {
            Require(ret == 0, "an invalid write is refused", ret);
            return;
        }
        if (current->runMode != 2) {
            Require(ret == 1, "an image-only write reports 1", ret);
        } else if (ret != 0) {
            Require(area == 1 || area == 2 || area == 4 || area == 5, "only writable areas queue",
                    area);
            Require(ret == v.writeList.size(), "the result is the write queue's length", ret);
        }
    }

    void QueueWrite() {
        VarRecord r = Record(true);
        const int32_t mode = in.Int(0, 1);
        if (mode == kVexolanQueueDirect) directWrites = true;
        const int before = v.writeList.size();
        const bool none = in.U8() % 16 == 0;
        const int ret = v.AddListWriteVar(none ? nullptr : &r, mode);
        if (none) {
            Require(ret == 0 && v.writeList.size() == before, "a null record is nothing");
            return;
        }
        Require(ret == v.writeList.size(), "AddListWriteVar returns the queue's length", ret);
        Require(ret == before || ret == before + 1, "one write adds at most one entry", ret,
                before);
        if (mode != kVexolanQueueDirect)
            Require(ret <= std::max(before, kVexolanQueueLimit), "the normal path stops at 1024",
                    ret);
    }

    void QueueOnceRead() {
        VarRecord r = Record(false);
        const int32_t mode = in.Int(0, 1);
        if (mode == kVexolanQueueDirect) directReads = true;
        const int before = v.onceReadList.size();
        const int ret = v.AddListOnceReadVar(&r, mode);
        if (mode == kVexolanQueueDirect) {
            Require(ret == before + 1 && ret == v.onceReadList.size(), "mode 1 appends one entry");
            return;
        }
        const bool valid = current != nullptr && ConvertPlcAddress(r.areaCode, r.addressText) >= 0;
        if (!valid)
            Require(ret == 0 && v.onceReadList.size() == before, "an invalid read is refused");
        Require(ret == 0 || ret == v.onceReadList.size(), "the result is the queue's length", ret);
        Require(v.onceReadList.size() <= std::max(before, kVexolanQueueLimit),
                "the normal path stops at 1024", v.onceReadList.size());
    }

    void QueueBlock() {
        VarRecord r = Record(false);
        const int before = v.readList.size();
        const int ret = v.AddListReadVar(&r);
        Require(ret == before + 1 && ret == v.readList.size(), "AddListReadVar appends one block");
    }

    void Rebuild() {
        const int n = in.U8() % 9;
        QList<HostVar> storage;
        for (int i = 0; i < n; ++i) {
            HostVar h{};
            h.areaCode = static_cast<uint8_t>(in.U8() % 16 == 0 ? in.U8() : in.U8() % 7);
            h.station = static_cast<uint8_t>(in.U8() % 8 == 0 ? in.U8() : in.U8() % 4);
            h.addressText = in.AddressText();
            h.hostText = QStringLiteral("h%1").arg(i);
            h.count = in.Int(0, 200);
            // Pieces of blockSize units each: keep a rebuild to a few
            // thousand blocks.
            if (current != nullptr) {
                const int64_t n1 = std::max(current->blockSize, 1);
                if (h.count > 0 && h.count / n1 > 512)
                    h.count = static_cast<int32_t>(h.count % (512 * n1 + 1));
            }
            storage.append(h);
        }
        QList<HostVar*> vars;
        for (HostVar& h : storage) vars.append(in.U8() % 32 == 0 ? nullptr : &h);
        const int ret = v.ReCreatReadVarList(vars);
        if (current == nullptr) {
            Require(ret == 0, "no rebuild without settings");
            return;
        }
        const ComInfo& ci = *current;
        if (ci.multiStation == 0 || ci.blockSize < 1 || vars.isEmpty())
            Require(ret == 0, "rebuild result", ret);
        else
            Require(ret == v.readList.size(), "a multi-station rebuild counts its blocks", ret);
        if (vars.isEmpty() || ci.blockSize < 1) {
            Require(v.readList.isEmpty(), "nothing to poll");
            return;
        }
        Require(v.cycleIndex == 0 && ci.cycleDone == 0, "a rebuild restarts the cycle");
        const int64_t n1 = ci.blockSize;
        for (const VarRecord& b : v.readList) {
            Require(b.hostKey == 0 && b.hostItem == -1 && b.accessKind == 0 && b.status == 0 &&
                        b.auxValue1 == 0 && b.auxValue2 == 0 && b.data.isEmpty() &&
                        b.originTag == ci.originTag && b.frameFormat == ci.frameFormat,
                    "a block carries the template's fields");
            Require(b.count >= 1, "a block reads something", b.count);
            if (ci.multiStation == 0) {
                Require(b.areaCode >= 0 && b.areaCode <= 5, "single-station blocks name an area",
                        b.areaCode);
                Require(b.station == ci.stationNo, "single-station blocks use stationNo");
            }
            if (VexolanIsBitArea(b.areaCode)) {
                Require(b.address % 8 == 0, "a bit block starts on a byte boundary", b.address);
                Require(b.count <= n1 + 1, "a bit block stays within the request size", b.count,
                        n1);
            } else {
                Require(b.count <= n1, "a word block stays within the request size", b.count, n1);
            }
        }
        CheckEveryElementPolled(vars, ci);
    }

    // Every element inside its area of every valid host variable lies in
    // some block of its area (and station, in multi-station mode).
    void CheckEveryElementPolled(const QList<HostVar*>& vars, const ComInfo& ci) const {
        using Span = std::pair<int64_t, int64_t>;
        std::map<std::pair<int32_t, int32_t>, std::vector<Span>> covered;
        const bool multi = ci.multiStation != 0;
        for (const VarRecord& b : v.readList) {
            const int64_t unit = VexolanIsBitArea(b.areaCode) ? 8 : 1;
            covered[{b.areaCode, multi ? b.station : 0}].push_back(
                {b.address, b.address + unit * int64_t{b.count}});
        }
        for (auto& entry : covered) {
            std::vector<Span>& spans = entry.second;
            std::sort(spans.begin(), spans.end());
            std::vector<Span> merged;
            for (const Span& sp : spans) {
                if (!merged.empty() && sp.first <= merged.back().second)
                    merged.back().second = std::max(merged.back().second, sp.second);
                else
                    merged.push_back(sp);
            }
            spans = std::move(merged);
        }
        for (const HostVar* h : vars) {
            if (h == nullptr || h->areaCode > 5 || h->count <= 0) continue;
            const int64_t offset = ConvertPlcAddress(h->areaCode, h->addressText);
            if (offset < 0) continue;
            const int64_t end =
                std::min<int64_t>(offset + h->count, VexolanAreaElements(h->areaCode));
            if (offset >= end) continue;
            const auto it = covered.find({h->areaCode, multi ? h->station : 0});
            Require(it != covered.end(), "a valid variable's area has blocks", h->areaCode);
            // The spans are merged: one of them holds the whole variable.
            const std::vector<Span>& spans = it->second;
            auto after = std::upper_bound(spans.begin(), spans.end(),
                                          Span{offset, std::numeric_limits<int64_t>::max()});
            Require(after != spans.begin() && std::prev(after)->second >= end,
                    "every element of a valid variable lies in a block", offset, end);
        }
    }

    // A queue brought to its limit: filled cheaply through mode 1 to just
    // below 1024, then topped up through the normal path, which must stop at
    // exactly 1024 entries.
    void Bulk() {
        if (bulkLeft-- <= 0) return;
        const bool writes = in.Bit();
        QList<VarRecord>& list = writes ? v.writeList : v.onceReadList;
        VarRecord fill = Record(writes);
        fill.hostKey = -7777;
        const int target = kVexolanQueueLimit - 1 - in.U8() % 12;
        for (int i = list.size(); i < target; ++i) {
            fill.address = i;
            if (writes)
                v.AddListWriteVar(&fill, kVexolanQueueDirect);
            else
                v.AddListOnceReadVar(&fill, kVexolanQueueDirect);
        }
        (writes ? directWrites : directReads) = true;
        VarRecord top = Record(writes);
        top.hostKey = -8888;
        bool merged = false;
        const bool startedBelow = list.size() < kVexolanQueueLimit;
        for (int j = 0; j < 16; ++j) {
            const int before = list.size();
            top.address = 100000 + j;
            top.addressText = QString::number(2 * (100000 + j));
            top.areaCode = 4;
            top.count = 1;
            const int ret = writes ? v.AddListWriteVar(&top, 0) : v.AddListOnceReadVar(&top, 0);
            Require(list.size() <= std::max(before, kVexolanQueueLimit),
                    "the normal path stops at 1024", list.size(), before);
            merged = merged || (ret != 0 && list.size() == before && before < kVexolanQueueLimit);
        }
        if (writes && startedBelow && !merged)
            Require(list.size() == kVexolanQueueLimit, "the normal path fills up to exactly 1024",
                    list.size());
    }

    void Step() {
        const int op = in.U8() % 16;
        FUZZ_TRACE("call %d: lists write %d once %d read %d, frames %d\n", op, v.writeList.size(),
                   v.onceReadList.size(), v.readList.size(), v.frameQueue.size());
        switch (op) {
            case 0:
            case 1:
                ChangeSetting();
                break;
            case 2: {
                registered = in.U8() % 4 != 0;
                v.RegistCallBackFuncIntf(registered ? fuzz::RecordCallback : nullptr, in.I32());
                int32_t flash[3];
                for (int32_t& value : flash) value = in.I32();
                v.FlashLocalRegister(flash[0], flash[1], flash[2]);
                Require(Vexolan::QueryFinishFlag() == 1, "QueryFinishFlag is 1");
                break;
            }
            case 3:
                Communicate();
                break;
            case 4:
                Answer(false);
                break;
            case 5:
                Answer(true);
                break;
            case 6:
                GetRegister();
                break;
            case 7:
                SetRegister();
                break;
            case 8:
                QueueWrite();
                break;
            case 9:
                QueueOnceRead();
                break;
            case 10:
                QueueBlock();
                break;
            case 11:
                Rebuild();
                break;
            case 12: {  // a stretch of the loop against a PLC that answers
                const int n = in.U8() % 16;
                for (int i = 0; i < n; ++i) {
                    if (Communicate() != nullptr) Answer(in.U8() % 4 != 0);
                    CheckStanding();
                }
                break;
            }
            case 13:
                Drain();
                break;
            case 14: {
                const uint8_t pick = in.U8() % 4;
                if (pick == 0) Bulk();
                if (pick == 1) SetPolicy();
                if (pick == 2) SetWriteFunctions();
                break;
            }
            default: {
                const int32_t area = in.Int(-1, 6);
                (void)ConvertPlcAddress(area, in.AddressText());
                break;
            }
        }
        CheckStanding();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    fuzz::FreshDriver v;
    Host host(*v, in);
    for (ComInfo& ci : host.records) {
        ci.blockSize = 16;
        ci.stationNo = 1;
        ci.retryLimit = 1;
        ci.runMode = 2;
    }
    host.largestRetryLimit = 1;
    fuzz::Callbacks() = fuzz::CallbackLog();
    host.Attach(&host.records[0]);
    for (int i = 0; i < kMaxCalls && !in.empty(); ++i) host.Step();
    return 0;
}
