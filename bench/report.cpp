/*
 * Turns benchmark figures into text and lays them out as aligned tables. Printing goes over the
 * header and the rows twice, first to find the widest cell of each column, then to pad and write
 * each line. The small formatters supply the cell strings, and the ratios and goal verdicts take
 * their digits from Fixed.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>

namespace bench {

void Table::Print() const {
    if (rows_.empty()) return;
    std::printf("\n%s\n", title_.c_str());
    for (const std::string& note : notes_) std::printf("%s\n", note.c_str());
    std::vector<size_t> width(header_.size(), 0);
    const auto measure = [&width](const std::vector<std::string>& cells) {
        for (size_t i = 0; i < cells.size() && i < width.size(); ++i)
            width[i] = std::max(width[i], cells[i].size());
    };
    measure(header_);
    for (const auto& row : rows_) measure(row);
    const auto print = [&width](const std::vector<std::string>& cells) {
        std::string line;
        // The header fixes the columns: a shorter row is filled with blanks, and cells beyond the
        // header are left out.
        for (size_t i = 0; i < width.size(); ++i) {
            const std::string& cell = i < cells.size() ? cells[i] : std::string();
            // The first column reads left to right, the figures line up right.
            if (i == 0)
                line += cell + std::string(width[i] - cell.size(), ' ');
            else
                line += "  " + std::string(width[i] - cell.size(), ' ') + cell;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    };
    print(header_);
    size_t total = 0;
    for (size_t w : width) total += w + 2;
    // The first column has no gap before it: widths 4 and 6 give 14 - 2 = 12 dashes.
    std::printf("%s\n", std::string(total - 2, '-').c_str());
    for (const auto& row : rows_) print(row);
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string Ratio(double value) {
    // Keeps about three digits: 4.62x, 46.2x, 462x.
    return Fixed(value, value >= 100 ? 0 : value >= 10 ? 1 : 2) + "x";
}

std::string AtLeast(double have, double want) {
    if (have >= want) return "met";
    return "MISSED (" + Fixed(have, 2) + " < " + Fixed(want, 2) + ")";
}

std::string AtMost(double have, double want) {
    if (have <= want) return "met";
    return "MISSED (" + Fixed(have, 2) + " > " + Fixed(want, 2) + ")";
}

}  // namespace bench
