// Choice of the next transaction: priorities, bursts, idle calls, frames
// under way, the write echo, and records that have no request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_plc.h"
#include "tests/support/vexolan_exposed.h"

namespace {

using namespace vexolan;

// Addresses tell the lists apart: writes from 0, one-shot reads from 1000,
// cyclic blocks from 2000, all in area 4 of station 1.
constexpr int32_t kOnceBase = 1000;
// Step tells the lists apart by these limits, so a test may queue fewer than 1000 writes and fewer
// than 1000 one-shot reads before the ranges meet.
constexpr int32_t kBlockBase = 2000;

// The presence of data decides the kind of record: with `hex` it becomes a write, accessKind 1,
// and without it a read, accessKind 0.
VarRecord Record(int32_t area, int32_t address, int32_t count, const char* hex = "") {
    VarRecord r;
    r.station = 1;
    r.areaCode = area;
    r.address = address;
    r.count = count;
    r.data = QByteArray::fromHex(hex);
    r.accessKind = r.data.isEmpty() ? 0 : 1;
    return r;
}

// The driver takes a plain function pointer, which cannot carry an object, so the log is static.
// It therefore outlives each test and has to be cleared before use.
struct CallbackLog {
    static std::vector<std::vector<int>> calls;
    static void Record(int tag, int key, int item, int outcome) {
        calls.push_back({tag, key, item, outcome});
    }
};
std::vector<std::vector<int>> CallbackLog::calls;

class SchedulerTest : public ::testing::Test {
  protected:
    // The retry limit of 3 lets a single failed answer leave the frame in place. callbackTag 55 is
    // the first value expected in each logged callback.
    SchedulerTest() {
        info_.blockSize = 16;
        info_.stationNo = 1;
        info_.retryLimit = 3;
        info_.callbackTag = 55;
        state_->SetComInfo(&info_);
        CallbackLog::calls.clear();
        state_->RegistCallBackFuncIntf(&CallbackLog::Record, 0);
    }

    // The counter runs on between calls, so writes queued later in a test get addresses of their
    // own.
    void QueueWrites(int n) {
        for (int i = 0; i < n; ++i) {
            VarRecord w = Record(4, nextWrite_++, 1, "3412");
            state_->AddListWriteVar(&w, 1);
        }
    }
    // Each read gets its own hostKey. Entries that share hostKey and hostItem count as pieces of
    // one read, and that would hold back its report.
    void QueueOnceReads(int n) {
        for (int i = 0; i < n; ++i) {
            VarRecord r = Record(4, kOnceBase + nextOnce_, 1);
            r.hostKey = nextOnce_++;
            state_->AddListOnceReadVar(&r, 1);
        }
    }
    // Numbering starts again at kBlockBase with each call, unlike in the two helpers above.
    void QueueBlocks(int n) {
        for (int i = 0; i < n; ++i) {
            VarRecord b = Record(4, kBlockBase + i, 2);
            state_->AddListReadVar(&b);
        }
    }

    // One exchange of the host loop, answered correctly. Returns the list
    // served: 'W' write, 'O' one-shot read, 'C' cyclic block, '-' nothing
    // to send.
    char Step() {
        // Cleared first, so that a 1 found after an idle call must come from this very call.
        info_.cycleDone = 0;
        const ComFrame* frame = state_->ComCommunication();
        if (frame == nullptr) {
            // An idle call ends the cycle and starts both burst counts afresh, which is what lets
            // waiting writes go again on the next call.
            EXPECT_EQ(info_.cycleDone, 1);
            EXPECT_EQ(state_->writeBurst, 0);
            EXPECT_EQ(state_->onceBurst, 0);
            return '-';
        }
        const int32_t address = frame->var.address;
        const char kind = address >= kBlockBase ? 'C' : address >= kOnceBase ? 'O' : 'W';
        const ListKind expectedKind = kind == 'W'   ? ListKind::Write
                                      : kind == 'O' ? ListKind::OnceRead
                                                    : ListKind::Read;
        EXPECT_EQ(state_->listKind, expectedKind);
        // The head of its list is served, and stays there until answered.
        const QList<VarRecord> cyclic = ToList(state_->readList);
        const QList<VarRecord>& list = kind == 'W'   ? state_->writeList
                                       : kind == 'O' ? state_->onceReadList
                                                     : cyclic;
        EXPECT_FALSE(list.isEmpty());
        // EXPECT_FALSE does not end the function, so this check is needed to keep first() off an
        // empty list.
        if (!list.isEmpty()) {
            EXPECT_EQ(list.first().address, address);
        }
        const QByteArray answer = test_plc::ShapedAnswer(*frame);
        // The correct answer completes the transaction. Without it the next ComCommunication would
        // hand out the same frame again and Step would never move on.
        EXPECT_EQ(state_->DataCom(&answer, answer.size())->status, 1);
        return kind;
    }

    std::unique_ptr<VexolanExposed> state_ = std::make_unique<VexolanExposed>();
    ComInfo info_{};
    int32_t nextWrite_ = 0;
    int32_t nextOnce_ = 0;
};

// `expected` also sets the number of calls, so its trailing letters show what happens once the
// lists have run dry.
struct BurstCase {
    const char* name;
    int writes, onceReads, blocks;
    std::vector<std::pair<int, int>> writesBeforeCall;  // (call index, writes queued then)
    const char* expected;                               // one letter per call
};

// Up to five writes go in a row, then up to five one-shot reads, then one cyclic block. The block,
// or an idle call in its place, resets both counts. Seven writes and one block thus give five W,
// C, two W, C. The two counts are separate: in "OOOWOOCOOC" the write in between does not restart
// the one-shot count, which reaches five after two more reads.
TEST_F(SchedulerTest, BurstSequences) {
    const BurstCase cases[] = {
        {"seven writes and a cyclic list", 7, 0, 1, {}, "WWWWWCWWC"},
        {"many writes and one-shot reads and a cyclic list",
         12,
         12,
         2,
         {},
         "WWWWWOOOOOCWWWWWOOOOOCWWOOCC"},
        {"only writes: idle after five", 7, 0, 0, {}, "WWWWW-WW--"},
        {"seven one-shot reads and a cyclic list", 0, 7, 1, {}, "OOOOOCOOC"},
        {"writes and one-shot reads, no cyclic list", 6, 6, 0, {}, "WWWWWOOOOO-WO--"},
        {"a one-shot read does not reset the write burst", 7, 2, 1, {}, "WWWWWOOCWWC"},
        {"a write does not reset the one-shot burst", 0, 7, 1, {{3, 1}}, "OOOWOOCOOC"},
        {"a write queued during idle calls goes at once", 0, 0, 0, {{2, 1}}, "--W-"},
        {"only cyclic blocks", 0, 0, 3, {}, "CCCC"},
    };
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.name);
        state_ = std::make_unique<VexolanExposed>();
        state_->SetComInfo(&info_);
        // Restarts the addresses with the new driver, so that they stay in the ranges Step uses to
        // recognise the lists.
        nextWrite_ = nextOnce_ = 0;
        QueueWrites(c.writes);
        QueueOnceReads(c.onceReads);
        QueueBlocks(c.blocks);
        std::string got;
        const std::string expected = c.expected;
        for (size_t call = 0; call < expected.size(); ++call) {
            // Queued just before the call with that index, so a write listed for call 2 can
            // already be served by it.
            for (const auto& [at, n] : c.writesBeforeCall)
                if (static_cast<size_t>(at) == call) QueueWrites(n);
            got += Step();
        }
        EXPECT_EQ(got, expected);
    }
}

// Each frame is answered before the next call; otherwise the first write would be handed out three
// times.
TEST_F(SchedulerTest, WritesGoInQueueOrder) {
    QueueWrites(3);
    std::vector<int32_t> sent;
    for (int i = 0; i < 3; ++i) {
        const ComFrame* frame = state_->ComCommunication();
        ASSERT_NE(frame, nullptr);
        sent.push_back(frame->var.address);
        const QByteArray answer = test_plc::ShapedAnswer(*frame);
        state_->DataCom(&answer, answer.size());
    }
    EXPECT_EQ(sent, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(SchedulerTest, FrameUnderWayIsHandedOutAgainUnchanged) {
    QueueWrites(2);
    QueueOnceReads(1);
    QueueBlocks(1);
    const ComFrame* first = state_->ComCommunication();
    ASSERT_NE(first, nullptr);
    // A copy, because `first` points at the driver's own frame and would follow any change made to
    // it.
    const QByteArray bytes = first->bytes;
    // Everything a new choice would move: the length of each list, the queued frames, the list
    // being served and both burst counts.
    const auto snapshot = [this] {
        return std::vector<int>{
            state_->writeList.size(),  state_->onceReadList.size(),        state_->readList.size(),
            state_->frameQueue.size(), static_cast<int>(state_->listKind), state_->writeBurst,
            state_->onceBurst};
    };
    const std::vector<int> before = snapshot();

    EXPECT_EQ(state_->ComCommunication(), first);
    EXPECT_EQ(first->bytes, bytes);
    EXPECT_EQ(snapshot(), before);

    // A failed answer keeps the frame for a retry; still nothing moves.
    EXPECT_EQ(state_->DataCom(nullptr, 0)->status, 0);
    const ComFrame* retry = state_->ComCommunication();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->bytes, bytes);
    EXPECT_EQ(snapshot(), before);
}

// The counts start above zero so that their reset can be seen. listKind keeps its last value, so
// after an idle call it does not say that anything is under way.
TEST_F(SchedulerTest, NothingToSendIsAnIdleCall) {
    state_->writeBurst = 3;
    state_->onceBurst = 4;
    state_->listKind = ListKind::Write;
    info_.cycleDone = 0;
    EXPECT_EQ(state_->ComCommunication(), nullptr);
    EXPECT_EQ(info_.cycleDone, 1);
    EXPECT_EQ(state_->writeBurst, 0);
    EXPECT_EQ(state_->onceBurst, 0);
    EXPECT_EQ(state_->listKind, ListKind::Write);
    EXPECT_TRUE(state_->frameQueue.isEmpty());
}

TEST_F(SchedulerTest, FrameFormatIsReadPerTransaction) {
    QueueWrites(2);
    const ComFrame* modbus = state_->ComCommunication();
    ASSERT_NE(modbus, nullptr);
    // Station 1, Modbus function 6 for writing a single register, then register and value, high
    // byte first: the data 34 12 becomes 12 34. Two CRC bytes bring the six to the length 8
    // checked below.
    EXPECT_EQ(modbus->bytes, test_plc::WithCrc(QByteArray::fromHex("01 06 9C 41 12 34")));

    // The transaction under way keeps its frame.
    info_.frameFormat = 1;
    const ComFrame* again = state_->ComCommunication();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->length, 8);
    const QByteArray answer = test_plc::ShapedAnswer(*again);
    ASSERT_EQ(state_->DataCom(&answer, answer.size())->status, 1);

    const ComFrame* next = state_->ComCommunication();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->length, 24);
    // In this format the first byte holds the length of the frame.
    EXPECT_EQ(static_cast<uint8_t>(next->bytes[0]), 24);
    EXPECT_EQ(next->var.address, 1);
}

// `framed` and `echoed` are separate because a write can reach the image without ever being sent.
struct EchoCase {
    const char* name;
    int frameFormat;
    bool lastFailed;
    int32_t area;
    bool framed;
    bool echoed;
};

// The echo is made by ComCommunication as it takes up the write, before an answer exists. With
// frame format 0 it depends on lastFailed; with format 1 it does not. Area 3 has no request in
// format 0 but has one in format 1.
TEST_F(SchedulerTest, WriteEchoByFormat) {
    const EchoCase cases[] = {
        {"Modbus write echoes while the link works", 0, false, 4, true, true},
        {"Modbus write does not echo after a failure", 0, true, 4, true, false},
        {"unframed Modbus write still echoes", 0, false, 3, false, true},
        {"unframed Modbus write after a failure does nothing", 0, true, 3, false, false},
        {"private write echoes", 1, false, 4, true, true},
        {"private write echoes even after a failure", 1, true, 4, true, true},
        {"private write to area 3 is framed and echoed", 1, true, 3, true, true},
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        state_ = std::make_unique<VexolanExposed>();
        info_.frameFormat = c.frameFormat;
        state_->SetComInfo(&info_);
        state_->lastFailed = c.lastFailed;
        VarRecord w = Record(c.area, 10, 1, "3412");
        state_->AddListWriteVar(&w, 1);
        const ComFrame* frame = state_->ComCommunication();
        EXPECT_EQ(frame != nullptr, c.framed);
        EXPECT_EQ(state_->image.Word(c.area, 10), c.echoed ? 0x1234 : 0);
        EXPECT_EQ(state_->lastFailed.load(), c.lastFailed);
    }
}

// No request can be built for area 0, area 3, area 6 or a negative count in this format. A single
// call must drop all four and go on to the fifth write, so the host never sees an empty turn
// because of them.
TEST_F(SchedulerTest, UnframableWritesAreFinishedAndTheNextIsFramed) {
    const VarRecord unframable[] = {Record(0, 0, 1, "01"), Record(3, 5, 1, "3412"),
                                    Record(6, 0, 1, "3412"), Record(4, 0, -1, "3412")};
    for (const VarRecord& w : unframable) state_->AddListWriteVar(&w, 1);
    VarRecord good = Record(4, 77, 1, "7856");
    state_->AddListWriteVar(&good, 1);
    // Values the driver would not arrive at here by itself: retryCount must still be 2 afterwards,
    // while frameCount is replaced by 1.
    info_.retryCount = 2;
    info_.frameCount = 9;

    const ComFrame* frame = state_->ComCommunication();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->var.address, 77);
    EXPECT_EQ(state_->writeList.size(), 1);
    EXPECT_EQ(state_->listKind, ListKind::Write);
    // Every write chosen counts toward the burst, framed or not.
    EXPECT_EQ(state_->writeBurst, 5);
    EXPECT_EQ(info_.retryCount, 2);
    EXPECT_FALSE(state_->lastFailed.load());
    EXPECT_EQ(info_.frameCount, 1);
    // The unframed write to area 3 was echoed as it passed.
    EXPECT_EQ(state_->image.Word(3, 5), 0x1234);
    // A dropped write is not reported to the host, unlike a one-shot read that is given up.
    EXPECT_TRUE(CallbackLog::calls.empty());
}

// The five bit writes are dropped within one call and still use up the burst. The sixth write
// could be framed but must wait for the cyclic block, whose turn also resets the count.
TEST_F(SchedulerTest, UnframedWritesUseUpTheWriteBurst) {
    for (int i = 0; i < 5; ++i) {
        VarRecord w = Record(0, 8 * i, 1, "01");
        state_->AddListWriteVar(&w, 1);
    }
    QueueWrites(1);
    QueueBlocks(1);
    const ComFrame* frame = state_->ComCommunication();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(state_->listKind, ListKind::Read);
    EXPECT_EQ(frame->var.address, kBlockBase);
    EXPECT_EQ(state_->writeList.size(), 1);
    EXPECT_EQ(state_->writeBurst, 0);
}

// The choice is made again after the write is dropped. By then all lists are empty, so the same
// call ends as an idle one, with cycleDone set and the burst count back at zero.
TEST_F(SchedulerTest, LastRerunMayBeTheIdleRule) {
    VarRecord w = Record(3, 0, 1, "3412");
    state_->AddListWriteVar(&w, 1);
    info_.cycleDone = 0;
    EXPECT_EQ(state_->ComCommunication(), nullptr);
    EXPECT_TRUE(state_->writeList.isEmpty());
    EXPECT_EQ(info_.cycleDone, 1);
    EXPECT_EQ(state_->writeBurst, 0);
}

TEST_F(SchedulerTest, SixUnframableWritesAloneTakeTwoCalls) {
    for (int i = 0; i < 6; ++i) {
        VarRecord w = Record(0, 8 * i, 1, "01");
        state_->AddListWriteVar(&w, 1);
    }
    // Five writes use up the burst; the sixth choice is an idle call.
    EXPECT_EQ(state_->ComCommunication(), nullptr);
    EXPECT_EQ(state_->writeList.size(), 1);
    EXPECT_EQ(info_.cycleDone, 1);
    EXPECT_EQ(state_->writeBurst, 0);
    // The idle rule has cleared the count, so the sixth write is chosen now and dropped as well.
    EXPECT_EQ(state_->ComCommunication(), nullptr);
    EXPECT_TRUE(state_->writeList.isEmpty());
}

struct OnceReadCase {
    const char* name;
    int32_t originTag;          // of the unframable read; ComInfo holds 0
    bool laterPieceOfSameRead;  // a framable entry with the same hostKey and hostItem
    std::vector<std::vector<int>> callbacks;
};

// Area 9 does not exist, so the read is removed instead of waiting forever. The callback carries
// callbackTag, hostKey, hostItem and the outcome. It is sent only when the origin matches the
// settings and no other entry of the same read is still queued.
TEST_F(SchedulerTest, UnframableOneShotReadIsGivenUp) {
    const OnceReadCase cases[] = {
        {"reported with outcome 2", 0, false, {{55, 5, 6, 2}}},
        {"no report for another origin", 3, false, {}},
        {"no report while a later piece waits", 0, true, {}},
    };
    for (const OnceReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        state_ = std::make_unique<VexolanExposed>();
        state_->SetComInfo(&info_);
        // The replaced driver has no callback either; without this line the first case could not
        // report anything.
        state_->RegistCallBackFuncIntf(&CallbackLog::Record, 0);
        CallbackLog::calls.clear();
        VarRecord bad = Record(9, 0, 1);
        bad.hostKey = 5;
        bad.hostItem = 6;
        bad.originTag = c.originTag;
        state_->AddListOnceReadVar(&bad, 1);
        VarRecord next = Record(4, kOnceBase, 1);
        if (c.laterPieceOfSameRead) {
            next.hostKey = 5;
            next.hostItem = 6;
        }
        state_->AddListOnceReadVar(&next, 1);

        const ComFrame* frame = state_->ComCommunication();
        EXPECT_NE(frame, nullptr);
        // Goes on with the next case, where an ASSERT would end the whole test.
        if (frame == nullptr) continue;
        EXPECT_EQ(frame->var.address, kOnceBase);
        EXPECT_EQ(state_->listKind, ListKind::OnceRead);
        EXPECT_EQ(state_->onceReadList.size(), 1);
        // The read that was given up and the one framed after it both count.
        EXPECT_EQ(state_->onceBurst, 2);
        EXPECT_EQ(CallbackLog::calls, c.callbacks);
        EXPECT_FALSE(state_->lastFailed.load());
    }
}

// Cyclic blocks are never used up, so one that cannot be framed is moved behind the others instead
// of being removed. The list keeps its three entries, and the block is tried again when its turn
// comes.
TEST_F(SchedulerTest, UnframableBlockGoesToTheEndOfTheCycle) {
    VarRecord bad = Record(-1, 1, 1);
    state_->AddListReadVar(&bad);
    QueueBlocks(2);
    const ComFrame* frame = state_->ComCommunication();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->var.address, kBlockBase);
    ASSERT_EQ(state_->readList.size(), 3);
    EXPECT_EQ(state_->readList[0].address, kBlockBase);
    EXPECT_EQ(state_->readList[1].address, kBlockBase + 1);
    EXPECT_EQ(state_->readList[2].address, 1);
}

// The limit on re-runs is what ends the call, since rotating never empties the list. From the
// order 1, 2 the three rotations give 2, 1, then 1, 2, then 2, 1, the order checked below.
TEST_F(SchedulerTest, CyclicListOfOnlyUnframableBlocksEndsTheCall) {
    VarRecord a = Record(9, 1, 1);
    VarRecord b = Record(-1, 2, 1);
    state_->AddListReadVar(&a);
    state_->AddListReadVar(&b);
    EXPECT_EQ(state_->ComCommunication(), nullptr);
    // One choice plus one re-run per record: three rotations of two blocks.
    ASSERT_EQ(state_->readList.size(), 2);
    EXPECT_EQ(state_->readList[0].address, 2);
    EXPECT_EQ(state_->readList[1].address, 1);
    EXPECT_TRUE(state_->frameQueue.isEmpty());
    EXPECT_EQ(state_->ComCommunication(), nullptr);
    EXPECT_EQ(state_->readList.size(), 2);
}

}  // namespace
