// The Wi-Fi module's set-up sequence and the telemetry that follows it.
#ifndef BENCH_ESP8266_H
#define BENCH_ESP8266_H

#include <cstdint>

extern "C" {
// One step per call: four set-up commands, then one telemetry step per call.
void ESP8266_Initialize(void);
// Length of a zero-terminated text, truncated to 8 bits.
uint8_t ESP8266_Strindex(uint8_t *str);
}

#endif  // BENCH_ESP8266_H
