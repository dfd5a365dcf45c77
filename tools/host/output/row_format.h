// Pieces of text the screen and the summary share: numbers, padding, and
// one variable as a CSV row or a JSON object.
#ifndef VEXOLAN_HOST_ROW_FORMAT_H
#define VEXOLAN_HOST_ROW_FORMAT_H

#include <QtCore/QJsonObject>
#include <cstdint>
#include <string>

#include "drive/var_table.h"

namespace host {

std::string Fixed(double value, int decimals);
std::string Ms(int64_t us);  // "12.34 ms", "-" for 0
std::string Pad(const std::string& text, size_t width);
// `us` as seconds with `decimals` places, appended without a temporary.
void AppendSeconds(std::string* text, int64_t us, int decimals);

// Why a variable is not good, when there is more to say than its quality:
// "link down", "station resting", or the exception a bad address drew
// ("illegal data address"); "" otherwise.
std::string QualityReason(const VarState& state);
// The quality with that reason: "stale, station resting".
std::string QualityLabel(const VarState& state);

// A variable's csv row (see csv_record.h): `type` is values or final, `time`
// the row's ISO 8601 time; `ageUs` counts from the last good answer and is
// left out without a value.
std::string CsvRow(const char* type, const std::string& time, const ScreenVar& var,
                   const VarState& state, int64_t ageUs);
// The same fields as JSON: name, area, address, station, count, valueType,
// values (typed), raw, quality, reason (when there is one) and age
// (seconds; absent without a value).
QJsonObject VarJson(const ScreenVar& var, const VarState& state, int64_t ageUs);

}  // namespace host

#endif  // VEXOLAN_HOST_ROW_FORMAT_H
