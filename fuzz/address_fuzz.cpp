// Fuzz target "address": the PLC address rule against a second, independent
// writing of it, and against the entry points that apply it inside the
// driver.
//
// The rule: an area code that is above 2 as an unsigned number takes the
// whole text as one base-10 number and gives it halved, toward zero (a text
// that does not parse counts as 0). Area codes 0, 1 and 2 need a "."; without
// one the result is -1. Otherwise the text is split at every "." keeping
// empty parts, part 0 is the byte and part 1 the bit (each 0 when it does not
// parse, parts after the second ignored), and the result is byte * 8 + bit
// in 32-bit arithmetic.
//
// Here the text is handled as UTF-16 in a std::u16string; only the number
// parsing of a part that is not plain digits is left to QString::toInt, on
// a string built from the part's own code units.
#include <QtCore/QList>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "varlists/address.h"

namespace {

using namespace vexolan::lists;

using fuzz::Input;
using fuzz::Require;

// Base-10 as QString::toInt: an optional sign and digits that fit 32 bits;
// anything else that is not plainly digits goes to Qt (spaces, other
// scripts' digits and the like).
int64_t ParseInt(const std::u16string& s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    if (i == s.size()) return 0;
    int64_t value = 0;
    for (size_t j = i; j < s.size(); ++j) {
        if (s[j] < u'0' || s[j] > u'9') {
            // The very code units, one QChar each: a decoding constructor
            // would drop or swap a leading byte-order mark.
            const QString q(reinterpret_cast<const QChar*>(s.data()), static_cast<int>(s.size()));
            return q.toInt(nullptr, 10);
        }
        value = value * 10 + (s[j] - u'0');
        if (value > int64_t{1} << 32) return 0;  // does not fit: not a number
    }
    value = negative ? -value : value;
    return value >= INT32_MIN && value <= INT32_MAX ? value : 0;
}

int32_t ReferenceConvert(int32_t area, const std::u16string& text) {
    if (static_cast<uint32_t>(area) > 2) return static_cast<int32_t>(ParseInt(text) / 2);
    if (text.find(u'.') == std::u16string::npos) return -1;
    std::vector<std::u16string> parts(1);
    for (char16_t c : text) {
        if (c == u'.')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    const int64_t value = ParseInt(parts[0]) * 8 + ParseInt(parts[1]);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

struct Driver {
    ComInfo info{};
    std::unique_ptr<VexolanExposed> v = std::make_unique<VexolanExposed>();
    Driver() {
        info.blockSize = 16;
        info.stationNo = 1;
        info.runMode = 1;  // writes change the image only
        v->SetComInfo(&info);
    }
};

// The driver's internal users of the rule see the same offset: a screen
// read is refused exactly for negative offsets, an image-only write lands on
// the offset, a one-shot read and a rebuilt block start there.
void CheckInternalUse(int32_t area, const QString& text, int32_t offset) {
    static Driver d;
    VexolanExposed& v = *d.v;
    QByteArray out;
    Require(v.GetRegisterData(QString(), area, text, 0, out, 1) == (offset >= 0 ? 1 : 0),
            "GetRegisterData refuses exactly the negative offsets", offset);
    if (offset < 0) return;

    if (VexolanInArea(area, offset)) {
        const QByteArray value =
            VexolanIsBitArea(area) ? QByteArray(1, '\x01') : QByteArray("\xEF\xBE", 2);
        Require(v.SetRegisterData(QString(), area, text, 0, value, 1, 0, 0) == 1,
                "image-only write accepted");
        if (VexolanIsBitArea(area)) {
            Require(v.image.Bit(area, offset), "the write lands on the converted bit", offset);
            v.image.SetBit(area, offset, false);
        } else {
            Require(v.image.Word(area, offset) == 0xBEEF, "the write lands on the converted word",
                    offset);
            v.image.Word(area, offset) = 0;
        }
    }

    VarRecord r;
    r.areaCode = area;
    r.addressText = text;
    r.count = 1;
    r.address = 12345;
    if (v.AddListOnceReadVar(&r, 0) == 1) {
        const int32_t start = VexolanIsBitArea(area)    ? offset & ~7
                              : VexolanIsWordArea(area) ? offset
                                                        : 12345;
        Require(v.onceReadList.first().address == start, "a one-shot read starts at the offset",
                v.onceReadList.first().address, start);
    }
    v.onceReadList.clear();

    if (area >= 0 && area <= 5) {
        HostVar h{};
        h.areaCode = static_cast<uint8_t>(area);
        h.addressText = text;
        h.count = 1;
        v.ReCreatReadVarList(QList<HostVar*>{&h});
        Require(v.readList.size() == 1, "one variable, one block", v.readList.size());
        Require(v.readList.first().address == (VexolanIsBitArea(area) ? offset & ~7 : offset),
                "a block starts at the offset", v.readList.first().address, offset);
        v.readList.clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t how = in.U8();
    int32_t area;
    switch (how & 3) {
        case 0:
            area = in.U8() % 8 - 1;
            break;
        case 1:
            area = in.I32();
            break;
        default:
            area = in.U8() % 3;
            break;
    }
    const QByteArray rest = in.Bytes(size);
    QString text;
    switch ((how >> 2) % 3) {
        case 0:
            text = QString::fromLatin1(rest);
            break;
        case 1:
            text = QString::fromUtf8(rest);
            break;
        default:
            // Code units as they come, byte-order marks included.
            for (int i = 0; i + 1 < rest.size(); i += 2)
                text.append(
                    QChar(static_cast<uint8_t>(rest[i]), static_cast<uint8_t>(rest[i + 1])));
            break;
    }
    const std::u16string u16(reinterpret_cast<const char16_t*>(text.utf16()),
                             static_cast<size_t>(text.size()));
    const int32_t got = ConvertPlcAddress(area, text);
    const int32_t want = ReferenceConvert(area, u16);
    if (got != want) {
        std::fprintf(stderr, "area %d text \"%s\": driver %d, rule %d\n", area,
                     text.toUtf8().constData(), got, want);
        fuzz::Fail("address conversion follows the rule", got, want);
    }
    CheckInternalUse(area, text, got);
    return 0;
}
