// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
#ifndef BENCH_CRC16_H
#define BENCH_CRC16_H

#include <cstdint>

extern uint16_t Table_CRC16[256];

extern "C" {
// len must be 0 or more; a negative len is taken as an empty buffer.
uint16_t CRC16_Generate(const uint8_t *buf_ptr, int32_t len);
}

#endif  // BENCH_CRC16_H
