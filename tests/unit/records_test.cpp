// The records that cross the host boundary and the state object's start and
// simple entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/test_plc.h"
#include "tests/support/test_support.h"
#include "tests/support/vexolan_exposed.h"

namespace {

using namespace vexolan;
using namespace vexolan::image;

std::unique_ptr<VarRecord> FilledRecord() {
    auto r = std::make_unique<VarRecord>();
    r->hostKey = 3;
    r->hostItem = 4;
    r->accessKind = 1;
    r->station = 7;
    r->areaCode = 4;
    r->address = 100;
    r->count = 2;
    // Built at run time so that the handles own heap data rather than
    // pointing at static literals.
    r->hostText = QString("screen-%1").arg(42);
    r->addressText = QString::number(200);
    r->data = QByteArray::fromHex("3412cdab");
    return r;
}

void ExpectFilled(const VarRecord& r) {
    test_support::ExpectSameRecord(r, *FilledRecord());
}

// The host may change its record, and free it, as soon as a call returns:
// every list keeps a copy of its own, texts and data included.
TEST(VarRecordCopy, ListsKeepTheirOwnCopies) {
    auto state = std::make_unique<VexolanExposed>();
    auto source = FilledRecord();
    state->AddListWriteVar(source.get(), 1);
    state->AddListOnceReadVar(source.get(), 1);
    state->AddListReadVar(source.get());
    ASSERT_EQ(state->writeList.size(), 1);
    ASSERT_EQ(state->onceReadList.size(), 1);
    ASSERT_EQ(state->readList.size(), 1);
    const auto expectKept = [&state] {
        ExpectFilled(state->writeList.first());
        ExpectFilled(state->onceReadList.first());
        ExpectFilled(state->readList.first());
    };
    source->data[0] = 0x55;
    source->hostText.append("-changed");
    source->addressText.clear();
    expectKept();
    source.reset();
    expectKept();
}

TEST(VarRecordCopy, QueuedFrameCarriesItsOwnRecord) {
    auto state = std::make_unique<VexolanExposed>();
    ComInfo info{};
    state->SetComInfo(&info);
    auto source = FilledRecord();
    state->AddListWriteVar(source.get(), 1);
    const ComFrame* frame = state->ComCommunication();
    ASSERT_NE(frame, nullptr);
    // The list's record goes away while the frame is still being sent.
    state->writeList.clear();
    source.reset();
    ExpectFilled(frame->var);
}

TEST(StateObject, ImageStartsAllZero) {
    // Filling the memory first shows that construction itself zeroes it.
    void* raw = ::operator new(sizeof(VexolanExposed));
    std::memset(raw, 0xA5, sizeof(VexolanExposed));
    auto* state = new (raw) VexolanExposed();
    const std::vector<uint8_t> zeros(sizeof(RegisterImage), 0);
    EXPECT_EQ(std::memcmp(&state->image.bits, zeros.data(), sizeof state->image.bits), 0);
    EXPECT_EQ(std::memcmp(&state->image.words, zeros.data(), sizeof state->image.words), 0);
    EXPECT_EQ(state->listKind, ListKind::None);
    state->~VexolanExposed();
    ::operator delete(raw);
}

// A fresh driver has nothing to judge and nothing to send: DataCom answers
// 1 with an empty result record and leaves the counters alone, the next
// ComCommunication finds no frame and says the cycle is done, and the host
// is told the driver has finished whenever it asks.
TEST(StateObject, FreshDriverHasNothingToJudgeOrSend) {
    auto state = std::make_unique<VexolanExposed>();
    ComInfo info{};
    info.cycleDone = 0;
    info.retryCount = 2;
    state->SetComInfo(&info);
    EXPECT_EQ(state->QueryFinishFlag(), 1);
    const QByteArray junk = QByteArray::fromHex("0102030405");
    const VarRecord* result = state->DataCom(&junk, junk.size());
    ASSERT_EQ(result, &state->resultRecord);
    VarRecord empty;
    empty.status = kVexolanAccepted;
    test_support::ExpectSameRecord(*result, empty);
    EXPECT_EQ(state->listKind, ListKind::None);
    EXPECT_FALSE(state->lastFailed.load());
    EXPECT_EQ(info.retryCount, 2);
    EXPECT_EQ(info.cycleDone, 0);

    EXPECT_EQ(state->ComCommunication(), nullptr);
    EXPECT_EQ(info.cycleDone, 1);
    EXPECT_EQ(state->QueryFinishFlag(), 1);
}

ComInfo InfoWithStatusWordsSet(int32_t marker) {
    ComInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t* words = reinterpret_cast<int32_t*>(&info);
    for (size_t i = 0; i < sizeof info / sizeof(int32_t); ++i)
        words[i] = marker + static_cast<int32_t>(i);
    info.blockSize = 16;
    info.frameFormat = 0;
    info.multiStation = 0;
    return info;
}

TEST(SetComInfo, ClearsOnlyTheTwoHostStatusWordsOfEachRecordGiven) {
    auto state = std::make_unique<VexolanExposed>();
    ComInfo first = InfoWithStatusWordsSet(1000);
    ComInfo second = InfoWithStatusWordsSet(2000);
    ComInfo firstExpected = first;
    firstExpected.hostStatus1 = 0;
    firstExpected.hostStatus2 = 0;
    ComInfo secondExpected = second;
    secondExpected.hostStatus1 = 0;
    secondExpected.hostStatus2 = 0;

    state->SetComInfo(&first);
    EXPECT_EQ(std::memcmp(&first, &firstExpected, sizeof first), 0);
    EXPECT_NE(second.hostStatus1, 0);

    state->SetComInfo(&second);
    EXPECT_EQ(std::memcmp(&second, &secondExpected, sizeof second), 0);
    EXPECT_EQ(std::memcmp(&first, &firstExpected, sizeof first), 0);
}

TEST(SetComInfo, LaterCallsUseOnlyTheNewestRecord) {
    auto state = std::make_unique<VexolanExposed>();
    ComInfo first = InfoWithStatusWordsSet(1000);
    ComInfo second = InfoWithStatusWordsSet(2000);
    state->SetComInfo(&first);
    state->SetComInfo(&second);
    const ComInfo firstBefore = first;

    // Idle: the newest record is told that the cycle is done.
    second.cycleDone = 0;
    EXPECT_EQ(state->ComCommunication(), nullptr);
    EXPECT_EQ(second.cycleDone, 1);

    // Its frame format is the one that counts, and its frame counters move.
    second.frameFormat = 1;
    VarRecord read;
    read.station = 1;
    read.areaCode = 4;
    read.count = 1;
    state->AddListReadVar(&read);
    const ComFrame* frame = state->ComCommunication();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->length, 22);
    EXPECT_EQ(second.frameCount, 1);
    EXPECT_EQ(second.framesDone, 0);
    EXPECT_EQ(std::memcmp(&first, &firstBefore, sizeof first), 0);
}

TEST(SetComInfo, NullDetachesWithoutTouchingTheOldRecord) {
    auto state = std::make_unique<VexolanExposed>();
    ComInfo info{};
    info.cycleDone = 0;
    state->SetComInfo(&info);
    state->SetComInfo(nullptr);
    VarRecord write;
    write.station = 1;
    write.areaCode = 4;
    write.count = 1;
    write.data = QByteArray::fromHex("0100");
    state->AddListWriteVar(&write, 1);
    EXPECT_EQ(state->ComCommunication(), nullptr);
    EXPECT_EQ(info.cycleDone, 0);
    EXPECT_EQ(state->writeList.size(), 1);
}

struct CallbackLog {
    static std::vector<std::vector<int>> calls;
    static void First(int tag, int key, int item, int outcome) {
        calls.push_back({1, tag, key, item, outcome});
    }
    static void Second(int tag, int key, int item, int outcome) {
        calls.push_back({2, tag, key, item, outcome});
    }
};
std::vector<std::vector<int>> CallbackLog::calls;

TEST(RegistCallBackFuncIntf, TheNewestCallbackAloneIsCalled) {
    CallbackLog::calls.clear();
    auto state = std::make_unique<VexolanExposed>();
    ComInfo info{};
    info.callbackTag = 77;
    state->SetComInfo(&info);
    state->RegistCallBackFuncIntf(&CallbackLog::First, 5);
    state->RegistCallBackFuncIntf(&CallbackLog::Second, 9);

    VarRecord read;
    read.hostKey = 12;
    read.hostItem = 34;
    read.station = 1;
    read.areaCode = 4;
    read.count = 2;
    state->AddListOnceReadVar(&read, 1);
    const ComFrame* frame = state->ComCommunication();
    ASSERT_NE(frame, nullptr);
    const QByteArray answer = test_plc::ShapedAnswer(*frame);
    EXPECT_EQ(state->DataCom(&answer, answer.size())->status, 1);
    EXPECT_EQ(CallbackLog::calls, (std::vector<std::vector<int>>{{2, 77, 12, 34, 1}}));
    EXPECT_EQ(Vexolan::QueryFinishFlag(), 1);
}

}  // namespace
