/*
 * Packs the host's two switches into one word, so that a single load gives both from the same
 * store.
 */
#include "driver/write_functions.h"

#include "driver/host_record.h"
#include "driver/vexolan_state.h"

namespace vexolan {

framing::WriteFunctions ReadWriteFunctions(const VexolanWriteFunctions* record) {
    framing::WriteFunctions functions;
    if (record == nullptr) return functions;
    // Only a value above 0 switches on; the fallback 0 stays off.
    functions.registersAs16 =
        FieldOr(*record, offsetof(VexolanWriteFunctions, registersAs16), 0) > 0;
    functions.coilsAs15 = FieldOr(*record, offsetof(VexolanWriteFunctions, coilsAs15), 0) > 0;
    return functions;
}

}  // namespace vexolan

void Vexolan::SetWriteFunctions(const VexolanWriteFunctions* record) {
    // A null record stores 0, which clears earlier settings; coilsAs15 alone stores 2.
    writeFunctions.store(vexolan::PackWriteFunctions(vexolan::ReadWriteFunctions(record)));
}

vexolan::framing::WriteFunctions Vexolan::WriteFunctionsNow() const {
    return vexolan::UnpackWriteFunctions(writeFunctions.load());
}
