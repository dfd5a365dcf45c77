// One layout for every row of --format csv: the variables' rows, their
// final values and the events share one header, so the whole output loads
// as one table. `type` says what a row is (values, final, or the event's
// type); a column that does not apply to it is empty. The names are those of
// the jsonl records and the browser view's API.
#ifndef VEXOLAN_HOST_CSV_RECORD_H
#define VEXOLAN_HOST_CSV_RECORD_H

#include <array>
#include <cstddef>
#include <string>

namespace host {

enum class CsvColumn {
    Time,  // ISO 8601, on every row
    Type,  // values, final, write, read_once, giveup, link, notice
    Name,  // the variable's
    Area,
    Address,
    Station,
    Count,
    ValueType,  // u16, f32, bits, ...
    Values,     // as the table prints them
    Raw,        // the words or bits in hexadecimal
    Quality,    // good, stale, never read
    Reason,     // why stale (given up, link down), or why the link went down
    Age,        // seconds since the last good answer
    Seq,        // the event's number
    Request,    // the id of the write or one-shot read
    Kind,       // what a give-up ended: cyclic read, one-shot read
    Outcome,    // of a write or one-shot read
    State,      // of the link: up, down
    Status,     // the driver's result code
    Exception,  // the Modbus exception code
    Detail,     // more about an outcome, or a notice's text
    Text,       // the event as a line for people
};
constexpr size_t kCsvColumns = static_cast<size_t>(CsvColumn::Text) + 1;

inline constexpr char kCsvHeader[] =
    "time,type,name,area,address,station,count,valueType,values,raw,quality,reason,age,seq,"
    "request,kind,outcome,state,status,exception,detail,text";

constexpr size_t CountColumns(const char* header) {
    size_t n = 1;
    for (; *header != '\0'; ++header) n += *header == ',' ? 1 : 0;
    return n;
}
static_assert(CountColumns(kCsvHeader) == kCsvColumns, "one header name for every column");

// A field quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

class CsvRecord {
  public:
    void Set(CsvColumn column, std::string text) {
        fields_[static_cast<size_t>(column)] = std::move(text);
    }
    std::string Text() const;

  private:
    std::array<std::string, kCsvColumns> fields_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_CSV_RECORD_H
