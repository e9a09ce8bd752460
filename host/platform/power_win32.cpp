// The sleep switch on Windows: the calling thread's execution state.
#include <windows.h>

#include "../lease.h"

namespace zelk {

const char* const powerRefusedText = "Windows did not change the sleep setting";

bool keepSystemAwake(bool on) {
  // Never the display flag: the screen may still turn off, only idle sleep is held off.
  EXECUTION_STATE state = on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
  return SetThreadExecutionState(state) != 0;
}

}  // namespace zelk
