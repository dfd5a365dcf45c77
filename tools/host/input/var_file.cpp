/*
 * Turns the lines of a text file into ScreenVar records and holds those records to the run's
 * rules. ReadVarFile cuts each line into fields and hands them to ParseVariable, which settles
 * address, extent, station and type; the first refused line ends the reading. CheckVariable and
 * CheckVariableBlocks work on finished records: the first takes one variable at a time, the second
 * needs the whole list.
 */
#include "input/var_file.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>

namespace host {
namespace {

// One line's fields into `var`; false with `why`.
bool ParseVariable(const QStringList& fields, int defaultStation, Addressing addressing,
                   ScreenVar* var, std::string* why) {
    if (fields.size() < 4 || fields.size() > 6) {
        *why = "expected NAME AREA ADDRESS COUNT [STATION] [TYPE], found " +
               std::to_string(fields.size()) + " fields";
        return false;
    }
    var->name = fields[0];
    var->station = defaultStation;
    // The area is settled first because the address, the extent and the type below are all judged
    // by it.
    if (!ParseNonNegative(fields[1], &var->area) || var->area > 5) {
        *why = "area '" + fields[1].toStdString() + "' is not an area code (0..5)";
        return false;
    }
    if (!ParseAddressAs(addressing, var->area, fields[2], &var->offset, why)) return false;
    var->addressText = AddressText(var->area, var->offset);
    var->shownAddress = ShownAddress(addressing, var->area, var->offset);
    if (!ParseNonNegative(fields[3], &var->count)) {
        *why = "count '" + fields[3].toStdString() + "' is not a number";
        return false;
    }
    if (!CheckExtentAs(addressing, var->area, var->offset, var->count, why)) return false;
    // STATION and TYPE are both optional, so the field itself decides: a number is the station,
    // anything else is left for the type. In "P 3 10 4 f32" the fifth field is no number and
    // `next` stays 4; in "P 3 10 4 7 f32" station 7 moves it to 5.
    int next = 4;
    int station = 0;
    if (fields.size() > next && ParseNonNegative(fields[next], &station)) {
        if (station < 1 || station > 255) {
            *why = "station '" + fields[next].toStdString() + "' is not in 1..255";
            return false;
        }
        var->station = station;
        var->stationGiven = true;
        ++next;
    }
    var->type = VexolanIsBitArea(var->area) ? ValueType::Bits : ValueType::U16;
    if (fields.size() > next) {
        if (VexolanIsBitArea(var->area)) {
            *why = "bit area " + std::to_string(var->area) + " holds bits and takes no type";
            return false;
        }
        if (!ParseValueType(fields[next], &var->type)) {
            *why = "'" + fields[next].toStdString() + "' is neither a station nor a type (" +
                   TypeNamesText() + ")";
            return false;
        }
        ++next;
    }
    // Each field must be used up by now: in "P 3 10 4 u16 7" the type takes the fifth field and
    // the 7 is left over.
    if (next != fields.size()) {
        *why = "'" + fields[next].toStdString() + "' after the type is not understood";
        return false;
    }
    // A 32-bit type pairs its words, so a count of 3 would end in half a value. For bits and the
    // other types the divisor is 1 and any count passes.
    if (var->count % WordsPerValue(var->type) != 0) {
        *why = std::string("type ") + TypeName(var->type) + " needs an even COUNT of words";
        return false;
    }
    return true;
}

}  // namespace

// Appends to `vars` without clearing it. After a refused line the variables of the lines before it
// are still there, so the list is complete only when the result is true.
bool ReadVarFile(const std::string& path, int defaultStation, std::vector<ScreenVar>* vars,
                 std::string* error, bool* lineRefused, Addressing addressing) {
    bool refused = false;
    // The flag is cleared before the file is opened, so a file that cannot be opened leaves it
    // false and the caller can tell the two failures apart.
    if (lineRefused == nullptr) lineRefused = &refused;
    *lineRefused = false;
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
        // Blank and comment lines count too, so the number matches the one a text editor shows.
        ++lineNo;
        const int hash = line.indexOf('#');
        if (hash >= 0) line.truncate(hash);
        const QStringList fields =
            line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.isEmpty()) continue;

        ScreenVar var;
        var.line = lineNo;
        std::string why;
        if (!ParseVariable(fields, defaultStation, addressing, &var, &why)) {
            *error = path;
            *error += ":" + std::to_string(lineNo) + ": ";
            *error += why;
            *lineRefused = true;
            return false;
        }
        if (names.contains(var.name)) {
            *error = path + ":" + std::to_string(lineNo) + ": variable '" + var.name.toStdString() +
                     "' is defined twice";
            *lineRefused = true;
            return false;
        }
        names.insert(var.name);
        vars->push_back(var);
    }
    return true;
}

bool CheckVariable(const RequestRules& rules, const ScreenVar& var, std::string* why,
                   std::vector<std::string>* notes) {
    if (!CheckStation(rules, var.station, true, why)) return false;
    if (!CheckWireSpan(rules, var.area, var.offset, var.count, false, why)) return false;
    const std::string hint = rules.addressing == Addressing::Driver
                                 ? ReferenceNumberHint(var.area, var.addressText)
                                 : ProtocolReferenceHint(var.area, var.shownAddress);
    // A hint is advice, not a refusal: the variable still passes.
    if (!hint.empty()) notes->push_back(hint);
    return true;
}

bool CheckVariableBlocks(const RequestRules& rules, const std::vector<ScreenVar>& vars,
                         std::string* why) {
    if (rules.addressing != Addressing::Protocol) return true;
    std::vector<ProtocolSpan> spans;
    spans.reserve(vars.size());
    for (const ScreenVar& v : vars) {
        // In single-station mode every span carries the run's station, whatever the variable
        // holds.
        const int station = rules.multiStation ? v.station : rules.station;
        spans.push_back({v.area, station, v.offset, v.count, v.line});
    }
    return CheckProtocolBlocks(spans, rules.blockSize, why);
}

}  // namespace host
