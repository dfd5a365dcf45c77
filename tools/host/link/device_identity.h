// Who a device says it is, in the two ways Modbus asks: read device
// identification (function 43, MEI type 14: vendor name, product code,
// revision, the basic objects every identifying device has) and report
// server id (function 17: an id, a run indicator and data of the device's
// own). The answers' texts come from the device: only printable characters
// are kept, so no answer can put a line break or a control code in a record.
#ifndef VEXOLAN_HOST_DEVICE_IDENTITY_H
#define VEXOLAN_HOST_DEVICE_IDENTITY_H

#include <QtCore/QByteArray>
#include <string>

namespace host {

// Both requests, check included.
QByteArray DeviceIdentificationRequest(int station);
QByteArray ServerIdRequest(int station);

struct DeviceIdentity {
    std::string vendor;    // object 0
    std::string product;   // object 1, the product code
    std::string revision;  // object 2
};
// The basic objects of a whole answer (length and check already found
// good); false when it is no device identification answer.
bool ParseDeviceIdentification(const QByteArray& answer, DeviceIdentity* identity);

struct ServerId {
    int id = -1;
    // The run indicator: 0xFF the device runs, 0x00 it does not; -1 absent.
    int run = -1;
    std::string data;  // what follows, as far as it is text
};
// The same for a report server id answer.
bool ParseServerId(const QByteArray& answer, ServerId* server);

// The identity in a few words for a scan's line: "vendor Acme, product
// X-1, revision 2.0; server id 7, running, LMB3.1.6"; "" when there is none.
std::string IdentityText(const DeviceIdentity& identity, const ServerId& server);

}  // namespace host

#endif  // VEXOLAN_HOST_DEVICE_IDENTITY_H
