// The library boundary: plain-named entry points, each a shim onto the one
// state object, which exists from load to unload.
#include "driver/vexolan_state.h"
#include "varlists/address.h"

using namespace vexolan;

namespace {
Vexolan instance;
}  // namespace

extern "C" {

void SetComInfo(ComInfo* info) {
    instance.SetComInfo(info);
}
void RegistCallBackFuncIntf(VexolanCallback callback, int unused) {
    instance.RegistCallBackFuncIntf(callback, unused);
}
void FlashLocalRegister(int a, int b, int c) {
    instance.FlashLocalRegister(a, b, c);
}
int QueryFinishFlag() {
    return Vexolan::QueryFinishFlag();
}
ComFrame* ComCommunication() {
    return instance.ComCommunication();
}
VarRecord* DataCom(const QByteArray* response, int count) {
    return instance.DataCom(response, count);
}
int GetRegisterData(const QString& hostText, int areaCode, const QString& addressText, int station,
                    QByteArray& out, int count) {
    return instance.GetRegisterData(hostText, areaCode, addressText, station, out, count);
}
int SetRegisterData(const QString& hostText, int areaCode, const QString& addressText, int station,
                    const QByteArray& data, int count, int hostKey, int hostItem) {
    return instance.SetRegisterData(hostText, areaCode, addressText, station, data, count, hostKey,
                                    hostItem);
}
// The text comes by value: hosts are built against that signature.
int PLCAddressChangeIntef(int areaCode,
                          QString addressText) {  // NOLINT(performance-unnecessary-value-param)
    return lists::ConvertPlcAddress(areaCode, addressText);
}
int AddListWriteVar(VarRecord* record, int mode) {
    return instance.AddListWriteVar(record, mode);
}
int AddListOnceReadVar(VarRecord* record, int mode) {
    return instance.AddListOnceReadVar(record, mode);
}
int AddListReadVar(VarRecord* record) {
    return instance.AddListReadVar(record);
}
int ReCreatReadVarList(const QList<HostVar*>& vars) {
    return instance.ReCreatReadVarList(vars);
}

void VexolanSetPollPolicy(const VexolanPollPolicy* policy) {
    instance.SetPollPolicy(policy);
}
int VexolanStationRest(int station) {
    return instance.StationRest(station);
}
int VexolanBadAddress(int station, int areaCode, int offset, int count) {
    return instance.BadAddress(station, areaCode, offset, count);
}
void VexolanSetWriteFunctions(const VexolanWriteFunctions* functions) {
    instance.SetWriteFunctions(functions);
}

}  // extern "C"
