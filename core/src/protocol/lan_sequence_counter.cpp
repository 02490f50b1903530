/*
 * Creates the process-wide counter, starting at 1, on first use.
 */
#include "core/src/protocol/lan_sequence_counter.h"

namespace kestrune {

LanSequenceCounter& LanSequenceCounter::shared() {
  static LanSequenceCounter counter;
  return counter;
}

}  // namespace kestrune
