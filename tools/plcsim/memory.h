// The PLC's memory: per station the four Modbus tables, each covering every
// wire address 0..65535, held as libmodbus mappings so the Modbus side can
// answer straight from them. Also the live data and the dump file.
#pragma once

#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plcsim {

enum class Table { Coil, DiscreteInput, InputRegister, HoldingRegister };

std::optional<Table> TableFromName(const std::string& name);
const char* TableName(Table t);
inline bool IsBitTable(Table t) {
    return t == Table::Coil || t == Table::DiscreteInput;
}

class Station {
  public:
    explicit Station(int number);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    Station(Station&& other) noexcept;
    Station& operator=(Station&&) = delete;

    int number() const { return number_; }
    modbus_mapping_t* mapping() { return map_; }

    uint16_t Get(Table t, uint16_t address) const;
    // Bit tables store 1 for any non-zero value.
    void Set(Table t, uint16_t address, uint16_t value);

  private:
    int number_;
    modbus_mapping_t* map_;
};

class Memory {
  public:
    explicit Memory(const std::vector<int>& stations);

    // nullptr for a station that is not served.
    Station* Find(int number);
    std::vector<Station>& stations() { return stations_; }

    // Brings the live cells of every station to their value at `now`.
    void RefreshLive(std::chrono::steady_clock::time_point now);
    void EnableLive(std::chrono::steady_clock::time_point start) { liveStart_ = start; }

    // Writes every non-zero cell to `path` through a temporary file and a
    // rename, so a reader never sees half a dump. Returns false and sets
    // `error` when the file cannot be written.
    bool Dump(const std::string& path, std::string& error) const;

  private:
    std::vector<Station> stations_;
    std::optional<std::chrono::steady_clock::time_point> liveStart_;
};

}  // namespace plcsim
