/*
 * Reads the variable list, one variable per line, and checks each address and extent before
 * accepting it. ReadVarFile splits a line into fields, has ParseAddress turn the address text into
 * an offset counted in bits or words, and passes that offset to CheckExtent, which relies on it
 * being in range already. The first bad line ends the reading with a message naming file and line.
 * Variables accepted before it stay in the caller's vector, which is appended to and not cleared.
 */
#include "var_file.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <cstdint>

namespace host {
namespace {

// Digits only, so signs and blanks that toInt would take are refused. Too large a number, such as
// 2147483648, fails in toInt; *value is meaningful only when the result is true.
bool ParseNonNegative(const QString& text, int* value) {
    if (text.isEmpty()) return false;
    for (QChar c : text) {
        if (!c.isDigit()) return false;
    }
    bool ok = false;
    *value = text.toInt(&ok, 10);
    return ok;
}

}  // namespace

// Writes *offset only on success and *why only on failure. Bit areas yield a bit offset, word
// areas a word offset.
bool ParseAddress(int area, const QString& text, int* offset, std::string* why) {
    if (area < 0 || area > 5) {
        *why = "area " + std::to_string(area) + " is not an area code (0..5)";
        return false;
    }
    if (IsBitArea(area)) {
        // split keeps empty parts, so "3." gives two parts and fails on the empty one, while "3"
        // and "3.5.1" fail on the number of parts. "3.5" passes and becomes 3 * 8 + 5 = 29.
        const QStringList parts = text.split('.');
        int byte = 0;
        int bit = 0;
        if (parts.size() != 2 || !ParseNonNegative(parts[0], &byte) ||
            !ParseNonNegative(parts[1], &bit)) {
            *why = "bit area " + std::to_string(area) + " needs the address as byte.bit, not '" +
                   text.toStdString() + "'";
            return false;
        }
        if (bit > 7) {
            *why =
                "bit number " + std::to_string(bit) + " in '" + text.toStdString() + "' is above 7";
            return false;
        }
        if (byte >= kBitAreaBytes) {
            *why = "byte " + std::to_string(byte) + " lies beyond the bit area (bytes 0.." +
                   std::to_string(kBitAreaBytes - 1) + ")";
            return false;
        }
        *offset = byte * 8 + bit;
        return true;
    }
    int byteNumber = 0;
    if (!ParseNonNegative(text, &byteNumber)) {
        *why = "word area " + std::to_string(area) + " needs the address as a byte number, not '" +
               text.toStdString() + "'";
        return false;
    }
    // Two bytes make a word, so byte numbers 6 and 7 both give word 3. Halving before comparing
    // accepts the area's last odd byte.
    if (byteNumber / 2 >= kWordAreaWords) {
        *why = "byte number " + std::to_string(byteNumber) + " lies beyond the word area (0.." +
               std::to_string(2 * kWordAreaWords - 1) + ")";
        return false;
    }
    *offset = byteNumber / 2;
    return true;
}

// offset and count are in the area's own unit, bits or words, as ParseAddress delivers them.
bool CheckExtent(int area, int offset, int count, std::string* why) {
    const int64_t limit = IsBitArea(area) ? int64_t{kBitAreaBytes} * 8 : kWordAreaWords;
    if (count < 1) {
        *why = "count must be at least 1";
        return false;
    }
    // The sum is 64-bit, as a count near the int maximum would overflow int. Equality is allowed:
    // offset 29 with count 3 covers 29 to 31 and fits a limit of 32.
    if (int64_t{offset} + count > limit) {
        *why =
            "count " + std::to_string(count) + " runs past the end of area " + std::to_string(area);
        return false;
    }
    return true;
}

bool ReadVarFile(const std::string& path, int defaultStation, std::vector<ScreenVar>* vars,
                 std::string* error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = path + ": cannot open variable file: " + file.errorString().toStdString();
        return false;
    }
    QTextStream in(&file);
    QSet<QString> names;
    int lineNo = 0;
    while (!in.atEnd()) {
        QString line = in.readLine();
        ++lineNo;
        const int hash = line.indexOf('#');
        // Cuts at the first '#' even inside a word, so "speed#1" reads as "speed". Lines left
        // empty are skipped but still counted in lineNo.
        if (hash >= 0) line.truncate(hash);
        const QStringList fields =
            line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.isEmpty()) continue;

        // Returns false so that a caller can report and leave in one statement.
        auto fail = [&](const std::string& what) {
            *error = path;
            *error += ":" + std::to_string(lineNo) + ": ";
            *error += what;
            return false;
        };
        if (fields.size() < 4 || fields.size() > 5) {
            return fail("expected NAME AREA ADDRESS COUNT [STATION], found " +
                        std::to_string(fields.size()) + " fields");
        }
        ScreenVar var;
        var.name = fields[0];
        var.line = lineNo;
        // Stands unless a fifth field replaces it; the 1..255 check below covers only that field.
        var.station = defaultStation;
        if (names.contains(var.name)) {
            return fail("variable '" + var.name.toStdString() + "' is defined twice");
        }
        if (!ParseNonNegative(fields[1], &var.area) || var.area > 5) {
            return fail("area '" + fields[1].toStdString() + "' is not an area code (0..5)");
        }
        std::string why;
        if (!ParseAddress(var.area, fields[2], &var.offset, &why)) return fail(why);
        var.addressText = fields[2];
        // A count of 0 passes here and is refused by CheckExtent.
        if (!ParseNonNegative(fields[3], &var.count)) {
            return fail("count '" + fields[3].toStdString() + "' is not a number");
        }
        if (!CheckExtent(var.area, var.offset, var.count, &why)) return fail(why);
        if (fields.size() == 5) {
            if (!ParseNonNegative(fields[4], &var.station) || var.station < 1 ||
                var.station > 255) {
                return fail("station '" + fields[4].toStdString() + "' is not in 1..255");
            }
        }
        names.insert(var.name);
        vars->push_back(var);
    }
    return true;
}

}  // namespace host
