// The host's loop end to end: ComCommunication hands out a frame, the PLC
// model answers it (or spoils or withholds the answer), DataCom judges it.
// Covers result codes, retries and give-ups, list advance, the one-shot
// callback, the drop of waiting work, the result record and cycle counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "host_loop.h"
#include "tests/support/test_plc.h"
#include "tests/support/test_support.h"
#include "tests/support/vexolan_exposed.h"

namespace {

using namespace vexolan;
using namespace vexolan::framing;
using namespace vexolan::image;

using test_support::operator<<;  // rows print by name

using namespace test_plc;
using host_loop::Exchange;
using host_loop::HostRun;
using host_loop::HostStep;

using Call = std::array<int, 4>;  // callbackTag, hostKey, hostItem, outcome
// The callback is a plain function with no way to reach the fixture, so its calls are gathered at
// namespace scope. SetUp empties the vector, otherwise calls from one test would show in the next.
std::vector<Call> g_calls;
void RecordCall(int tag, int key, int item, int outcome) {
    g_calls.push_back({tag, key, item, outcome});
}

// A record whose originTag equals info.originTag takes the standard path. Tests use kOrigin + 1
// for the alternate path, which has its own codes from 100 up and makes no callback.
constexpr int kOrigin = 5;
constexpr int kCallbackTag = 77;

// The text is a byte address for word areas and byte.bit for bit areas: "200" in area 4 is word
// 100, "1.0" in area 1 is bit 8. Station 0 leaves the choice to info.stationNo in single-station
// mode.
HostVar Var(int area, const char* text, int count, int station = 0) {
    HostVar v{};
    v.areaCode = static_cast<uint8_t>(area);
    v.station = static_cast<uint8_t>(station);
    v.addressText = QString::fromLatin1(text);
    v.count = count;
    return v;
}

// A read record as a host queues it directly (mode 1): every field final.
VarRecord ReadRecord(int area, int address, int count, int station, int hostKey = 0,
                     int hostItem = 0, int origin = kOrigin) {
    // accessKind stays at the record's default, which the tests rely on to mean a read.
    VarRecord r;
    r.hostKey = hostKey;
    r.hostItem = hostItem;
    r.originTag = origin;
    r.areaCode = area;
    r.address = address;
    r.count = count;
    r.station = station;
    return r;
}

// A write as a host queues it directly: a word write counts its data's
// words, a bit write one bit.
VarRecord WriteRecord(int area, int address, int station, const QByteArray& data, int hostKey = 0) {
    // The shared helper takes the station first, this one the area. All are plain integers, so a
    // mixed-up call would still compile. Four data bytes in area 4 give count 2, while one byte in
    // area 1 gives count 1.
    VarRecord r =
        test_support::WriteRecord(station, area, address, area >= 3 ? data.size() / 2 : 1, data);
    r.hostKey = hostKey;
    r.originTag = kOrigin;
    return r;
}

// List order is kept, so a comparison checks both which records survived and that the survivors
// were not reordered.
std::vector<int> Stations(const QList<VarRecord>& list) {
    std::vector<int> out;
    for (const VarRecord& r : list) out.push_back(r.station);
    return out;
}

std::vector<int> Addresses(const QList<VarRecord>& list) {
    std::vector<int> out;
    for (const VarRecord& r : list) out.push_back(r.address);
    return out;
}

class DataComTest : public ::testing::Test {
  protected:
    // The driver works on info through its address, so a test may change a setting after SetUp and
    // read retryCount or cycleDone straight from the struct. With retryLimit 0 the first failure
    // already gives a block up; tests about retries raise it.
    void SetUp() override {
        g_calls.clear();
        info.blockSize = 16;
        info.stationNo = 1;
        info.retryLimit = 0;
        info.runMode = 2;
        info.originTag = kOrigin;
        info.callbackTag = kCallbackTag;
        driver->SetComInfo(&info);
        driver->RegistCallBackFuncIntf(&RecordCall, 0);
        // Word w of area 4 is holding register 40001 + w, so this fills words 100 to 163 with
        // 0x1200 to 0x123F.
        for (int i = 0; i < 64; ++i)
            plc.Set(1, Table::HoldingRegisters, 40101 + i, static_cast<uint16_t>(0x1200 + i));
        // These two lines must follow the loop, which writes 0x1200 and 0x1201 to the same
        // registers. Checks over the whole range therefore start at the third word.
        plc.Set(1, Table::HoldingRegisters, 40101, 0x1234);
        plc.Set(1, Table::HoldingRegisters, 40102, 0xABCD);
    }

    // Every request the driver made was one a PLC can take.
    void TearDown() override { EXPECT_EQ(plc.unheard, 0) << "request short or its CRC bad"; }

    // The variables move into the fixture before their addresses are taken, so the pointers
    // outlive this call and hold until the next Rebuild. Growing hostVars afterwards could move
    // its elements and leave those pointers dangling.
    void Rebuild(std::vector<HostVar> vars) {
        hostVars = std::move(vars);
        QList<HostVar*> list;
        for (HostVar& v : hostVars) list.append(&v);
        driver->ReCreatReadVarList(list);
    }

    // One attempt, not one finished transaction: when the result is a retry, the next Step sends
    // the same request again.
    Exchange Step(Fault fault = Fault::None) { return HostStep(*driver, plc, fault); }

    std::unique_ptr<VexolanExposed> driver = std::make_unique<VexolanExposed>();
    ComInfo info{};
    Plc plc;
    std::vector<HostVar> hostVars;
};

TEST_F(DataComTest, PolledValueTravelsFromPlcToScreen) {
    Rebuild({Var(4, "200", 2)});
    ASSERT_EQ(driver->readList.size(), 1);

    ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    // Station 1 comes from info.stationNo because the variable names station 0. Function 3
    // follows, then register 40001 + 100 = 40101 = 0x9CA5 high byte first, the count 2, and the
    // CRC low byte first.
    EXPECT_EQ(frame->bytes, Bytes({0x01, 0x03, 0x9C, 0xA5, 0x00, 0x02, 0xFA, 0x78}));
    // Three header bytes (station, function, byte count), four data bytes and two CRC bytes make
    // 9, so the data starts at offset 3.
    EXPECT_EQ(frame->responseLength, 9);
    EXPECT_EQ(frame->dataOffset, 3);
    EXPECT_EQ(frame->dataLength, 4);

    QByteArray answer = plc.Answer(frame->bytes);
    EXPECT_EQ(answer, WithCrc(Bytes({0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD})));
    EXPECT_EQ(driver->DataCom(&answer, answer.size())->status, 1);
    EXPECT_EQ(driver->image.Word(4, 100), 0x1234);
    EXPECT_EQ(driver->image.Word(4, 101), 0xABCD);
    // A served cyclic block stays in the list to be polled again, unlike writes and one-shot
    // reads, which leave their lists.
    EXPECT_EQ(driver->readList.size(), 1);

    // The bytes change order on the way: the wire carries 12 34, the image holds the value 0x1234,
    // and the screen receives the low byte first as 34 12.
    QByteArray out;
    EXPECT_EQ(driver->GetRegisterData(QString(), 4, "200", 0, out, 2), 1);
    EXPECT_EQ(out, Bytes({0x34, 0x12, 0xCD, 0xAB}));
}

TEST_F(DataComTest, WrittenValueTravelsFromScreenToPlc) {
    EXPECT_EQ(driver->SetRegisterData("screen", 4, "10", 0, Bytes({0x34, 0x12}), 1, 2, 9), 1);
    ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    // Byte address 10 is word 5, register 40006 = 0x9C46. A single word goes out as function 6,
    // with the value itself in the frame high byte first.
    EXPECT_EQ(frame->bytes, Bytes({0x01, 0x06, 0x9C, 0x46, 0x12, 0x34, 0x4B, 0x38}));
    // The link works, so the image shows the value as its frame goes out.
    EXPECT_EQ(driver->image.Word(4, 5), 0x1234);

    QByteArray answer = plc.Answer(frame->bytes);
    const VarRecord* result = driver->DataCom(&answer, answer.size());
    EXPECT_EQ(plc.Get(1, Table::HoldingRegisters, 40006), 0x1234);
    EXPECT_TRUE(driver->writeList.isEmpty());
    // The result names the screen's write, without its data.
    VarRecord want = test_support::WriteRecord(1, 4, 5, 1, QByteArray());
    want.hostKey = 2;
    want.hostItem = 9;
    want.originTag = kOrigin;
    want.hostText = "screen";
    want.addressText = "10";
    want.status = kVexolanAccepted;
    test_support::ExpectSameRecord(*result, want);
}

// Two cyclic blocks, A (word 0) and B (word 100); a given-up block goes to
// the end of the list, so the next transaction serves the other one.
struct RetryCase {
    const char* name;
    int retryLimit;
    // The four vectors run in parallel, one entry for each step. The test loops over the length of
    // faults, so the others must be at least as long or they are read past their end.
    std::vector<Fault> faults;
    std::vector<int> statuses;
    std::vector<int> retryCounts;
    std::vector<int> blocks;  // 0 = A, 1 = B: the block each request asked for
};
class RetryTest : public DataComTest, public ::testing::WithParamInterface<RetryCase> {};

// Status 0 means the same request is sent again. Any other failure code means the block was given
// up, which moves it behind the other one and sets the count back to 0. The expected request in
// each step proves which of the two happened.
TEST_P(RetryTest, StatusesAndRetryCount) {
    const RetryCase& c = GetParam();
    info.retryLimit = c.retryLimit;
    const VarRecord a = ReadRecord(4, 0, 1, 1);
    const VarRecord b = ReadRecord(4, 100, 1, 1);
    driver->AddListReadVar(&a);
    driver->AddListReadVar(&b);
    // Word 0 is register 40001 = 0x9C41 and word 100 is 40101 = 0x9CA5, so the two requests differ
    // in their address and the CRC.
    const QByteArray requestA = WithCrc(Bytes({0x01, 0x03, 0x9C, 0x41, 0x00, 0x01}));
    const QByteArray requestB = WithCrc(Bytes({0x01, 0x03, 0x9C, 0xA5, 0x00, 0x01}));
    for (size_t i = 0; i < c.faults.size(); ++i) {
        SCOPED_TRACE(i);
        const Exchange ex = Step(c.faults[i]);
        ASSERT_TRUE(ex.sent);
        EXPECT_EQ(ex.request, c.blocks[i] == 0 ? requestA : requestB);
        EXPECT_EQ(ex.status, c.statuses[i]);
        EXPECT_EQ(info.retryCount, c.retryCounts[i]);
    }
}

// With limit 2, three silent answers give counts 1, 2 and then 0 with code 41, so a limit of n
// allows n + 1 sends. In OnlyFailuresInARowGiveUp the accepted answer in second place clears the
// count, so block B gets its own retry before code 11. Its give-up puts A back on the line in the
// last step.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RetryTest,
    ::testing::Values(
        RetryCase{
            "LimitZeroGivesUpAtOnce", 0, {Fault::Silent, Fault::None}, {41, 1}, {0, 0}, {0, 1}},
        RetryCase{"LimitTwoSendsThreeTimes",
                  2,
                  {Fault::Silent, Fault::Silent, Fault::Silent, Fault::None},
                  {0, 0, 41, 1},
                  {1, 2, 0, 0},
                  {0, 0, 0, 1}},
        RetryCase{"AcceptedAnswerRestoresTheBudget",
                  2,
                  {Fault::BadCrc, Fault::None, Fault::BadCrc, Fault::BadCrc, Fault::None},
                  {0, 1, 0, 0, 1},
                  {1, 0, 1, 2, 0},
                  {0, 0, 1, 1, 1}},
        RetryCase{"OnlyFailuresInARowGiveUp",
                  1,
                  {Fault::BadCrc, Fault::None, Fault::BadCrc, Fault::BadCrc, Fault::None},
                  {0, 1, 0, 11, 1},
                  {1, 0, 1, 0, 0},
                  {0, 0, 1, 1, 0}},
        RetryCase{"GiveUpRestoresTheBudget",
                  1,
                  {Fault::Truncated, Fault::Truncated, Fault::Truncated, Fault::Truncated},
                  {0, 71, 0, 71},
                  {1, 0, 1, 0},
                  {0, 0, 1, 1}}),
    test_support::RowName());

// Every row of the result-code table, through a one-shot read of two words
// at word 100 given up at its first failure.
struct CodeCase {
    const char* name;
    bool standard;
    int accessKind;
    Fault fault;
    // Keys 0 to 11 are added to the code's base, and others count as 0. The rows with 11, 12 and
    // -1 pin those limits: a bad CRC gives 11 + 11 = 22 for key 11, but plain 11 for 12 and for
    // -1.
    int hostKey;
    // A give-up code is a base plus the key. On the standard path the base is 11 for a failed
    // check, 41 for silence and 71 for a wrong length; the alternate path adds 100 to each.
    // Silence with key 5 gives 46, and a wrong length with key 11 on the alternate path gives 171
    // + 11 = 182.
    int status;
    bool decoded;
    int outcome;  // callback outcome; 0 = no callback
};
class ResultCodeTest : public DataComTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ResultCodeTest, CodeDecodeAndCallback) {
    const CodeCase& c = GetParam();
    // The origin tag alone selects the path here. auxValue1 stays at its default, so even an
    // accepted alternate answer is not decoded and ends with code 100.
    VarRecord r = ReadRecord(4, 100, 2, 1, c.hostKey, 6, c.standard ? kOrigin : kOrigin + 1);
    r.accessKind = c.accessKind;
    // Mode 1 takes address, station and count as they stand. Mode 0, used by the split-read tests,
    // works the address out from addressText and cuts the read by blockSize.
    driver->AddListOnceReadVar(&r, 1);

    const Exchange ex = Step(c.fault);
    ASSERT_TRUE(ex.sent);
    EXPECT_EQ(ex.status, c.status);
    // The image starts as zeros, so 0x1234 in word 100 can only come from decoding this answer.
    // Comparing the test's result with the flag covers both the decoded and the untouched case.
    EXPECT_EQ(driver->image.Word(4, 100) == 0x1234, c.decoded);
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    const std::vector<Call> expected =
        c.outcome == 0 ? std::vector<Call>{}
                       : std::vector<Call>{{kCallbackTag, c.hostKey, 6, c.outcome}};
    EXPECT_EQ(g_calls, expected);
}

// An unknown access kind fails although its answer arrives unspoiled, and it shares the base of a
// bad CRC: kind 2 with key 4 gives 11 + 4 = 15. A CRC sent high byte first counts as a bad CRC as
// well, so key 1 gives 12.
INSTANTIATE_TEST_SUITE_P(
    Table, ResultCodeTest,
    ::testing::Values(
        CodeCase{"StandardAccepted", true, 0, Fault::None, 3, 1, true, 1},
        CodeCase{"AlternateAcceptedUndecoded", false, 0, Fault::None, 3, 100, false, 0},
        CodeCase{"StandardBadCrcKey3", true, 0, Fault::BadCrc, 3, 14, false, 2},
        CodeCase{"StandardBadCrcKey0", true, 0, Fault::BadCrc, 0, 11, false, 2},
        CodeCase{"StandardBadCrcKey11", true, 0, Fault::BadCrc, 11, 22, false, 2},
        CodeCase{"StandardBadCrcKey12", true, 0, Fault::BadCrc, 12, 11, false, 2},
        CodeCase{"StandardBadCrcKeyMinus1", true, 0, Fault::BadCrc, -1, 11, false, 2},
        CodeCase{"StandardCrcHighByteFirst", true, 0, Fault::SwappedCrc, 1, 12, false, 2},
        CodeCase{"StandardUnknownAccessKind", true, 2, Fault::None, 4, 15, false, 2},
        CodeCase{"StandardNothingReceived", true, 0, Fault::Silent, 5, 46, false, 2},
        CodeCase{"StandardWrongLength", true, 0, Fault::Truncated, 2, 73, false, 2},
        CodeCase{"AlternateBadCrc", false, 0, Fault::BadCrc, 4, 115, false, 0},
        CodeCase{"AlternateUnknownAccessKind", false, 7, Fault::None, 6, 117, false, 0},
        CodeCase{"AlternateNothingReceived", false, 0, Fault::Silent, 0, 141, false, 0},
        CodeCase{"AlternateNothingReceivedKey12", false, 0, Fault::Silent, 12, 141, false, 0},
        CodeCase{"AlternateWrongLength", false, 0, Fault::Truncated, 11, 182, false, 0},
        CodeCase{"AlternateWrongLengthKey12", false, 0, Fault::Truncated, 12, 171, false, 0}),
    test_support::RowName());

// A CRC-valid answer to some other request, as a PLC that answers late puts
// it on the line: each row spoils the right answer in one field the request
// fixes. It must fail without touching the image, and the right answer that
// follows must be accepted.
struct ForeignCase {
    const char* name;
    VarRecord request;
    std::vector<std::pair<int, int>> changes;  // (byte, value) before the CRC is redone
    bool exception;  // the answer is the exception form of the request's function
};
VarRecord CoilWrite(int bitAddress, int value) {
    return WriteRecord(1, bitAddress, 1, Bytes({value}));
}

// The two CRC bytes are cut off, the chosen bytes replaced and the CRC computed anew. Length and
// CRC then both pass, so only the comparison with the request can refuse the answer. For an
// exception row the list of changes is not used.
QByteArray Foreign(const ForeignCase& c, const QByteArray& request, const QByteArray& right) {
    if (c.exception) return ExceptionAnswer(request, 2);
    QByteArray body = right.left(right.size() - 2);
    for (const auto& [at, value] : c.changes) body[at] = static_cast<char>(value);
    return WithCrc(body);
}

class ForeignAnswerTest : public DataComTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignAnswerTest, FailsUntouchedThenTheRightAnswerIsAccepted) {
    const ForeignCase& c = GetParam();
    // One retry keeps the request alive after the refusal. With limit 0 the first wrong answer
    // would end the transaction and the right one would have nothing left to answer.
    info.retryLimit = 1;
    // Coil numbers start at 1, so coils 1 and 6 are bits 0 and 5 of area 1. Together they make the
    // byte 0x21 that the bit reads expect at the end.
    plc.Set(1, Table::Coils, 1, 1);
    plc.Set(1, Table::Coils, 6, 1);
    const bool write = c.request.accessKind == 1;
    VarRecord record = c.request;
    if (write)
        driver->AddListWriteVar(&record, 1);
    else
        driver->AddListOnceReadVar(&record, 1);

    ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    const QByteArray request = frame->bytes;
    // An exception answer is shorter than the expected one: a frame that
    // takes any length shows that the check itself refuses it.
    if (c.exception) frame->responseLength = -1;
    const QByteArray right = plc.Answer(request);
    const QByteArray foreign = Foreign(c, request, right);
    // A row that happens to write the value already there would produce the right answer and test
    // nothing, so this stops it.
    ASSERT_NE(foreign, right);
    // The copy must be taken after ComCommunication, because handing out a write frame already
    // puts the written value into the image. Taken earlier, the write rows would show a difference
    // that the refused answer did not cause.
    const auto imageBefore = std::make_unique<RegisterImage>(driver->image);

    EXPECT_EQ(driver->DataCom(&foreign, foreign.size())->status, 0);
    EXPECT_TRUE(test_support::SameImage(*imageBefore, driver->image));
    EXPECT_EQ(info.retryCount, 1);
    // The request is in just one of the two lists, so the sum is 1 whether the row is a read or a
    // write. A retry must not remove it.
    EXPECT_EQ(driver->writeList.size() + driver->onceReadList.size(), 1);

    frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->bytes, request);
    EXPECT_EQ(driver->DataCom(&right, right.size())->status, 1);
    EXPECT_EQ(info.retryCount, 0);
    EXPECT_TRUE(driver->writeList.isEmpty());
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    // A write has nothing to check here, since its value entered the image when the frame went out
    // and not with the answer.
    if (!write) {
        if (VexolanIsWordArea(c.request.areaCode)) {
            EXPECT_EQ(driver->image.Word(4, 100), 0x1234);
            EXPECT_EQ(driver->image.Word(4, 101), 0xABCD);
        } else {
            EXPECT_EQ(driver->image.bits[1][0], 0x21);
        }
    }
}

// Byte 0 is the station and byte 1 the function. In a read answer byte 2 is the byte count; in a
// write answer bytes 2 and 3 are the address and 4 and 5 the value or quantity. Word 7 is register
// 40008 = 0x9C48, so 0x49 and 0x47 in byte 3 name its neighbours. For the written 0x1234, 0x35 in
// byte 5 turns the echoed value into 0x1235.
INSTANTIATE_TEST_SUITE_P(
    Table, ForeignAnswerTest,
    ::testing::Values(
        ForeignCase{"ReadOtherStation", ReadRecord(4, 100, 2, 1), {{0, 2}}, false},
        ForeignCase{"ReadOtherFunction", ReadRecord(4, 100, 2, 1), {{1, 4}}, false},
        ForeignCase{"ReadException", ReadRecord(4, 100, 2, 1), {}, true},
        // 130 words: the right byte count is 260 mod 256.
        ForeignCase{"ReadByteCountNotModulo256", ReadRecord(4, 100, 130, 1), {{2, 5}}, false},
        ForeignCase{"BitReadOtherByteCount", ReadRecord(1, 0, 1, 1), {{2, 2}}, false},
        ForeignCase{"BitReadOtherFunction", ReadRecord(1, 0, 1, 1), {{1, 2}}, false},
        ForeignCase{"SingleRegisterOtherValue",
                    WriteRecord(4, 7, 1, Bytes({0x34, 0x12})),
                    {{5, 0x35}},
                    false},
        ForeignCase{"SingleRegisterOtherAddress",
                    WriteRecord(4, 7, 1, Bytes({0x34, 0x12})),
                    {{3, 0x49}},
                    false},
        ForeignCase{"CoilOtherValue", CoilWrite(3, 1), {{4, 0x00}}, false},
        ForeignCase{"CoilOtherAddress", CoilWrite(3, 1), {{2, 0x01}}, false},
        ForeignCase{"MultipleRegistersOtherQuantity",
                    WriteRecord(4, 7, 1, Bytes({1, 2, 3, 4})),
                    {{5, 3}},
                    false},
        ForeignCase{"MultipleRegistersOtherAddress",
                    WriteRecord(4, 7, 1, Bytes({1, 2, 3, 4})),
                    {{3, 0x47}},
                    false},
        ForeignCase{
            "WriteOtherStation", WriteRecord(4, 7, 1, Bytes({1, 2, 3, 4})), {{0, 9}}, false},
        ForeignCase{
            "WriteOtherFunction", WriteRecord(4, 7, 1, Bytes({1, 2, 3, 4})), {{1, 6}}, false},
        ForeignCase{"WriteException", WriteRecord(4, 7, 1, Bytes({1, 2, 3, 4})), {}, true}),
    test_support::RowName());

// The reserved integers of a handed-out frame read 0, and a host may clear
// or fill them: what an answer must repeat is kept beside the frame, so a
// late answer to another station is still refused.
TEST_F(DataComTest, ReservedFieldsTheHostChangesKeepTheAnswerCheck) {
    // Each round fails once and then succeeds. The accepted answer clears the retry count and
    // empties the list, so every round starts with its one retry unspent.
    info.retryLimit = 1;
    const int32_t fills[][3] = {{0, 0, 0}, {2, 1, 7}, {-1, INT32_MAX, INT32_MIN}};
    for (const VarRecord& request :
         {ReadRecord(4, 100, 2, 1), WriteRecord(4, 7, 1, Bytes({0x34, 0x12}))}) {
        for (const auto& fill : fills) {
            SCOPED_TRACE(testing::Message() << "accessKind " << request.accessKind << ", fill "
                                            << fill[0] << " " << fill[1] << " " << fill[2]);
            VarRecord record = request;
            if (request.accessKind == 1)
                driver->AddListWriteVar(&record, 1);
            else
                driver->AddListOnceReadVar(&record, 1);
            ComFrame* frame = driver->ComCommunication();
            ASSERT_NE(frame, nullptr);
            // The OR of the three is 0 only when each of them is 0.
            EXPECT_EQ(frame->reserved[0] | frame->reserved[1] | frame->reserved[2], 0);
            std::copy(std::begin(fill), std::end(fill), std::begin(frame->reserved));
            const QByteArray right = plc.Answer(frame->bytes);
            QByteArray other = right.left(right.size() - 2);
            other[0] = 2;
            other = WithCrc(other);
            EXPECT_EQ(driver->DataCom(&other, other.size())->status, kVexolanRetry);
            // The retry hands out the very same queued frame, so the values the host put into its
            // reserved fields are still there when the right answer is judged.
            ASSERT_EQ(driver->ComCommunication(), frame);
            EXPECT_EQ(driver->DataCom(&right, right.size())->status, kVexolanAccepted);
        }
    }
}

TEST_F(DataComTest, ForeignAnswerGivesUpWithTheCheckCode) {
    VarRecord standard = ReadRecord(4, 100, 2, 1, 3);
    VarRecord alternate = ReadRecord(4, 100, 2, 1, 3, 0, kOrigin + 1);
    // On the alternate path -1 makes an accepted answer be decoded. Without it word 100 would stay
    // 0 in any case, and the last check would say nothing about the refusal.
    alternate.auxValue1 = -1;
    for (VarRecord* r : {&standard, &alternate}) {
        driver->AddListOnceReadVar(r, 1);
        ComFrame* frame = driver->ComCommunication();
        ASSERT_NE(frame, nullptr);
        QByteArray answer = plc.Answer(frame->bytes);
        // The station byte is replaced by 2 and the old CRC dropped: of 9 bytes, mid(1, 6) keeps
        // function, byte count and data, and WithCrc adds the new CRC. With key 3 the codes are 11
        // + 3 = 14 and 111 + 3 = 114.
        answer = WithCrc(Bytes({2}) + answer.mid(1, answer.size() - 3));
        EXPECT_EQ(driver->DataCom(&answer, answer.size())->status, r == &standard ? 14 : 114);
        EXPECT_EQ(driver->image.Word(4, 100), 0);
    }
}

// The private format defines no answer header: length and CRC alone judge
// its answers, as a frame with station 0 is judged by its silence.
TEST_F(DataComTest, PrivateAnswerIsJudgedByLengthAndCrcAlone) {
    info.frameFormat = 1;
    VarRecord r = ReadRecord(4, 100, 2, 1);
    driver->AddListOnceReadVar(&r, 1);
    ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    // The answer is built with 9 and 0x55, which do not repeat the request's station 1. In the
    // Modbus format such a mismatch is refused, but here the matching length and CRC are enough.
    const QByteArray answer = CountedAnswer(9, 0x55, Bytes({0x12, 0x34, 0xAB, 0xCD}));
    EXPECT_EQ(driver->DataCom(&answer, answer.size())->status, 1);
    EXPECT_EQ(driver->image.Word(4, 100), 0x1234);
}

TEST_F(DataComTest, WithoutSettingsTheFrameStaysUnjudged) {
    const VarRecord w = WriteRecord(4, 7, 1, Bytes({0x34, 0x12}));
    driver->AddListWriteVar(&w, 0);
    ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    const QByteArray request = frame->bytes;
    const QByteArray answer = plc.Answer(request);

    // The settings go away while the frame is on the line. DataCom then returns the retry status,
    // but leaves both the frame and its write queued, so the same request can be handed out once
    // settings are back.
    driver->SetComInfo(nullptr);
    EXPECT_EQ(driver->DataCom(&answer, answer.size())->status, 0);
    EXPECT_EQ(driver->frameQueue.size(), 1);
    EXPECT_EQ(driver->writeList.size(), 1);

    driver->SetComInfo(&info);
    frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->bytes, request);
    EXPECT_EQ(driver->DataCom(&answer, answer.size())->status, 1);
    EXPECT_TRUE(driver->writeList.isEmpty());
    // With nothing under way there is nothing to judge: status 1 as ever.
    driver->SetComInfo(nullptr);
    EXPECT_EQ(driver->DataCom(&answer, answer.size())->status, 1);
}

// Blocks A (word 0) and B (word 100) are polled; B's frame is on the line
// when the screens rebuild the list as C (word 200) and D (word 300).
struct RebuildCase {
    const char* name;
    Fault fault;  // how B's answer comes back; retryLimit 0
    int status;
};
class RebuildUnderFrameTest : public DataComTest,
                              public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(RebuildUnderFrameTest, FrameNamesItsOwnBlockAndTheNewListStartsAtItsHead) {
    const RebuildCase& c = GetParam();
    plc.Set(1, Table::HoldingRegisters, 40201, 0x2222);
    plc.Set(1, Table::HoldingRegisters, 40301, 0x3333);
    Rebuild({Var(4, "0", 1), Var(4, "200", 1)});
    ASSERT_EQ(Step().status, 1);
    ASSERT_EQ(driver->cycleIndex, 1);
    ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->var.address, 100);
    const QByteArray request = frame->bytes;
    // The copy is taken before DataCom ends the transaction, and before the rebuild replaces the
    // list that the block came from. It is what the result record has to match.
    VarRecord served = frame->var;

    // B is no longer in the list when its answer arrives. Ending B must not move the new head C to
    // the back, and the count of 1 left from the old list must start again at 0.
    Rebuild({Var(4, "400", 1), Var(4, "600", 1)});
    ASSERT_EQ(Addresses(ToList(driver->readList)), (std::vector<int>{200, 300}));
    Received answer = Spoil(plc.Answer(request), c.fault);
    served.status = c.status;
    test_support::ExpectSameRecord(*driver->DataCom(&answer.bytes, answer.count), served);
    EXPECT_EQ(Addresses(ToList(driver->readList)), (std::vector<int>{200, 300}));
    EXPECT_EQ(driver->cycleIndex, 0);
    EXPECT_EQ(info.cycleDone, 0);

    // The rebuilt list's cycle: C, D, and only then is it passed.
    EXPECT_EQ(Step().request, WithCrc(Bytes({0x01, 0x03, 0x9D, 0x09, 0x00, 0x01})));
    EXPECT_EQ(driver->resultRecord.address, 200);
    EXPECT_EQ(Step().status, 1);
    EXPECT_EQ(driver->resultRecord.address, 300);
    EXPECT_EQ(driver->cycleIndex, 2);
    EXPECT_EQ(info.cycleDone, 0);
    // After C and D the index equals the list size, but the cycle is not yet marked. The next
    // transaction finds the list passed and sets cycleDone, so a list of two needs a third
    // success.
    EXPECT_EQ(Step().status, 1);
    EXPECT_EQ(info.cycleDone, 1);
    EXPECT_EQ(driver->image.Word(4, 200), 0x2222);
    EXPECT_EQ(driver->image.Word(4, 300), 0x3333);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RebuildUnderFrameTest,
                         ::testing::Values(RebuildCase{"Accepted", Fault::None, 1},
                                           RebuildCase{"GivenUp", Fault::BadCrc, 11}),
                         test_support::RowName());

TEST_F(DataComTest, BroadcastEndsWithoutAnswer) {
    const VarRecord write = WriteRecord(4, 7, 0, Bytes({0x01, 0x02}));
    // Station 0 in a record queued in mode 1 is kept as a broadcast; info.stationNo does not
    // replace it as it does for a screen variable.
    VarRecord read = ReadRecord(4, 100, 2, 0, 3, 4);
    driver->AddListWriteVar(&write, 0);
    driver->AddListOnceReadVar(&read, 1);

    ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    // An expected length of 0 turns silence into success, so an empty answer gives status 1 here
    // and not the code 41 of a missing answer.
    EXPECT_EQ(frame->responseLength, 0);
    EXPECT_EQ(driver->DataCom(nullptr, 0)->status, 1);
    EXPECT_TRUE(driver->writeList.isEmpty());

    // A broadcast read has no data to decode, yet it ends as a success.
    EXPECT_EQ(Step().status, 1);
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    EXPECT_EQ(driver->image.Word(4, 100), 0);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kCallbackTag, 3, 4, 1}}));
    EXPECT_FALSE(driver->lastFailed.load());
    EXPECT_EQ(info.retryCount, 0);
}

// A one-shot read that blockSize 16 cuts into three pieces of one variable.
VarRecord FortyWordsAtWord100() {
    // Word 100 and 40 words with blockSize 16 give pieces of 16, 16 and 8 words, starting at words
    // 100, 116 and 132. The address is left unset because mode 0 takes it from "200".
    VarRecord r;
    r.hostKey = 4;
    r.hostItem = 8;
    r.originTag = kOrigin;
    r.areaCode = 4;
    r.addressText = "200";
    r.count = 40;
    return r;
}

TEST_F(DataComTest, SplitOneShotReadReportsOnceAfterItsLastPiece) {
    VarRecord r = FortyWordsAtWord100();
    ASSERT_EQ(driver->AddListOnceReadVar(&r, 0), 3);

    EXPECT_EQ(Step().status, 1);
    EXPECT_EQ(Step().status, 1);
    // Success is held back while pieces of the same hostKey and hostItem still wait, so the host
    // hears once, when all 40 words are in the image.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(Step().status, 1);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kCallbackTag, 4, 8, 1}}));
    for (int k = 2; k < 40; ++k) EXPECT_EQ(driver->image.Word(4, 100 + k), 0x1200 + k) << k;
}

TEST_F(DataComTest, SplitOneShotReadGivenUpAtFirstPieceReportsFailure) {
    VarRecord r = FortyWordsAtWord100();
    ASSERT_EQ(driver->AddListOnceReadVar(&r, 0), 3);

    EXPECT_EQ(Step(Fault::Silent).status, 45);
    // The waiting pieces went with the give-up, so this is the read's only report.
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    EXPECT_EQ(g_calls, (std::vector<Call>{{kCallbackTag, 4, 8, 2}}));
    EXPECT_FALSE(Step().sent);
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(DataComTest, PieceOfTheSameReadThatSurvivesTheDropReportsForIt) {
    info.multiStation = 1;
    plc.Set(5, Table::HoldingRegisters, 40101, 0x5555);
    // The two records share hostKey 4 and hostItem 8, so they count as one read, but they address
    // stations 3 and 5. In multi-station mode a give-up drops only the work of the failed station.
    VarRecord first = ReadRecord(4, 100, 1, 3, 4, 8);
    VarRecord second = ReadRecord(4, 100, 1, 5, 4, 8);
    driver->AddListOnceReadVar(&first, 1);
    driver->AddListOnceReadVar(&second, 1);

    EXPECT_EQ(Step(Fault::Silent).status, 45);
    // Station 3 has failed, but a record of the same read still waits for station 5. No failure is
    // reported, and the outcome of the last record, here 1, stands for the whole read.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(Step().status, 1);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kCallbackTag, 4, 8, 1}}));
}

TEST_F(DataComTest, GiveUpInSingleStationModeDropsAllWaitingWork) {
    const VarRecord block = ReadRecord(4, 0, 1, 1);
    driver->AddListReadVar(&block);
    VarRecord a = ReadRecord(4, 100, 2, 1, 1, 1);
    driver->AddListOnceReadVar(&a, 1);
    ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(driver->listKind, ListKind::OnceRead);

    // Work queued while the one-shot read is on the line.
    VarRecord b = ReadRecord(4, 110, 1, 1, 2, 2);
    VarRecord c = ReadRecord(4, 120, 1, 1, 3, 3);
    driver->AddListOnceReadVar(&b, 1);
    driver->AddListOnceReadVar(&c, 1);
    const VarRecord w1 = WriteRecord(4, 0, 1, Bytes({1, 0}));
    const VarRecord w2 = WriteRecord(1, 0, 1, Bytes({1}));
    driver->AddListWriteVar(&w1, 0);
    driver->AddListWriteVar(&w2, 0);

    EXPECT_EQ(driver->DataCom(nullptr, 0)->status, 42);
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    EXPECT_TRUE(driver->writeList.isEmpty());
    // The cyclic list survives a give-up, so polling goes on with its block at word 0. The two
    // writes and the waiting reads b and c are gone, and b and c get no callback of their own.
    EXPECT_EQ(driver->readList.size(), 1);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kCallbackTag, 1, 1, 2}}));
    const Exchange next = Step();
    EXPECT_EQ(next.request, WithCrc(Bytes({0x01, 0x03, 0x9C, 0x41, 0x00, 0x01})));
}

TEST_F(DataComTest, GiveUpInMultiStationModeDropsOnlyThatStation) {
    info.multiStation = 1;
    VarRecord head = ReadRecord(4, 100, 2, 3, 1, 1);
    driver->AddListOnceReadVar(&head, 1);
    ASSERT_NE(driver->ComCommunication(), nullptr);

    // The failed frame belongs to station 3. Of the writes to words 10 to 13, those at 10 and 12
    // go and 11 and 13 stay in order; of the three reads only the middle one goes.
    const int stations[] = {3, 5, 3, 7};
    for (int i = 0; i < 4; ++i) {
        const VarRecord w = WriteRecord(4, 10 + i, stations[i], Bytes({1, 0}));
        driver->AddListWriteVar(&w, 0);
    }
    const int readStations[] = {5, 3, 9};
    for (int i = 0; i < 3; ++i) {
        VarRecord r = ReadRecord(4, 200 + i, 1, readStations[i], 2 + i, 0);
        driver->AddListOnceReadVar(&r, 1);
    }

    EXPECT_EQ(driver->DataCom(nullptr, 0)->status, 42);
    EXPECT_EQ(Stations(driver->writeList), (std::vector<int>{5, 7}));
    EXPECT_EQ(Addresses(driver->writeList), (std::vector<int>{11, 13}));
    EXPECT_EQ(Stations(driver->onceReadList), (std::vector<int>{5, 9}));
    EXPECT_EQ(g_calls, (std::vector<Call>{{kCallbackTag, 1, 1, 2}}));
}

TEST_F(DataComTest, DropKeysOnTheGivenUpFrameWhenItsListWasEmptied) {
    info.multiStation = 1;
    // A finished write for station 5 leaves station 5 in the result record.
    const VarRecord earlier = WriteRecord(4, 1, 5, Bytes({1, 0}));
    driver->AddListWriteVar(&earlier, 0);
    ASSERT_EQ(Step().status, 1);
    ASSERT_EQ(driver->resultRecord.station, 5);

    const VarRecord block = ReadRecord(4, 0, 1, 3);
    driver->AddListReadVar(&block);
    ASSERT_NE(driver->ComCommunication(), nullptr);
    // This leaves the frame as the one place that still names station 3: the read list is empty
    // and the result record says 5. A drop by the result record would remove w5 and keep w3, the
    // reverse of what is expected.
    driver->ReCreatReadVarList({});  // the screen set went away meanwhile
    ASSERT_TRUE(driver->readList.isEmpty());
    const VarRecord w3 = WriteRecord(4, 2, 3, Bytes({1, 0}));
    const VarRecord w5 = WriteRecord(4, 3, 5, Bytes({1, 0}));
    driver->AddListWriteVar(&w3, 0);
    driver->AddListWriteVar(&w5, 0);

    EXPECT_EQ(driver->DataCom(nullptr, 0)->status, 41);
    EXPECT_EQ(Stations(driver->writeList), (std::vector<int>{5}));
}

struct AlternateCase {
    const char* name;
    int auxValue1;
    bool framesDoneOne;  // the host marks a frame already answered
    int status;
    bool decoded;
};
class AlternatePathTest : public DataComTest,
                          public ::testing::WithParamInterface<AlternateCase> {};

TEST_P(AlternatePathTest, CodeAndDecode) {
    const AlternateCase& c = GetParam();
    // The polled block gives the cycle something to count. cycleIndex staying at 0 then shows that
    // the alternate transaction was not counted.
    Rebuild({Var(4, "0", 1)});
    ASSERT_EQ(info.cycleDone, 0);
    VarRecord r = ReadRecord(4, 100, 2, 1, 2, 2, kOrigin + 1);
    r.auxValue1 = c.auxValue1;
    driver->AddListOnceReadVar(&r, 1);

    ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    // The mark is set while the frame is out. It changes the code from 1 to 100 but does not stop
    // the decoding that auxValue1 = -1 asks for.
    if (c.framesDoneOne) info.framesDone = 1;
    QByteArray answer = plc.Answer(frame->bytes);
    EXPECT_EQ(driver->DataCom(&answer, answer.size())->status, c.status);
    EXPECT_EQ(driver->image.Word(4, 101) == 0xABCD, c.decoded);
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(driver->cycleIndex, 0);
    EXPECT_FALSE(driver->lastFailed.load());
}

INSTANTIATE_TEST_SUITE_P(Codes, AlternatePathTest,
                         ::testing::Values(AlternateCase{"AuxZeroNotDecoded", 0, false, 100, false},
                                           AlternateCase{"AuxMinusOneDecoded", -1, false, 1, true},
                                           AlternateCase{"AuxMinusOneFramesDoneOne", -1, true, 100,
                                                         true}),
                         test_support::RowName());

TEST_F(DataComTest, BytesBeyondCountAreIgnored) {
    Rebuild({Var(4, "200", 2)});
    EXPECT_EQ(Step(Fault::Trailing).status, 1);
    EXPECT_EQ(driver->image.Word(4, 100), 0x1234);
    EXPECT_EQ(driver->image.Word(4, 101), 0xABCD);
}

TEST_F(DataComTest, NullResponseCountsAsNothingReceived) {
    Rebuild({Var(4, "200", 2)});
    ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(driver->DataCom(nullptr, 0)->status, 41);
    ASSERT_NE(driver->ComCommunication(), nullptr);
    // A count of 9 passes the length check, so the missing array shows up as a failed CRC, code
    // 11. A count of 0 is judged as silence, code 41.
    EXPECT_EQ(driver->DataCom(nullptr, 9)->status, 11);
}

// The answer array may be shorter than `count`; the bytes behind it (here
// the correct CRC, still in memory) must never be looked at.
struct ShortArrayCase {
    const char* name;
    bool anyLength;  // the frame takes an answer of any length
    int bytesGiven;
    int count;
    int status;
};
class ShortArrayTest : public DataComTest, public ::testing::WithParamInterface<ShortArrayCase> {};

TEST_P(ShortArrayTest, NeverReadsPastTheArray) {
    const ShortArrayCase& c = GetParam();
    Rebuild({Var(4, "200", 2)});
    ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    // A length of -1 switches the length check off, so a bad count must be caught by the CRC check
    // and gives 11 where the fixed length gives 71.
    if (c.anyLength) frame->responseLength = -1;
    const QByteArray answer = plc.Answer(frame->bytes);
    ASSERT_EQ(answer.size(), 9);
    // fromRawData makes a view without copying, so with 7 bytes given the two right CRC bytes lie
    // directly behind its end. Code that trusted count would find a valid answer and return 1. The
    // view is good only as long as answer lives and stays unchanged.
    const QByteArray view = QByteArray::fromRawData(answer.constData(), c.bytesGiven);
    EXPECT_EQ(driver->DataCom(&view, c.count)->status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ShortArrayTest,
    ::testing::Values(ShortArrayCase{"CountBeyondArray", false, 7, 9, 11},
                      ShortArrayCase{"NegativeCount", false, 9, -5, 71},
                      ShortArrayCase{"AnyLengthCountBeyondArray", true, 7, 9, 11},
                      ShortArrayCase{"AnyLengthNegativeCount", true, 9, -3, 11},
                      ShortArrayCase{"AnyLengthOneByte", true, 9, 1, 11},
                      ShortArrayCase{"AnyLengthExact", true, 9, 9, 1}),
    test_support::RowName());

TEST_F(DataComTest, EmptyFrameQueueChangesNothingButStatus) {
    const QByteArray junk = Bytes({1, 2, 3, 4, 5});
    EXPECT_EQ(driver->DataCom(&junk, 5)->status, 1);
    EXPECT_EQ(driver->listKind, ListKind::None);

    // Finish a failed transaction, then answer it a second time.
    VarRecord r = ReadRecord(4, 100, 2, 1, 3, 3);
    r.hostText = "kept";
    driver->AddListOnceReadVar(&r, 1);
    ASSERT_EQ(Step(Fault::BadCrc).status, 14);
    const ComInfo before = info;
    VarRecord result = driver->resultRecord;
    EXPECT_EQ(result.hostText, "kept");
    // The give-up above made a failure callback. It is cleared so that the check at the end sees
    // only what the second answer causes.
    g_calls.clear();

    // Only the status may change, from 14 to accepted. The other fields of the result, lastFailed
    // and the settings must still describe the failed transaction.
    result.status = kVexolanAccepted;
    test_support::ExpectSameRecord(*driver->DataCom(&junk, 5), result);
    EXPECT_TRUE(driver->lastFailed.load());
    EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(DataComTest, ResultRecordCopiesTheFinishedRecordWithoutData) {
    // The fields get values that differ from one another, so a field copied into the wrong place
    // shows. The status 9 is there to be overwritten by the outcome.
    VarRecord w = WriteRecord(4, 20, 1, Bytes({0x11, 0x22, 0x33, 0x44}), 6);
    w.hostItem = 12;
    w.frameFormat = 0;
    w.status = 9;
    w.hostText = "host";
    w.addressText = "40";
    w.auxValue1 = 13;
    w.auxValue2 = 14;
    driver->AddListWriteVar(&w, 0);
    ASSERT_EQ(Step().status, 1);

    VarRecord want = w;
    want.data = QByteArray();
    want.status = kVexolanAccepted;
    test_support::ExpectSameRecord(driver->resultRecord, want);

    // A retry ends no transaction: only the status changes.
    info.retryLimit = 1;
    const VarRecord other = ReadRecord(4, 100, 2, 1, 2, 2);
    driver->AddListReadVar(&other);
    // The result still describes the finished write, not the read now being retried. That read
    // would replace it only when its own transaction ends.
    EXPECT_EQ(Step(Fault::Silent).status, 0);
    want.status = kVexolanRetry;
    test_support::ExpectSameRecord(driver->resultRecord, want);
}

TEST_F(DataComTest, CycleCountsStandardTransactionsUntilTheListIsPassed) {
    info.retryLimit = 1;
    Rebuild({Var(4, "0", 1), Var(4, "200", 1)});
    ASSERT_EQ(driver->readList.size(), 2);
    ASSERT_EQ(driver->cycleIndex, 0);
    ASSERT_EQ(info.cycleDone, 0);

    struct Expect {
        int cycleIndex;
        int cycleDone;
    };
    const auto check = [&](Expect e) {
        EXPECT_EQ(driver->cycleIndex, e.cycleIndex);
        EXPECT_EQ(info.cycleDone, e.cycleDone);
    };
    EXPECT_EQ(Step().status, 1);
    check({1, 0});
    EXPECT_EQ(Step().status, 1);
    check({2, 0});
    // Writes count toward the cycle too.
    const VarRecord w = WriteRecord(4, 5, 1, Bytes({1, 0}));
    driver->AddListWriteVar(&w, 0);
    EXPECT_EQ(Step().status, 1);
    check({0, 1});
    // Once cycleDone is 1 the index is not counted up any more; both values stay until a failed
    // answer or a rebuilt list resets them.
    EXPECT_EQ(Step().status, 1);
    check({0, 1});
    // Any failed answer, even one to be retried, restarts the cycle.
    EXPECT_EQ(Step(Fault::BadCrc).status, 0);
    check({0, 0});
    EXPECT_EQ(Step().status, 1);
    check({1, 0});
    // Alternate-path transactions are not counted.
    VarRecord alt = ReadRecord(4, 100, 1, 1, 0, 0, kOrigin + 1);
    driver->AddListOnceReadVar(&alt, 1);
    EXPECT_EQ(Step().status, 100);
    check({1, 0});
}

// Screen variables in, polled against the PLC, read back; screen writes out
// to the PLC.
TEST_F(DataComTest, HostLoopSingleStationEndToEnd) {
    info.blockSize = 8;
    for (int i = 0; i < 12; ++i)
        plc.Set(1, Table::HoldingRegisters, 40101 + i, static_cast<uint16_t>(0x4100 + i));
    plc.Set(1, Table::InputRegisters, 30011, 0x3011);
    plc.Set(1, Table::InputRegisters, 30012, 0x3012);
    for (int bit : {1, 4, 9}) plc.Set(1, Table::Coils, 1 + bit, 1);
    for (int bit : {0, 7}) plc.Set(1, Table::DiscreteInputs, 10009 + bit, 1);
    Rebuild({Var(4, "200", 12), Var(1, "0.0", 10), Var(3, "20", 2), Var(0, "1.0", 8)});
    // With blockSize 8 the 12 words split into blocks of 8 and 4, and each of the other three
    // variables takes one block, which makes five.
    ASSERT_EQ(driver->readList.size(), 5);

    // Serving a block moves it behind the others without changing the list's size, so as many
    // steps as there are blocks poll each one once.
    for (int i = 0; i < driver->readList.size(); ++i) EXPECT_EQ(Step().status, 1);

    QByteArray out;
    ASSERT_EQ(driver->GetRegisterData(QString(), 4, "200", 0, out, 12), 1);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(static_cast<uint8_t>(out[2 * k]), k);
        EXPECT_EQ(static_cast<uint8_t>(out[2 * k + 1]), 0x41);
    }
    ASSERT_EQ(driver->GetRegisterData(QString(), 3, "20", 0, out, 2), 1);
    EXPECT_EQ(out.left(4), Bytes({0x11, 0x30, 0x12, 0x30}));
    QByteArray bits;
    ASSERT_EQ(driver->GetRegisterData(QString(), 1, "0.0", 0, bits, 10), 1);
    EXPECT_EQ(bits, Bytes({0, 1, 0, 0, 1, 0, 0, 0, 0, 1}));
    QByteArray inputs;
    ASSERT_EQ(driver->GetRegisterData(QString(), 0, "1.0", 0, inputs, 8), 1);
    EXPECT_EQ(inputs, Bytes({1, 0, 0, 0, 0, 0, 0, 1}));

    // Three words (one function 16 frame) and one coil.
    ASSERT_EQ(driver->SetRegisterData(QString(), 4, "204", 0,
                                      Bytes({0xEF, 0xBE, 0xAD, 0xDE, 0x01, 0x00}), 3, 0, 0),
              1);
    // The return value is 2 because the three-word write is still waiting; the three words took a
    // single entry. Byte 0, bit 3 is coil 4.
    ASSERT_EQ(driver->SetRegisterData(QString(), 1, "0.3", 0, Bytes({1}), 1, 0, 0), 2);
    EXPECT_EQ(HostRun(*driver, plc, 2), (std::vector<int>{1, 1}));
    EXPECT_EQ(plc.Get(1, Table::HoldingRegisters, 40103), 0xBEEF);
    EXPECT_EQ(plc.Get(1, Table::HoldingRegisters, 40104), 0xDEAD);
    EXPECT_EQ(plc.Get(1, Table::HoldingRegisters, 40105), 0x0001);
    EXPECT_EQ(plc.Get(1, Table::Coils, 4), 1);

    // The next poll reads the PLC's values back.
    plc.Set(1, Table::HoldingRegisters, 40101, 0x7777);
    for (int i = 0; i < driver->readList.size(); ++i) EXPECT_EQ(Step().status, 1);
    ASSERT_EQ(driver->GetRegisterData(QString(), 4, "200", 0, out, 4), 1);
    // Word 100 shows the PLC's own change and word 101 its old 0x4101. Words 102 and 103 hold the
    // written 0xBEEF and 0xDEAD, each low byte first.
    EXPECT_EQ(out.left(8), Bytes({0x77, 0x77, 0x01, 0x41, 0xEF, 0xBE, 0xAD, 0xDE}));
    ASSERT_EQ(driver->GetRegisterData(QString(), 1, "0.0", 0, bits, 10), 1);
    EXPECT_EQ(bits, Bytes({0, 1, 0, 1, 1, 0, 0, 0, 0, 1}));
}

TEST_F(DataComTest, HostLoopMultiStationEndToEnd) {
    info.multiStation = 1;
    plc.Set(2, Table::HoldingRegisters, 40101, 0x2222);
    plc.Set(3, Table::HoldingRegisters, 40101, 0x3333);
    plc.Set(3, Table::Coils, 9, 1);
    // Two variables share address "200" but name different stations, so they stay separate blocks,
    // and each value goes into its own station's buffer.
    Rebuild({Var(4, "200", 1, 2), Var(4, "200", 1, 3), Var(1, "1.0", 3, 3)});
    ASSERT_EQ(driver->readList.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Step().status, 1);

    QByteArray out;
    driver->GetRegisterData(QString(), 4, "200", 2, out, 1);
    EXPECT_EQ(out, Bytes({0x22, 0x22}));
    driver->GetRegisterData(QString(), 4, "200", 3, out, 1);
    EXPECT_EQ(out, Bytes({0x33, 0x33}));
    QByteArray bits;
    driver->GetRegisterData(QString(), 1, "1.0", 3, bits, 3);
    EXPECT_EQ(bits, Bytes({1, 0, 0}));

    ASSERT_EQ(driver->SetRegisterData(QString(), 4, "200", 3, Bytes({0x44, 0x04}), 1, 0, 0), 1);
    EXPECT_EQ(HostRun(*driver, plc, 1), (std::vector<int>{1}));
    EXPECT_EQ(plc.Get(3, Table::HoldingRegisters, 40101), 0x0444);
    EXPECT_EQ(plc.Get(2, Table::HoldingRegisters, 40101), 0x2222);
    driver->GetRegisterData(QString(), 4, "200", 2, out, 1);
    EXPECT_EQ(out, Bytes({0x22, 0x22}));
    // The one step run since then carried the write, not a poll. The new value therefore comes
    // from the driver's own update of station 3's buffer, while station 2 keeps its 0x2222.
    driver->GetRegisterData(QString(), 4, "200", 3, out, 1);
    EXPECT_EQ(out, Bytes({0x44, 0x04}));
}

}  // namespace
