// Address text to offsets, the write and one-shot read queues, and the
// rebuild of the cyclic read list out of the host's screen variables.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_plc.h"
#include "tests/support/test_support.h"
#include "tests/support/vexolan_exposed.h"
#include "varlists/address.h"

namespace {

using namespace vexolan::lists;

using test_support::ExpectSameRecord;
using test_support::operator<<;  // rows print by name

using test_plc::Bytes;

// Goes into the settings in SetUp and into the records built by OnceRead, and it must come back in
// the block records of the cyclic list, so one constant keeps input and expectation equal.
constexpr int kOrigin = 5;

// ---------------------------------------------------------------- address

struct AddressCase {
    const char* name;
    int area;
    const char* text;
    // For areas 0 to 2 the text is byte.bit and the offset is byte * 8 + bit, so "3.5" gives 3 * 8
    // + 5 = 29. Without a separator the result is -1. For the other area codes tested here the
    // text is one number that is halved toward zero, so "101" gives 50 and "-3" gives -1.
    int offset;
};
class AddressRuleTest : public ::testing::TestWithParam<AddressCase> {};

// The bit part has no upper limit, so "1.9" and "2.1" both give 17. Text that is not a number
// counts as 0. The byte product wraps in 32 bits: 268435456 * 8 is 2^31, which comes out as
// INT_MIN. A result of -1 is not proof of a missing separator, since "-2" in a word area halves to
// it as well.
TEST_P(AddressRuleTest, Offset) {
    const AddressCase& c = GetParam();
    EXPECT_EQ(ConvertPlcAddress(c.area, QString::fromLatin1(c.text)), c.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AddressRuleTest,
    ::testing::Values(
        AddressCase{"Byte3Bit5", 0, "3.5", 29}, AddressCase{"Byte0Bit0", 0, "0.0", 0},
        AddressCase{"Byte10Bit7", 0, "10.7", 87}, AddressCase{"NoSeparator", 1, "12", -1},
        AddressCase{"EmptyText", 2, "", -1}, AddressCase{"EmptyBitPart", 2, "3.", 24},
        AddressCase{"EmptyBytePart", 2, ".5", 5}, AddressCase{"OnlySeparator", 2, ".", 0},
        AddressCase{"ThirdPartIgnored", 0, "1.2.3", 10},
        AddressCase{"EmptyMiddlePart", 0, "1..3", 8}, AddressCase{"Letters", 0, "ab.cd", 0},
        AddressCase{"NegativeByte", 0, "-1.0", -8}, AddressCase{"BitPastSeven", 1, "1.9", 17},
        AddressCase{"SameBitOtherwise", 1, "2.1", 17},
        AddressCase{"ByteTimesEightWraps", 0, "268435456.0", INT_MIN},
        AddressCase{"WordOdd", 3, "7", 3}, AddressCase{"WordLetters", 3, "abc", 0},
        AddressCase{"WordEmpty", 3, "", 0}, AddressCase{"WordMinus2", 3, "-2", -1},
        AddressCase{"WordMinus3TowardZero", 4, "-3", -1},
        AddressCase{"WordMinus1TowardZero", 4, "-1", 0}, AddressCase{"Word100", 4, "100", 50},
        AddressCase{"Word101", 4, "101", 50}, AddressCase{"WordTooBig", 5, "99999999999", 0},
        AddressCase{"WordWithSeparator", 5, "1.2", 0},
        AddressCase{"Area6FollowsWordRule", 6, "8", 4},
        AddressCase{"NegativeAreaFollowsWordRule", -1, "8", 4},
        AddressCase{"NegativeAreaIgnoresSeparator", -1, "3.5", 0}),
    test_support::RowName());

// ------------------------------------------------------------ the queues

class ListsTest : public ::testing::Test {
  protected:
    // Tests change info after this call, for example the block size, and expect the next driver
    // call to follow. The driver therefore has to work on this very object, not on a copy taken
    // here.
    void SetUp() override {
        info.blockSize = 16;
        info.stationNo = 1;
        info.runMode = 2;
        info.originTag = kOrigin;
        driver->SetComInfo(&info);
    }

    std::unique_ptr<VexolanExposed> driver = std::make_unique<VexolanExposed>();
    ComInfo info{};
};

// The default data serves tests that only look at queue lengths. Tests that check which record
// survived a merge pass distinct data and read it back through Data.
VarRecord Write(int station, int area, int address, int count, QByteArray data = "v") {
    return test_support::WriteRecord(station, area, address, count, std::move(data));
}

std::vector<std::string> Data(const QList<VarRecord>& list) {
    std::vector<std::string> out;
    for (const VarRecord& r : list) out.push_back(r.data.toStdString());
    return out;
}

TEST_F(ListsTest, WriteMergesIntoAWaitingWriteButNeverTheHead) {
    const VarRecord head = Write(1, 4, 10, 1, "head");
    EXPECT_EQ(driver->AddListWriteVar(&head, 0), 1);
    // The head is being sent: a newer value for its target waits behind it.
    const VarRecord again = Write(1, 4, 10, 1, "again");
    // The return value is the length of the queue after the call. It grows to 2 here although the
    // target equals that of the head, because the search for a waiting write starts behind index
    // 0.
    EXPECT_EQ(driver->AddListWriteVar(&again, 0), 2);

    // This record differs from the waiting one in hostKey and hostText too, yet it still merges,
    // since only station, area, address and count make up the target. The merge replaces the whole
    // record and not just its data, which the full comparison below checks.
    VarRecord newer = Write(1, 4, 10, 1, "newer");
    newer.hostKey = 3;
    newer.hostText = "text";
    EXPECT_EQ(driver->AddListWriteVar(&newer, 0), 2);
    EXPECT_EQ(Data(driver->writeList), (std::vector<std::string>{"head", "newer"}));
    ExpectSameRecord(driver->writeList[1], newer);

    // Any of station, area, address or count differing makes a new target.
    const VarRecord others[] = {Write(2, 4, 10, 1, "station"), Write(1, 5, 10, 1, "area"),
                                Write(1, 4, 11, 1, "address"), Write(1, 4, 10, 2, "count")};
    for (const VarRecord& r : others) driver->AddListWriteVar(&r, 0);
    EXPECT_EQ(Data(driver->writeList),
              (std::vector<std::string>{"head", "newer", "station", "area", "address", "count"}));
    // The merge keeps the entry's place in the queue.
    const VarRecord area = Write(1, 5, 10, 1, "area2");
    EXPECT_EQ(driver->AddListWriteVar(&area, 0), 6);
    EXPECT_EQ(Data(driver->writeList)[3], "area2");
}

// Mode 1 appends without looking for an equal target, so it can put x1 and x2 side by side. The
// normal path then searches from index 1 and stops at the first match: head, x1, x2 becomes head,
// x3, x2 and the length stays 3.
TEST_F(ListsTest, WriteReplacesOnlyTheFirstOfSeveralDirectlyQueued) {
    const VarRecord head = Write(1, 4, 10, 1, "head");
    const VarRecord x1 = Write(1, 4, 20, 1, "x1");
    const VarRecord x2 = Write(1, 4, 20, 1, "x2");
    driver->AddListWriteVar(&head, 1);
    driver->AddListWriteVar(&x1, 1);
    EXPECT_EQ(driver->AddListWriteVar(&x2, 1), 3);
    const VarRecord x3 = Write(1, 4, 20, 1, "x3");
    EXPECT_EQ(driver->AddListWriteVar(&x3, 0), 3);
    EXPECT_EQ(Data(driver->writeList), (std::vector<std::string>{"head", "x3", "x2"}));
}

// Both queues stop growing at 1024 entries on their normal path; the direct
// path (mode 1) appends whatever the length.
struct LimitCase {
    const char* name;
    // Entries put in beforehand through mode 1. Only that path can carry the queue past 1024,
    // which the row starting at 1025 needs.
    int queued;
    int mode;
    // Expected both as the return value and as the length afterwards. A refused entry therefore
    // returns the unchanged length, such as 1024 for a normal add at 1024, and not an error code.
    int result;
};
class QueueLimitTest : public ListsTest, public ::testing::WithParamInterface<LimitCase> {};

// The queued addresses run from 0 to at most 1024 and the extra one is 50000, so no write can
// merge. A change in length then comes from the limit alone.
TEST_P(QueueLimitTest, WriteList) {
    const LimitCase& c = GetParam();
    for (int i = 0; i < c.queued; ++i) {
        const VarRecord r = Write(1, 4, i, 1);
        driver->AddListWriteVar(&r, 1);
    }
    const VarRecord extra = Write(1, 4, 50000, 1);
    EXPECT_EQ(driver->AddListWriteVar(&extra, c.mode), c.result);
    EXPECT_EQ(driver->writeList.size(), c.result);
}

TEST_P(QueueLimitTest, OnceReadList) {
    const LimitCase& c = GetParam();
    for (int i = 0; i < c.queued; ++i) {
        VarRecord r;
        r.areaCode = 4;
        r.address = i;
        r.count = 1;
        driver->AddListOnceReadVar(&r, 1);
    }
    VarRecord extra;
    extra.areaCode = 4;
    // In normal mode the address is worked out from this text, and 100000 halves to 50000. Mode 1
    // takes the address field as it stands, so setting both gives the two modes the same request,
    // one that none of the queued entries equals.
    extra.addressText = "100000";
    extra.address = 50000;
    extra.count = 1;
    EXPECT_EQ(driver->AddListOnceReadVar(&extra, c.mode), c.result);
    EXPECT_EQ(driver->onceReadList.size(), c.result);
}

INSTANTIATE_TEST_SUITE_P(Lengths, QueueLimitTest,
                         ::testing::Values(LimitCase{"NormalAt1022", 1022, 0, 1023},
                                           LimitCase{"NormalAt1023", 1023, 0, 1024},
                                           LimitCase{"NormalAt1024", 1024, 0, 1024},
                                           LimitCase{"DirectAt1024", 1024, 1, 1025},
                                           LimitCase{"NormalAt1025", 1025, 0, 1025}),
                         test_support::RowName());

// The search for a waiting write has to come before the length check, or a full queue would refuse
// newer values for targets it already holds. Entry i was queued with address i, so the merged
// record is found at index 700.
TEST_F(ListsTest, FullWriteListStillMergesAWaitingWrite) {
    for (int i = 0; i < 1024; ++i) {
        const VarRecord r = Write(1, 4, i, 1);
        driver->AddListWriteVar(&r, 1);
    }
    const VarRecord newer = Write(1, 4, 700, 1, "newer");
    EXPECT_EQ(driver->AddListWriteVar(&newer, 0), 1024);
    EXPECT_EQ(driver->writeList[700].data, "newer");
}

// Station 9 and the two auxiliary values are picked to differ from what the normal path writes in
// single-station mode, namely stationNo, 0 and 0. A test can thus tell a record that was rewritten
// from one that was left alone.
VarRecord OnceRead(int area, const char* text, int count, int hostKey = 1, int hostItem = 2) {
    VarRecord r;
    r.hostKey = hostKey;
    r.hostItem = hostItem;
    r.originTag = kOrigin;
    r.areaCode = area;
    r.addressText = text;
    r.count = count;
    r.station = 9;
    r.auxValue1 = -1;
    r.auxValue2 = 4;
    return r;
}

struct Request {
    int address;
    int count;
};
// Comparing two std::vector<Request> needs this operator in the namespace of the type, where
// argument-dependent lookup finds it. GoogleTest finds PrintTo below in the same way and uses it
// to show the values when a check fails.
bool operator==(const Request& a, const Request& b) {
    return a.address == b.address && a.count == b.count;
}
void PrintTo(const Request& r, std::ostream* os) {
    *os << "{" << r.address << ", " << r.count << "}";
}

std::vector<Request> Requests(const QList<VarRecord>& list) {
    std::vector<Request> out;
    for (const VarRecord& r : list) out.push_back({r.address, r.count});
    return out;
}

struct CutCase {
    const char* name;
    int area;
    const char* text;
    int address;  // the record's own address (used for area codes beyond 5)
    int count;
    int blockSize;
    // The requests expected in the queue, in order. For bit areas the address counts bits while
    // the count is in bytes, so a full piece of 16 bytes moves the next address on by 128.
    std::vector<Request> queued;
    Request record;  // the caller's record afterwards
};
class OnceReadCutTest : public ListsTest, public ::testing::WithParamInterface<CutCase> {};

// The queue is empty at the start of each row, so the returned length is also the number of
// pieces. The same number must come from VexolanOnceReadRequests, which gets the converted offset
// rather than the text.
TEST_P(OnceReadCutTest, Pieces) {
    const CutCase& c = GetParam();
    info.blockSize = c.blockSize;
    VarRecord r = OnceRead(c.area, c.text, c.count);
    r.address = c.address;
    EXPECT_EQ(driver->AddListOnceReadVar(&r, 0), static_cast<int>(c.queued.size()));
    EXPECT_EQ(Requests(driver->onceReadList), c.queued);
    // The header's count of requests, which a host plans with, is the one
    // the driver queues.
    EXPECT_EQ(
        VexolanOnceReadRequests(c.area, ConvertPlcAddress(c.area, c.text), c.count, c.blockSize),
        static_cast<int64_t>(c.queued.size()));
    // The caller's record is the working copy: it holds the last request.
    VarRecord last = OnceRead(c.area, c.text, c.count);
    last.address = c.record.address;
    last.count = c.record.count;
    // The normal path writes stationNo over the caller's station and clears both auxiliary values.
    // This holds for the zero-count rows too: nothing is queued, yet the caller's record is
    // rewritten.
    last.station = 1;
    last.auxValue1 = 0;
    last.auxValue2 = 0;
    ExpectSameRecord(r, last);
    for (const VarRecord& e : driver->onceReadList) {
        EXPECT_EQ(e.station, 1);
        EXPECT_EQ(e.hostKey, 1);
        EXPECT_EQ(e.addressText, c.text);
    }
}

// A bit read is widened at both ends. "2.3" is bit 19, and 10 bits from there end at bit 28, so
// bytes 2 and 3 are read: address 16, count 2. With a count of 0 the three bits before the start
// still round up to one byte, while "2.0" has none and queues nothing. Words are cut without
// rounding, so 40 from address 100 become 16, 16 and 8.
INSTANTIATE_TEST_SUITE_P(
    Reads, OnceReadCutTest,
    ::testing::Values(
        CutCase{"BitsWidenedToWholeBytes", 0, "2.3", 0, 10, 16, {{16, 2}}, {16, 2}},
        // Four bits from bit 6 reach into the next byte: two bytes, not one.
        CutCase{"BitsOverAByteEdgeTakeBothBytes", 0, "2.6", 0, 4, 16, {{16, 2}}, {16, 2}},
        CutCase{
            "WordsCutAtBlockSize", 4, "200", 0, 40, 16, {{100, 16}, {116, 16}, {132, 8}}, {132, 8}},
        CutCase{
            "BitPiecesStepByBytes", 1, "0.0", 0, 300, 16, {{0, 16}, {128, 16}, {256, 6}}, {256, 6}},
        CutCase{"EvenCutKeepsFullLastPiece", 3, "0", 0, 32, 16, {{0, 16}, {16, 16}}, {16, 16}},
        CutCase{"OtherAreaUsesRecordAddress", 7, "0", 50, 20, 16, {{50, 16}, {66, 4}}, {66, 4}},
        CutCase{"ZeroWordsQueueNothing", 4, "200", 0, 0, 16, {}, {100, 0}},
        CutCase{"ZeroBitsOnAByteQueueNothing", 2, "2.0", 0, 0, 16, {}, {16, 0}},
        CutCase{"ZeroBitsInsideAByteStillCoverIt", 2, "2.3", 0, 0, 16, {{16, 1}}, {16, 1}}),
    test_support::RowName());

// With multiStation set, the record's own station 9 must survive in the queue and in the caller's
// record. In single-station mode stationNo, here 1, would replace it.
TEST_F(ListsTest, OnceReadKeepsItsStationInMultiStationMode) {
    info.multiStation = 1;
    VarRecord r = OnceRead(4, "0", 1);
    driver->AddListOnceReadVar(&r, 0);
    EXPECT_EQ(r.station, 9);
    ASSERT_EQ(driver->onceReadList.size(), 1);
    EXPECT_EQ(driver->onceReadList[0].station, 9);
}

// Bits off a byte boundary plus a count near the top of the range: the
// bytes that cover them are counted exactly, and the queue simply fills.
TEST_F(ListsTest, OnceReadOfNearlyAllBitsFillsTheQueueWithoutOverflow) {
    // The start bit 2 plus 2147483647 bits is 2147483649, which no longer fits in 32 bits. It
    // takes 268435457 bytes to cover that, or 16777217 pieces of 16, so the queue stops at its
    // limit of 1024.
    VarRecord r = OnceRead(0, "0.2", std::numeric_limits<int32_t>::max());
    EXPECT_EQ(driver->AddListOnceReadVar(&r, 0), 1024);
}

TEST_F(ListsTest, OnceReadSkipsARequestAlreadyWaiting) {
    VarRecord x = OnceRead(4, "200", 2);
    VarRecord y = OnceRead(4, "300", 2);
    EXPECT_EQ(driver->AddListOnceReadVar(&x, 0), 1);
    EXPECT_EQ(driver->AddListOnceReadVar(&y, 0), 2);
    // The head is compared too, even while its transaction is on the line.
    ASSERT_NE(driver->ComCommunication(), nullptr);
    // Both records are built afresh because the earlier calls rewrote x and y. They arrive with
    // station 9 and the marker values and are still recognised, so what the caller left in those
    // fields does not hide a duplicate.
    VarRecord x2 = OnceRead(4, "200", 2);
    VarRecord y2 = OnceRead(4, "300", 2);
    EXPECT_EQ(driver->AddListOnceReadVar(&x2, 0), 2);
    EXPECT_EQ(driver->AddListOnceReadVar(&y2, 0), 2);

    // Another hostKey or hostItem names another variable.
    VarRecord otherKey = OnceRead(4, "200", 2, 3, 2);
    VarRecord otherItem = OnceRead(4, "200", 2, 1, 5);
    EXPECT_EQ(driver->AddListOnceReadVar(&otherKey, 0), 3);
    EXPECT_EQ(driver->AddListOnceReadVar(&otherItem, 0), 4);
    // Overlapping pieces of the same variable are not the same request.
    VarRecord longer = OnceRead(4, "200", 20);
    // Twenty words from address 100 are cut into 16 at 100 and 4 at 116. The waiting read of 2
    // words at 100 has another count and does not match, so both pieces are added and the length
    // goes from 4 to 6.
    EXPECT_EQ(driver->AddListOnceReadVar(&longer, 0), 6);
    EXPECT_EQ(Requests(driver->onceReadList).back(), (Request{116, 4}));
}

TEST_F(ListsTest, OnceReadRefusalsLeaveTheRecordAlone) {
    struct Refusal {
        const char* name;
        VarRecord record;
        int blockSize;
        // Two kinds of refusal are told apart here. An unusable address or block size returns 0,
        // while a negative count returns the current length. Neither may touch the record, unlike
        // a count of zero, which rewrites it.
        int result;
    };
    const Refusal refusals[] = {
        {"NoSeparator", OnceRead(1, "12", 8), 16, 0},
        {"NegativeWord", OnceRead(4, "-4", 1), 16, 0},
        {"BlockSizeZero", OnceRead(4, "0", 4), 0, 0},
        {"BlockSizeNegative", OnceRead(0, "1.0", 4), -1, 0},
        {"NegativeCount", OnceRead(4, "0", -3), 16, 1},
        {"NegativeBitCount", OnceRead(0, "1.3", -9), 16, 1},
    };
    // One entry has to be waiting beforehand, or a returned length and a returned 0 would look the
    // same. It is added before the loop because the rows change the block size.
    VarRecord first = OnceRead(4, "500", 1);
    ASSERT_EQ(driver->AddListOnceReadVar(&first, 0), 1);
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        info.blockSize = c.blockSize;
        VarRecord r = c.record;
        EXPECT_EQ(driver->AddListOnceReadVar(&r, 0), c.result);
        ExpectSameRecord(r, c.record);
        EXPECT_EQ(driver->onceReadList.size(), 1);
    }
}

TEST_F(ListsTest, OnceReadDirectModeAppendsUnchanged) {
    VarRecord r = OnceRead(1, "no separator", 3);
    r.address = 13;
    // Area 1 with text that has no separator and a block size of 0 would each be refused on the
    // normal path. Mode 1 checks neither, does not look for duplicates and does not rewrite the
    // record, so the same one goes in twice.
    info.blockSize = 0;
    EXPECT_EQ(driver->AddListOnceReadVar(&r, 1), 1);
    EXPECT_EQ(driver->AddListOnceReadVar(&r, 1), 2);
    ExpectSameRecord(driver->onceReadList[1], r);
    EXPECT_EQ(r.auxValue1, -1);

    // Without settings only the direct path works.
    auto detached = std::make_unique<VexolanExposed>();
    VarRecord w = OnceRead(4, "0", 1);
    EXPECT_EQ(detached->AddListOnceReadVar(&w, 0), 0);
    EXPECT_EQ(detached->AddListOnceReadVar(&w, 1), 1);
}

// ------------------------------------------------------- the cyclic list

HostVar Var(int area, const char* text, int count, int station = 0, const char* hostText = "") {
    // Area and station are narrowed to 8 bits, so only 0 to 255 arrive as given. Station 255 in
    // the table below is the upper end of that range.
    HostVar v{};
    v.areaCode = static_cast<uint8_t>(area);
    v.station = static_cast<uint8_t>(station);
    v.addressText = QString::fromLatin1(text);
    v.hostText = QString::fromLatin1(hostText);
    v.count = count;
    return v;
}

struct Block {
    int area;
    int address;
    int count;
    int station;
};
bool operator==(const Block& a, const Block& b) {
    return a.area == b.area && a.address == b.address && a.count == b.count &&
           a.station == b.station;
}
void PrintTo(const Block& b, std::ostream* os) {
    *os << "{area " << b.area << ", " << b.address << ", " << b.count << ", station " << b.station
        << "}";
}

std::vector<Block> Blocks(const QList<VarRecord>& list) {
    std::vector<Block> out;
    for (const VarRecord& r : list) out.push_back({r.areaCode, r.address, r.count, r.station});
    return out;
}

class ReadListBuildTest : public ListsTest {
  protected:
    int Rebuild(std::vector<HostVar> vars) {
        // The list handed to the driver holds pointers into this vector. The vector is therefore
        // kept as a member and filled before the addresses are taken, which keeps the pointers
        // valid until the next Rebuild replaces it.
        hostVars = std::move(vars);
        QList<HostVar*> list;
        for (HostVar& v : hostVars) list.append(&v);
        return driver->ReCreatReadVarList(list);
    }
    std::vector<HostVar> hostVars;
};

struct BuildCase {
    const char* name;
    // When 0, the variables' stations are ignored and area 6 is dropped. When 1, variables are
    // grouped by area and station in order of first occurrence, and area 6 is kept and read as
    // words.
    int multiStation;
    // Sets how far a block may reach, with unused gaps counted in. Words 10 to 11 and word 20 span
    // 11, so they join at 16 and split at 10. In area 0, bits 0 and 24 span 25 bits, which fit in
    // 4 bytes but not in 3.
    int blockSize;
    // Variables may come in any order, since they are sorted by address before joining. Those with
    // a count below 1, a missing separator or a negative address add nothing and do not disturb
    // their neighbours.
    std::vector<HostVar> vars;
    // Bit blocks start on a byte and count bytes. Bits 11 to 14 and 20 to 25 together become
    // address 8, count 3. Rounding may exceed the block size: 128 bits from bit 35 touch 17 bytes
    // although the size is 16. Blocks may also overlap, because a variable that no longer fits
    // opens a new block at its own address.
    std::vector<Block> blocks;
    // In multi-station mode this is the number of blocks built. In single-station mode it is 0
    // even when blocks were built, so a caller cannot read it as a count there.
    int result;
};
class ReadListMergeTest : public ReadListBuildTest,
                          public ::testing::WithParamInterface<BuildCase> {};

// The station row with 255 and 0 guards the grouping. Area 3 with station 255 and area 4 with
// station 0 must stay separate groups, whereas a combined key such as area * 255 + station would
// give 1020 for both.
TEST_P(ReadListMergeTest, Blocks) {
    const BuildCase& c = GetParam();
    info.multiStation = c.multiStation;
    info.blockSize = c.blockSize;
    EXPECT_EQ(Rebuild(c.vars), c.result);
    EXPECT_EQ(Blocks(ToList(driver->readList)), c.blocks);
}

// Single-station blocks carry station 1 (stationNo); multi-station blocks
// the station of their variables.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadListMergeTest,
    ::testing::Values(
        BuildCase{"BitsJoinIntoWholeBytes",
                  0,
                  16,
                  {Var(0, "1.3", 4), Var(0, "2.4", 6)},
                  {{0, 8, 3, 1}},
                  0},
        BuildCase{"GapReadAlongWithinLimit",
                  0,
                  16,
                  {Var(3, "40", 1), Var(3, "20", 2)},
                  {{3, 10, 11, 1}},
                  0},
        BuildCase{"GapBeyondLimitSplits",
                  0,
                  10,
                  {Var(3, "40", 1), Var(3, "20", 2)},
                  {{3, 10, 2, 1}, {3, 20, 1, 1}},
                  0},
        BuildCase{"InsideTheBlockAddsNothing",
                  0,
                  16,
                  {Var(3, "20", 5), Var(3, "24", 2)},
                  {{3, 10, 5, 1}},
                  0},
        BuildCase{"LongVariableCut",
                  0,
                  8,
                  {Var(4, "200", 20)},
                  {{4, 100, 8, 1}, {4, 108, 8, 1}, {4, 116, 4, 1}},
                  0},
        BuildCase{"OverlappingBlocks",
                  0,
                  8,
                  {Var(3, "20", 5), Var(3, "24", 8)},
                  {{3, 10, 5, 1}, {3, 12, 8, 1}},
                  0},
        BuildCase{
            "FullLengthBitsOffAByteTakeOneMore", 0, 16, {Var(1, "4.3", 128)}, {{1, 32, 17, 1}}, 0},
        BuildCase{
            "BitGapWithinLimit", 0, 4, {Var(0, "0.0", 1), Var(0, "3.0", 1)}, {{0, 0, 4, 1}}, 0},
        BuildCase{"BitGapBeyondLimit",
                  0,
                  3,
                  {Var(0, "0.0", 1), Var(0, "3.0", 1)},
                  {{0, 0, 1, 1}, {0, 24, 1, 1}},
                  0},
        BuildCase{"Area2CutAtNBits", 0, 2, {Var(2, "0.3", 16)}, {{2, 0, 2, 1}, {2, 8, 2, 1}}, 0},
        BuildCase{"Areas0And1CutAt8NBits",
                  0,
                  2,
                  {Var(0, "0.3", 16), Var(1, "0.3", 16)},
                  {{0, 0, 3, 1}, {1, 0, 3, 1}},
                  0},
        BuildCase{"AreasInCodeOrder",
                  0,
                  16,
                  {Var(5, "0", 1), Var(0, "0.0", 1), Var(3, "0", 1), Var(2, "0.0", 1)},
                  {{0, 0, 1, 1}, {2, 0, 1, 1}, {3, 0, 1, 1}, {5, 0, 1, 1}},
                  0},
        BuildCase{"Area6DroppedInSingleStation",
                  0,
                  16,
                  {Var(6, "8", 1), Var(4, "0", 1)},
                  {{4, 0, 1, 1}},
                  0},
        BuildCase{"NoCountContributesNothing",
                  0,
                  16,
                  {Var(4, "0", 0), Var(4, "10", -3), Var(4, "20", 1), Var(0, "0.0", 0),
                   Var(0, "4.0", -8)},
                  {{4, 10, 1, 1}},
                  0},
        BuildCase{"InvalidTextContributesNothing",
                  0,
                  16,
                  {Var(0, "12", 8), Var(0, "3.0", 8), Var(4, "-4", 2)},
                  {{0, 24, 1, 1}},
                  0},
        BuildCase{"MultiStationCountsItsBlocks",
                  1,
                  16,
                  {Var(1, "1.3", 4, 4), Var(1, "2.4", 6, 4)},
                  {{1, 8, 3, 4}},
                  1},
        BuildCase{"StationsNeverShareABlock",
                  1,
                  16,
                  {Var(4, "0", 1, 2), Var(4, "2", 1, 3), Var(4, "4", 1, 2)},
                  {{4, 0, 3, 2}, {4, 1, 1, 3}},
                  2},
        BuildCase{"GroupsInFirstOccurrenceOrder",
                  1,
                  16,
                  {Var(4, "0", 1, 1), Var(0, "0.0", 8, 1), Var(4, "4", 1, 1), Var(0, "0.0", 8, 2)},
                  {{4, 0, 3, 1}, {0, 0, 1, 1}, {0, 0, 1, 2}},
                  3},
        BuildCase{"MultiStationCutsWords",
                  1,
                  8,
                  {Var(5, "200", 20, 7)},
                  {{5, 100, 8, 7}, {5, 108, 8, 7}, {5, 116, 4, 7}},
                  3},
        BuildCase{"Area6KeptAsWordsInMultiStation",
                  1,
                  16,
                  {Var(6, "8", 2, 1), Var(6, "12", 1, 1)},
                  {{6, 4, 3, 1}},
                  1},
        BuildCase{"Station255AndNextAreasStation0Apart",
                  1,
                  16,
                  {Var(3, "20", 1, 255), Var(4, "22", 1, 0)},
                  {{3, 10, 1, 255}, {4, 11, 1, 0}},
                  2},
        BuildCase{"MultiStationNoCountContributesNothing",
                  1,
                  16,
                  {Var(4, "0", 0, 1), Var(4, "10", -3, 1), Var(4, "20", 1, 1)},
                  {{4, 10, 1, 1}},
                  1}),
    test_support::RowName());

TEST_F(ReadListBuildTest, BlockRecordsCarryTheTemplateAndTheOpeningTexts) {
    info.frameFormat = 2;
    info.stationNo = 6;
    Rebuild({Var(4, "20", 2, 3, "first"), Var(4, "22", 2, 3, "second")});
    ASSERT_EQ(driver->readList.size(), 1);
    // Fields not set below must keep their default values in the block record, since the
    // comparison covers the whole record. Frame format and origin tag come from the settings, and
    // both texts come from the variable that opens the block.
    VarRecord want;
    want.hostKey = kVexolanCyclicKey;
    want.hostItem = kVexolanCyclicItem;
    want.accessKind = kVexolanRead;
    want.frameFormat = 2;
    want.originTag = kOrigin;
    want.hostText = "first";
    want.addressText = "20";
    want.areaCode = 4;
    want.address = 10;
    // The variables say station 3, but in single-station mode the block takes stationNo from the
    // settings.
    want.station = 6;
    // "20" with 2 words covers addresses 10 and 11, and "22" covers 11 and 12. The shared word is
    // counted once, which leaves 3.
    want.count = 3;
    ExpectSameRecord(driver->readList[0], want);
}

TEST_F(ReadListBuildTest, LaterVariableGoesFirstInsideAStationGroup) {
    // Two variables at one address: the sort keeps their order, and in a
    // station group the later one comes first, so it opens the block.
    const std::vector<HostVar> vars = {Var(4, "20", 2, 3, "A"), Var(4, "20", 5, 3, "B")};
    Rebuild(vars);
    ASSERT_EQ(Blocks(ToList(driver->readList)), (std::vector<Block>{{4, 10, 5, 1}}));
    // Both orders give the same block, 5 words from address 10, because B reaches further than A.
    // Only the text of the opening variable shows which of the two came first.
    EXPECT_EQ(driver->readList[0].hostText, "A");

    info.multiStation = 1;
    Rebuild(vars);
    ASSERT_EQ(Blocks(ToList(driver->readList)), (std::vector<Block>{{4, 10, 5, 3}}));
    EXPECT_EQ(driver->readList[0].hostText, "B");
}

TEST_F(ReadListBuildTest, EqualAddressesKeepTheirOrderInLongLists) {
    // Enough variables that the sort cannot get by with a simple insertion.
    std::vector<HostVar> vars;
    std::vector<std::string> texts;
    vars.reserve(100);
    texts.reserve(100);
    for (int i = 0; i < 100; ++i) texts.push_back("v" + std::to_string(i));
    // Odd entries lie at address 10 and even ones at 20, so equal addresses are never next to each
    // other in the input. The sort has to bring 50 of each together without changing their order.
    for (int i = 0; i < 100; ++i)
        vars.push_back(Var(4, i % 2 ? "20" : "40", 1, 3, texts[static_cast<size_t>(i)].c_str()));
    Rebuild(vars);
    ASSERT_EQ(Blocks(ToList(driver->readList)), (std::vector<Block>{{4, 10, 11, 1}}));
    // Of the entries at address 10, v1 was given first and v99 last. Single-station mode opens the
    // block with v1, and the station group below, where later ones go first, opens it with v99. An
    // unstable sort could put another of the 50 in front.
    EXPECT_EQ(driver->readList[0].hostText, "v1");

    info.multiStation = 1;
    Rebuild(vars);
    ASSERT_EQ(Blocks(ToList(driver->readList)), (std::vector<Block>{{4, 10, 11, 3}}));
    EXPECT_EQ(driver->readList[0].hostText, "v99");
}

TEST_F(ReadListBuildTest, RebuildRestartsTheCycleUnlessTheListIsEmpty) {
    VarRecord ready;
    ready.areaCode = 4;
    ready.count = 1;
    EXPECT_EQ(driver->AddListReadVar(&ready), 1);
    // The same record is accepted twice, so this path appends without a duplicate check.
    EXPECT_EQ(driver->AddListReadVar(&ready), 2);
    driver->cycleIndex = 3;
    info.cycleDone = 1;

    // An empty variable list clears the read list but leaves cycleIndex and cycleDone as they
    // were. A list whose variables all turn out invalid still counts as a rebuild and resets both,
    // as the second half shows.
    EXPECT_EQ(Rebuild({}), 0);
    EXPECT_TRUE(driver->readList.isEmpty());
    EXPECT_EQ(driver->cycleIndex, 3);
    EXPECT_EQ(info.cycleDone, 1);

    driver->AddListReadVar(&ready);
    EXPECT_EQ(Rebuild({Var(0, "12", 1)}), 0);  // nothing valid, yet a rebuild
    EXPECT_TRUE(driver->readList.isEmpty());
    EXPECT_EQ(driver->cycleIndex, 0);
    EXPECT_EQ(info.cycleDone, 0);
}

TEST_F(ReadListBuildTest, BlockSizeBelowOneEmptiesTheList) {
    for (int multi : {0, 1}) {
        for (int n : {0, -4}) {
            // Gives each of the four combinations its own number in the failure message: 0, -4,
            // 100 and 96.
            SCOPED_TRACE(multi * 100 + n);
            info.multiStation = multi;
            // The previous round left a block size below 1 behind. A usable one is needed first to
            // build a list that is not empty, so that the emptying below can be seen.
            info.blockSize = 16;
            Rebuild({Var(4, "0", 1)});
            ASSERT_EQ(driver->readList.size(), 1);
            // Has to follow the first Rebuild, which resets both values to 0. Once set, they must
            // outlast the second Rebuild, because a block size below 1 empties the list without
            // restarting the cycle.
            driver->cycleIndex = 2;
            info.cycleDone = 1;
            info.blockSize = n;
            EXPECT_EQ(Rebuild({Var(4, "0", 1)}), 0);
            EXPECT_TRUE(driver->readList.isEmpty());
            EXPECT_EQ(driver->cycleIndex, 2);
            EXPECT_EQ(info.cycleDone, 1);
        }
    }
}

}  // namespace
