// The operator's requests: writes and one-shot reads, from the command line
// or from another thread (the browser view), in their text form
//   write:          "AREA ADDRESS VALUE[,VALUE...] [STATION] [TYPE]"
//   one-shot read:  "AREA ADDRESS COUNT [STATION] [TYPE]"
// and the checks that keep a request from going anywhere but where it says.
#ifndef VEXOLAN_HOST_REQUESTS_H
#define VEXOLAN_HOST_REQUESTS_H

#include <QtCore/QString>
#include <cstdint>
#include <string>
#include <vector>

#include "input/address_rules.h"
#include "input/value_types.h"

namespace host {

struct WriteRequest {
    int area = 0;
    QString addressText;                         // as the driver reads it
    QString shownAddress;                        // as the operator reads it: ShownAddress
    int offset = 0;                              // bit or word number
    Addressing addressing = Addressing::Driver;  // how shownAddress reads
    std::vector<uint16_t> raw;                   // bits 0/1, or 16-bit words
    ValueType type = ValueType::U16;
    int station = -1;     // -1: the --station value
    std::string asTyped;  // as given, for messages
};

struct ReadOnceRequest {
    int area = 0;
    QString addressText;                         // as the driver reads it
    QString shownAddress;                        // as the operator reads it: ShownAddress
    Addressing addressing = Addressing::Driver;  // how shownAddress reads
    int offset = 0;
    int count = 0;  // bits for bit areas, words for word areas
    ValueType type = ValueType::U16;
    int station = -1;  // -1: the --station value
    std::string asTyped;
};

// Syntax and the area's own bounds only; CheckWrite and CheckReadOnce hold
// the request to the run's settings. False with `why` on a bad request.
// The address reads as `addressing` says.
bool ParseWrite(const std::string& text, WriteRequest* request, std::string* why,
                Addressing addressing = Addressing::Driver);
bool ParseReadOnce(const std::string& text, ReadOnceRequest* request, std::string* why,
                   Addressing addressing = Addressing::Driver);

// Refuses what would go somewhere other than the operator asked: a station
// the run does not address, a read of station 0 (a broadcast has no
// answer), an area that cannot be written, an address beyond the wire's.
// `notes` gets one-line advice that does not refuse (areas 2 and 5 read
// back from other tables, an address that looks like a reference number).
bool CheckWrite(const RequestRules& rules, const WriteRequest& request, std::string* why,
                std::vector<std::string>* notes);
bool CheckReadOnce(const RequestRules& rules, const ReadOnceRequest& request, std::string* why,
                   std::vector<std::string>* notes);

}  // namespace host

#endif  // VEXOLAN_HOST_REQUESTS_H
