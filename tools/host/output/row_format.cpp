#include "output/row_format.h"

#include <cstdio>

#include "link/wire_text.h"
#include "output/csv_record.h"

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

std::string QualityReason(const VarState& s) {
    if (s.quality == Quality::BadAddress) return ExceptionName(s.badAddress);
    if (s.linkDown && s.quality == Quality::Stale) return "link down";
    if (s.resting && s.quality != Quality::Good) return "station resting";
    return "";
}

std::string QualityLabel(const VarState& s) {
    return QualityText(s.quality, QualityReason(s));
}

std::string CsvRow(const char* type, const std::string& time, const ScreenVar& v, const VarState& s,
                   int64_t ageUs) {
    CsvRecord row;
    row.Set(CsvColumn::Time, time);
    row.Set(CsvColumn::Type, type);
    row.Set(CsvColumn::Name, v.name.toStdString());
    row.Set(CsvColumn::Area, std::to_string(v.area));
    row.Set(CsvColumn::Address, v.shownAddress.toStdString());
    row.Set(CsvColumn::Station, std::to_string(v.station));
    row.Set(CsvColumn::Count, std::to_string(v.count));
    row.Set(CsvColumn::ValueType, TypeName(v.type));
    row.Set(CsvColumn::Quality, QualityName(s.quality));
    row.Set(CsvColumn::Reason, QualityReason(s));
    if (HasValue(s.quality)) {
        row.Set(CsvColumn::Values, FormatTyped(v.type, s.raw));
        row.Set(CsvColumn::Raw, FormatHex(v.type, s.raw));
        std::string age;
        AppendSeconds(&age, ageUs, 3);
        row.Set(CsvColumn::Age, age);
    }
    return row.Text();
}

QJsonObject VarJson(const ScreenVar& v, const VarState& s, int64_t ageUs) {
    QJsonObject o;
    o["name"] = v.name;
    o["area"] = v.area;
    o["address"] = v.shownAddress;
    o["station"] = v.station;
    o["count"] = v.count;
    o["valueType"] = TypeName(v.type);
    o["quality"] = QualityName(s.quality);
    if (const std::string reason = QualityReason(s); !reason.empty())
        o["reason"] = QString::fromStdString(reason);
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
