// Host, driver and simulated PLC over a pty whose replies are lost, refused,
// cut short, corrupted and delayed, while screen threads write and read.
// Some replies come late, while the host waits for the answer to another
// request. Afterwards, with the line healed: the image matches the PLC, the
// PLC holds what the driver said it accepted, every accepted answer answered
// its own request, and every request the host queued is accounted for by the
// queue rules. The run prints how many writes were dropped, and why.
//
// The host orders its queueing calls (SetRegisterData, AddListOnceReadVar)
// against DataCom with a lock of its own and books each one under it, so the
// order in which requests reached the driver's queues is known exactly and
// the ledger can say what must have become of each of them. ComCommunication,
// GetRegisterData and the callback run free.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drive/driver_library.h"
#include "ledger.h"
#include "link/serial_port.h"
#include "link/stop_signal.h"
#include "plc_harness.h"
#include "tests/support/reference_crc.h"

namespace {

using faults::CallbackSeen;
using faults::Finished;
using faults::Ledger;
using faults::ReadEntry;
using faults::ReadFate;
using faults::ReadPiece;
using faults::Replay;
using faults::WriteEntry;
using faults::WriteFate;

constexpr int kStation = 1;
constexpr int kBlockSize = 16;
constexpr int kRetryLimit = 2;

// The work of the screens: iteration counts, so the run is bounded by work
// done, not by the clock.
constexpr int kWriters = 3;
constexpr int kWritesPerWriter = 400;
constexpr int kReadsPerReader = 250;
const int kWriterKeys[kWriters] = {1, 2, 30};  // 30: a key whose codes carry no digit
constexpr int kReaderKey = 4;

// A dropped request costs one response time-out; while faults are on it is
// kept short so the run stays short. Once the line is healed a late answer
// must never be mistaken for a missing one, so it becomes generous.
constexpr int64_t kFaultyTimeoutUs = 250000;
// A late reply comes 400 ms after its request: past the time-out, while the
// host waits for the answer to its next request.
const char* const kLate = "0.02:400";
constexpr int64_t kHealedTimeoutUs = 2000000;
// The pty hands a reply over in one piece; the gap only ends cut replies.
constexpr int64_t kGapUs = 20000;
// Modbus RTU keeps a silence of 3.5 characters between frames; the PLC
// ends a request on it. An answer that came at once (another request's,
// arriving late) must not make the retry follow its request so closely that
// the PLC reads the two as one frame.
constexpr auto kSilentInterval = std::chrono::milliseconds(3);

// Deadlock detector: no driver call returned in any thread for this long.
constexpr auto kStallLimit = std::chrono::seconds(30);
// Bounds of the waits on the simulator and on the healed line settling.
constexpr int kSimWaitMs = 10000;
constexpr auto kSettleLimit = std::chrono::seconds(60);

bool IsBitArea(int area) {
    return area <= 2;
}

bool CrcGood(const QByteArray& a) {
    return reference::EndsWithCrc(reinterpret_cast<const uint8_t*>(a.constData()),
                                  static_cast<size_t>(a.size()));
}

QString AddressText(int area, int element) {
    if (IsBitArea(area)) return QStringLiteral("%1.%2").arg(element / 8).arg(element % 8);
    return QString::number(element * 2);
}

// One polled screen variable: `count` bits or words from `first`.
struct ScreenVar {
    int area;
    int first;
    int count;
};
// Areas 0, 2, 3 and 5 are read from tables the driver never writes; area 1
// covers the coils written through areas 1 and 2, area 4 the holding
// registers written through areas 4 and 5.
const ScreenVar kScreen[] = {
    {0, 16, 24}, {1, 0, 96}, {1, 96, 32}, {2, 8, 16}, {3, 0, 8}, {4, 0, 48}, {5, 0, 8},
};

// Regions only one-shot reads reach: seeded, never written, outside every
// screen variable. An element there shows the PLC's value exactly when an
// answered request covered it, and 0 otherwise, so a request decoded
// wrongly, or an answer decoded that failed its check, stays visible.
// Bit regions start on a byte.
const ScreenVar kOnceRegions[] = {
    {0, 200, 64}, {1, 256, 64}, {2, 200, 64}, {3, 40, 40}, {4, 100, 40}, {5, 80, 40},
};

// Write targets: disjoint on the wire, one record each (a bit, or up to
// four words, below the block size).
struct Target {
    int area;
    int address;
    int count;
};
std::vector<Target> WriteTargets() {
    std::vector<Target> t = {{4, 0, 1}, {4, 1, 1},  {4, 2, 1},  {4, 3, 1},  {4, 4, 4},
                             {4, 8, 2}, {4, 10, 3}, {4, 13, 1}, {4, 14, 2}, {5, 0, 1},
                             {5, 1, 1}, {5, 2, 2},  {5, 4, 4},  {5, 8, 1},  {5, 9, 1}};
    for (int b = 0; b < 16; ++b) {
        t.push_back({1, b, 1});
        t.push_back({2, b, 1});
    }
    return t;
}

// (table, wire address) of station 1.
using Cell = std::pair<std::string, int>;

Cell ReadCell(int area, int element) {
    switch (area) {
        case 0:
            return {"di", 10001 + element};
        case 1:
            return {"coil", 1 + element};
        case 2:
            return {"di", 10065 + element};
        case 3:
            return {"ir", 30001 + element};
        case 4:
            return {"hr", 40001 + element};
        default:
            return {"ir", 30017 + element};
    }
}

Cell WriteCell(int area, int element) {
    switch (area) {
        case 1:
            return {"coil", 1 + element};
        case 2:
            return {"coil", 65 + element};
        case 4:
            return {"hr", 40001 + element};
        default:
            return {"hr", 40017 + element};
    }
}

std::map<Cell, int> Seeds() {
    std::map<Cell, int> seeds;
    for (int i = 0; i < 24; ++i) seeds[{"di", 10017 + i}] = i % 3 == 0;
    for (int i = 0; i < 16; ++i) seeds[{"di", 10073 + i}] = i % 2;
    for (int i = 0; i < 8; ++i) seeds[{"ir", 30001 + i}] = 1000 + 111 * i;
    for (int i = 0; i < 8; ++i) seeds[{"ir", 30017 + i}] = 0xA000 + i;
    for (int i = 0; i < 128; ++i) seeds[{"coil", 1 + i}] = i % 5 == 0;
    for (int i = 0; i < 48; ++i) seeds[{"hr", 40001 + i}] = 0x0107 * (i + 1);
    for (const ScreenVar& r : kOnceRegions) {
        for (int e = 0; e < r.count; ++e)
            seeds[ReadCell(r.area, r.first + e)] =
                IsBitArea(r.area) ? (e * 7 + r.area) % 3 != 0 : 0x1000 * r.area + 37 * e + 1;
    }
    return seeds;
}

// Element e of GetRegisterData output: a bit byte or a word low byte first.
int ImageElement(const QByteArray& out, int area, int e) {
    if (IsBitArea(area)) return static_cast<uint8_t>(out[e]);
    return static_cast<uint8_t>(out[2 * e]) | static_cast<uint8_t>(out[2 * e + 1]) << 8;
}

std::map<Cell, int> ReadDump(const std::string& file) {
    std::map<Cell, int> cells;
    std::ifstream in(file);
    int station = 0, address = 0, value = 0;
    std::string table;
    while (in >> station >> table >> address >> value)
        if (station == kStation) cells[{table, address}] = value;
    return cells;
}

int ValueOf(const std::map<Cell, int>& cells, const Cell& c) {
    const auto it = cells.find(c);
    return it == cells.end() ? 0 : it->second;
}

// "faults: drop 1, corrupt 2, truncate 3, delay 4, late 5, exception 6; seed 7"
struct SimFaults {
    unsigned long drop = 0, corrupt = 0, truncate = 0, delay = 0, late = 0, exception = 0;
    bool found = false;
};
SimFaults ParseSummary(const std::string& err) {
    SimFaults f;
    const size_t at = err.find("faults: ");
    if (at == std::string::npos) return f;
    f.found = std::sscanf(
                  err.c_str() + at,
                  "faults: drop %lu, corrupt %lu, truncate %lu, delay %lu, late %lu, exception %lu",
                  &f.drop, &f.corrupt, &f.truncate, &f.delay, &f.late, &f.exception) == 6;
    return f;
}

// Where each thread is, for the report of a stall.
enum ThreadSlot { kComm = 0, kFirstWriter = 1, kReaderSlot = kFirstWriter + kWriters, kSlots };

// The one-shot callback only books the outcome: it runs inside DataCom with
// the driver's list lock held.
struct CallbackSink {
    std::mutex mutex;
    std::vector<CallbackSeen> seen;
    std::thread::id commThread;
    std::atomic<int> foreign{0};  // callbacks on another thread than the loop's
};
CallbackSink g_sink;

void OnOnceRead(int /*tag*/, int hostKey, int hostItem, int outcome) {
    if (std::this_thread::get_id() != g_sink.commThread) g_sink.foreign.fetch_add(1);
    std::lock_guard<std::mutex> lock(g_sink.mutex);
    g_sink.seen.push_back({hostKey, hostItem, outcome});
}

class FaultyLinkRun {
  public:
    FaultyLinkRun() = default;
    ~FaultyLinkRun() { Shutdown(); }

    void Run();

  private:
    // --- set-up
    std::vector<std::string> SimArgs() const;
    void StartSim();
    void SetUpDriver();
    // --- threads
    void CommLoop();
    void Writer(int index);
    void Reader();
    void WatchdogLoop();
    void Beat(ThreadSlot slot, const char* doing) {
        activity_[slot].store(doing);
        beats_.fetch_add(1, std::memory_order_relaxed);
    }
    void Problem(const std::string& text) {
        std::lock_guard<std::mutex> lock(problemMutex_);
        if (problems_.size() < 25) problems_.push_back(text);
    }
    std::string ProblemsText() {
        std::lock_guard<std::mutex> lock(problemMutex_);
        std::string text;
        for (const std::string& p : problems_) text += "\n" + p;
        return text;
    }
    void CheckImageRead(const QByteArray& out, int area, int count, const char* who);
    void Shutdown();
    // --- checks
    void CheckImage(const std::map<Cell, int>& plc);
    void CheckPlcMemory(const Replay& replay, const std::map<Cell, int>& plc);
    void CheckOnceImage(const Replay& replay, const std::map<Cell, int>& plc);
    void Report(const Replay& replay, const SimFaults& sim);

    harness::ScratchDir dir_;
    std::unique_ptr<harness::Child> sim_;
    std::string link_, dumpFile_;

    host::DriverLibrary drv_;
    ComInfo info_{};
    QList<HostVar*> hostVars_;
    std::vector<std::unique_ptr<HostVar>> hostVarStore_;
    std::unique_ptr<host::SerialPort> port_;
    host::StopSignal stop_;

    std::mutex orderMutex_;  // queueing calls against DataCom; guards ledger_
    Ledger ledger_;
    const std::vector<Target> targets_ = WriteTargets();

    std::vector<std::thread> screens_;
    std::thread comm_, watchdog_;
    std::atomic<uint64_t> beats_{0};
    std::atomic<const char*> activity_[kSlots];
    std::atomic<bool> watchdogArmed_{false};
    std::mutex watchdogMutex_;
    std::condition_variable watchdogWake_;
    bool watchdogStop_ = false;

    std::atomic<int64_t> responseTimeoutUs_{kFaultyTimeoutUs};
    std::atomic<bool> draining_{false};
    std::mutex settleMutex_;
    std::condition_variable settled_;
    bool settledFlag_ = false;
    bool loopEnded_ = false;

    // Counted by the loop. A sound answer refused is one of the expected
    // length and with a good CRC that DataCom failed: a late answer to
    // another request, or an exception of the same length.
    uint64_t dataComCalls_ = 0, retries_ = 0, healedFailures_ = 0, soundRefused_ = 0;
    std::set<std::tuple<int, int, int>> blocksSeen_;
    // One-shot regions never change, so the data of a right answer is
    // known. Whether the last accepted answer covering an element carried
    // it: an answer to another request of the same shape (station, function,
    // byte count) cannot be told apart on the wire, so it is counted, and its
    // elements are not held to the PLC's value.
    const std::map<Cell, int> seeds_ = Seeds();
    std::map<std::pair<int, int>, bool> onceAnswerRight_;
    uint64_t onceAnswersOfOthers_ = 0, acceptedNotAnswering_ = 0;
    void NoteAccepted(const QByteArray& request, const QByteArray& answer, const VarRecord& r);

    std::mutex problemMutex_;
    std::vector<std::string> problems_;

    struct Counts {
        size_t accepted = 0, verified = 0, heldOrLaterGivenUp = 0, superseded = 0;
    } writeCheck_;
};

std::vector<std::string> FaultyLinkRun::SimArgs() const {
    std::vector<std::string> a = {
        VEXOLAN_PLCSIM_PATH, "--pty",  link_,     "--dump",    dumpFile_, "--no-live",  "--seed",
        "20240607",          "--drop", "0.02",    "--corrupt", "0.02",    "--truncate", "0.02",
        "--exception",       "0.02",   "--delay", "1",         "--late",  kLate};
    for (const auto& [cell, value] : Seeds()) {
        if (value == 0) continue;
        a.push_back("--set");
        a.push_back(cell.first + ":" + std::to_string(cell.second) + "=" + std::to_string(value));
    }
    return a;
}

void FaultyLinkRun::StartSim() {
    link_ = dir_.path() + "/plc.pty";
    dumpFile_ = dir_.path() + "/plc.dump";
    sim_ = std::make_unique<harness::Child>(SimArgs());
    ASSERT_TRUE(sim_->WaitForOutput("ready\n", kSimWaitMs)) << "the simulated PLC did not start";
}

void FaultyLinkRun::SetUpDriver() {
    std::string error;
    ASSERT_TRUE(drv_.Load(VEXOLAN_LIBRARY_PATH, &error)) << error;
    port_ = std::make_unique<host::SerialPort>(host::LineSettings{link_, 19200, 'N', 1});
    ASSERT_TRUE(port_->Open(&error)) << error;

    info_.blockSize = kBlockSize;
    info_.stationNo = kStation;
    info_.retryLimit = kRetryLimit;
    info_.multiStation = 0;
    info_.frameFormat = 0;
    info_.runMode = 2;
    info_.callbackTag = 77;
    drv_.SetComInfo(&info_);
    drv_.RegistCallBackFuncIntf(&OnOnceRead, 0);
    for (const ScreenVar& s : kScreen) {
        auto v = std::make_unique<HostVar>();
        v->areaCode = static_cast<uint8_t>(s.area);
        v->station = kStation;
        v->addressText = AddressText(s.area, s.first);
        v->hostText = QStringLiteral("screen %1").arg(s.area);
        v->count = s.count;
        hostVars_.append(v.get());
        hostVarStore_.push_back(std::move(v));
    }
    drv_.ReCreatReadVarList(hostVars_);
}

void FaultyLinkRun::CommLoop() {
    // A Modbus exception reply is complete at 5 bytes; waiting out the gap
    // would only slow the run.
    const std::function<bool(const QByteArray&)> exceptionDone = [](const QByteArray& a) {
        return a.size() == 5 && (static_cast<uint8_t>(a[1]) & 0x80) != 0;
    };
    size_t streak = 0;
    auto lastSend = std::chrono::steady_clock::now();
    while (!stop_.Requested()) {
        Beat(kComm, "ComCommunication");
        const ComFrame* frame = drv_.ComCommunication();
        Beat(kComm, "line");
        if (frame == nullptr) {
            stop_.SleepFor(1000);
            continue;
        }
        const QByteArray request = frame->bytes.left(frame->length);
        const int expected = frame->responseLength;
        std::this_thread::sleep_until(lastSend + kSilentInterval);
        port_->DiscardInput();
        lastSend = std::chrono::steady_clock::now();
        host::IoResult io = port_->Send(request, stop_);
        QByteArray answer;
        if (io == host::IoResult::Ok && expected != 0) {
            int64_t lastByte = 0;
            io = port_->Receive(expected > 0 ? expected : 256, responseTimeoutUs_.load(), kGapUs,
                                &answer, &lastByte, stop_, exceptionDone);
        }
        if (io == host::IoResult::Stopped) break;
        if (io == host::IoResult::Lost) {
            Problem("the line was lost: " + port_->lastError());
            break;
        }

        int status = 0;
        bool acceptedCyclic = false;
        {
            activity_[kComm].store("waiting for the order lock");
            std::lock_guard<std::mutex> order(orderMutex_);
            Beat(kComm, "DataCom");
            const VarRecord* r = drv_.DataCom(&answer, answer.size());
            Beat(kComm, "line");
            ++dataComCalls_;
            status = r->status;
            if (status != 1 && answer.size() == expected && CrcGood(answer)) ++soundRefused_;
            if (status == 1) NoteAccepted(request, answer, *r);
            std::vector<CallbackSeen> callbacks;
            {
                std::lock_guard<std::mutex> lock(g_sink.mutex);
                callbacks.swap(g_sink.seen);
            }
            if (status == 0) {
                ++retries_;
                if (!callbacks.empty()) Problem("a one-shot callback came from a retried answer");
            } else {
                Finished f{r->accessKind, r->hostKey, r->hostItem, r->areaCode,         r->address,
                           r->count,      r->station, status,      std::move(callbacks)};
                acceptedCyclic =
                    status == 1 && f.accessKind == 0 && f.hostKey == 0 && f.hostItem == -1;
                if (acceptedCyclic) blocksSeen_.insert({f.area, f.address, f.count});
                ledger_.events.push_back({Ledger::Kind::Finish, ledger_.finished.size()});
                ledger_.finished.push_back(std::move(f));
            }
        }

        // Healed line, screens quiet: two whole polling cycles answered in a
        // row leave nothing waiting and every block read after the last
        // write reached the PLC.
        if (draining_.load()) {
            if (status != 1) ++healedFailures_;
            streak = acceptedCyclic ? streak + 1 : 0;
            if (!blocksSeen_.empty() && streak >= 2 * blocksSeen_.size()) {
                std::lock_guard<std::mutex> lock(settleMutex_);
                settledFlag_ = true;
                settled_.notify_all();
                break;
            }
        }
    }
    activity_[kComm].store("stopped");
    std::lock_guard<std::mutex> lock(settleMutex_);
    loopEnded_ = true;
    settled_.notify_all();
}

// Every accepted answer answers its request: station and function, and the
// byte count of a read or the address and value of a write. The data of a
// one-shot answer is checked against the region's fixed contents.
void FaultyLinkRun::NoteAccepted(const QByteArray& request, const QByteArray& answer,
                                 const VarRecord& r) {
    const auto at = [](const QByteArray& a, int i) { return static_cast<uint8_t>(a[i]); };
    if (request.size() < 8 || answer.size() < 5) {
        ++acceptedNotAnswering_;
        Problem("an accepted answer of " + std::to_string(answer.size()) + " bytes");
        return;
    }
    const int function = at(request, 1);
    const bool write = function == 5 || function == 6 || function == 16;
    bool answers = at(answer, 0) == at(request, 0) && at(answer, 1) == function;
    if (write)
        answers = answers && answer.size() >= 8 && answer.mid(2, 4) == request.mid(2, 4);
    else
        answers = answers && at(answer, 2) == answer.size() - 5;
    if (!answers) {
        ++acceptedNotAnswering_;
        Problem("accepted answer " + answer.toHex(' ').toStdString() + " to request " +
                request.toHex(' ').toStdString());
        return;
    }
    if (write || r.hostKey != kReaderKey) return;
    const int wire = (at(request, 2) << 8) | at(request, 3);
    const int quantity = (at(request, 4) << 8) | at(request, 5);
    const char* table = function == 1 ? "coil" : function == 2 ? "di" : function == 3 ? "hr" : "ir";
    QByteArray data;
    if (function <= 2) {
        data.fill('\0', (quantity + 7) / 8);
        for (int k = 0; k < quantity; ++k)
            if (ValueOf(seeds_, {table, wire + k}) != 0)
                data[k / 8] = static_cast<char>(at(data, k / 8) | (1 << (k % 8)));
    } else {
        for (int k = 0; k < quantity; ++k) {
            const int v = ValueOf(seeds_, {table, wire + k});
            data.append(static_cast<char>(v >> 8));
            data.append(static_cast<char>(v & 0xFF));
        }
    }
    const bool right = answer.mid(3, answer.size() - 5) == data;
    if (!right) ++onceAnswersOfOthers_;
    const int elements = IsBitArea(r.areaCode) ? 8 * r.count : r.count;
    for (int e = 0; e < elements; ++e) onceAnswerRight_[{r.areaCode, r.address + e}] = right;
}

void FaultyLinkRun::CheckImageRead(const QByteArray& out, int area, int count, const char* who) {
    const int bytes = IsBitArea(area) ? count : 2 * count;
    if (out.size() < bytes) {
        Problem(std::string(who) + ": GetRegisterData gave " + std::to_string(out.size()) +
                " bytes for " + std::to_string(count) + " elements");
        return;
    }
    if (!IsBitArea(area)) return;
    for (int i = 0; i < count; ++i) {
        if (out[i] != 0 && out[i] != 1) {
            Problem(std::string(who) + ": bit area " + std::to_string(area) + " gave byte " +
                    std::to_string(out[i]));
            return;
        }
    }
}

void FaultyLinkRun::Writer(int index) {
    const ThreadSlot slot = static_cast<ThreadSlot>(kFirstWriter + index);
    const int hostKey = kWriterKeys[index];
    std::mt19937 rng(static_cast<std::mt19937::result_type>(1000 + index));
    for (int i = 0; i < kWritesPerWriter && !stop_.Requested(); ++i) {
        const Target& t = targets_[rng() % targets_.size()];
        WriteEntry w{hostKey, i, t.area, t.address, t.count, {}, 0};
        QByteArray data;
        for (int e = 0; e < t.count; ++e) {
            const int v =
                IsBitArea(t.area) ? static_cast<int>(rng() % 2) : static_cast<int>(rng() % 65536);
            w.values.push_back(v);
            if (IsBitArea(t.area)) {
                data.append(static_cast<char>(v));
            } else {
                data.append(static_cast<char>(v & 0xFF));
                data.append(static_cast<char>(v >> 8));
            }
        }
        const QString text = AddressText(t.area, t.address);
        {
            activity_[slot].store("waiting for the order lock");
            std::lock_guard<std::mutex> order(orderMutex_);
            Beat(slot, "SetRegisterData");
            w.queueLength = drv_.SetRegisterData(QStringLiteral("w%1").arg(hostKey), t.area, text,
                                                 kStation, data, t.count, hostKey, i);
            Beat(slot, "screen");
            if (w.queueLength > 0) {
                ledger_.events.push_back({Ledger::Kind::Write, ledger_.writes.size()});
                ledger_.writes.push_back(w);
            }
        }
        if (w.queueLength == 0) Problem("SetRegisterData refused " + faults::Describe(w));

        QByteArray out;
        Beat(slot, "GetRegisterData");
        const int ok = drv_.GetRegisterData(QString(), t.area, text, kStation, out, t.count);
        Beat(slot, "screen");
        if (ok != 1) Problem("GetRegisterData refused a write target");
        CheckImageRead(out, t.area, t.count, "writer");
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    }
    activity_[slot].store("done");
}

void FaultyLinkRun::Reader() {
    std::mt19937 rng(2000);
    for (int i = 0; i < kReadsPerReader && !stop_.Requested(); ++i) {
        const ScreenVar& region = kOnceRegions[rng() % std::size(kOnceRegions)];
        const int area = region.area;
        // Word reads of up to 24 words come in two requests of at most the
        // block size; bit reads are cut into whole bytes from the byte of
        // their first bit. Either stays inside its region.
        int first = 0, count = 0;
        if (IsBitArea(area)) {
            const int bit = static_cast<int>(rng() % 8);
            count = 1 + static_cast<int>(rng() % 48);
            const int bytes = (bit + count + 7) / 8;
            first =
                region.first +
                8 * static_cast<int>(rng() % static_cast<uint32_t>(region.count / 8 - bytes + 1)) +
                bit;
        } else {
            count = 1 + static_cast<int>(rng() % 24);
            first = region.first +
                    static_cast<int>(rng() % static_cast<uint32_t>(region.count - count + 1));
        }
        ReadEntry entry{kReaderKey, i, area, {}, 0};
        if (IsBitArea(area)) {
            const int start = first & ~7;
            const int bytes = (first % 8 + count + 7) / 8;
            for (int b = 0; b < bytes; b += kBlockSize)
                entry.pieces.push_back({start + 8 * b, std::min(kBlockSize, bytes - b)});
        } else {
            for (int w = 0; w < count; w += kBlockSize)
                entry.pieces.push_back({first + w, std::min(kBlockSize, count - w)});
        }
        VarRecord record;
        record.hostKey = kReaderKey;
        record.hostItem = i;
        record.accessKind = 0;
        record.hostText = QStringLiteral("read %1").arg(i);
        record.addressText = AddressText(area, first);
        record.areaCode = area;
        record.station = kStation;
        record.count = count;
        {
            activity_[kReaderSlot].store("waiting for the order lock");
            std::lock_guard<std::mutex> order(orderMutex_);
            Beat(kReaderSlot, "AddListOnceReadVar");
            entry.queueLength = drv_.AddListOnceReadVar(&record, 0);
            Beat(kReaderSlot, "screen");
            if (entry.queueLength > 0) {
                ledger_.events.push_back({Ledger::Kind::Read, ledger_.reads.size()});
                ledger_.reads.push_back(entry);
            }
        }
        if (entry.queueLength == 0) {
            Problem("AddListOnceReadVar refused read " + std::to_string(i));
        } else if (record.address != entry.pieces.back().address ||
                   record.count != entry.pieces.back().count) {
            Problem("one-shot read " + std::to_string(i) + " left the record at address " +
                    std::to_string(record.address) + " count " + std::to_string(record.count) +
                    ", not at its last request");
        }

        for (const ScreenVar& s : kScreen) {
            QByteArray out;
            Beat(kReaderSlot, "GetRegisterData");
            const int ok = drv_.GetRegisterData(QString(), s.area, AddressText(s.area, s.first),
                                                kStation, out, s.count);
            Beat(kReaderSlot, "screen");
            if (ok != 1) Problem("GetRegisterData refused a screen variable");
            CheckImageRead(out, s.area, s.count, "reader");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(10000 + rng() % 40000));
    }
    activity_[kReaderSlot].store("done");
}

// A hung driver call cannot be joined: report who waits where and end the
// process, taking the simulator with it.
void FaultyLinkRun::WatchdogLoop() {
    std::unique_lock<std::mutex> lock(watchdogMutex_);
    uint64_t last = beats_.load();
    auto lastChange = std::chrono::steady_clock::now();
    while (!watchdogStop_) {
        watchdogWake_.wait_for(lock, std::chrono::milliseconds(200));
        const uint64_t now = beats_.load();
        if (now != last || !watchdogArmed_.load()) {
            last = now;
            lastChange = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::steady_clock::now() - lastChange < kStallLimit) continue;
        std::fprintf(stderr, "watchdog: no driver call returned for %lld s; threads:\n",
                     static_cast<long long>(kStallLimit.count()));
        for (int s = 0; s < kSlots; ++s) {
            const char* doing = activity_[s].load();
            std::fprintf(stderr, "  %s: %s\n",
                         s == kComm ? "loop" : (s == kReaderSlot ? "reader" : "writer"),
                         doing ? doing : "?");
        }
        std::fflush(stderr);
        if (sim_) sim_->Signal(SIGKILL);
        // No destructor runs after this: take the scratch directory along.
        std::error_code ignored;
        std::filesystem::remove_all(dir_.path(), ignored);
        _exit(3);
    }
}

void FaultyLinkRun::Shutdown() {
    stop_.Request("end of test");
    for (std::thread& t : screens_)
        if (t.joinable()) t.join();
    screens_.clear();
    if (comm_.joinable()) comm_.join();
    {
        std::lock_guard<std::mutex> lock(watchdogMutex_);
        watchdogStop_ = true;
    }
    watchdogWake_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    if (drv_.SetComInfo != nullptr) drv_.SetComInfo(nullptr);
}

void FaultyLinkRun::CheckImage(const std::map<Cell, int>& plc) {
    int shown = 0;
    for (const ScreenVar& s : kScreen) {
        QByteArray out;
        ASSERT_EQ(drv_.GetRegisterData(QString(), s.area, AddressText(s.area, s.first), kStation,
                                       out, s.count),
                  1);
        ASSERT_GE(out.size(), IsBitArea(s.area) ? s.count : 2 * s.count);
        for (int e = 0; e < s.count; ++e) {
            const int element = s.first + e;
            const int image = ImageElement(out, s.area, e);
            const Cell cell = ReadCell(s.area, element);
            const int want = ValueOf(plc, cell);
            if (image != want && shown++ < 20)
                ADD_FAILURE() << "image of area " << s.area << " element " << element << " is "
                              << image << ", the PLC's " << cell.first << " " << cell.second
                              << " holds " << want;
        }
    }
    EXPECT_EQ(shown, 0) << "image cells differing from the PLC two cycles after healing";
}

void FaultyLinkRun::CheckOnceImage(const Replay& replay, const std::map<Cell, int>& plc) {
    std::set<std::pair<int, int>> answered;  // (area, element) decoded from a good answer
    for (size_t r = 0; r < ledger_.reads.size(); ++r) {
        const ReadEntry& read = ledger_.reads[r];
        for (size_t p : replay.reads[r].piecesRead) {
            const ReadPiece& piece = read.pieces[p];
            const int elements = IsBitArea(read.area) ? 8 * piece.count : piece.count;
            for (int e = 0; e < elements; ++e) answered.insert({read.area, piece.address + e});
        }
    }
    int shown = 0;
    for (const ScreenVar& region : kOnceRegions) {
        QByteArray out;
        ASSERT_EQ(
            drv_.GetRegisterData(QString(), region.area, AddressText(region.area, region.first),
                                 kStation, out, region.count),
            1);
        for (int e = 0; e < region.count; ++e) {
            const int element = region.first + e;
            const int image = ImageElement(out, region.area, e);
            const bool read = answered.count({region.area, element}) != 0;
            const auto last = onceAnswerRight_.find({region.area, element});
            if (read && last != onceAnswerRight_.end() && !last->second) continue;
            const Cell cell = ReadCell(region.area, element);
            const int want = read ? ValueOf(plc, cell) : 0;
            if (image != want && shown++ < 20)
                ADD_FAILURE() << "one-shot region of area " << region.area << " element " << element
                              << " shows " << image << ", expected " << want
                              << (read ? " (answered, PLC value)" : " (never answered)");
        }
    }
    EXPECT_EQ(shown, 0) << "one-shot read elements unlike their answers";
}

void FaultyLinkRun::CheckPlcMemory(const Replay& replay, const std::map<Cell, int>& plc) {
    // The PLC executes writes in the order they go out. An accepted write was
    // executed; a given-up one may have been (its answer was lost or
    // mangled) or not (its request was lost or refused).
    const std::map<Cell, int> seeds = Seeds();
    std::map<Cell, std::set<int>> possible;
    std::map<Cell, long> lastAccepted;  // write index
    std::map<Cell, bool> givenUpSince;
    for (const auto& [cell, value] : seeds) possible[cell] = {value};
    for (size_t w : replay.sentWrites) {
        const WriteEntry& entry = ledger_.writes[w];
        const bool accepted = replay.writes[w].fate == WriteFate::Accepted;
        for (int e = 0; e < entry.count; ++e) {
            const Cell cell = WriteCell(entry.area, entry.address + e);
            if (accepted) {
                possible[cell] = {entry.values[static_cast<size_t>(e)]};
                lastAccepted[cell] = static_cast<long>(w);
                givenUpSince[cell] = false;
            } else {
                if (possible.find(cell) == possible.end()) possible[cell] = {0};
                possible[cell].insert(entry.values[static_cast<size_t>(e)]);
                givenUpSince[cell] = true;
            }
        }
    }
    int shown = 0;
    for (const auto& [cell, values] : possible) {
        const int got = ValueOf(plc, cell);
        if (values.count(got) != 0) continue;
        std::string expected;
        for (int v : values) expected += " " + std::to_string(v);
        const auto last = lastAccepted.find(cell);
        if (shown++ < 20)
            ADD_FAILURE() << cell.first << " " << cell.second << " holds " << got
                          << ", expected one of" << expected << "; last accepted write: "
                          << (last == lastAccepted.end()
                                  ? std::string("none")
                                  : faults::Describe(
                                        ledger_.writes[static_cast<size_t>(last->second)]));
    }
    EXPECT_EQ(shown, 0) << "PLC cells not holding the last accepted write";

    for (size_t w = 0; w < ledger_.writes.size(); ++w) {
        if (replay.writes[w].fate != WriteFate::Accepted) continue;
        ++writeCheck_.accepted;
        const WriteEntry& entry = ledger_.writes[w];
        bool last = true, exact = true;
        for (int e = 0; e < entry.count; ++e) {
            const Cell cell = WriteCell(entry.area, entry.address + e);
            last = last && lastAccepted[cell] == static_cast<long>(w);
            exact = exact && !givenUpSince[cell] &&
                    ValueOf(plc, cell) == entry.values[static_cast<size_t>(e)];
        }
        if (!last)
            ++writeCheck_.superseded;
        else if (exact)
            ++writeCheck_.verified;
        else
            ++writeCheck_.heldOrLaterGivenUp;
    }
}

void FaultyLinkRun::Report(const Replay& replay, const SimFaults& sim) {
    std::map<WriteFate, size_t> writes;
    for (const auto& o : replay.writes) ++writes[o.fate];
    std::map<ReadFate, size_t> reads;
    for (const auto& o : replay.reads) ++reads[o.fate];
    size_t giveUps = 0;
    std::string byCode;
    for (const auto& [code, n] : replay.giveUpsByCode) {
        giveUps += static_cast<size_t>(n);
        byCode += " " + std::to_string(code) + ":" + std::to_string(n);
    }
    std::map<int, size_t> droppedBy;  // give-up code -> writes it dropped
    for (const auto& o : replay.writes)
        if (o.fate == WriteFate::Dropped) ++droppedBy[o.status];
    std::string dropped;
    for (const auto& [code, n] : droppedBy)
        dropped += " " + std::to_string(n) + " by a give-up with " + std::to_string(code) + ";";
    std::printf(
        "faulty link: %llu answers handed to DataCom: %zu transactions ended (%zu cyclic "
        "blocks), %llu retries, %llu sound answers refused as another request's, %zu give-ups "
        "(by code%s), %llu failed answers after healing\n",
        static_cast<unsigned long long>(dataComCalls_), ledger_.finished.size(), blocksSeen_.size(),
        static_cast<unsigned long long>(retries_), static_cast<unsigned long long>(soundRefused_),
        giveUps, byCode.c_str(), static_cast<unsigned long long>(healedFailures_));
    std::printf(
        "writes: %zu queued, %zu accepted (%zu verified in the PLC as the last on their target, "
        "%zu held or overwritten by a later given-up write, %zu superseded), %zu given up, "
        "%zu dropped by a give-up, %zu replaced by a newer write while waiting\n",
        ledger_.writes.size(), writeCheck_.accepted, writeCheck_.verified,
        writeCheck_.heldOrLaterGivenUp, writeCheck_.superseded, writes[WriteFate::GivenUp],
        writes[WriteFate::Dropped], writes[WriteFate::Replaced]);
    std::printf("writes dropped: %zu;%s\n", writes[WriteFate::Dropped],
                dropped.empty() ? " none" : dropped.c_str());
    std::printf(
        "accepted answers not answering their request: %llu; one-shot answers carrying another "
        "request's data of the same shape (not to be told apart on the wire): %llu\n",
        static_cast<unsigned long long>(acceptedNotAnswering_),
        static_cast<unsigned long long>(onceAnswersOfOthers_));
    std::printf("one-shot reads: %zu queued, %zu read, %zu given up, %zu dropped by a give-up\n",
                ledger_.reads.size(), reads[ReadFate::Read], reads[ReadFate::GivenUp],
                reads[ReadFate::Dropped]);
    std::printf(
        "faults injected: drop %lu, corrupt %lu, truncate %lu, delay %lu, late %lu, exception "
        "%lu\n",
        sim.drop, sim.corrupt, sim.truncate, sim.delay, sim.late, sim.exception);
    std::fflush(stdout);
}

void FaultyLinkRun::Run() {
    ASSERT_FALSE(dir_.path().empty());
    StartSim();
    if (::testing::Test::HasFatalFailure()) return;
    SetUpDriver();
    if (::testing::Test::HasFatalFailure()) return;

    for (auto& a : activity_) a.store("idle");
    watchdogArmed_.store(true);
    watchdog_ = std::thread([this] { WatchdogLoop(); });
    comm_ = std::thread([this] {
        g_sink.commThread = std::this_thread::get_id();
        CommLoop();
    });
    // The loop thread must be known before the first one-shot read is queued.
    while (activity_[kComm].load() == std::string("idle")) std::this_thread::yield();
    for (int i = 0; i < kWriters; ++i) screens_.emplace_back([this, i] { Writer(i); });
    screens_.emplace_back([this] { Reader(); });
    for (std::thread& t : screens_) t.join();
    screens_.clear();

    // Heal the line and let the queues drain.
    sim_->Signal(SIGUSR2);
    ASSERT_TRUE(sim_->WaitForOutput("faults off\n", kSimWaitMs)) << "SIGUSR2 not acknowledged";
    responseTimeoutUs_.store(kHealedTimeoutUs);
    draining_.store(true);
    {
        std::unique_lock<std::mutex> lock(settleMutex_);
        settled_.wait_for(lock, kSettleLimit, [this] { return loopEnded_; });
        ASSERT_TRUE(settledFlag_) << "the healed line never gave two clean polling cycles in a row"
                                  << ProblemsText();
    }
    comm_.join();
    watchdogArmed_.store(false);

    sim_->Signal(SIGUSR1);
    ASSERT_TRUE(sim_->WaitForOutput("dumped\n", kSimWaitMs)) << "no dump";
    const std::map<Cell, int> plc = ReadDump(dumpFile_);
    ASSERT_FALSE(plc.empty()) << "empty dump";

    CheckImage(plc);
    const Replay replay = faults::ReplayLedger(ledger_, kStation);
    for (const std::string& p : replay.problems) ADD_FAILURE() << p;
    EXPECT_TRUE(replay.problems.empty()) << "requests not accounted for by the queue rules";
    for (const std::string& p : problems_) ADD_FAILURE() << p;
    EXPECT_EQ(g_sink.foreign.load(), 0) << "one-shot callbacks off the loop thread";
    CheckPlcMemory(replay, plc);
    CheckOnceImage(replay, plc);

    sim_->Signal(SIGTERM);
    const harness::Outcome end = sim_->Wait(kSimWaitMs);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    const SimFaults sim = ParseSummary(end.err);
    EXPECT_TRUE(sim.found) << end.err;
    Report(replay, sim);

    // Every kind of fault was on the line, and each lost or refused request
    // cost the driver a failed answer.
    EXPECT_GT(sim.drop, 0u);
    EXPECT_GT(sim.corrupt, 0u);
    EXPECT_GT(sim.truncate, 0u);
    EXPECT_GT(sim.exception, 0u);
    EXPECT_GT(sim.delay, 0u);
    EXPECT_GT(sim.late, 0u);
    size_t giveUps = 0;
    for (const auto& [code, n] : replay.giveUpsByCode) giveUps += static_cast<size_t>(n);
    EXPECT_GE(retries_ + giveUps, sim.drop + sim.exception);
    EXPECT_GT(writeCheck_.verified, 0u);
    EXPECT_EQ(acceptedNotAnswering_, 0u);
    // Failures count per frame: with a few per cent of faults a transaction
    // is seldom given up three times in a row, so few waiting writes go.
    size_t dropped = 0;
    for (const auto& o : replay.writes) dropped += o.fate == WriteFate::Dropped ? 1 : 0;
    EXPECT_LE(dropped * 20, ledger_.writes.size()) << "more than 5 % of the writes dropped";
}

TEST(LinkFaults, RequestsSurviveAFaultyLineAndTheImageConverges) {
    FaultyLinkRun run;
    run.Run();
}

}  // namespace
