/*
 * Supplies the port's tick clock and the default texts that EPortError carries.
 */
#include "platform/PortTypes.h"

#include <chrono>

namespace tovrik {

int64_t CurrentTick() {
  using namespace std::chrono;
  // The division rounds down, so 109 ms is tick 1 and 110 ms tick 2; only differences between
  // ticks are meaningful.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / kMsPerTick;
}

const char* PortErrorMessage(int code) {
  switch (code) {
    case ecNotOpen: return "File/device not open";
    case ecBufferIsEmpty: return "Not enough data waiting in the port";
    case ecNoAddress: return "No address to connect to";
    case ecConnectFailed: return "Could not connect";
    case ecNoMoreTriggers: return "No more trigger slots";
    case ecTriggerTooLong: return "Data trigger too long";
    case ecBadTriggerHandle: return "Bad trigger handle";
    default: return "";
  }
}

}  // namespace tovrik
