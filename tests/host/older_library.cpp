// A driver library as it was before the poll policy: the thirteen entry
// points and nothing more, none of them doing anything. vexolan-host must
// load it and poll without the policy.
#include "vexolan/vexolan.h"

#define OLDER_EXPORT __attribute__((visibility("default")))

extern "C" {

OLDER_EXPORT void SetComInfo(ComInfo*) {}
OLDER_EXPORT void RegistCallBackFuncIntf(VexolanCallback, int) {}
OLDER_EXPORT void FlashLocalRegister(int, int, int) {}
OLDER_EXPORT int QueryFinishFlag() {
    return 1;
}
OLDER_EXPORT ComFrame* ComCommunication() {
    return nullptr;
}
OLDER_EXPORT VarRecord* DataCom(const QByteArray*, int) {
    return nullptr;
}
OLDER_EXPORT int GetRegisterData(const QString&, int, const QString&, int, QByteArray&, int) {
    return 0;
}
OLDER_EXPORT int SetRegisterData(const QString&, int, const QString&, int, const QByteArray&, int,
                                 int, int) {
    return 0;
}
// NOLINTNEXTLINE(performance-unnecessary-value-param): the entry point takes it by value
OLDER_EXPORT int PLCAddressChangeIntef(int, QString) {
    return -1;
}
OLDER_EXPORT int AddListWriteVar(VarRecord*, int) {
    return 0;
}
OLDER_EXPORT int AddListOnceReadVar(VarRecord*, int) {
    return 0;
}
OLDER_EXPORT int AddListReadVar(VarRecord*) {
    return 0;
}
OLDER_EXPORT int ReCreatReadVarList(const QList<HostVar*>&) {
    return 0;
}

}  // extern "C"
