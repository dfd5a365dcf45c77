/*
 * Turns request frames into reply frames by letting libmodbus write into a pipe instead of a line.
 * Each entry point pads the request, calls libmodbus and empties the pipe again through Collect.
 * Pipe and request buffer are shared by all calls, so one call has to finish before the next
 * begins.
 */
#include "modbus_side.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace plcsim {

ModbusSide::ModbusSide() {
    int fds[2];
    // Non-blocking, so that the read loop in Collect ends once the pipe is empty instead of
    // waiting for more.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    pipeRead_ = fds[0];
    pipeWrite_ = fds[1];
    // The device is never opened: the context only needs the RTU framing.
    ctx_ = modbus_new_rtu("/dev/null", 19200, 'N', 8, 1);
    if (ctx_ == nullptr) throw std::runtime_error("modbus_new_rtu failed");
    modbus_set_socket(ctx_, pipeWrite_);
}

ModbusSide::~ModbusSide() {
    if (ctx_ != nullptr) {
        // The context lets go of the pipe before it is freed; both ends are closed below.
        modbus_set_socket(ctx_, -1);
        modbus_free(ctx_);
    }
    if (pipeRead_ >= 0) close(pipeRead_);
    if (pipeWrite_ >= 0) close(pipeWrite_);
}

const uint8_t* ModbusSide::Padded(const uint8_t* req, size_t n) {
    std::memset(request_, 0, sizeof request_);
    // The callers have checked n against MODBUS_RTU_MAX_ADU_LENGTH, which keeps this copy inside
    // request_.
    std::memcpy(request_, req, n);
    return request_;
}

std::vector<uint8_t> ModbusSide::Collect() {
    std::vector<uint8_t> out;
    uint8_t buf[512];
    ssize_t got;
    while ((got = read(pipeRead_, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + got);
    return out;
}

std::vector<uint8_t> ModbusSide::Reply(const uint8_t* req, size_t n, Station& station) {
    if (n > MODBUS_RTU_MAX_ADU_LENGTH) return {};
    // libmodbus answers with the station byte of the request itself.
    const uint8_t* r = Padded(req, n);
    if (modbus_reply(ctx_, r, static_cast<int>(n), station.mapping()) < 0) {
        // Empties the pipe after a failure too, or leftover bytes would lead the next reply.
        Collect();
        return {};
    }
    return Collect();
}

std::vector<uint8_t> ModbusSide::Exception(const uint8_t* req, size_t n, int code) {
    if (n > MODBUS_RTU_MAX_ADU_LENGTH) return {};
    const uint8_t* r = Padded(req, n);
    if (modbus_reply_exception(ctx_, r, static_cast<unsigned>(code)) < 0) {
        Collect();
        return {};
    }
    return Collect();
}

void ModbusSide::Broadcast(const uint8_t* req, size_t n, Memory& memory, const Holes& holes) {
    if (n > MODBUS_RTU_MAX_ADU_LENGTH) return;
    // Worked out once, since the request reaches the same cells in whichever station executes it.
    const std::vector<Reach> reach = ModbusReach(req, n);
    for (Station& s : memory.stations()) {
        if (holes.Touches(s.number(), reach)) continue;
        modbus_reply(ctx_, Padded(req, n), static_cast<int>(n), s.mapping());
        // libmodbus keeps quiet on broadcasts; drain in case it did not.
        Collect();
    }
}

}  // namespace plcsim
