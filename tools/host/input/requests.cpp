#include "input/requests.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <algorithm>

#include "input/number_text.h"
#include "vexolan/vexolan.h"

namespace host {
namespace {

// "AREA ADDRESS X [STATION] [TYPE]": a type name is never a number, so a
// fourth field is the station when it is a number and the type otherwise.
struct Fields {
    QStringList f;
    QString station;
    QString type;
};

bool Split(const std::string& text, Fields* out, std::string* why, const char* form) {
    out->f = QString::fromStdString(text).split(QRegularExpression(QStringLiteral("\\s+")),
                                                Qt::SkipEmptyParts);
    const int n = static_cast<int>(out->f.size());
    if (n < 3 || n > 5) {
        *why = std::string("expected \"") + form + "\"";
        return false;
    }
    int64_t ignored = 0;
    if (n >= 4) {
        if (ParseWhole(out->f[3], &ignored)) {
            out->station = out->f[3];
            if (n == 5) out->type = out->f[4];
        } else if (n == 4) {
            out->type = out->f[3];
        } else {
            *why = "station '" + out->f[3].toStdString() + "' is not a number";
            return false;
        }
    }
    return true;
}

// Area, address, station and type, which both kinds of request keep alike.
template <typename Request>
bool ParseTarget(const Fields& fields, Addressing addressing, Request* t, std::string* why) {
    int* area = &t->area;
    int* offset = &t->offset;
    int* station = &t->station;
    ValueType* type = &t->type;
    int64_t a = 0;
    const QStringList& f = fields.f;
    if (!ParseWhole(f[0], &a) || a < 0 || a > 5) {
        *why = "area '" + f[0].toStdString() + "' is not an area code (0..5)";
        return false;
    }
    *area = static_cast<int>(a);
    if (!ParseAddressAs(addressing, *area, f[1], offset, why)) return false;
    t->addressText = AddressText(*area, *offset);
    t->shownAddress = ShownAddress(addressing, *area, *offset);
    t->addressing = addressing;
    *station = -1;
    if (!fields.station.isEmpty()) {
        int64_t s = 0;
        if (!ParseWhole(fields.station, &s) || s < 0 || s > 255) {
            *why = "station '" + fields.station.toStdString() + "' is not in 0..255";
            return false;
        }
        *station = static_cast<int>(s);
    }
    *type = VexolanIsBitArea(*area) ? ValueType::Bits : ValueType::U16;
    if (!fields.type.isEmpty()) {
        if (VexolanIsBitArea(*area)) {
            *why = "bit area " + std::to_string(*area) + " holds bits and takes no type";
            return false;
        }
        if (!ParseValueType(fields.type, type)) {
            *why = "'" + fields.type.toStdString() + "' is not a type (" + TypeNamesText() + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseWrite(const std::string& text, WriteRequest* w, std::string* why, Addressing addressing) {
    Fields fields;
    if (!Split(text, &fields, why, "AREA ADDRESS VALUE[,VALUE...] [STATION] [TYPE]")) return false;
    if (!ParseTarget(fields, addressing, w, why)) return false;
    if (!EncodeTyped(w->type, fields.f[2], &w->raw, why)) return false;
    w->asTyped = text;
    return CheckExtentAs(addressing, w->area, w->offset, static_cast<int>(w->raw.size()), why);
}

bool ParseReadOnce(const std::string& text, ReadOnceRequest* r, std::string* why,
                   Addressing addressing) {
    Fields fields;
    if (!Split(text, &fields, why, "AREA ADDRESS COUNT [STATION] [TYPE]")) return false;
    if (!ParseTarget(fields, addressing, r, why)) return false;
    int64_t count = 0;
    if (!ParseWhole(fields.f[2], &count) || count < 1 || count > kVexolanWordAreaWords) {
        *why = "count '" + fields.f[2].toStdString() + "' is not a positive number";
        return false;
    }
    r->count = static_cast<int>(count);
    if (r->count % WordsPerValue(r->type) != 0) {
        *why = std::string("type ") + TypeName(r->type) + " needs an even count of words";
        return false;
    }
    r->asTyped = text;
    return CheckExtentAs(addressing, r->area, r->offset, r->count, why);
}

bool CheckWrite(const RequestRules& rules, const WriteRequest& w, std::string* why,
                std::vector<std::string>* notes) {
    if (!VexolanIsWritableArea(w.area)) {
        *why = "area " + std::to_string(w.area) + " is read-only (" +
               (w.area == 0 ? "discrete inputs" : "input registers") +
               "); areas 1, 2, 4 and 5 can be written";
        return false;
    }
    if (!CheckStation(rules, w.station, false, why)) return false;
    const int count = static_cast<int>(w.raw.size());
    if (rules.modbus) {
        if (!CheckWireSpan(rules, w.area, w.offset, count, true, why)) return false;
        // Function 16 carries at most 123 registers.
        if (!VexolanIsBitArea(w.area) && rules.blockSize > 123 && count > 123) {
            *why = "--block-size " + std::to_string(rules.blockSize) +
                   " cuts this write into requests of more than the 123 registers a Modbus "
                   "write may carry";
            return false;
        }
    }
    const std::string hint = rules.addressing == Addressing::Driver
                                 ? ReferenceNumberHint(w.area, w.addressText)
                                 : ProtocolReferenceHint(w.area, w.shownAddress);
    if (!hint.empty()) notes->push_back(hint);
    if (w.area == 2) {
        notes->push_back(
            "area 2 writes coils from 65 but reads discrete inputs from 10065: the "
            "value written does not read back through area 2");
    } else if (w.area == 5) {
        notes->push_back(
            "area 5 writes holding registers from 40017 but reads input registers "
            "from 30017: the value written does not read back through area 5");
    }
    return true;
}

bool CheckReadOnce(const RequestRules& rules, const ReadOnceRequest& r, std::string* why,
                   std::vector<std::string>* notes) {
    if (!CheckStation(rules, r.station, true, why)) return false;
    if (!CheckWireSpan(rules, r.area, r.offset, r.count, false, why)) return false;
    // The driver cuts a one-shot read into requests of --block-size and
    // queues at most 1024 of them.
    const int64_t pieces =
        VexolanOnceReadRequests(r.area, r.offset, r.count, std::max(rules.blockSize, 1));
    if (pieces > kVexolanQueueLimit) {
        *why = "the read needs " + std::to_string(pieces) + " requests of --block-size " +
               std::to_string(rules.blockSize) + "; the driver queues at most " +
               std::to_string(kVexolanQueueLimit);
        return false;
    }
    const std::string hint = rules.addressing == Addressing::Driver
                                 ? ReferenceNumberHint(r.area, r.addressText)
                                 : ProtocolReferenceHint(r.area, r.shownAddress);
    if (!hint.empty()) notes->push_back(hint);
    return true;
}

}  // namespace host
