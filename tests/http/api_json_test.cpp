// The browser view's JSON of the whole table, written a slice of rows at a
// time, is the text Qt writes for the whole object.
#include "view/http/api_json.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

namespace {

using host::http::VariableRow;

std::vector<VariableRow> Rows(int n) {
    std::vector<VariableRow> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        VariableRow& r = rows[static_cast<size_t>(i)];
        r.index = i;
        r.name = "v" + std::to_string(i);
        r.address = std::to_string(2 * i);
        r.count = 1;
        r.type = i % 2 ? "f32" : "u16";
        r.values = QJsonArray{i * 0.5};
        r.text = "\"quoted\" \\ text";
        r.raw = {i};
    }
    return rows;
}

TEST(ApiJsonTest, TableInSlicesIsTheWholeObject) {
    const QJsonObject head{{"run", "abc"}, {"nowMs", 1767081600000.0}, {"change", 7}};
    for (int n : {0, 1, 255, 256, 257, 1000}) {
        SCOPED_TRACE(n);
        const std::vector<VariableRow> rows = Rows(n);
        QJsonObject whole = head;
        whole["variables"] = host::http::RowsToJson(rows);
        EXPECT_EQ(host::http::JsonWithRows(head, rows),
                  QJsonDocument(whole).toJson(QJsonDocument::Compact).toStdString());
    }
    EXPECT_EQ(host::http::JsonWithRows(QJsonObject{}, {}), R"({"variables":[]})");
}

}  // namespace
