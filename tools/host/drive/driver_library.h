// libvexolan.so loaded at run time, as an HMI runtime loads its drivers: the
// library is opened with dlopen and every entry point is looked up by its
// plain name. Nothing of the driver is linked into the host.
#ifndef VEXOLAN_HOST_DRIVER_LIBRARY_H
#define VEXOLAN_HOST_DRIVER_LIBRARY_H

#include <cstdint>
#include <string>
#include <vector>

#include "vexolan/vexolan.h"

namespace host {

class DriverLibrary {
  public:
    // Opens `explicitPath`, or when it is empty the first library found in
    // CandidatePaths(). On failure `error` names the library or the missing
    // entry point; the object is then unusable.
    bool Load(const std::string& explicitPath, std::string* error);
    const std::string& path() const { return path_; }

    // Where the library is looked for when --library is not given.
    static std::vector<std::string> CandidatePaths();

    decltype(&::SetComInfo) SetComInfo = nullptr;
    decltype(&::RegistCallBackFuncIntf) RegistCallBackFuncIntf = nullptr;
    decltype(&::FlashLocalRegister) FlashLocalRegister = nullptr;
    decltype(&::QueryFinishFlag) QueryFinishFlag = nullptr;
    decltype(&::ComCommunication) ComCommunication = nullptr;
    decltype(&::DataCom) DataCom = nullptr;
    decltype(&::GetRegisterData) GetRegisterData = nullptr;
    decltype(&::SetRegisterData) SetRegisterData = nullptr;
    decltype(&::PLCAddressChangeIntef) PLCAddressChangeIntef = nullptr;
    decltype(&::AddListWriteVar) AddListWriteVar = nullptr;
    decltype(&::AddListOnceReadVar) AddListOnceReadVar = nullptr;
    decltype(&::AddListReadVar) AddListReadVar = nullptr;
    decltype(&::ReCreatReadVarList) ReCreatReadVarList = nullptr;
    // The poll policy's entry points: null when the library is older than
    // the policy, which then polls as it always did.
    decltype(&::VexolanSetPollPolicy) VexolanSetPollPolicy = nullptr;
    decltype(&::VexolanStationRest) VexolanStationRest = nullptr;
    decltype(&::VexolanBadAddress) VexolanBadAddress = nullptr;
    bool HasPollPolicy() const { return hasPollPolicy_; }
    // The write functions' entry point: null in a library older than them.
    decltype(&::VexolanSetWriteFunctions) VexolanSetWriteFunctions = nullptr;

    // The elements GetRegisterData gives for a variable: words (sent low
    // byte first) or bits (one byte each). False when the driver refuses
    // the address.
    bool ReadElements(int area, const QString& addressText, int station, int count,
                      std::vector<uint16_t>* raw) const;

  private:
    bool Open(const std::string& file, std::string* error);

    void* handle_ = nullptr;
    bool hasPollPolicy_ = false;  // all three of the policy's entry points found
    std::string path_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_DRIVER_LIBRARY_H
