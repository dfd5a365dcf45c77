// The owed answers of one station, the answers cut out of what the line
// hears, and the time-out that follows a station's answer times: the rules
// that keep a late answer from being taken for another request's.
#include "drive/owed_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/answer_times.h"
#include "drive/rtu_answer.h"
#include "tests/support/reference_crc.h"

namespace {

using host::AnswerOf;

QByteArray Q(const std::vector<uint8_t>& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
}

QByteArray Frame(std::vector<uint8_t> b) {
    return Q(reference::WithCrc(std::move(b)));
}

// Requests of station 1 and their answers.
const QByteArray kReadA = Frame({1, 3, 0x9C, 0x41, 0, 1});   // one word at 40001
const QByteArray kReadB = Frame({1, 3, 0x9C, 0xA5, 0, 1});   // one word at 40101
const QByteArray kReadB2 = Frame({1, 3, 0x9C, 0xA5, 0, 2});  // two words at 40101
const QByteArray kWriteW = Frame({1, 6, 0x9C, 0x41, 0, 7});
const QByteArray kReadCoils = Frame({1, 1, 0, 0, 0, 8});
const QByteArray kSync1 = Frame({1, 8, 0, 0, 0, 1});
const QByteArray kSync2 = Frame({1, 8, 0, 0, 0, 2});
const QByteArray kAnswerA = Frame({1, 3, 2, 0x04, 0x57});
const QByteArray kAnswerB2 = Frame({1, 3, 4, 0, 1, 0, 2});
const QByteArray kAnswerCoils = Frame({1, 1, 1, 0x55});
const QByteArray kException3 = Frame({1, 0x83, 2});
const QByteArray kSyncRefused = Frame({1, 0x88, 1});
const QByteArray kStationTwo = Frame({2, 3, 2, 0, 9});

host::SentRequest Sent(const QByteArray& request) {
    const int function = static_cast<uint8_t>(request[1]);
    int answer = 8;  // writes and the sync echo
    if (function == 3) answer = 5 + 2 * static_cast<uint8_t>(request[5]);
    if (function == 1) answer = 6;
    return {request, function, answer, 0};
}

// Steps on one station's owed set, in time order: requests sent (the last
// is the one awaited), answers heard, and what each must make of it.
struct Step {
    enum Kind { Send, Hear, HearAfter, NeedsSync } kind;
    QByteArray bytes;
    int64_t atUs = 0;
    AnswerOf of = AnswerOf::Stray;  // Hear: the verdict; NeedsSync: unused
    int64_t answerUs = -1;          // Hear: measured from the request settled
    size_t owedAfter = 0;           // Hear, Send: the set's size after the step
    bool needsSync = false;         // NeedsSync
};

TEST(OwedAnswers, WhichRequestNeedsASyncWhatClearsTheSetAndWhatALateAnswerTeaches) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"nothing owed: any request goes", {{Step::NeedsSync, kReadB, 0, {}, -1, 0, false}}},
        {"the very request that went unanswered goes again",
         {{Step::Send, kReadA, 0, {}, -1, 1}, {Step::NeedsSync, kReadA, 0, {}, -1, 0, false}}},
        {"another read of the same function waits for a sync",
         {{Step::Send, kReadA, 0, {}, -1, 1}, {Step::NeedsSync, kReadB, 0, {}, -1, 0, true}}},
        // An exception answer carries the function alone: any length of it
        // looks alike.
        {"a read of the same function and another length too",
         {{Step::Send, kReadA, 0, {}, -1, 1}, {Step::NeedsSync, kReadB2, 0, {}, -1, 0, true}}},
        {"a write of the same addresses goes: another function",
         {{Step::Send, kReadA, 0, {}, -1, 1}, {Step::NeedsSync, kWriteW, 0, {}, -1, 0, false}}},
        {"a sync never waits for one",
         {{Step::Send, kReadA, 0, {}, -1, 1}, {Step::NeedsSync, kSync1, 0, {}, -1, 0, false}}},
        {"an answer of a shape nothing else owed has clears the set",
         {{Step::Send, kReadA, 0, {}, -1, 1},
          {Step::Send, kReadCoils, 1000, {}, -1, 2},
          {Step::Hear, kAnswerCoils, 1300, AnswerOf::Awaited, 300, 0},
          {Step::NeedsSync, kReadB, 0, {}, -1, 0, false}}},
        {"the sending again takes the late answer and settles one sending only",
         {{Step::Send, kReadA, 0, {}, -1, 1},
          {Step::Send, kReadA, 100000, {}, -1, 2},
          {Step::Hear, kAnswerA, 250000, AnswerOf::Awaited, 250000, 1},
          {Step::NeedsSync, kReadB, 0, {}, -1, 0, true}}},
        {"an owed answer heard while the sync is awaited is thrown away",
         {{Step::Send, kReadA, 0, {}, -1, 1},
          {Step::Send, kSync1, 100000, {}, -1, 2},
          {Step::Hear, kAnswerA, 400000, AnswerOf::Owed, 400000, 1},
          {Step::Hear, kSync1, 402000, AnswerOf::Awaited, 302000, 0}}},
        {"a station without diagnostics refuses the sync: as distinct",
         {{Step::Send, kReadA, 0, {}, -1, 1},
          {Step::Send, kSync1, 100000, {}, -1, 2},
          {Step::Hear, kSyncRefused, 105000, AnswerOf::Awaited, 5000, 0}}},
        {"an earlier sync's echo is not the sync awaited",
         {{Step::Send, kReadA, 0, {}, -1, 1},
          {Step::Send, kSync1, 100000, {}, -1, 2},
          {Step::Send, kSync2, 200000, {}, -1, 3},
          {Step::Hear, kSync1, 500000, AnswerOf::Owed, 400000, 1},
          {Step::Hear, kSync2, 501000, AnswerOf::Awaited, 301000, 0}}},
        {"refusals of function 8 come in order: the earlier sync's first",
         {{Step::Send, kSync1, 0, {}, -1, 1},
          {Step::Send, kSync2, 100000, {}, -1, 2},
          {Step::Hear, kSyncRefused, 300000, AnswerOf::Owed, 300000, 1},
          {Step::Hear, kSyncRefused, 301000, AnswerOf::Awaited, 201000, 0}}},
        {"an owed exception answer is thrown away like its data",
         {{Step::Send, kReadA, 0, {}, -1, 1},
          {Step::Send, kSync1, 100000, {}, -1, 2},
          {Step::Hear, kException3, 300000, AnswerOf::Owed, 300000, 1}}},
        {"an answer settles every request before it: the station answers in order",
         {{Step::Send, kReadA, 0, {}, -1, 1},
          {Step::Send, kReadCoils, 100000, {}, -1, 2},
          {Step::Send, kSync1, 200000, {}, -1, 3},
          {Step::Hear, kAnswerCoils, 350000, AnswerOf::Owed, 250000, 1}}},
        {"an answer no request sent has is stray, and settles nothing",
         {{Step::Send, kReadA, 0, {}, -1, 1},
          {Step::Send, kSync1, 100000, {}, -1, 2},
          {Step::Hear, kAnswerB2, 300000, AnswerOf::Stray, -1, 2}}},
        {"heard after the wait: even the last request's answer is owed",
         {{Step::Send, kReadA, 0, {}, -1, 1},
          {Step::HearAfter, kAnswerA, 300000, AnswerOf::Owed, 300000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::OwedAnswers owed;
        int n = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(++n));
            switch (step.kind) {
                case Step::Send:
                    owed.Sent(Sent(step.bytes), step.atUs);
                    EXPECT_EQ(owed.size(), step.owedAfter);
                    break;
                case Step::NeedsSync:
                    EXPECT_EQ(owed.NeedsSync(step.bytes, static_cast<uint8_t>(step.bytes[1])),
                              step.needsSync);
                    break;
                case Step::Hear:
                case Step::HearAfter: {
                    const host::AnswerVerdict v =
                        owed.Heard(step.bytes, step.atUs, step.kind == Step::Hear);
                    EXPECT_EQ(static_cast<int>(v.of), static_cast<int>(step.of));
                    EXPECT_EQ(v.answerUs, step.answerUs);
                    EXPECT_EQ(owed.size(), step.owedAfter);
                    break;
                }
            }
        }
    }
}

// A station that never answers owes one more with every sync; the account
// stays bounded, still asks a sync before a request of a function it lost
// track of, and is cleared by the next sync answered.
TEST(OwedAnswers, AStationThatNeverAnswersKeepsABoundedAccount) {
    host::OwedAnswers owed;
    owed.Sent(Sent(kReadA), 0);
    QByteArray sync;
    for (int i = 1; i <= 1000; ++i) {
        sync = Frame({1, 8, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
        owed.Sent(Sent(sync), int64_t{1000} * i);
    }
    EXPECT_EQ(owed.size(), host::OwedAnswers::kKept);
    EXPECT_TRUE(owed.NeedsSync(kReadB, 3));
    EXPECT_FALSE(owed.NeedsSync(kWriteW, 6));
    EXPECT_EQ(static_cast<int>(owed.Heard(sync, 2000000, true).of),
              static_cast<int>(AnswerOf::Awaited));
    EXPECT_TRUE(owed.empty());
    EXPECT_FALSE(owed.NeedsSync(kReadB, 3));
}

// A station without function 8 is synced with a read it answered before, at
// a quantity whose answer no owed one can look like.
TEST(OwedAnswers, AReadOfAnotherLengthStandsInForTheSync) {
    struct Case {
        const char* name;
        QByteArray answered;
        std::vector<QByteArray> owed;
        QByteArray read;  // empty: none
    };
    const Case cases[] = {
        {"one word owed: two words", kReadA, {kReadB}, Frame({1, 3, 0x9C, 0x41, 0, 2})},
        {"one and two words owed: nine",
         kReadA,
         {kReadB, kReadB2},
         Frame({1, 3, 0x9C, 0x41, 0, 9})},
        {"coils: a quantity of another byte count",
         kReadCoils,
         {kReadCoils},
         Frame({1, 1, 0, 0, 0, 9})},
        {"a write is no read", kWriteW, {kReadB}, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::OwedAnswers owed;
        for (const QByteArray& r : c.owed) owed.Sent(Sent(r), 0);
        host::SentRequest read;
        const bool found = host::ReadOfAnotherLength(Sent(c.answered), owed, &read);
        EXPECT_EQ(found, !c.read.isEmpty());
        if (found) {
            EXPECT_EQ(read.bytes, c.read);
        }
    }
}

// The line hears bytes, not answers: an answer is cut out of them by its
// header and its CRC, wherever it starts.
TEST(RtuAnswer, CutsTheFirstWholeAnswerWithAGoodCheck) {
    QByteArray badCheck = kAnswerA;
    badCheck[5] = static_cast<char>(badCheck[5] ^ 0x01);
    struct Case {
        const char* name;
        QByteArray bytes;
        int offset, length;
    };
    const Case cases[] = {
        {"a read's answer", kAnswerA, 0, 7},
        {"an exception answer", kException3, 0, 5},
        {"a write's echo", kWriteW, 0, 8},
        {"two back to back: the first", kAnswerA + kSync1, 0, 7},
        {"the tail of another before it", kAnswerB2.right(3) + kAnswerA, 3, 7},
        {"cut short", kAnswerA.left(5), 0, 0},
        {"a bad check", badCheck, 0, 0},
        {"a function the header does not measure", Frame({1, 43, 14, 1, 0}), 0, 0},
        {"nothing", QByteArray(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const host::RtuCut cut = host::FindRtuAnswer(c.bytes);
        EXPECT_EQ(cut.length, c.length);
        if (c.length > 0) {
            EXPECT_EQ(cut.offset, c.offset);
        }
    }
}

// A station's time-out covers a high percentile of its last answer times:
// one late answer among many does not raise it, a station that is slow
// often does, and it comes down again once the station is quick.
TEST(AnswerTimes, TheTimeoutFollowsAHighPercentileOfTheAnswers) {
    constexpr int64_t kBaseUs = 100000;
    constexpr int64_t kMostUs = 1000000;
    struct Case {
        const char* name;
        std::vector<std::pair<int, int64_t>> runs;  // so many answers of so long
        int64_t timeoutUs;
    };
    const Case cases[] = {
        {"too few to say", {{7, 400000}}, kBaseUs},
        {"quick answers", {{64, 20000}}, kBaseUs},
        {"one late answer among many", {{63, 20000}, {1, 900000}}, kBaseUs},
        {"slow often", {{50, 20000}, {14, 400000}}, 600000},
        {"always slow", {{64, 250000}}, 375000},
        {"slower than the most it is raised to", {{64, 800000}}, kMostUs},
        {"quick again", {{64, 400000}, {64, 20000}}, kBaseUs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::AnswerTimes times;
        for (const auto& [count, us] : c.runs)
            for (int i = 0; i < count; ++i) times.Add(us);
        EXPECT_EQ(times.TimeoutUs(kBaseUs, kMostUs), c.timeoutUs);
    }
}

}  // namespace
