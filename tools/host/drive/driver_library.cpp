/*
 * Finds the driver's shared library, opens it with dlopen and fills the class's function pointers
 * by symbol name. Load picks the file, from the caller's path or the first candidate that exists,
 * and Open then loads it and resolves its entry points. Some entry points may be missing and leave
 * a null slot; the lack of a required one makes the load fail. ReadElements calls through a
 * resolved pointer, so it needs a successful Load first.
 */
#include "drive/driver_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>

namespace host {
namespace {

// readlink writes no terminating zero, so the string is built from the returned length. When the
// link cannot be read the result is ".", which makes the search relative to the working directory.
std::string ExecutableDir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* slot, const std::string& file,
             std::string* error) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        *error = "driver library " + file + " has no entry point " + name;
        return false;
    }
    *slot = reinterpret_cast<Fn>(symbol);
    return true;
}

// An entry point a library may lack: the slot stays null. Whether found.
template <typename Fn>
bool ResolveOptional(void* handle, const char* name, Fn* slot) {
    dlerror();
    *slot = reinterpret_cast<Fn>(dlsym(handle, name));
    return *slot != nullptr;
}

}  // namespace

std::vector<std::string> DriverLibrary::CandidatePaths() {
    const std::string dir = ExecutableDir();
    std::vector<std::string> paths;
    for (const char* name : {"libvexolan.so", "libvexolan.so.1"}) {
        paths.push_back(dir + "/" + name);
#ifdef VEXOLAN_HOST_INSTALL_LIBDIR
        // The macro must expand to a string literal, because it is joined to its neighbours at
        // compile time.
        paths.push_back(dir + "/../" VEXOLAN_HOST_INSTALL_LIBDIR "/" + name);
#endif
        paths.push_back(dir + "/../lib/" + name);
    }
#ifdef VEXOLAN_HOST_BUILD_TREE_LIBRARY
    paths.push_back(VEXOLAN_HOST_BUILD_TREE_LIBRARY);
#endif
    return paths;
}

bool DriverLibrary::Load(const std::string& explicitPath, std::string* error) {
    if (!explicitPath.empty()) {
        if (access(explicitPath.c_str(), F_OK) != 0) {
            *error = "driver library " + explicitPath + " does not exist";
            return false;
        }
        return Open(explicitPath, error);
    }
    std::string tried;
    for (const std::string& candidate : CandidatePaths()) {
        // The first file that exists settles the search: if it fails to load, that error is
        // returned and no later candidate is tried.
        if (access(candidate.c_str(), F_OK) == 0) return Open(candidate, error);
        tried += "\n  " + candidate;
    }
    *error = "driver library libvexolan.so not found; give --library PATH. Looked for:" + tried;
    return false;
}

// On refusal raw is left empty. Otherwise it gets count elements even when the driver returned
// fewer bytes, the absent ones reading as 0. For words, bytes 0x34 0x12 give 0x1234.
bool DriverLibrary::ReadElements(int area, const QString& addressText, int station, int count,
                                 std::vector<uint16_t>* raw) const {
    QByteArray out;
    raw->clear();
    if (GetRegisterData(QString(), area, addressText, station, out, count) == 0) return false;
    const auto byte = [&](int i) -> uint16_t {
        return i < out.size() ? static_cast<uint8_t>(out[i]) : 0;
    };
    // A negative count would turn into a huge size_t here; as 0 it reserves nothing, and the loop
    // below adds nothing.
    raw->reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        raw->push_back(VexolanIsBitArea(area)
                           ? byte(i)
                           : static_cast<uint16_t>(byte(2 * i) | byte(2 * i + 1) << 8));
    }
    return true;
}

bool DriverLibrary::Open(const std::string& file, std::string* error) {
    // RTLD_NOW: a library with unresolved references fails here, not in the
    // middle of a transaction.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror clears the message as it returns it, so it is called once and the result kept.
        const char* why = dlerror();
        *error = "cannot load driver library " + file + ": " + (why ? why : "unknown error");
        return false;
    }
    path_ = file;
    // Counted rather than chained with &&, so that each of the three slots is looked up even when
    // an earlier one is missing.
    int policyEntries = 0;
    policyEntries += ResolveOptional(handle_, "VexolanSetPollPolicy", &VexolanSetPollPolicy);
    policyEntries += ResolveOptional(handle_, "VexolanStationRest", &VexolanStationRest);
    policyEntries += ResolveOptional(handle_, "VexolanBadAddress", &VexolanBadAddress);
    hasPollPolicy_ = policyEntries == 3;
    ResolveOptional(handle_, "VexolanSetWriteFunctions", &VexolanSetWriteFunctions);
    // The chain stops at the first missing name, so error names that one and the slots after it
    // are not filled.
    return Resolve(handle_, "SetComInfo", &SetComInfo, file, error) &&
           Resolve(handle_, "RegistCallBackFuncIntf", &RegistCallBackFuncIntf, file, error) &&
           Resolve(handle_, "FlashLocalRegister", &FlashLocalRegister, file, error) &&
           Resolve(handle_, "QueryFinishFlag", &QueryFinishFlag, file, error) &&
           Resolve(handle_, "ComCommunication", &ComCommunication, file, error) &&
           Resolve(handle_, "DataCom", &DataCom, file, error) &&
           Resolve(handle_, "GetRegisterData", &GetRegisterData, file, error) &&
           Resolve(handle_, "SetRegisterData", &SetRegisterData, file, error) &&
           Resolve(handle_, "PLCAddressChangeIntef", &PLCAddressChangeIntef, file, error) &&
           Resolve(handle_, "AddListWriteVar", &AddListWriteVar, file, error) &&
           Resolve(handle_, "AddListOnceReadVar", &AddListOnceReadVar, file, error) &&
           Resolve(handle_, "AddListReadVar", &AddListReadVar, file, error) &&
           Resolve(handle_, "ReCreatReadVarList", &ReCreatReadVarList, file, error);
}

}  // namespace host
