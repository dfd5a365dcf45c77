// Screen threads (eight, or VEXOLAN_STRESS_SCREENS) and the communication
// loop on one driver at once.
//
// The screens read and write values, queue writes and one-shot reads,
// rebuild the polled variables and convert addresses, while the
// communication thread runs the host loop against an in-process PLC that
// answers every Modbus request, now and then with a CRC broken by noise.
// Run under ThreadSanitizer this is the data race and lock order check of
// the two driver mutexes; in every build it checks that nothing is lost:
// every good answer is accepted and every noisy one retried, every one-shot
// read reports success, and once the screens stop, the PLC holds the last
// value each screen wrote and the image converges to the PLC. A write that
// meets a full queue (SetRegisterData returns 1024, the queue's limit) may or
// may not have been queued: the PLC then holds it or the last value queued
// before it, and the run counts such returns.
//
// Bounded by iteration counts; a watchdog aborts the run when it has not
// finished after a generous time, which only a deadlock can cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/test_plc.h"
#include "tests/support/vexolan_exposed.h"
#include "varlists/address.h"

namespace {

using namespace vexolan::lists;

// Many screens outrun the line: the write queue then fills up.
int Screens() {
    static const int n = [] {
        const char* text = std::getenv("VEXOLAN_STRESS_SCREENS");
        const int given = text != nullptr ? std::atoi(text) : 0;
        return given > 0 ? std::min(given, 256) : 8;
    }();
    return n;
}
constexpr int kStepsPerScreen = 6000;
constexpr int kWordSlots = 8;  // two-word slots per screen in area 4
constexpr int kCoilsPerScreen = 16;
constexpr int kCallbackTag = 77;

// The one station every screen and the line talk to.
constexpr int kStation = 1;
using test_plc::Table;

// The test PLC on a line that moves: its inputs hold a pattern from the
// start and change while the screens run, so that decoding is busy, and
// every so often an answer is hit by noise (its CRC breaks), so the driver
// retries and runs with its last-failed state too.
class Line {
  public:
    Line() {
        for (int i = 0; i < 65536; ++i) {
            plc.Set(kStation, Table::InputRegisters, i, static_cast<uint16_t>(i * 7));
            plc.Set(kStation, Table::DiscreteInputs, i, i % 3 == 0 ? 1 : 0);
        }
    }

    // What comes back for `request`; `noise` tells whether noise hit it.
    test_plc::Received Answer(const QByteArray& request, bool& noise) {
        if (live) Tick();
        const QByteArray answer = plc.Answer(request);
        noise = noisy && ++answers_ % 37 == 0 && !answer.isEmpty();
        return test_plc::Spoil(answer, noise ? test_plc::Fault::BadCrc : test_plc::Fault::None);
    }

    uint16_t Get(Table table, int reference) const { return plc.Get(kStation, table, reference); }

    test_plc::Plc plc;
    bool live = true;
    bool noisy = true;

  private:
    void Tick() {
        ++ticks_;
        plc.Set(kStation, Table::InputRegisters, static_cast<int>(30001 + ticks_ % 64),
                static_cast<uint16_t>(ticks_));
        const int flipped = static_cast<int>(10001 + ticks_ % 128);
        plc.Set(kStation, Table::DiscreteInputs, flipped,
                Get(Table::DiscreteInputs, flipped) == 0 ? 1 : 0);
    }

    unsigned ticks_ = 0;
    unsigned answers_ = 0;
};

// Wire addresses of an element, as the driver's area map sends them.
uint16_t HoldingOfArea4(int word) {
    return static_cast<uint16_t>(40001 + word);
}
uint16_t CoilOfArea1(int bit) {
    return static_cast<uint16_t>(1 + bit);
}

// Screen write targets: screen s owns words kWordBase + 16 s .. + 15 (eight
// slots of two words, always written whole) and coils kCoilBase + 16 s...
constexpr int kWordBase = 200;
constexpr int kCoilBase = 512;
int SlotWord(int screen, int slot) {
    return kWordBase + 16 * screen + 2 * slot;
}
int ScreenCoil(int screen, int k) {
    return kCoilBase + kCoilsPerScreen * screen + k;
}

struct Outcomes {
    std::atomic<int> callbacks{0};
    std::atomic<int> failedCallbacks{0};
    std::atomic<int> wrongTag{0};
};
Outcomes* gOutcomes = nullptr;

// The one-shot callback only records: it runs with the list lock held.
void RecordCallback(int tag, int /*key*/, int /*item*/, int outcome) {
    gOutcomes->callbacks.fetch_add(1);
    if (outcome != 1) gOutcomes->failedCallbacks.fetch_add(1);
    if (tag != kCallbackTag) gOutcomes->wrongTag.fetch_add(1);
}

// Fails the run loudly when it hangs; a deadlock leaves no other trace.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  std::fprintf(stderr, "stress test still running after %lld s: deadlock\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// xorshift: each screen has its own reproducible stream.
struct Rng {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};

struct PolledVar {
    int area;
    QString text;
    int count;
};

std::vector<PolledVar> PolledVars() {
    std::vector<PolledVar> vars = {
        {0, QStringLiteral("0.0"), 64}, {1, QStringLiteral("64.0"), 128},
        {2, QStringLiteral("2.3"), 20}, {3, QStringLiteral("0"), 40},
        {5, QStringLiteral("20"), 12},
    };
    for (int s = 0; s < Screens(); ++s)
        vars.push_back({4, QString::number(2 * SlotWord(s, 0)), 2 * kWordSlots});
    return vars;
}

QList<HostVar*> HostList(std::vector<HostVar>& storage, const std::vector<PolledVar>& vars) {
    storage.clear();
    storage.reserve(vars.size());
    for (const PolledVar& p : vars) {
        HostVar h{};
        h.areaCode = static_cast<uint8_t>(p.area);
        h.addressText = p.text;
        h.hostText = QStringLiteral("screen");
        h.count = p.count;
        storage.push_back(h);
    }
    QList<HostVar*> list;
    for (HostVar& h : storage) list.append(&h);
    return list;
}

// What a target may hold once the line has drained: the last value surely
// queued, and every value written after it that met a full queue. Until a
// write is surely queued, the PLC may still hold its first value (zero): every
// write so far may have met a full queue and never been queued.
template <typename Value>
struct Candidates {
    std::vector<Value> values{Value{}};
    bool written = false;
    void Write(const Value& v, int queueLength) {
        if (queueLength < kVexolanQueueLimit) values.clear();
        values.push_back(v);
        written = true;
    }
    bool Holds(const Value& v) const {
        return std::find(values.begin(), values.end(), v) != values.end();
    }
};

struct ScreenResult {
    Candidates<std::array<uint16_t, 2>> slot[kWordSlots];
    Candidates<int> coil[kCoilsPerScreen];
    int badReads = 0;
    int refusedWrites = 0;
    int queueFull = 0;  // returns of 1024: the write may not be queued
    int badConversions = 0;
};

void RunScreen(VexolanExposed& v, int screen, ScreenResult& out) {
    Rng rng{0x9E3779B9u * static_cast<uint32_t>(screen + 1)};
    std::vector<HostVar> storage;
    const std::vector<PolledVar> all = PolledVars();
    for (int step = 0; step < kStepsPerScreen; ++step) {
        switch (rng.Below(10)) {
            case 0:
            case 1: {  // a two-word slot, always written whole
                const int slot = rng.Below(kWordSlots);
                const uint16_t a = static_cast<uint16_t>((screen << 12) | (step & 0xFFF));
                const uint16_t b = static_cast<uint16_t>(~a);
                QByteArray both;  // words low byte first, as the host holds them
                for (uint16_t w : {a, b}) {
                    both.append(static_cast<char>(w & 0xFF));
                    both.append(static_cast<char>(w >> 8));
                }
                const int queued = v.SetRegisterData(QStringLiteral("screen"), 4,
                                                     QString::number(2 * SlotWord(screen, slot)), 0,
                                                     both, 2, screen, slot);
                if (queued <= 0) ++out.refusedWrites;
                if (queued >= kVexolanQueueLimit) ++out.queueFull;
                out.slot[slot].Write({a, b}, queued);
                break;
            }
            case 2: {  // a coil
                const int k = rng.Below(kCoilsPerScreen);
                const int bit = ScreenCoil(screen, k);
                const int on = rng.Below(2);
                const int queued = v.SetRegisterData(
                    QStringLiteral("screen"), 1, QStringLiteral("%1.%2").arg(bit / 8).arg(bit % 8),
                    0, QByteArray(1, static_cast<char>(on)), 1, screen, k);
                if (queued <= 0) ++out.refusedWrites;
                if (queued >= kVexolanQueueLimit) ++out.queueFull;
                out.coil[k].Write(on, queued);
                break;
            }
            case 3:
            case 4: {  // a screen refresh
                const int area = rng.Below(6);
                const int count = 1 + rng.Below(40);
                const QString text =
                    area <= 2 ? QStringLiteral("%1.%2").arg(rng.Below(100)).arg(rng.Below(8))
                              : QString::number(rng.Below(1000));
                QByteArray values;
                if (v.GetRegisterData(QString(), area, text, 0, values, count) != 1) ++out.badReads;
                if (area <= 2)
                    for (char c : values)
                        if (c != 0 && c != 1) ++out.badReads;
                break;
            }
            case 5: {  // a write queued directly, to a register nobody polls
                VarRecord r;
                r.hostKey = screen;
                r.accessKind = 1;
                r.areaCode = 4;
                r.address = 4000 + screen;
                r.station = 1;
                r.count = 1;
                r.data = QByteArray("\x01\x02", 2);
                if (v.AddListWriteVar(&r, 0) <= 0) ++out.refusedWrites;
                break;
            }
            case 6: {  // a one-shot read
                VarRecord r;
                r.hostKey = screen;
                r.hostItem = rng.Below(4);
                r.areaCode = rng.Below(2) == 0 ? 3 : 0;
                r.addressText = r.areaCode == 3 ? QString::number(2 * rng.Below(200))
                                                : QStringLiteral("%1.0").arg(rng.Below(50));
                r.count = 1 + rng.Below(30);
                if (v.AddListOnceReadVar(&r, 0) <= 0) ++out.refusedWrites;
                break;
            }
            case 7: {  // the screen's variables change
                std::vector<PolledVar> some;
                for (const PolledVar& p : all)
                    if (rng.Below(3) != 0) some.push_back(p);
                v.ReCreatReadVarList(HostList(storage, some));
                break;
            }
            default: {  // the address rule, as the host uses it
                const int byte = rng.Below(8000);
                if (ConvertPlcAddress(1, QStringLiteral("%1.5").arg(byte)) != byte * 8 + 5 ||
                    ConvertPlcAddress(4, QString::number(2 * byte)) != byte)
                    ++out.badConversions;
                break;
            }
        }
    }
}

bool QueuesEmpty(VexolanExposed& v) {
    QMutexLocker lock(&v.listMutex);
    return v.writeList.isEmpty() && v.onceReadList.isEmpty();
}

int ReadBlockCount(VexolanExposed& v) {
    QMutexLocker lock(&v.listMutex);
    return v.readList.size();
}

TEST(Stress, ScreensAndLoopShareOneDriver) {
    Watchdog watchdog(std::chrono::seconds(90));
    Outcomes outcomes;
    gOutcomes = &outcomes;
    auto v = std::make_unique<VexolanExposed>();
    ComInfo info{};
    info.blockSize = 8;
    info.stationNo = 1;
    // Failed answers count per frame, and the line's noise never hits one
    // frame twice in a row: no transaction is given up, no write dropped.
    info.retryLimit = 2;
    info.runMode = 2;
    info.callbackTag = kCallbackTag;
    v->SetComInfo(&info);
    v->RegistCallBackFuncIntf(RecordCallback, 0);
    std::vector<HostVar> storage;
    const std::vector<PolledVar> all = PolledVars();
    v->ReCreatReadVarList(HostList(storage, all));

    Line line;
    std::atomic<bool> finishing{false};
    long transactions = 0, retries = 0, unexpected = 0, idle = 0;
    std::thread comm([&] {
        // The host loop; once the screens are done, run until the queues are
        // empty and then two whole polling cycles more.
        int cyclesLeft = -1;
        for (;;) {
            if (cyclesLeft < 0 && finishing.load() && QueuesEmpty(*v)) {
                line.live = false;  // from here on the image must catch up
                line.noisy = false;
                cyclesLeft = 2 * (ReadBlockCount(*v) + 1);
            }
            if (cyclesLeft == 0) break;
            ComFrame* f = v->ComCommunication();
            if (f == nullptr) {
                ++idle;
                std::this_thread::yield();
                continue;
            }
            bool noise = false;
            test_plc::Received answer = line.Answer(f->bytes, noise);
            const VarRecord* r = v->DataCom(&answer.bytes, answer.count);
            ++transactions;
            if (noise) ++retries;
            if (r->status != (noise ? 0 : 1)) ++unexpected;
            if (cyclesLeft > 0) --cyclesLeft;
        }
    });

    std::vector<ScreenResult> results(static_cast<size_t>(Screens()));
    std::vector<std::thread> screens;
    screens.reserve(static_cast<size_t>(Screens()));
    for (int s = 0; s < Screens(); ++s)
        screens.emplace_back([&, s] { RunScreen(*v, s, results[static_cast<size_t>(s)]); });
    for (std::thread& t : screens) t.join();
    v->ReCreatReadVarList(HostList(storage, all));
    finishing.store(true);
    comm.join();

    int queueFull = 0;
    for (const ScreenResult& r : results) queueFull += r.queueFull;
    std::printf(
        "%d screens: exchanges %ld (%ld retried after noise), idle calls %ld, callbacks %d, "
        "screen writes that met a full queue %d\n",
        Screens(), transactions, retries, idle, outcomes.callbacks.load(), queueFull);
    EXPECT_EQ(unexpected, 0) << "an answer was not judged as it should be (1 good, 0 noisy)";
    EXPECT_EQ(line.plc.unheard, 0) << "a request short or with a bad CRC";
    EXPECT_GT(retries, 0);
    EXPECT_GT(outcomes.callbacks.load(), 0);
    EXPECT_EQ(outcomes.failedCallbacks.load(), 0);
    EXPECT_EQ(outcomes.wrongTag.load(), 0);

    for (int s = 0; s < Screens(); ++s) {
        const ScreenResult& r = results[static_cast<size_t>(s)];
        EXPECT_EQ(r.badReads, 0) << "screen " << s;
        EXPECT_EQ(r.refusedWrites, 0) << "screen " << s;
        EXPECT_EQ(r.badConversions, 0) << "screen " << s;
        // The PLC holds the last value of every slot and coil (or, after a
        // full queue, one written since the last one surely queued), and the
        // image shows what the PLC holds, through its echo and the final polls.
        for (int slot = 0; slot < kWordSlots; ++slot) {
            if (!r.slot[slot].written) continue;
            const int word = SlotWord(s, slot);
            const std::array<uint16_t, 2> held = {
                line.Get(Table::HoldingRegisters, HoldingOfArea4(word)),
                line.Get(Table::HoldingRegisters, HoldingOfArea4(word + 1))};
            EXPECT_TRUE(r.slot[slot].Holds(held))
                << "screen " << s << " words " << word << ", " << word + 1 << " hold " << held[0]
                << ", " << held[1] << "; last written " << r.slot[slot].values.back()[0];
            QByteArray image;
            v->GetRegisterData(QString(), 4, QString::number(2 * word), 0, image, 2);
            for (int k = 0; k < 2; ++k) {
                const auto shown =
                    static_cast<uint16_t>(static_cast<uint8_t>(image.at(2 * k)) |
                                          (static_cast<uint8_t>(image.at(2 * k + 1)) << 8));
                EXPECT_EQ(shown, held[static_cast<size_t>(k)])
                    << "image, screen " << s << " word " << word + k;
            }
        }
        for (int k = 0; k < kCoilsPerScreen; ++k) {
            if (!r.coil[k].written) continue;
            const int bit = ScreenCoil(s, k);
            EXPECT_TRUE(r.coil[k].Holds(line.Get(Table::Coils, CoilOfArea1(bit))))
                << "screen " << s << " coil " << bit;
        }
    }

    // Every polled element shows what the PLC holds.
    for (const PolledVar& p : all) {
        QByteArray image;
        ASSERT_EQ(v->GetRegisterData(QString(), p.area, p.text, 0, image, p.count), 1);
        const int first = ConvertPlcAddress(p.area, p.text);
        for (int i = 0; i < p.count; ++i) {
            const int n = first + i;
            int expected = 0, shown = 0;
            switch (p.area) {
                case 0:
                    expected = line.Get(Table::DiscreteInputs, 10001 + n);
                    break;
                case 1:
                    expected = line.Get(Table::Coils, 1 + n);
                    break;
                case 2:
                    expected = line.Get(Table::DiscreteInputs, 10065 + n);
                    break;
                case 3:
                    expected = line.Get(Table::InputRegisters, 30001 + n);
                    break;
                case 4:
                    expected = line.Get(Table::HoldingRegisters, 40001 + n);
                    break;
                default:
                    expected = line.Get(Table::InputRegisters, 30017 + n);
                    break;
            }
            shown = p.area <= 2 ? image.at(i)
                                : static_cast<uint8_t>(image.at(2 * i)) |
                                      (static_cast<uint8_t>(image.at(2 * i + 1)) << 8);
            EXPECT_EQ(shown, expected) << "area " << p.area << " element " << n;
        }
    }
    gOutcomes = nullptr;
}

}  // namespace
