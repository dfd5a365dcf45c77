/*
 * Builds the whole RTU answer to a function 43 request, from station byte to CRC, so that it can
 * go out as it is. IsEncapsulated is to be asked first, as DeviceIdentification reads the station
 * before it checks the length. The object answer and the refusals are both completed by Close.
 */
#include "device_identity.h"

#include <cstring>

#include "frames.h"

namespace plcsim {
namespace {

constexpr uint8_t kEncapsulated = 43;
constexpr uint8_t kDeviceIdentification = 14;
constexpr size_t kRequestLength = 7;  // station, 43, 14, read code, object id, CRC

// Object id 0, 1, 2: the basic category.
const char* const kObjects[] = {"Vexolan", "vexolan-plcsim", VEXOLAN_VERSION};
constexpr uint8_t kObjectCount = sizeof kObjects / sizeof kObjects[0];

// Must come last: the CRC covers every byte already in the frame. RTU sends its low byte first.
void Close(std::vector<uint8_t>* frame) {
    const uint16_t crc = ModbusCrc16(frame->data(), frame->size());
    frame->push_back(static_cast<uint8_t>(crc & 0xFF));
    frame->push_back(static_cast<uint8_t>(crc >> 8));
}

std::vector<uint8_t> Refused(uint8_t station, uint8_t code) {
    std::vector<uint8_t> reply = {station, kEncapsulated | 0x80, code};
    Close(&reply);
    return reply;
}

}  // namespace

bool IsEncapsulated(const uint8_t* req, size_t n) {
    return n >= 4 && req[1] == kEncapsulated;
}

std::vector<uint8_t> DeviceIdentification(const uint8_t* req, size_t n) {
    const uint8_t station = req[0];
    // The length is tested first, so req[2] to req[4] are read only from a seven-byte request.
    if (n != kRequestLength || req[2] != kDeviceIdentification) return Refused(station, 1);
    const uint8_t code = req[3];
    uint8_t first = req[4];
    if (code < 1 || code > 4) return Refused(station, 3);
    if (code == 4 && first >= kObjectCount) return Refused(station, 2);
    // A stream read from an object the device lacks starts over at the first.
    if (first >= kObjectCount) first = 0;
    // Codes 1 to 3 stream from the requested object to the last, code 4 answers just one. Code 1
    // from object 1 gives last = 2 and a count of 2.
    const uint8_t last = code == 4 ? first : kObjectCount - 1;
    // Basic objects, stream and individual access.
    std::vector<uint8_t> reply = {station,
                                  kEncapsulated,
                                  kDeviceIdentification,
                                  code,
                                  0x81,
                                  0,
                                  0,
                                  static_cast<uint8_t>(last - first + 1)};
    for (uint8_t id = first; id <= last; ++id) {
        const size_t length = std::strlen(kObjects[id]);
        reply.push_back(id);
        reply.push_back(static_cast<uint8_t>(length));
        reply.insert(reply.end(), kObjects[id], kObjects[id] + length);
    }
    Close(&reply);
    return reply;
}

}  // namespace plcsim
