// The poll policy: the host's record read only as far as the host knows it,
// and what the driver does with the policy on.
#include "driver/poll_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_plc.h"
#include "tests/support/test_support.h"
#include "tests/support/vexolan_exposed.h"

namespace {

using namespace vexolan;
using namespace vexolan::lists;

// Records shorter than ours, values out of range: each field read only when
// it lies wholly within `size`, and clamped to what it may mean.
TEST(PollPolicyRecord, ReadOnlyAsFarAsTheHostKnowsIt) {
    struct Case {
        VexolanPollPolicy record;
        bool rest;
        int32_t cap;
        bool holes;
    };
    const int32_t full = sizeof(VexolanPollPolicy);
    const std::vector<Case> cases = {
        {{full, 1, 3, 1}, true, 3, true},
        {{full, 0, 0, 0}, false, kVexolanDefaultRestCapPasses, false},
        {{full, 7, -5, -1}, true, kVexolanDefaultRestCapPasses, false},
        {{full, -1, 1 << 30, 2}, false, kVexolanMaxRestCapPasses, true},
        {{12, 1, 3, 1}, true, 3, false},  // learnHoles past the host's record
        {{11, 1, 3, 1}, true, kVexolanDefaultRestCapPasses, false},
        {{8, 1, 3, 1}, true, kVexolanDefaultRestCapPasses, false},
        {{4, 1, 3, 1}, false, kVexolanDefaultRestCapPasses, false},
        {{0, 1, 3, 1}, false, kVexolanDefaultRestCapPasses, false},
        {{-16, 1, 3, 1}, false, kVexolanDefaultRestCapPasses, false},
    };
    for (const Case& c : cases) {
        // The record sits at the end of a buffer of exactly `size` bytes
        // where the size is short, so a read past it would leave the
        // buffer (and AddressSanitizer would say so).
        const size_t bytes = c.record.size > 0 && c.record.size < full
                                 ? static_cast<size_t>(c.record.size)
                                 : sizeof(VexolanPollPolicy);
        std::vector<unsigned char> buffer(bytes);
        std::memcpy(buffer.data(), &c.record, bytes);
        const PollPolicy p =
            ReadPollPolicy(reinterpret_cast<const VexolanPollPolicy*>(buffer.data()));
        EXPECT_EQ(p.restStations, c.rest) << c.record.size;
        EXPECT_EQ(p.restCapPasses, c.cap) << c.record.size;
        EXPECT_EQ(p.learnHoles, c.holes) << c.record.size;
    }
    const PollPolicy off = ReadPollPolicy(nullptr);
    EXPECT_FALSE(off.active());
    EXPECT_EQ(off.restCapPasses, kVexolanDefaultRestCapPasses);
}

// The cap a host sets from the time it measures: the least whole number of
// passes that holds the probes to the share, within the driver's bounds.
TEST(PollPolicyRecord, TheRestCapForAShareOfTheBus) {
    struct Case {
        const char* name;
        int64_t passUs;
        int64_t probeUs;
        int32_t resting;
        int32_t permille;
        int32_t cap;
    };
    const std::vector<Case> cases = {
        // 400 ms probes, a 75 ms pass, 10 %: 48 passes, probing 400 of 4000 ms.
        {"a dead station of four at 19200", 75000, 400000, 1, 100, 48},
        {"exactly on a whole pass", 90000, 100000, 1, 100, 10},
        {"just over a whole pass", 89999, 100000, 1, 100, 11},
        {"two resting stations probe twice as much", 75000, 400000, 2, 100, 96},
        {"none resting yet counts as one", 75000, 400000, 0, 100, 48},
        {"a share of a half", 100000, 100000, 1, 500, 1},
        {"a pass longer than the probes needs no rest", 10000000, 200000, 1, 100, 1},
        {"Modbus TCP: a 0.2 ms pass", 200, 200000, 1, 100, 9000},
        {"far beyond the longest cap", 1, 600000000, 247, 1, kVexolanMaxRestCapPasses},
        {"huge figures do not overflow", INT64_MAX, INT64_MAX, 1, 100, 9},
        {"every station resting at huge figures", INT64_MAX, INT64_MAX, INT32_MAX, 100,
         kVexolanMaxRestCapPasses},
        {"nothing measured yet", 0, 400000, 1, 100, kVexolanDefaultRestCapPasses},
        {"a negative pass", -5, 400000, 1, 100, kVexolanDefaultRestCapPasses},
        {"no share at all", 75000, 400000, 1, 0, kVexolanMaxRestCapPasses},
        {"a negative share", 75000, 400000, 1, -3, kVexolanMaxRestCapPasses},
        {"the whole bus", 75000, 400000, 1, 1000, 1},
        {"more than the whole bus", 75000, 400000, 1, 5000, 1},
        {"a probe that costs nothing", 75000, 0, 1, 100, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VexolanRestCapForShare(c.passUs, c.probeUs, c.resting, c.permille), c.cap)
            << c.name;
    }
}

// ------------------------------------------------- a line with a test PLC

HostVar Var(int area, int word, int count, int station) {
    HostVar v{};
    v.areaCode = static_cast<uint8_t>(area);
    v.station = static_cast<uint8_t>(station);
    v.addressText = QString::number(2 * word);  // the byte number of the word
    v.count = count;
    return v;
}

// Missing words [from, to) of area 4 of a station.
struct Hole {
    int station;
    int from;
    int to;
};

struct CallLog {
    static std::vector<std::vector<int>> calls;
    static void Record(int, int key, int, int outcome) { calls.push_back({key, outcome}); }
};
std::vector<std::vector<int>> CallLog::calls;

class PolicyLine : public ::testing::Test {
  protected:
    PolicyLine() {
        info_.blockSize = 32;
        info_.stationNo = 1;
        info_.retryLimit = 2;
        info_.multiStation = 1;
        driver_->SetComInfo(&info_);
        CallLog::calls.clear();
        driver_->RegistCallBackFuncIntf(&CallLog::Record, 0);
    }
    void Policy(int rest, int cap, int holes) {
        const VexolanPollPolicy p{sizeof(VexolanPollPolicy), rest, cap, holes};
        driver_->SetPollPolicy(&p);
    }
    void Rebuild(std::vector<HostVar> vars) {
        vars_ = std::move(vars);
        QList<HostVar*> list;
        for (HostVar& v : vars_) list.append(&v);
        driver_->ReCreatReadVarList(list);
    }
    void QueueWrite(int station, int word, int hostKey = 0) {
        VarRecord w;
        w.accessKind = kVexolanWrite;
        w.station = station;
        w.areaCode = kVexolanHoldingRegisters;
        w.address = word;
        w.count = 1;
        w.hostKey = hostKey;
        w.data = QByteArray::fromHex("3412");
        driver_->AddListWriteVar(&w, kVexolanQueueDirect);
    }
    void QueueOnceRead(int station, int word, int hostKey) {
        VarRecord r;
        r.station = station;
        r.areaCode = kVexolanHoldingRegisters;
        r.address = word;
        r.count = 1;
        r.hostKey = hostKey;
        driver_->AddListOnceReadVar(&r, kVexolanQueueDirect);
    }

    // The PLCs' answer: none from a dead station, exception 2 for a read
    // touching a missing word, exception 3 for one longer than the PLC
    // serves, else the right one.
    QByteArray Answer(const ComFrame& f) const {
        if (dead_.count(f.var.station) != 0) return QByteArray();
        if (f.var.areaCode == kVexolanHoldingRegisters) {
            for (const auto& [at, code] : refusals_)
                if (at.first == f.var.station && f.var.address <= at.second &&
                    at.second < f.var.address + f.var.count)
                    return code < 0
                               ? QByteArray()
                               : test_plc::ExceptionAnswer(f.bytes, static_cast<uint8_t>(code));
        }
        if (f.dataLength > 0 && f.var.areaCode == kVexolanHoldingRegisters) {
            for (const Hole& h : holes_)
                if (h.station == f.var.station && f.var.address < h.to &&
                    h.from < f.var.address + f.var.count)
                    return test_plc::ExceptionAnswer(f.bytes, 2);
            if (f.var.count > mostWords_) return test_plc::ExceptionAnswer(f.bytes, 3);
        }
        return test_plc::ShapedAnswer(f);
    }

    // One exchange: "s:address+count" of what went out, "-" for nothing to
    // send; the status of DataCom lands in `status`.
    std::string Step(int* status = nullptr) {
        const ComFrame* f = driver_->ComCommunication();
        if (f == nullptr) return "-";
        std::string sent = std::to_string(f->var.station) + ":" +
                           (f->var.accessKind == kVexolanWrite ? "w" : "") +
                           std::to_string(f->var.address) + "+" + std::to_string(f->var.count);
        const QByteArray answer = Answer(*f);
        const int got = driver_->DataCom(&answer, answer.size())->status;
        if (status != nullptr) *status = got;
        return sent;
    }
    std::vector<std::string> Steps(int n) {
        std::vector<std::string> out;
        out.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) out.push_back(Step());
        return out;
    }

    ComInfo info_{};
    std::unique_ptr<VexolanExposed> driver_ = std::make_unique<VexolanExposed>();
    std::vector<HostVar> vars_;
    std::set<int> dead_;
    std::vector<Hole> holes_;
    // (station, word) a request touching which draws this exception, or no
    // answer at all for -1, whatever the request (a write too).
    std::map<std::pair<int, int>, int> refusals_;
    int mostWords_ = 125;
};

// Four stations of two blocks each (words 0 and 100: never merged with
// blockSize 32), the exchanges cut into passes at each poll of station 1's
// first block; for each pass the frames that went to station 4.
class DeadStation : public PolicyLine {
  protected:
    DeadStation() {
        std::vector<HostVar> vars;
        for (int s = 1; s <= 4; ++s) {
            vars.push_back(Var(4, 0, 2, s));
            vars.push_back(Var(4, 100, 2, s));
        }
        Rebuild(std::move(vars));
        dead_ = {4};
    }
    std::vector<int> FramesToStation4PerPass(int passes) {
        std::vector<int> perPass;
        while (static_cast<int>(perPass.size()) <= passes) {
            const std::string s = Step();
            if (s == "1:0+2")
                perPass.push_back(0);
            else if (s.rfind("4:", 0) == 0 && !perPass.empty())
                ++perPass.back();
        }
        perPass.pop_back();  // the pass just begun
        return perPass;
    }
    // Station 4 answers through the first pass, then goes silent: it is
    // known to be there, so its silence is worth the retries.
    void AnswersThenFallsSilent() {
        dead_.clear();
        while (Step() != "4:100+2") {
        }
        dead_ = {4};
    }
};

TEST_F(DeadStation, WithoutThePolicyEveryPassPaysEveryTry) {
    const std::vector<int> perPass = FramesToStation4PerPass(4);
    EXPECT_EQ(perPass, std::vector<int>(4, 6));  // two blocks, three tries each
}

// A station that answered and fell silent: its first block pays its
// retries, then rests of 1, 2, 4, 8, 8 passes between single-try probes; the
// rest ends at the first answer and both blocks are polled again in that
// same pass.
TEST_F(DeadStation, RestsGrowToTheCapAndEndAtTheFirstAnswer) {
    Policy(1, 8, 0);
    AnswersThenFallsSilent();
    const std::vector<int> want = {3, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0,
                                   0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(FramesToStation4PerPass(static_cast<int>(want.size())), want);
    EXPECT_EQ(driver_->StationRest(4), 7);
    EXPECT_EQ(driver_->StationRest(3), 0);
    dead_.clear();
    EXPECT_EQ(FramesToStation4PerPass(10), (std::vector<int>{0, 0, 0, 0, 0, 0, 2, 2, 2, 2}));
    EXPECT_EQ(driver_->StationRest(4), 0);
    // A lower cap holds for a rest under way.
    dead_ = {4};
    FramesToStation4PerPass(4);
    EXPECT_GT(driver_->StationRest(4), 1);
    Policy(1, 1, 0);
    EXPECT_EQ(driver_->StationRest(4), 1);
}

// A resting station's writes and one-shot read go out once each and end
// reported (give-up code, one callback with outcome 2 for the read); the
// other stations' work is untouched, and nothing is dropped unreported.
TEST_F(DeadStation, WorkForARestingStationIsTriedOnceAndReported) {
    Policy(1, 8, 0);
    AnswersThenFallsSilent();
    FramesToStation4PerPass(1);  // station 4 now rests
    ASSERT_GT(driver_->StationRest(4), 0);
    QueueWrite(4, 7, 3);
    QueueWrite(4, 8, 4);
    QueueOnceRead(4, 9, 5);
    QueueOnceRead(4, 10, 5);  // a second piece of the same read: it ends with the first
    QueueWrite(2, 7);
    std::vector<std::pair<std::string, int>> got;
    for (int i = 0; i < 4; ++i) {
        int status = -1;
        const std::string s = Step(&status);
        got.emplace_back(s, status);
    }
    const std::vector<std::pair<std::string, int>> want = {
        {"4:w7+1", VexolanGiveUpCode(kVexolanGiveUpNothingReceived, 3)},
        {"4:w8+1", VexolanGiveUpCode(kVexolanGiveUpNothingReceived, 4)},
        {"2:w7+1", kVexolanAccepted},
        {"4:9+1", VexolanGiveUpCode(kVexolanGiveUpNothingReceived, 5)},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(CallLog::calls, (std::vector<std::vector<int>>{{5, kVexolanReadGivenUp}}));
    EXPECT_TRUE(driver_->writeList.isEmpty());
    EXPECT_TRUE(driver_->onceReadList.isEmpty());
}

// The give-up that starts a rest keeps the station's queued work: each
// piece then goes out once instead of being dropped unreported.
TEST_F(DeadStation, GiveUpThatStartsARestKeepsTheQueuedWork) {
    Policy(1, 8, 0);
    AnswersThenFallsSilent();
    while (Step() != "4:0+2") {
    }
    QueueWrite(4, 8);
    int status = -1;
    EXPECT_EQ(Step(&status), "4:0+2");
    EXPECT_EQ(status, kVexolanRetry);
    EXPECT_EQ(Step(&status), "4:0+2");
    EXPECT_EQ(status, VexolanGiveUpCode(kVexolanGiveUpNothingReceived, 0));
    EXPECT_GT(driver_->StationRest(4), 0);
    EXPECT_EQ(driver_->writeList.size(), 1) << "the write waits for its one try";
    EXPECT_EQ(Step(&status), "4:w8+1");
    EXPECT_EQ(status, VexolanGiveUpCode(kVexolanGiveUpNothingReceived, 0));
    EXPECT_TRUE(driver_->writeList.isEmpty());
}

// One station on the line, dead, one block: every block rests, so calls
// come back empty (idle: the cycle is done) while the rest runs out, and
// probes go out at the rest's pace, one try each.
TEST_F(PolicyLine, SingleStationRestingMeansProbingAtTheRestsPace) {
    info_.multiStation = 0;
    Rebuild({Var(4, 0, 2, 0)});
    Policy(1, 4, 0);
    ASSERT_EQ(Step(), "1:0+2");  // the station answers once, then falls silent
    dead_ = {1};
    std::string trace;
    for (int i = 0; i < 19; ++i) {
        info_.cycleDone = 0;
        const std::string s = Step();
        trace += s == "-" ? '-' : 'F';
        if (s == "-") {
            EXPECT_EQ(info_.cycleDone, 1);
        }
    }
    EXPECT_EQ(trace, "FFF-F--F----F----F-");
    dead_.clear();
    trace.clear();
    for (int i = 0; i < 8; ++i) trace += Step() == "-" ? '-' : 'F';
    EXPECT_EQ(trace, "---FFFFF");
}

// --------------------------------------- what a station keeps, and when

// A request of station 1 fails while a write and a one-shot read of the
// station wait behind it. Under the policy an exception answer gives up
// that request alone: 2 and 3 (the address or value refused) at once, any
// other after its retries, and the station's other work stays, since the
// station answered. Silence still drops the station's work outside a rest.
struct KeepCase {
    const char* name;
    bool policy;
    int rest;
    int holes;
    bool refusedIsRead;  // the request that fails: a one-shot read of word 7, else a write
    int answer;          // to it: an exception code, or -1 for none
    bool heardFirst;     // the station answered a cyclic block before
    const char* trace;   // w: writes, r: one-shot reads; A accepted, R retried, G given up
    std::vector<std::vector<int>> callbacks;
};

class StationKeeps : public PolicyLine, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(StationKeeps, ItsOtherWorkWhenAnAnswerRefusesOneRequest) {
    const KeepCase& c = GetParam();
    Rebuild({Var(4, 0, 2, 1)});
    if (c.policy) Policy(c.rest, 8, c.holes);
    if (c.heardFirst) {
        ASSERT_EQ(Step(), "1:0+2");
    }
    refusals_[{1, 7}] = c.answer;
    if (c.refusedIsRead)
        QueueOnceRead(1, 7, 3);
    else
        QueueWrite(1, 7, 3);
    QueueWrite(1, 8, 4);
    QueueOnceRead(1, 9, 5);
    std::string trace;
    for (int i = 0; i < 12; ++i) {
        int status = -1;
        const std::string sent = Step(&status);
        if (sent == "1:0+2" || sent == "-") continue;
        const bool write = sent.find(":w") != std::string::npos;
        const char* kind = write ? "w" : "r";
        const std::string word = sent.substr(sent.find_first_of("0123456789", 2), 1);
        const char* how = status == kVexolanRetry ? "R" : VexolanIsAccepted(status) ? "A" : "G";
        trace += (trace.empty() ? "" : " ") + std::string(kind) + word + ":" + how;
    }
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(CallLog::calls, c.callbacks);
    EXPECT_TRUE(driver_->writeList.isEmpty());
    EXPECT_TRUE(driver_->onceReadList.isEmpty());
}

const std::vector<std::vector<int>> kReadDone = {{5, kVexolanReadDone}};
const std::vector<std::vector<int>> kBothReadsEnd = {{3, kVexolanReadGivenUp},
                                                     {5, kVexolanReadDone}};

INSTANTIATE_TEST_SUITE_P(
    Cases, StationKeeps,
    ::testing::Values(
        KeepCase{"WriteRefusedUnderThePolicy", true, 1, 1, false, 2, true, "w7:G w8:A r9:A",
                 kReadDone},
        KeepCase{"ReadRefusedUnderThePolicy", true, 1, 1, true, 3, true, "w8:A r7:G r9:A",
                 kBothReadsEnd},
        KeepCase{"WriteRefusedWithHoleLearningAlone", true, 0, 1, false, 2, true, "w7:G w8:A r9:A",
                 kReadDone},
        KeepCase{"WriteRefusedWithRestsAlone", true, 1, 0, false, 2, true, "w7:G w8:A r9:A",
                 kReadDone},
        // Busy, or failed: worth its retries; the station still keeps its work.
        KeepCase{"WriteDrawsBusyUnderThePolicy", true, 1, 1, false, 6, true,
                 "w7:R w7:R w7:G w8:A r9:A", kReadDone},
        KeepCase{"ReadDrawsDeviceFailureUnderThePolicy", true, 1, 1, true, 4, true,
                 "w8:A r7:R r7:R r7:G r9:A", kBothReadsEnd},
        // A silence is no answer: the station's work goes as without the
        // policy, whether it answered before or not.
        KeepCase{
            "WriteUnansweredUnderThePolicy", true, 1, 1, false, -1, true, "w7:R w7:R w7:G", {}},
        KeepCase{"WriteToAStationSilentSinceTheStart",
                 true,
                 1,
                 1,
                 false,
                 -1,
                 false,
                 "w7:R w7:R w7:G",
                 {}},
        // Without the policy: as today, the retries and then the drop.
        KeepCase{"WriteRefusedWithoutThePolicy", false, 0, 0, false, 2, true, "w7:R w7:R w7:G", {}},
        KeepCase{"ReadRefusedWithoutThePolicy",
                 false,
                 0,
                 0,
                 true,
                 2,
                 true,
                 "w8:A r7:R r7:R r7:G",
                 {{3, kVexolanReadGivenUp}}}),
    test_support::RowName());

// Retries are for stations known to be there: until its first accepted
// answer a station's silent cyclic block is tried once and starts its rest,
// so a line powered up with stations off reaches every live one within a
// pass. Station 2 falls silent after what it did first.
struct FirstAnswerCase {
    const char* name;
    bool policy;
    int rest;
    int holes;
    int before;           // station 2's first answer: 1 accepted, 4 exception 4, 0 none
    bool policySetAgain;  // the rests were switched off and on after it
    int tries;            // frames its first silent block takes
    bool rests;
};

class FirstAnswer : public PolicyLine, public ::testing::WithParamInterface<FirstAnswerCase> {};

TEST_P(FirstAnswer, DecidesWhetherASilenceIsWorthItsRetries) {
    const FirstAnswerCase& c = GetParam();
    Rebuild({Var(4, 0, 2, 1), Var(4, 0, 2, 2), Var(4, 0, 2, 3)});
    if (c.policy) Policy(c.rest, 8, c.holes);
    if (c.before == 4) refusals_[{2, 0}] = 4;
    if (c.before != 0) {
        while (Step() != "3:0+2") {
        }
    }
    if (c.policySetAgain) {
        Policy(0, 8, c.holes);
        Policy(c.rest, 8, c.holes);
    }
    refusals_.clear();
    dead_ = {2};
    while (Step() != "1:0+2") {
    }
    int tries = 0;
    std::string sent;
    while ((sent = Step()) == "2:0+2") ++tries;
    EXPECT_EQ(sent, "3:0+2");
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(driver_->StationRest(2) > 0, c.rests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstAnswer,
    ::testing::Values(
        FirstAnswerCase{"SilentSinceTheStart", true, 1, 1, 0, false, 1, true},
        FirstAnswerCase{"AnsweredThenSilent", true, 1, 1, 1, false, 3, true},
        FirstAnswerCase{"OnlyAnExceptionThenSilent", true, 1, 0, 4, false, 1, true},
        FirstAnswerCase{"AnsweredBeforeTheRestsWereSetAgain", true, 1, 1, 1, true, 1, true},
        FirstAnswerCase{"SilentSinceTheStartWithoutRests", true, 0, 1, 0, false, 3, false},
        FirstAnswerCase{"SilentSinceTheStartWithoutThePolicy", false, 0, 0, 0, false, 3, false}),
    test_support::RowName());

// A station off at power-up and switched on later: its first answer ends
// the rest, and from then on its silences get their retries.
TEST_F(DeadStation, AStationOffAtStartGetsItsRetriesOnceItAnswered) {
    Policy(1, 8, 0);
    // One try of its first block, then the rests' probes.
    EXPECT_EQ(FramesToStation4PerPass(3), (std::vector<int>{1, 1, 0}));
    dead_.clear();
    EXPECT_EQ(FramesToStation4PerPass(4).back(), 2) << "both blocks polled once it answered";
    dead_ = {4};
    while (Step() != "3:100+2") {
    }
    int tries = 0;
    std::string sent;
    while ((sent = Step()) == "4:0+2") ++tries;
    EXPECT_EQ(tries, 3) << "a silence now gets its retries";
    EXPECT_EQ(sent, "1:0+2") << "then the station rests";
}

// ------------------------------------------------------------ holes

// Station 1's words 10-11, 12-13, 20 and 30-31 merge into one block of 22
// words at 10.
class Holes : public PolicyLine {
  protected:
    void Build() {
        Rebuild({Var(4, 10, 2, 1), Var(4, 12, 2, 1), Var(4, 20, 1, 1), Var(4, 30, 2, 1)});
    }
};

struct HoleCase {
    const char* name;
    Hole hole;
    std::vector<std::string> learned;  // what goes out once the block is split
    std::vector<int> bad;              // words whose variable is a bad address
};
using test_support::operator<<;

class HoleLearning : public Holes, public ::testing::WithParamInterface<HoleCase> {};

TEST_P(HoleLearning, TheBlockSplitsIntoItsPiecesAndLearnsTheBadOnes) {
    const HoleCase& c = GetParam();
    holes_ = {c.hole};
    Policy(0, 8, 1);
    Build();
    QueueWrite(1, 40);
    QueueOnceRead(1, 41, 6);
    // The write and the read first, then the whole block: its exception is
    // given up at once, and a write queued meanwhile stays: the station
    // answered.
    EXPECT_EQ(Step(), "1:w40+1");
    EXPECT_EQ(Step(), "1:41+1");
    const ComFrame* block = driver_->ComCommunication();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->var.count, 22);
    QueueWrite(1, 42);
    const QByteArray refused = Answer(*block);
    EXPECT_EQ(driver_->DataCom(&refused, refused.size())->status,
              VexolanGiveUpCode(kVexolanGiveUpWrongLength, 0));
    EXPECT_EQ(driver_->writeList.size(), 1);
    // Each piece alone, then the good ones together wherever their join
    // reads without an exception.
    EXPECT_EQ(Steps(5),
              (std::vector<std::string>{"1:w42+1", "1:10+2", "1:12+2", "1:20+1", "1:30+2"}));
    EXPECT_EQ(Steps(static_cast<int>(c.learned.size())), c.learned);
    for (int word : {10, 12, 20, 30}) {
        const bool bad = std::find(c.bad.begin(), c.bad.end(), word) != c.bad.end();
        EXPECT_EQ(driver_->BadAddress(1, kVexolanHoldingRegisters, word, 1), bad ? 2 : 0) << word;
    }
    EXPECT_EQ(driver_->BadAddress(2, kVexolanHoldingRegisters, c.hole.from, 1), 0);
    EXPECT_TRUE(CallLog::calls == (std::vector<std::vector<int>>{{6, kVexolanReadDone}}));
    // A rebuild forgets what was learned: the block goes out whole again.
    Build();
    EXPECT_EQ(Step(), "1:10+22");
    EXPECT_EQ(driver_->BadAddress(1, kVexolanHoldingRegisters, 10, 30), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoleLearning,
    ::testing::Values(
        // One join on trial per run: 10 with 12 and 20 with 30 read
        // well; 12 with 20 (the whole block again) draws the exception
        // and the block is cut there.
        HoleCase{"HoleInAGap",
                 {1, 15, 18},
                 {"1:10+4", "1:20+12", "1:10+22", "1:10+4", "1:20+12", "1:10+4"},
                 {}},
        // The piece is refused alone twice in a row, then sits out its
        // rest as a bad address: 8 turns, polled in the 8th.
        HoleCase{"HoleUnderAVariable",
                 {1, 20, 21},
                 {"1:10+4", "1:20+1", "1:30+2", "1:10+4", "1:30+2", "1:10+4", "1:30+2",
                  "1:10+4", "1:30+2", "1:10+4", "1:30+2", "1:10+4", "1:30+2", "1:10+4",
                  "1:30+2", "1:10+4", "1:30+2", "1:10+4", "1:20+1", "1:30+2"},
                 {20}}),
    test_support::RowName());

// A run the PLC refuses once, though every join in it had read well (its
// memory changed for a moment), has its pieces tried alone again; the cut
// learnt before the run stays, so the pieces before it do not ask across
// the hole once more.
TEST_F(Holes, ARefusedRunKeepsTheCutLearntBeforeIt) {
    holes_ = {{1, 15, 18}};
    Policy(0, 8, 1);
    Build();
    EXPECT_EQ(Steps(9), (std::vector<std::string>{"1:10+22", "1:10+2", "1:12+2", "1:20+1", "1:30+2",
                                                  "1:10+4", "1:20+12", "1:10+22", "1:10+4"}));
    holes_.push_back({1, 25, 26});
    int status = -1;
    EXPECT_EQ(Step(&status), "1:20+12");
    EXPECT_EQ(status, VexolanGiveUpCode(kVexolanGiveUpWrongLength, 0));
    holes_.pop_back();
    EXPECT_EQ(Steps(5),
              (std::vector<std::string>{"1:10+4", "1:20+1", "1:30+2", "1:10+4", "1:20+12"}));
    EXPECT_EQ(driver_->BadAddress(1, kVexolanHoldingRegisters, 0, 100), 0);
}

// The rebuild keeps a block's pieces only with hole learning on, and only
// for blocks merged from two or more; bit pieces count bits and a bit run
// reads whole bytes.
TEST_F(PolicyLine, RebuildKeepsThePiecesOfMergedBlocks) {
    const auto pieces = [&](size_t slot) {
        std::vector<std::pair<int, int>> out;
        for (const BlockPiece& p : driver_->readList.PiecesAt(slot))
            out.emplace_back(p.address, p.count);
        return out;
    };
    HostVar bits{};
    bits.areaCode = kVexolanCoils;
    bits.station = 1;
    bits.addressText = QStringLiteral("1.3");  // bit 11
    bits.count = 4;
    HostVar moreBits = bits;
    moreBits.addressText = QStringLiteral("2.6");  // bit 22
    moreBits.count = 3;
    const std::vector<HostVar> vars = {
        Var(4, 10, 2, 1), Var(4, 12, 2, 1), Var(4, 12, 2, 1), Var(4, 100, 2, 1), bits, moreBits};
    Rebuild(vars);
    ASSERT_EQ(driver_->readList.size(), 3);
    EXPECT_EQ(pieces(0), (std::vector<std::pair<int, int>>{{10, 4}})) << "policy off: the block";
    Policy(0, 8, 1);
    Rebuild(vars);
    ASSERT_EQ(driver_->readList.size(), 3);
    EXPECT_EQ(pieces(0), (std::vector<std::pair<int, int>>{{10, 2}, {12, 2}}));
    EXPECT_EQ(pieces(1), (std::vector<std::pair<int, int>>{{100, 2}}));
    EXPECT_EQ(pieces(2), (std::vector<std::pair<int, int>>{{11, 4}, {22, 3}}));
    BlockSplit split(2, kVexolanCoils, 1, driver_->readList.PiecesAt(2));
    const BlockSplit::Span second = split.SpanOf(PieceRun{1, 2});
    EXPECT_EQ(second.first, 16);
    EXPECT_EQ(second.count, 2) << "bits 22 to 24 lie in bytes 2 and 3";
}

// A PLC that serves at most 8 words a request refuses the merged block
// with exception 3: the joins that make a request too long are cut, and no
// variable is taken for a bad address.
TEST_F(Holes, ARequestTooLongForThePlcIsCutAtItsJoins) {
    mostWords_ = 8;
    Policy(0, 8, 1);
    Build();
    EXPECT_EQ(Steps(5),
              (std::vector<std::string>{"1:10+22", "1:10+2", "1:12+2", "1:20+1", "1:30+2"}));
    EXPECT_EQ(Steps(8), (std::vector<std::string>{"1:10+4", "1:20+12", "1:10+11", "1:30+2",
                                                  "1:10+4", "1:20+1", "1:30+2", "1:10+4"}));
    EXPECT_EQ(driver_->BadAddress(1, kVexolanHoldingRegisters, 0, 100), 0);
}

// Without the policy the same block is tried retryLimit + 1 times, given up,
// and the give-up drops the station's queued write: today's behaviour.
TEST_F(Holes, WithoutThePolicyTheBlockFailsWholeAndDropsTheWrites) {
    holes_ = {{1, 15, 18}};
    Build();
    EXPECT_EQ(Steps(2), (std::vector<std::string>{"1:10+22", "1:10+22"}));
    QueueWrite(1, 40);
    int status = -1;
    EXPECT_EQ(Step(&status), "1:10+22");
    EXPECT_EQ(status, VexolanGiveUpCode(kVexolanGiveUpWrongLength, 0));
    EXPECT_TRUE(driver_->writeList.isEmpty());
    EXPECT_EQ(Step(), "1:10+22");
    EXPECT_EQ(driver_->BadAddress(1, kVexolanHoldingRegisters, 15, 3), 0);
}

}  // namespace
