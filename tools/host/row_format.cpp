/*
 * Turns numbers and one screen variable with its state into padded text, a CSV row or a JSON
 * object. CsvRow and VarJson both ask HasValue before they show values or an age, so a variable
 * without a value gets empty fields or arrays. The functions keep no state; ages come in as
 * microseconds and go out as seconds.
 */
#include "row_format.h"

#include <cstdio>

#include "wire_text.h"

namespace host {

std::string Fixed(double value, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string Ms(int64_t us) {
    return us > 0 ? Fixed(static_cast<double>(us) / 1000.0, 2) + " ms" : "-";
}

std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void AppendSeconds(std::string* text, int64_t us, int decimals) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(us) / 1e6);
    if (n > 0) text->append(buf, static_cast<size_t>(n));
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A bad address is tested first, so its exception name wins even while the station rests. Resting
// is given as the reason only when the quality is not Good; a good value carries none.
std::string QualityReason(const VarState& s) {
    if (s.quality == Quality::BadAddress) return ExceptionName(s.badAddress);
    if (s.resting && s.quality != Quality::Good) return "station resting";
    return "";
}

std::string QualityLabel(const VarState& s) {
    return QualityText(s.quality, QualityReason(s));
}

const char* const kVarCsvHeader = "time,name,area,address,station,type,values,hex,quality,age_s";

std::string CsvRow(const std::string& first, const ScreenVar& v, const VarState& s, int64_t ageUs) {
    const bool known = HasValue(s.quality);
    std::string row = first + "," + CsvField(v.name.toStdString()) + "," + std::to_string(v.area) +
                      "," + v.addressText.toStdString() + "," + std::to_string(v.station) + "," +
                      TypeName(v.type) + "," + CsvField(known ? FormatTyped(v.type, s.raw) : "") +
                      "," + CsvField(known ? FormatHex(v.type, s.raw) : "") + "," +
                      CsvField(QualityLabel(s)) + ",";
    // Without a value the row ends in the comma written above, so the age column is empty but
    // still there.
    if (known) AppendSeconds(&row, ageUs, 3);
    return row;
}

QJsonObject VarJson(const ScreenVar& v, const VarState& s, int64_t ageUs) {
    QJsonObject o;
    o["name"] = v.name;
    o["area"] = v.area;
    o["address"] = v.addressText;
    o["station"] = v.station;
    o["count"] = v.count;
    o["valueType"] = TypeName(v.type);
    o["quality"] = QualityName(s.quality);
    if (const std::string reason = QualityReason(s); !reason.empty())
        o["reason"] = QString::fromStdString(reason);
    // Both branches set "values" and "raw", so a reader finds these keys whatever the quality;
    // only "age" goes missing.
    if (HasValue(s.quality)) {
        o["values"] = TypedJson(v.type, s.raw);
        o["raw"] = RawJson(s.raw);
        o["age"] = static_cast<double>(ageUs) / 1e6;
    } else {
        o["values"] = QJsonArray();
        o["raw"] = QJsonArray();
    }
    return o;
}

}  // namespace host
