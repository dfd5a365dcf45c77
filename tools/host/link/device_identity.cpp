/*
 * Builds the two Modbus requests that ask a device who it is, reads the answers into small
 * structs, and joins both into one line of text. The parsers take the whole frame, check bytes
 * included, and compare each length with the frame's size before reading the bytes it covers.
 * Fields an answer does not carry are left as they were, and IdentityText passes over those still
 * at their defaults.
 */
#include "link/device_identity.h"

#include <cstdint>

#include "link/answer_frames.h"

namespace host {
namespace {

constexpr int kFunctionIdentification = 43;
constexpr int kMeiDeviceIdentification = 14;
constexpr int kReadBasic = 1;
constexpr int kFunctionServerId = 17;
constexpr int kCheck = 2;

// The cast keeps bytes from 0x80 up positive where char is signed: 0xFF reads as 255, not -1. The
// index is not checked here, so callers test sizes first.
uint8_t At(const QByteArray& bytes, int i) {
    return static_cast<uint8_t>(bytes[i]);
}

// The printable ASCII of `n` bytes from `from`; anything else reads as '?'.
std::string Printable(const QByteArray& bytes, int from, int n) {
    std::string text;
    for (int i = from; i < from + n; ++i) {
        const uint8_t c = At(bytes, i);
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return text;
}

}  // namespace

QByteArray DeviceIdentificationRequest(int station) {
    QByteArray frame;
    frame.append(static_cast<char>(station & 0xFF));
    frame.append(static_cast<char>(kFunctionIdentification));
    frame.append(static_cast<char>(kMeiDeviceIdentification));
    frame.append(static_cast<char>(kReadBasic));
    frame.append(static_cast<char>(0));  // from the first object on
    return WithCheck(frame);
}

QByteArray ServerIdRequest(int station) {
    QByteArray frame;
    frame.append(static_cast<char>(station & 0xFF));
    frame.append(static_cast<char>(kFunctionServerId));
    return WithCheck(frame);
}

bool ParseDeviceIdentification(const QByteArray& answer, DeviceIdentity* identity) {
    constexpr int kHead = 8;
    if (answer.size() < kHead + kCheck || At(answer, 1) != kFunctionIdentification ||
        At(answer, 2) != kMeiDeviceIdentification) {
        return false;
    }
    const int end = answer.size() - kCheck;
    const int objects = At(answer, kHead - 1);
    int at = kHead;
    // Each object is an id byte, a length byte and its text. With one object of four characters,
    // `at` goes 8, 10, 14, and the whole answer has 16 bytes. Other ids are stepped over.
    for (int i = 0; i < objects; ++i) {
        if (at + 2 > end) return false;
        const int id = At(answer, at);
        const int length = At(answer, at + 1);
        at += 2;
        if (at + length > end) return false;
        const std::string text = Printable(answer, at, length);
        if (id == 0) identity->vendor = text;
        if (id == 1) identity->product = text;
        if (id == 2) identity->revision = text;
        at += length;
    }
    return true;
}

bool ParseServerId(const QByteArray& answer, ServerId* server) {
    if (answer.size() < 3 + kCheck || At(answer, 1) != kFunctionServerId) return false;
    const int count = At(answer, 2);
    // The count must match the frame exactly: 8 needs 3 + 8 + 2 = 13 bytes.
    if (3 + count + kCheck != answer.size()) return false;
    if (count >= 1) server->id = At(answer, 3);
    if (count >= 2) server->run = At(answer, 4);
    // The count includes the id and the run indicator, so 8 leaves 6 characters.
    if (count > 2) server->data = Printable(answer, 5, count - 2);
    return true;
}

std::string IdentityText(const DeviceIdentity& identity, const ServerId& server) {
    std::string text;
    const auto add = [&](const char* name, const std::string& value) {
        if (value.empty()) return;
        text += (text.empty() ? "" : ", ") + std::string(name) + " " + value;
    };
    add("vendor", identity.vendor);
    add("product", identity.product);
    add("revision", identity.revision);
    if (server.id < 0) return text;
    text += (text.empty() ? "" : "; ") + std::string("server id ") + std::to_string(server.id);
    if (server.run == 0xFF) text += ", running";
    if (server.run == 0x00) text += ", not running";
    if (!server.data.empty()) text += ", " + server.data;
    return text;
}

}  // namespace host
