// How an event reads, as text for people, as a CSV row and as a JSON
// object: decided here and nowhere else, for the console and the browser
// view alike.
#ifndef VEXOLAN_HOST_EVENT_TEXT_H
#define VEXOLAN_HOST_EVENT_TEXT_H

#include <QtCore/QJsonObject>
#include <string>

#include "drive/event_log.h"

namespace host {

// "type" of the JSON object and of the CSV row: write, write_request,
// read_once, giveup, link, notice.
const char* EventTypeName(EventType type);
// One line for people, led by the ISO 8601 time.
std::string EventText(const Event& event);
// One CSV row in the layout of every csv row (csv_record.h).
std::string EventCsv(const Event& event);
// One JSON object; "type" names it, "time" is ISO 8601.
QJsonObject EventJson(const Event& event);

}  // namespace host

#endif  // VEXOLAN_HOST_EVENT_TEXT_H
