// The Modbus functions the driver speaks, one row each: what the request
// carries after the reference number, what the answer carries, and how much
// of the request the answer repeats. The builders, the answer check and the
// expected answer all read these rows, so a new function is a new row and
// its builder.
#ifndef VEXOLAN_FRAMING_MODBUS_FUNCTIONS_H
#define VEXOLAN_FRAMING_MODBUS_FUNCTIONS_H

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "framing/frame_layout.h"

namespace vexolan::framing {

// The codes are named once, in the host header, beside the areas that use
// them.
using ModbusFunction = VexolanModbusFunction;

// What follows station, function and reference number in a request.
enum class RequestShape : uint8_t {
    Quantity,    // how many bits or words to read; 8 bytes in all
    Value,       // the one value to write; 8 bytes in all
    ValueBlock,  // quantity, byte count, then the words to write
};

// What follows station and function in an answer.
enum class AnswerShape : uint8_t {
    CountedData,  // a byte count, then that many data bytes
    Echo,         // the request's reference number and value or quantity
};

// Bits travel eight to a data byte, words as two bytes.
enum class Element : uint8_t { Bits, Words };

struct FunctionRow {
    ModbusFunction code;
    Element element;
    RequestShape request;
    AnswerShape answer;
    // Leading request bytes the answer repeats: station and function, and
    // for an echo the two 16-bit fields after them.
    uint8_t echoed;
};

inline constexpr FunctionRow kModbusFunctions[] = {
    {kVexolanReadCoils, Element::Bits, RequestShape::Quantity, AnswerShape::CountedData, 2},
    {kVexolanReadDiscreteInputs, Element::Bits, RequestShape::Quantity, AnswerShape::CountedData,
     2},
    {kVexolanReadHoldingRegisters, Element::Words, RequestShape::Quantity, AnswerShape::CountedData,
     2},
    {kVexolanReadInputRegisters, Element::Words, RequestShape::Quantity, AnswerShape::CountedData,
     2},
    {kVexolanWriteSingleCoil, Element::Bits, RequestShape::Value, AnswerShape::Echo, 6},
    {kVexolanWriteSingleRegister, Element::Words, RequestShape::Value, AnswerShape::Echo, 6},
    {kVexolanWriteMultipleCoils, Element::Bits, RequestShape::ValueBlock, AnswerShape::Echo, 6},
    {kVexolanWriteMultipleRegisters, Element::Words, RequestShape::ValueBlock, AnswerShape::Echo,
     6},
};

// Where the row of a function code sits in the table; past its end for a
// code no row names.
constexpr size_t FunctionIndex(uint32_t code) {
    size_t i = 0;
    while (i < std::size(kModbusFunctions) &&
           static_cast<uint32_t>(kModbusFunctions[i].code) != code)
        ++i;
    return i;
}
constexpr bool HasFunctionRow(uint32_t code) {
    return FunctionIndex(code) < std::size(kModbusFunctions);
}
// The row of a function code; null for a code no row names.
constexpr const FunctionRow* FindFunction(uint32_t code) {
    const size_t i = FunctionIndex(code);
    return i < std::size(kModbusFunctions) ? &kModbusFunctions[i] : nullptr;
}
// Every request an area's frames can carry has a row, so Function() below
// never meets a code without one: each area's read function, its write
// function where it is writable, function 6, which a register write of one
// word goes as, and the multiple writes the write functions choose.
constexpr bool EveryAreaFunctionHasARow() {
    for (const VexolanAreaWire& wire : kVexolanAreaWire) {
        if (!HasFunctionRow(static_cast<uint32_t>(wire.readFunction))) return false;
        if (wire.writeFunction != kVexolanNoFunction &&
            !HasFunctionRow(static_cast<uint32_t>(wire.writeFunction)))
            return false;
    }
    return HasFunctionRow(static_cast<uint32_t>(kVexolanWriteSingleRegister)) &&
           HasFunctionRow(static_cast<uint32_t>(kVexolanWriteMultipleCoils)) &&
           HasFunctionRow(static_cast<uint32_t>(kVexolanWriteMultipleRegisters));
}
static_assert(EveryAreaFunctionHasARow(),
              "a function an area's frames can carry has no row in kModbusFunctions");

// The row of a function the driver speaks.
constexpr const FunctionRow& Function(ModbusFunction code) {
    return *FindFunction(static_cast<uint32_t>(code));
}

// An exception answer carries the request's function with this bit set.
constexpr uint32_t kExceptionFlag = 0x80;

// The answer a request of `count` elements to this function expects: for
// counted data `count` bytes of bits (the read lists count bit areas in
// bytes) or words, for an echo the 8 bytes of station, function, the two
// fields and the CRC.
constexpr ExpectedResponse ExpectedAnswer(const FunctionRow& row, int32_t count) {
    if (row.answer == AnswerShape::Echo) return kWriteResponse;
    return row.element == Element::Bits ? BitReadResponse(count) : WordReadResponse(count);
}

// What the driver keeps beside a frame it made, out of the host's sight:
// the function whose answer the frame expects, none for a frame whose
// answer length and CRC judge alone (the private format).
struct AnswerCheck {
    const FunctionRow* function = nullptr;
};

}  // namespace vexolan::framing

#endif  // VEXOLAN_FRAMING_MODBUS_FUNCTIONS_H
