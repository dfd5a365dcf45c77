#include "driver/vexolan_state.h"

// Members start as their declarations say: empty lists, no transaction
// chosen (listKind 100), zero counters and a zeroed image.
Vexolan::Vexolan() = default;

void Vexolan::SetComInfo(ComInfo* ci) {
    comInfo.store(ci, std::memory_order_release);
    if (ci != nullptr) {
        ci->hostStatus1 = 0;
        ci->hostStatus2 = 0;
    }
}

ComInfo* Vexolan::info() const {
    return comInfo.load(std::memory_order_acquire);
}

void Vexolan::RegistCallBackFuncIntf(VexolanCallback cb, int /*unused*/) {
    callback.store(cb);
}

void Vexolan::FlashLocalRegister(int a, int b, int c) {
    flashValues[0] = a;
    flashValues[1] = b;
    flashValues[2] = c;
}

int Vexolan::QueryFinishFlag() {
    return 1;
}
