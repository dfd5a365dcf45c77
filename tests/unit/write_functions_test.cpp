// The write functions: with them on, every write reaches a PLC that lacks
// functions 5 and 6, the coils of a screen write in function 15 requests of
// up to a block's bytes of bits; off (never set, or set back to null), the
// writes go as they always did. The host's record is read as far as its size.
#include "driver/write_functions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/test_plc.h"
#include "tests/support/vexolan_exposed.h"
#include "tests/unit/host_loop.h"

namespace {

using test_plc::Plc;
using test_plc::Table;

enum class Functions { NeverSet, On, SetBackToNull };

// A driver whose screen writes go to station 1 of the PLC, over `info`.
std::unique_ptr<VexolanExposed> WritingDriver(ComInfo& info, int32_t blockSize,
                                              int32_t retryLimit) {
    auto driver = std::make_unique<VexolanExposed>();
    info.blockSize = blockSize;
    info.stationNo = 1;
    info.retryLimit = retryLimit;
    info.runMode = kVexolanWritesToPlc;
    driver->SetComInfo(&info);
    return driver;
}

struct Writes {
    std::vector<int> functions;  // byte 1 of each request, in order
    std::vector<int> statuses;
};

// 20 coils, one word and three words written from the screen, blockSize 2,
// to a PLC that lacks functions 5 and 6.
Writes WriteToAPlcWithout5And6(Functions functions, Plc& plc) {
    ComInfo info{};
    const auto driver = WritingDriver(info, 2, 0);
    const VexolanWriteFunctions both{sizeof(VexolanWriteFunctions), 1, 1};
    if (functions != Functions::NeverSet) driver->SetWriteFunctions(&both);
    if (functions == Functions::SetBackToNull) driver->SetWriteFunctions(nullptr);

    QByteArray coils;
    for (int i = 0; i < 20; ++i) coils.append(static_cast<char>(i % 3 == 0 ? 1 : 0));
    driver->SetRegisterData({}, kVexolanCoils, QStringLiteral("1.0"), 1, coils, 20, 1, 1);
    driver->SetRegisterData({}, kVexolanHoldingRegisters, QStringLiteral("10"), 1,
                            test_plc::Bytes({0x34, 0x12}), 1, 2, 1);
    driver->SetRegisterData({}, kVexolanHoldingRegisters, QStringLiteral("20"), 1,
                            test_plc::Bytes({1, 0, 2, 0, 3, 0}), 3, 3, 1);
    Writes run;
    // After five writes in a row one call hands out nothing; two in a row
    // mean the queue is empty.
    int empty = 0;
    for (int round = 0; round < 64 && empty < 2; ++round) {
        const host_loop::Exchange ex = host_loop::HostStep(*driver, plc);
        empty = ex.sent ? 0 : empty + 1;
        if (!ex.sent) continue;
        run.functions.push_back(test_plc::At(ex.request, 1));
        run.statuses.push_back(ex.status);
    }
    return run;
}

TEST(WriteFunctions, EveryWriteReachesAPlcWithoutFunctions5And6) {
    Plc plc;
    plc.lacking = {kVexolanWriteSingleCoil, kVexolanWriteSingleRegister};
    const Writes run = WriteToAPlcWithout5And6(Functions::On, plc);
    // Coils 8..27 in records of 16 and 4; then one word; then 2 + 1 words.
    EXPECT_EQ(run.functions, (std::vector<int>{15, 15, 16, 16, 16}));
    for (const int status : run.statuses) EXPECT_EQ(status, kVexolanAccepted);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(plc.Get(1, Table::Coils, 9 + i), i % 3 == 0 ? 1 : 0) << "coil " << 9 + i;
    EXPECT_EQ(plc.Get(1, Table::HoldingRegisters, 40006), 0x1234);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plc.Get(1, Table::HoldingRegisters, 40011 + i), i + 1);
}

TEST(WriteFunctions, OffTheWritesGoAsTheyAlwaysDid) {
    for (const Functions off : {Functions::NeverSet, Functions::SetBackToNull}) {
        SCOPED_TRACE(off == Functions::NeverSet ? "never set" : "set back to null");
        Plc plc;
        const Writes run = WriteToAPlcWithout5And6(off, plc);
        std::vector<int> expected(20, kVexolanWriteSingleCoil);
        expected.insert(expected.end(), {6, 16, 6});  // three words: 2, then 1
        EXPECT_EQ(run.functions, expected);
        for (const int status : run.statuses) EXPECT_EQ(status, kVexolanAccepted);
        // The PLC without 5 and 6 refuses those with exception 1 and takes
        // nothing of them: a give-up with the wrong-length code.
        Plc lacking;
        lacking.lacking = {kVexolanWriteSingleCoil, kVexolanWriteSingleRegister};
        const Writes refused = WriteToAPlcWithout5And6(off, lacking);
        ASSERT_FALSE(refused.statuses.empty());
        EXPECT_TRUE(VexolanInGiveUpFamily(refused.statuses[0], kVexolanGiveUpWrongLength))
            << refused.statuses[0];
        EXPECT_EQ(lacking.Get(1, Table::Coils, 9), 0);
    }
}

TEST(WriteFunctions, AFunction15EchoMustRepeatAddressAndQuantity) {
    ComInfo info{};
    const auto driver = WritingDriver(info, 4, 3);
    const VexolanWriteFunctions coils{sizeof(VexolanWriteFunctions), 0, 1};
    driver->SetWriteFunctions(&coils);
    driver->SetRegisterData({}, kVexolanCoils, QStringLiteral("0.0"), 1, test_plc::Bytes({1, 1, 1}),
                            3, 1, 1);
    const ComFrame* frame = driver->ComCommunication();
    ASSERT_NE(frame, nullptr);
    const QByteArray request = frame->bytes.left(frame->length);
    ASSERT_EQ(request.left(6), test_plc::Bytes({1, 15, 0, 1, 0, 3}));
    struct Row {
        int at;      // the echoed byte changed
        int status;  // the verdict
    } rows[] = {{3, kVexolanRetry}, {5, kVexolanRetry}, {1, kVexolanRetry}, {-1, kVexolanAccepted}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at);
        QByteArray echo = request.left(6);
        if (row.at >= 0) echo[row.at] = static_cast<char>(echo[row.at] ^ 0x01);
        const QByteArray answer = test_plc::WithCrc(echo);
        EXPECT_EQ(driver->DataCom(&answer, answer.size())->status, row.status);
        if (row.status == kVexolanRetry) {
            ASSERT_NE(driver->ComCommunication(), nullptr);
        }
    }
}

TEST(WriteFunctions, TheRecordIsReadAsFarAsItsSize) {
    struct Row {
        int32_t size, registersAs16, coilsAs15;
        bool as16, as15;
    } rows[] = {
        {12, 1, 1, true, true},    {12, 7, 1, true, true}, {12, 0, 1, false, true},
        {12, -1, 0, false, false}, {8, 1, 1, true, false}, {4, 1, 1, false, false},
        {-12, 1, 1, false, false}, {64, 1, 1, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        const VexolanWriteFunctions record{row.size, row.registersAs16, row.coilsAs15};
        const vexolan::framing::WriteFunctions read = vexolan::ReadWriteFunctions(&record);
        EXPECT_EQ(read.registersAs16, row.as16);
        EXPECT_EQ(read.coilsAs15, row.as15);
    }
    const vexolan::framing::WriteFunctions none = vexolan::ReadWriteFunctions(nullptr);
    EXPECT_FALSE(none.registersAs16 || none.coilsAs15);
}

}  // namespace
