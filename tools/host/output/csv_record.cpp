/*
 * Joins a record's columns into one comma-separated row, quoting fields where needed and doubling
 * inner quotes, so a"b becomes "a""b".
 */
#include "output/csv_record.h"

namespace host {

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Empty columns keep their commas, so cells stay under their headers.
std::string CsvRecord::Text() const {
    std::string row;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (i) row += ',';
        row += CsvField(fields_[i]);
    }
    return row;
}

}  // namespace host
