// The browser view's JSON: snapshots of the link, the variables and the
// events as the API returns them, and the checks of the bodies of
// POST /api/write and POST /api/read-once. Pure functions; the server
// decides the HTTP status from the result.
#ifndef VEXOLAN_HOST_HTTP_API_JSON_H
#define VEXOLAN_HOST_HTTP_API_JSON_H

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <map>
#include <string>
#include <vector>

#include "view/http/event_ring.h"
#include "view/http/view_source.h"

namespace host {
namespace http {

QJsonObject LinkToJson(const LinkSnapshot& link);
QJsonObject RowToJson(const VariableRow& row);
QJsonArray RowsToJson(const std::vector<VariableRow>& rows);
// The JSON text of `head` with `rows` under "variables", written a slice of
// rows at a time: at many thousand rows the whole table in Qt's JSON form
// would take tens of MB on the way.
std::string JsonWithRows(const QJsonObject& head, const std::vector<VariableRow>& rows);
// The age of every row's last good answer at `nowMs`, by index, in ms; null
// for a row with none yet.
QJsonArray AgesToJson(const std::vector<int64_t>& lastGoodMs, int64_t nowMs);
QJsonArray FramesToJson(const std::vector<FrameRow>& frames);
QJsonObject EventToJson(const ViewEvent& event);
QJsonArray EventsToJson(const std::vector<ViewEvent>& events);

// What a row of the variable table needs to address a request by name.
struct NamedVariable {
    int area = 0;
    QString address;
    int station = 1;
    int count = 0;
    std::string type;
    bool writable = false;
};
using VariableIndex = std::map<std::string, NamedVariable>;

struct BodyCheck {
    int status = 0;  // 0: good; else 400, 404 or 422
    std::string message;
    bool ok() const { return status == 0; }
};

// {"variable": NAME, "values": [...]} or {"area": A, "address": "X",
// "values": [...], "station": S, "type": T}; "value" may stand for a
// one-element "values". Unknown keys are refused, so a misspelt key never
// turns into a default.
BodyCheck ParseWriteBody(const QByteArray& body, const VariableIndex& variables, WriteAsk* ask);
// {"variable": NAME} or {"area": A, "address": "X", "count": N, "station": S}.
BodyCheck ParseReadBody(const QByteArray& body, const VariableIndex& variables, ReadAsk* ask);

QByteArray ErrorBody(int status, const std::string& message);

}  // namespace http
}  // namespace host

#endif  // VEXOLAN_HOST_HTTP_API_JSON_H
