// Loads libvexolan.so as an HMI runtime does and checks what it exports and
// that its one state object exists from load on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "vexolan/vexolan.h"

namespace {

class Library : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_ = dlopen(VEXOLAN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_ != nullptr) dlclose(handle_);
    }
    template <typename F>
    F Resolve(const char* name) {
        void* symbol = dlsym(handle_, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F>(symbol);
    }
    void* handle_ = nullptr;
};

std::set<std::string> DefinedDynamicSymbols() {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + std::string(VEXOLAN_LIBRARY_PATH) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], name[900];
        if (sscanf(line, "%63s %7s %899s", address, type, name) == 3) names.insert(name);
    }
    pclose(pipe);
    return names;
}

}  // namespace

TEST_F(Library, ExportsExactlyTheEntryPointsAndTheConstructor) {
    const std::set<std::string> expected = {"AddListOnceReadVar",
                                            "AddListReadVar",
                                            "AddListWriteVar",
                                            "ComCommunication",
                                            "DataCom",
                                            "FlashLocalRegister",
                                            "GetRegisterData",
                                            "PLCAddressChangeIntef",
                                            "QueryFinishFlag",
                                            "ReCreatReadVarList",
                                            "RegistCallBackFuncIntf",
                                            "SetComInfo",
                                            "SetRegisterData",
                                            "VexolanBadAddress",
                                            "VexolanSetPollPolicy",
                                            "VexolanSetWriteFunctions",
                                            "VexolanStationRest",
                                            "_ZN7VexolanC1Ev",
                                            "_ZN7VexolanC2Ev"};
    EXPECT_EQ(DefinedDynamicSymbols(), expected);
}

TEST_F(Library, StateObjectIsReadyAtLoad) {
    auto queryFinishFlag = Resolve<int (*)()>("QueryFinishFlag");
    auto setComInfo = Resolve<void (*)(ComInfo*)>("SetComInfo");
    auto comCommunication = Resolve<ComFrame* (*)()>("ComCommunication");
    auto dataCom = Resolve<VarRecord* (*)(const QByteArray*, int)>("DataCom");
    ASSERT_TRUE(queryFinishFlag && setComInfo && comCommunication && dataCom);

    EXPECT_EQ(queryFinishFlag(), 1);
    ComInfo info{};
    info.blockSize = 16;
    info.stationNo = 1;
    info.hostStatus1 = 77;
    info.hostStatus2 = 88;
    info.hostField = 5;
    info.hostFields[0] = 6;
    setComInfo(&info);
    EXPECT_EQ(info.hostStatus1, 0);
    EXPECT_EQ(info.hostStatus2, 0);
    EXPECT_EQ(info.hostField, 5);
    EXPECT_EQ(info.hostFields[0], 6);

    // Nothing queued: no frame, the cycle counts as done, and an answer that
    // arrives anyway finds no frame and is accepted without effect.
    EXPECT_EQ(comCommunication(), nullptr);
    EXPECT_EQ(info.cycleDone, 1);
    VarRecord* result = dataCom(nullptr, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, 1);
    EXPECT_EQ(queryFinishFlag(), 1);
    setComInfo(nullptr);
}

TEST_F(Library, AddressRuleNeedsNoSettings) {
    auto convert = Resolve<int (*)(int, QString)>("PLCAddressChangeIntef");
    ASSERT_NE(convert, nullptr);
    EXPECT_EQ(convert(0, QStringLiteral("3.5")), 29);
    EXPECT_EQ(convert(1, QStringLiteral("12")), -1);
    EXPECT_EQ(convert(4, QStringLiteral("200")), 100);
}
