/*
 * Translates between the HTTP API's JSON and the view's structs. Going out, the ToJson functions
 * turn snapshots, rows, events and frames into objects, with null where a value is absent. Coming
 * in, ParseWriteBody and ParseReadBody run a body through the same steps: parse it, refuse unknown
 * keys, resolve the target, then check the remaining fields. Each helper returns false after
 * putting a status and message into the BodyCheck, which the parser hands back at once. The
 * functions share no state; the variables come in as an index.
 */
#include "view/http/api_json.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtCore/QJsonValue>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <vector>

#include "link/wall_clock.h"
#include "vexolan/vexolan.h"

namespace host {
namespace http {
namespace {

// Values of one request: enough for the longest write the driver queues.
constexpr int kMostValues = 4096;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

BodyCheck Bad(int status, const std::string& message) {
    return {status, message};
}

// The first key that an object of the JSON text holds twice (text that is
// not JSON may give any answer; the parser refuses it next).
// QJsonDocument keeps the last of two; a body that says a thing twice is
// refused instead of being read one way here and another way elsewhere.
bool RepeatedKey(const QByteArray& body, QString* repeated) {
    std::vector<std::set<QString>> keys;  // of the objects open around the position
    std::vector<bool> inObject;           // of every open object or array
    const int n = body.size();
    // One pass over the bytes with a stack of open brackets. Each open object has its own key set,
    // so {"a":{"a":1}} passes while {"a":1,"a":2} is caught.
    for (int i = 0; i < n;) {
        const char c = body[i];
        if (c == '"') {
            // Runs to the closing quote, taking a backslash and the character after it together,
            // so that \" does not end the string. Brackets and colons inside strings are skipped
            // this way too.
            const int start = i++;
            while (i < n && body[i] != '"') i += body[i] == '\\' ? 2 : 1;
            const int end = ++i;
            int next = i;
            while (next < n && std::isspace(static_cast<unsigned char>(body[next]))) ++next;
            // A string directly in an object and followed by a colon is a key; any other string is
            // a value.
            if (!inObject.empty() && inObject.back() && next < n && body[next] == ':') {
                // The key as JSON reads it, escapes and all.
                const QByteArray quoted = "[" + body.mid(start, end - start) + "]";
                const QString key = QJsonDocument::fromJson(quoted).array().at(0).toString();
                if (!keys.back().insert(key).second) {
                    *repeated = key;
                    return true;
                }
            }
            // i already stands behind the closing quote, so the step at the loop's end must not
            // run.
            continue;
        }
        if (c == '{' || c == '[') {
            inObject.push_back(c == '{');
            if (c == '{') keys.emplace_back();
        } else if ((c == '}' || c == ']') && !inObject.empty()) {
            // What is popped goes by the opener on the stack, not by the closing character. So
            // keys holds one set per open object even when the brackets do not match.
            if (inObject.back()) keys.pop_back();
            inObject.pop_back();
        }
        ++i;
    }
    return false;
}

// Words for an error message, to follow "not". A boolean is named by its value.
std::string KindOf(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::String:
            return "a string";
        case QJsonValue::Double:
            return "a number";
        case QJsonValue::Bool:
            return v.toBool() ? "true" : "false";
        case QJsonValue::Null:
            return "null";
        case QJsonValue::Array:
            return "an array";
        case QJsonValue::Object:
        case QJsonValue::Undefined:
            break;
    }
    return "an object";
}

// Gives the body as an object, or false with a 400 in `check`. The order of the tests picks the
// message: repeated keys, numbers out of range, other JSON values, broken text, and last an array.
bool ParseObject(const QByteArray& body, QJsonObject* object, BodyCheck* check) {
    // Before Qt reads it: Qt 5's parser loses the memory of a value that a
    // repeated key replaces.
    QString repeated;
    if (RepeatedKey(body, &repeated)) {
        *check = Bad(400, "key \"" + repeated.toStdString() + "\" is given twice");
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::IllegalNumber) {
        *check = Bad(400, "the number at byte " + std::to_string(error.offset) +
                              " of the body is beyond what a double holds (about 1e-308 to "
                              "1e308 either side of 0, or 0 itself)");
        return false;
    }
    if (error.error != QJsonParseError::NoError) {
        // Qt 5 reads an object or an array only; a JSON value of another
        // kind is named for what it is rather than called not JSON.
        const QJsonArray alone = QJsonDocument::fromJson("[" + body + "]").array();
        // Wrapped in brackets, a body of 5 becomes [5], an array of one, and is reported as a
        // number. An empty body gives no element and 1,2 gives two, so both fall through to the
        // syntax error.
        if (alone.size() == 1) {
            *check = Bad(400, "the body must be a JSON object ({...}), not " + KindOf(alone.at(0)));
            return false;
        }
        *check = Bad(400, "the body is not JSON: " + error.errorString().toStdString() +
                              " at byte " + std::to_string(error.offset));
        return false;
    }
    if (!doc.isObject()) {
        *check = Bad(400, "the body must be a JSON object ({...}), not an array");
        return false;
    }
    *object = doc.object();
    return true;
}

// Refuses the whole body over one unknown key, so a misspelt optional key is reported instead of
// being silently ignored.
bool OnlyKeys(const QJsonObject& object, const std::set<QString>& allowed, BodyCheck* check) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (allowed.count(it.key()) == 0) {
            *check = Bad(400, "unknown key \"" + it.key().toStdString() + "\"");
            return false;
        }
    }
    return true;
}

// An integer field in [low, high]; absent leaves `out` as it is.
bool IntField(const QJsonObject& object, const char* key, int low, int high, bool required,
              int* out, BodyCheck* check) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined()) {
        // An absent field is an error only when required; the return value says the same, true
        // when the field may be missing.
        if (required) *check = Bad(400, std::string("\"") + key + "\" is required");
        return !required;
    }
    const double d = v.toDouble(std::nan(""));
    // 3 and 3.0 both pass, 3.5 and the string "3" do not. The range is tested on the double,
    // before the cast, because converting a double that does not fit an int is undefined.
    if (!v.isDouble() || std::floor(d) != d || d < low || d > high) {
        *check = Bad(400, std::string("\"") + key + "\" must be an integer from " +
                              std::to_string(low) + " to " + std::to_string(high));
        return false;
    }
    *out = static_cast<int>(d);
    return true;
}

bool StringField(const QJsonObject& object, const char* key, bool required, QString* out,
                 BodyCheck* check) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined()) {
        if (required) *check = Bad(400, std::string("\"") + key + "\" is required");
        return !required;
    }
    // An empty string is refused like a wrong type. A caller that finds its optional text still
    // empty therefore knows that the key was absent.
    if (!v.isString() || v.toString().isEmpty()) {
        *check = Bad(400, std::string("\"") + key + "\" must be a non-empty string");
        return false;
    }
    *out = v.toString();
    return true;
}

// Names the variable or gives area and address, never both.
bool Target(const QJsonObject& object, const VariableIndex& variables, const NamedVariable** named,
            int* area, QString* address, int* station, BodyCheck* check) {
    const bool byName = object.contains(QLatin1String("variable"));
    const bool byAddress =
        object.contains(QLatin1String("area")) || object.contains(QLatin1String("address"));
    // Equal flags mean both ways were given or neither. One of "area" and "address" is enough to
    // count as by address; the one left out is then reported as required.
    if (byName == byAddress) {
        *check = Bad(400, "give \"variable\", or \"area\" and \"address\"");
        return false;
    }
    if (byName) {
        QString name;
        if (!StringField(object, "variable", true, &name, check)) return false;
        // The station is fixed by the variable, so one in the body is refused rather than ignored.
        if (object.contains(QLatin1String("station"))) {
            *check = Bad(400, "\"station\" comes from the variable; leave it out");
            return false;
        }
        // The pointer handed out below points into `variables`, so it is good only as long as that
        // index is.
        auto it = variables.find(name.toStdString());
        if (it == variables.end()) {
            *check = Bad(404, "no variable named \"" + name.toStdString() + "\"");
            return false;
        }
        *named = &it->second;
        *area = it->second.area;
        *address = it->second.address;
        *station = it->second.station;
        return true;
    }
    *named = nullptr;
    // The chain stops at the first bad field, so `check` keeps that field's message. Without
    // "station" the caller's default stays, which later tells that none was given.
    return IntField(object, "area", 0, 5, true, area, check) &&
           StringField(object, "address", true, address, check) &&
           IntField(object, "station", 0, 255, false, station, check);
}

}  // namespace

// Snapshot to JSON. The 64-bit counters and times become doubles, exact up to 2^53. Negative
// fields stand for "not known" and come out as null.
QJsonObject LinkToJson(const LinkSnapshot& link) {
    QJsonArray waits;
    for (const StationWait& w : link.stationWaits) {
        QJsonObject o{{"station", w.station},
                      {"timeoutMs", static_cast<double>(w.timeoutUs) / 1000.0},
                      {"lateGuardMs", static_cast<double>(w.lateGuardUs) / 1000.0}};
        // Waits are kept in microseconds and shown in milliseconds: 1500 becomes 1.5.
        o["answersInMs"] = w.answersInUs < 0
                               ? QJsonValue()
                               : QJsonValue(static_cast<double>(w.answersInUs) / 1000.0);
        waits.append(o);
    }
    QJsonArray causes;
    for (const LinkSnapshot::GiveupCause& c : link.giveupCauses) {
        causes.append(QJsonObject{{"exception", c.exception < 0 ? QJsonValue() : c.exception},
                                  {"status", c.status},
                                  {"text", Q(c.text)},
                                  {"count", static_cast<double>(c.count)}});
    }
    QJsonArray shares;
    for (const LinkSnapshot::StationShare& st : link.stationShares) {
        // The share is kept in thousandths and goes out as a fraction: 250 becomes 0.25. The costs
        // and savings stay in microseconds, as their key names say.
        shares.append(QJsonObject{{"station", st.station},
                                  {"blocks", st.blocks},
                                  {"costUs", static_cast<double>(st.costUs)},
                                  {"failingUs", static_cast<double>(st.failingUs)},
                                  {"share", st.sharePermille / 1000.0},
                                  {"restPasses", st.restPasses},
                                  {"savedUs", static_cast<double>(st.savedUs)},
                                  {"neverAnswered", st.neverAnswered},
                                  {"probeEveryPasses", st.probeEveryPasses},
                                  {"probeEveryUs", static_cast<double>(st.probeEveryUs)},
                                  {"named", st.named}});
    }
    return QJsonObject{
        {"giveupCauses", causes},
        {"stationTimeouts", waits},
        {"stationShares", shares},
        {"savedUs", static_cast<double>(link.savedUs)},
        {"scanPeriodUs", static_cast<double>(link.scanPeriodUs)},
        {"policy", QJsonObject{{"rest", link.restingOn}, {"holeLearning", link.holeLearningOn}}},
        {"device", Q(link.device)},
        {"settings", Q(link.settings)},
        {"stations", Q(link.stations)},
        {"runMode", link.runMode},
        {"linkUp", link.linkUp},
        {"linkSinceMs", static_cast<double>(link.linkSinceMs)},
        {"transactionsPerS", link.transactionsPerS},
        {"retriesPerMin", link.retriesPerMin},
        {"giveupsPerMin", link.giveupsPerMin},
        {"predictedCycleUs", static_cast<double>(link.predictedCycleUs)},
        {"measuredCycleUs", static_cast<double>(link.measuredCycleUs)},
        {"busLoad", link.busLoad < 0 ? QJsonValue() : QJsonValue(link.busLoad)},
        {"transactions", static_cast<double>(link.transactions)},
        {"retries", static_cast<double>(link.retries)},
        {"giveups", static_cast<double>(link.giveups)}};
}

// One variable as the API shows it. The values that mark something as missing become null: an
// empty reason, a negative age or reference, and a last-good time of 0.
QJsonObject RowToJson(const VariableRow& row) {
    QJsonArray raw;
    for (int v : row.raw) raw.append(v);
    return QJsonObject{
        {"index", row.index},
        {"name", Q(row.name)},
        {"area", row.area},
        {"address", Q(row.address)},
        {"station", row.station},
        {"count", row.count},
        {"valueType", Q(row.type)},
        {"values", row.values},
        // The value as the terminal prints it; "text" is what an event says.
        {"valueText", Q(row.text)},
        {"raw", raw},
        {"quality", QualityName(row.quality)},
        {"reason", row.reason.empty() ? QJsonValue() : Q(row.reason)},
        {"age", row.ageS < 0 ? QJsonValue() : QJsonValue(row.ageS)},
        {"lastGoodMs",
         row.lastGoodMs ? QJsonValue(static_cast<double>(row.lastGoodMs)) : QJsonValue()},
        {"writable", row.writable},
        {"reference", row.reference < 0 ? QJsonValue() : static_cast<double>(row.reference)},
        {"giveups", static_cast<double>(row.giveups)}};
}

// Ages in milliseconds, in the order of the times given: at nowMs 10000 a time of 9250 gives 750.
// A time of 0 gives null, so positions still match the variables. A time later than nowMs is shown
// as age 0 instead of a negative number.
QJsonArray AgesToJson(const std::vector<int64_t>& lastGoodMs, int64_t nowMs) {
    QJsonArray out;
    for (int64_t ms : lastGoodMs) {
        out.append(ms > 0 ? QJsonValue(static_cast<double>(std::max<int64_t>(0, nowMs - ms)))
                          : QJsonValue());
    }
    return out;
}

QJsonArray FramesToJson(const std::vector<FrameRow>& frames) {
    QJsonArray out;
    for (const FrameRow& f : frames) {
        out.append(QJsonObject{{"timeMs", static_cast<double>(f.timeMs)},
                               {"time", Q(IsoTime(f.timeMs))},
                               {"text", Q(f.text)}});
    }
    return out;
}

QJsonArray RowsToJson(const std::vector<VariableRow>& rows) {
    QJsonArray out;
    for (const VariableRow& row : rows) out.append(RowToJson(row));
    return out;
}

// Writes head and rows as one object by joining text, so the rows never sit in a single large
// QJson document. A new key in a head must sort before "variables" to keep the order described
// below.
std::string JsonWithRows(const QJsonObject& head, const std::vector<VariableRow>& rows) {
    // "variables" sorts after every other key of these objects, so that the
    // text is the one QJsonDocument would write for the whole object.
    std::string text = QJsonDocument(head).toJson(QJsonDocument::Compact).toStdString();
    text.pop_back();  // the closing brace
    // An empty head leaves just "{" after the closing brace is cut, and a comma there would break
    // the JSON.
    text += head.isEmpty() ? "\"variables\":[" : ",\"variables\":[";
    constexpr size_t kSlice = 256;
    // 600 rows go out in slices of 256, 256 and 88. With no rows the loop does not run and the
    // text ends in "variables":[]}.
    for (size_t at = 0; at < rows.size(); at += kSlice) {
        QJsonArray slice;
        for (size_t i = at; i < std::min(rows.size(), at + kSlice); ++i)
            slice.append(RowToJson(rows[i]));
        const QByteArray part = QJsonDocument(slice).toJson(QJsonDocument::Compact);
        if (at > 0) text += ',';
        // Cuts the slice's own brackets, so the slices join into one array, with the comma between
        // them added above. A slice holds at least one row, so the length less 2 cannot go below
        // zero.
        text.append(part.constData() + 1, static_cast<size_t>(part.size()) - 2);  // no [ ]
    }
    return text + "]}";
}

// Starts from the event's own fields and sets the four common keys last, so these win over fields
// of the same name.
QJsonObject EventToJson(const ViewEvent& event) {
    QJsonObject out = event.json;
    out["seq"] = static_cast<double>(event.seq);
    out["timeMs"] = static_cast<double>(event.timeMs);
    out["time"] = Q(IsoTime(event.timeMs));
    out["text"] = Q(event.text);
    return out;
}

QJsonArray EventsToJson(const std::vector<ViewEvent>& events) {
    QJsonArray out;
    for (const ViewEvent& e : events) out.append(EventToJson(e));
    return out;
}

// Fills `ask` only when every check has passed; on failure it is left untouched and the BodyCheck
// says why. Malformed bodies give 400, an unknown variable 404, and one that cannot be written
// 422. Whether address and values fit the area is decided later, in the view's SubmitWrite.
BodyCheck ParseWriteBody(const QByteArray& body, const VariableIndex& variables, WriteAsk* ask) {
    BodyCheck check;
    QJsonObject object;
    if (!ParseObject(body, &object, &check)) return check;
    if (!OnlyKeys(
            object,
            {"variable", "area", "address", "station", "valueType", "type", "values", "value"},
            &check)) {
        return check;
    }
    const NamedVariable* named = nullptr;
    WriteAsk out;
    if (!Target(object, variables, &named, &out.area, &out.address, &out.station, &check)) {
        return check;
    }
    // "valueType", as the rows name it; "type" is its older name.
    if (object.contains(QLatin1String("valueType")) && object.contains(QLatin1String("type"))) {
        return Bad(400, "give \"valueType\" or its older name \"type\", not both");
    }
    // The key the client used, so that error messages name the one in its body. With neither given
    // it is "valueType", and the empty type is left for the view to fill in.
    const char* typeKey = object.contains(QLatin1String("type")) ? "type" : "valueType";
    QString type;
    if (!StringField(object, typeKey, false, &type, &check)) return check;
    if (named != nullptr) {
        // Only a type that was given can be non-empty here, since StringField refuses empty
        // strings.
        if (!type.isEmpty()) {
            return Bad(400,
                       std::string("\"") + typeKey + "\" comes from the variable; leave it out");
        }
        if (!named->writable) {
            return Bad(422,
                       "variable in area " + std::to_string(named->area) + " cannot be written");
        }
        out.type = named->type;
        // The count and name limit the write to this variable when the view checks the values. A
        // write by address leaves the count at its default and skips that check.
        out.fitCount = named->count;
        out.name = object.value(QLatin1String("variable")).toString().toStdString();
    } else {
        out.type = type.toStdString();
    }

    const bool one = object.contains(QLatin1String("value"));
    // Equal flags again mean both or neither. A single "value" is wrapped into an array, so the
    // checks below serve both forms and an error in it is reported as values[0].
    if (one == object.contains(QLatin1String("values"))) {
        return Bad(400, "give \"values\" (an array) or \"value\"");
    }
    QJsonArray values;
    if (one) {
        values.append(object.value(QLatin1String("value")));
    } else {
        const QJsonValue v = object.value(QLatin1String("values"));
        if (!v.isArray()) return Bad(400, "\"values\" must be an array");
        values = v.toArray();
    }
    if (values.isEmpty()) return Bad(400, "\"values\" is empty");
    if (values.size() > kMostValues) {
        return Bad(400, "at most " + std::to_string(kMostValues) + " values a request");
    }
    // A bit may be given as true or false, as JSON says it.
    const bool bits = VexolanIsBitArea(out.area);
    for (int i = 0; i < values.size(); ++i) {
        if (!values[i].isDouble() && !values[i].isString() && !(bits && values[i].isBool())) {
            return Bad(400, "values[" + std::to_string(i) + "] must be a number or a string" +
                                (bits ? std::string(" (or true or false)") : std::string()));
        }
    }
    out.values = values;
    *ask = out;
    return check;
}

// The same steps as for a write, with a count in place of type and values. `ask` is likewise set
// only at the end.
BodyCheck ParseReadBody(const QByteArray& body, const VariableIndex& variables, ReadAsk* ask) {
    BodyCheck check;
    QJsonObject object;
    if (!ParseObject(body, &object, &check)) return check;
    if (!OnlyKeys(object, {"variable", "area", "address", "station", "count"}, &check)) {
        return check;
    }
    const NamedVariable* named = nullptr;
    ReadAsk out;
    if (!Target(object, variables, &named, &out.area, &out.address, &out.station, &check)) {
        return check;
    }
    if (named != nullptr) {
        // A named read always covers the whole variable; reading a part of one takes its area and
        // address.
        if (object.contains(QLatin1String("count"))) {
            return Bad(400, "\"count\" comes from the variable; leave it out");
        }
        out.count = named->count;
    } else if (!IntField(object, "count", 1, kVexolanWordAreaWords, true, &out.count, &check)) {
        return check;
    }
    *ask = out;
    return check;
}

// The JSON body sent with an error. The status is repeated in it, so a client that keeps only the
// body still has it.
QByteArray ErrorBody(int status, const std::string& message) {
    return QJsonDocument(QJsonObject{{"httpStatus", status}, {"error", Q(message)}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace http
}  // namespace host
