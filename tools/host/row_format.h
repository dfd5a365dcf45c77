// Pieces of text the screen and the summary share: numbers, padding, and
// one variable as a CSV row or a JSON object.
#ifndef VEXOLAN_HOST_ROW_FORMAT_H
#define VEXOLAN_HOST_ROW_FORMAT_H

#include <QtCore/QJsonObject>
#include <cstdint>
#include <string>

#include "var_table.h"

namespace host {

std::string Fixed(double value, int decimals);
std::string Ms(int64_t us);  // "12.34 ms", "-" for 0
std::string Pad(const std::string& text, size_t width);
// `us` as seconds with `decimals` places, appended without a temporary.
void AppendSeconds(std::string* text, int64_t us, int decimals);
std::string CsvField(const std::string& text);

// Why a variable is not good, when there is more to say than its quality:
// "station resting", or the exception a bad address drew ("illegal data
// address"); "" otherwise.
std::string QualityReason(const VarState& state);
// The quality with that reason: "stale, station resting".
std::string QualityLabel(const VarState& state);

// Columns of a variable's CSV row.
extern const char* const kVarCsvHeader;
// `ageUs` counts from the last good answer; it is left empty for a
// variable never read.
std::string CsvRow(const std::string& first, const ScreenVar& var, const VarState& state,
                   int64_t ageUs);
// name, area, address, station, count, valueType, values (typed), raw,
// quality, reason (when there is one) and age (seconds; absent without a
// value).
QJsonObject VarJson(const ScreenVar& var, const VarState& state, int64_t ageUs);

}  // namespace host

#endif  // VEXOLAN_HOST_ROW_FORMAT_H
