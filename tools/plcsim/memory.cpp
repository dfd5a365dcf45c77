/*
 * Holds the simulated PLC's cells in libmodbus mappings, one per station, and finds, reads, writes
 * and dumps them. The live refresh and the dump go through Station::Get and Set, which pick the
 * mapping array for a table. The refresh does nothing until a start time is set; from then on each
 * call overwrites its fixed cells. The table spellings are shared by the option parser and the
 * dump lines.
 */
#include "memory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace plcsim {
namespace {

// One cell for each uint16_t value, so Get and Set can index with any address without a bounds
// check.
constexpr int kCells = 65536;
// Also the order of tables in a dump; a table left out here would be neither found by name nor
// dumped.
constexpr Table kTables[] = {Table::Coil, Table::DiscreteInput, Table::InputRegister,
                             Table::HoldingRegister};

}  // namespace

std::optional<Table> TableFromName(const std::string& name) {
    for (Table t : kTables)
        if (name == TableName(t)) return t;
    return std::nullopt;
}

const char* TableName(Table t) {
    switch (t) {
        case Table::Coil:
            return "coil";
        case Table::DiscreteInput:
            return "di";
        case Table::InputRegister:
            return "ir";
        case Table::HoldingRegister:
            return "hr";
    }
    return "?";
}

Station::Station(int number)
    : number_(number), map_(modbus_mapping_new(kCells, kCells, kCells, kCells)) {
    // No Station exists without a mapping, so Get and Set use map_ unchecked.
    if (map_ == nullptr) throw std::bad_alloc();
}

Station::~Station() {
    if (map_ != nullptr) modbus_mapping_free(map_);
}

Station::Station(Station&& other) noexcept : number_(other.number_), map_(other.map_) {
    // The mapping now has a new owner; without this both destructors would free it.
    other.map_ = nullptr;
}

uint16_t Station::Get(Table t, uint16_t address) const {
    switch (t) {
        case Table::Coil:
            return map_->tab_bits[address];
        case Table::DiscreteInput:
            return map_->tab_input_bits[address];
        case Table::InputRegister:
            return map_->tab_input_registers[address];
        case Table::HoldingRegister:
            return map_->tab_registers[address];
    }
    return 0;
}

void Station::Set(Table t, uint16_t address, uint16_t value) {
    switch (t) {
        case Table::Coil:
            map_->tab_bits[address] = value != 0;
            break;
        case Table::DiscreteInput:
            map_->tab_input_bits[address] = value != 0;
            break;
        case Table::InputRegister:
            map_->tab_input_registers[address] = value;
            break;
        case Table::HoldingRegister:
            map_->tab_registers[address] = value;
            break;
    }
}

Memory::Memory(const std::vector<int>& stations) {
    stations_.reserve(stations.size());
    for (int s : stations) stations_.emplace_back(s);
}

// The pointer goes into stations_, so it holds only while that vector keeps its elements in place.
Station* Memory::Find(int number) {
    for (Station& s : stations_)
        if (s.number() == number) return &s;
    return nullptr;
}

void Memory::RefreshLive(std::chrono::steady_clock::time_point now) {
    if (!liveStart_) return;
    const auto ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *liveStart_).count());
    // At 12300 ms ticks is 123 and so is phase, which is past the top, so the ramp is 10 * (200 -
    // 123) = 770. The cast to 16 bits makes the counter start again at 0 after 65535.
    const uint64_t ticks = ms / 100;
    const uint64_t phase = ticks % 200;  // 100 steps up, 100 steps down
    const auto ramp = static_cast<uint16_t>(10 * (phase <= 100 ? phase : 200 - phase));
    for (Station& s : stations_) {
        // Wire addresses as the driver sends them (1-based reference numbers).
        s.Set(Table::InputRegister, 30001, static_cast<uint16_t>(ticks));
        s.Set(Table::InputRegister, 30002, ramp);
        s.Set(Table::InputRegister, 30017, static_cast<uint16_t>(ms / 1000));
        s.Set(Table::DiscreteInput, 10001, (ms / 1000) % 2);
        s.Set(Table::DiscreteInput, 10065, (ms / 500) % 2);
    }
}

bool Memory::Dump(const std::string& path, std::string& error) const {
    // Beside the target, so the rename stays within one directory; the process id keeps two
    // simulators from sharing a temporary file.
    const std::string tmp = path + ".tmp." + std::to_string(getpid());
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        error = tmp + ": " + std::strerror(errno);
        return false;
    }
    for (const Station& s : stations_) {
        for (Table t : kTables) {
            for (int a = 0; a < kCells; ++a) {
                const uint16_t v = s.Get(t, static_cast<uint16_t>(a));
                if (v != 0)
                    std::fprintf(f, "%d %s %d %u\n", s.number(), TableName(t), a, unsigned{v});
            }
        }
    }
    bool ok = std::fflush(f) == 0;
    const int writeErrno = errno;
    // fclose stands first so that the file is closed even when the flush failed.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        error = tmp + ": " + std::strerror(writeErrno);
        std::remove(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace plcsim
