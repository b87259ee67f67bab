#include "esp8266.h"

#include <cstdio>
#include <cstring>

#include "esp8266_config.h"  // the access point and server settings of this build
#include "hal.h"
#include "main.h"
#include "uart.h"

namespace {

constexpr uint8_t kSetupSteps = 4;
// Between the server command and the address query: longer than the 21 bytes
// of the server command take on the line.
constexpr uint32_t kAfterServerMs = 5;
// From the send request to its data: the module needs the time to open its
// prompt, and the request has long left the line.
constexpr uint32_t kRequestToDataMs = 1000;
// After the data: the transmission reads the caller's buffer until its last
// byte has gone, so the step does not return before that.
constexpr uint32_t kAfterDataMs = 500;
constexpr int kTelemetryLink = 0;

constexpr char kWifiMode[] = "AT+CWMODE=3\r\n";
constexpr char kMultipleLinks[] = "AT+CIPMUX=1\r\n";
constexpr char kSoftAp[] = "AT+CWSAP=\"" ESP8266_AP_SSID "\",\"" ESP8266_AP_PASSWORD "\"," ESP8266_AP_CHANNEL
                           "," ESP8266_AP_ENCRYPTION "\r\n";
constexpr char kServer[] = "AT+CIPSERVER=1," ESP8266_SERVER_PORT "\r\n";
constexpr char kAddress[] = "AT+CIFSR\r\n";

// Constant commands stay valid for the whole background transmission.
template <std::size_t N>
void SendCommand(const char (&command)[N]) {
  static_assert(N - 1 <= UINT8_MAX, "one transmission carries at most 255 bytes");
  Uart2_Data_Send(reinterpret_cast<uint8_t *>(const_cast<char *>(command)), static_cast<uint8_t>(N - 1));
}

void SetupStep(uint8_t step) {
  switch (step) {
    case 0:
      SendCommand(kWifiMode);
      break;
    case 1:
      SendCommand(kMultipleLinks);
      break;
    case 2:
      SendCommand(kSoftAp);
      break;
    default:
      SendCommand(kServer);
      HAL_Delay(kAfterServerMs);
      SendCommand(kAddress);
      (void)puts("ESP Setting Complete \r");
      break;
  }
}

// Sends the newest reading on the telemetry link. The request announces the
// length of the text that really follows (1 to 4 digits), so the module never
// waits for missing bytes and then takes the next command as data.
void TelemetryStep(uint8_t *str, std::size_t capacity) {
  const uint16_t reading = ADC_Value_RetFunc();
  (void)snprintf(reinterpret_cast<char *>(str), capacity, "%d", static_cast<int>(reading));
  const uint8_t length = ESP8266_Strindex(str);

  char request[32] = {};
  const int request_length =
      snprintf(request, sizeof request, "AT+CIPSEND=%d,%d\r\n", kTelemetryLink, static_cast<int>(length));
  Uart2_Data_Send(reinterpret_cast<uint8_t *>(request), static_cast<uint8_t>(request_length));
  HAL_Delay(kRequestToDataMs);

  Uart2_Data_Send(str, length);
  (void)printf("%s\r\n INDEX : %d", reinterpret_cast<char *>(str), static_cast<int>(ESP8266_Strindex(str)));
  HAL_Delay(kAfterDataMs);
}

}  // namespace

uint8_t ESP8266_Strindex(uint8_t *str) { return static_cast<uint8_t>(strlen(reinterpret_cast<char *>(str))); }

void ESP8266_Initialize(void) {
  static volatile bool init = false;
  static volatile uint8_t seq = 0;
  uint8_t str[100];
  (void)memset(str, 0, sizeof str);

  if (init && seq >= kSetupSteps) {
    TelemetryStep(str, sizeof str);
    return;
  }
  init = true;
  SetupStep(seq);
  seq = static_cast<uint8_t>(seq + 1U);
}
