#include "core/src/protocol/lan_sequence_counter.h"

namespace kestrune::lan_second_screen {

LanSequenceCounter& LanSequenceCounter::shared() {
  static LanSequenceCounter counter;
  return counter;
}

}  // namespace kestrune::lan_second_screen
