// The hex examples of docs/wire-formats.md are what the frame builders send.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framing/modbus_frames.h"
#include "framing/private_frames.h"

namespace {

using namespace vexolan;

std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::stringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');  // before the first bar
    while (std::getline(in, cell, '|')) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

QByteArray Hex(const std::string& text) {
    return QByteArray::fromHex(QByteArray::fromStdString(text));
}

}  // namespace

TEST(DocExamples, FramesMatchTheWireFormatsDocument) {
    std::ifstream doc(VEXOLAN_SOURCE_DIR "/docs/wire-formats.md");
    ASSERT_TRUE(doc.good());
    std::string line;
    bool inExamples = false;
    int checked = 0;
    while (std::getline(doc, line)) {
        if (line.rfind("<!-- frame-examples", 0) == 0) inExamples = true;
        if (line.rfind("<!-- end frame-examples", 0) == 0) break;
        const bool example = line.rfind("| modbus", 0) == 0 || line.rfind("| private", 0) == 0;
        if (!inExamples || !example) continue;
        SCOPED_TRACE(line);
        const auto c = Cells(line);
        ASSERT_GE(c.size(), 8u);
        VarRecord r;
        r.accessKind = c[1] == "write" ? 1 : 0;
        r.station = std::stoi(c[2]);
        r.areaCode = std::stoi(c[3]);
        r.address = std::stoi(c[4]);
        r.count = std::stoi(c[5]);
        r.data = Hex(c[6]);
        std::optional<ComFrame> frame;
        if (c[0] == "modbus") {
            auto built = r.accessKind ? framing::BuildModbusWrite(r) : framing::BuildModbusRead(r);
            if (built) frame = built->frame;
        } else {
            frame = r.accessKind ? framing::BuildPrivateWrite(r) : framing::BuildPrivateRead(r);
        }
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->bytes.toHex(' ').toUpper().toStdString(), c[7]);
        ++checked;
    }
    EXPECT_EQ(checked, 10);
}
