// Extensions are skipped unread: each costs one-byte reads of its
// introducer, label and sub-block sizes and one relative seek per data
// sub-block.
#include "gif/scanner.h"

#include "frame/hostfile.h"
#include "frame/output.h"

namespace gf {

namespace {

// One byte, or false at the end of the file (reported once; the scan then
// ends, so it never acts on a byte that no read supplied).
bool ReadByte(FilterInstance *inst, uint8_t *b) {
  if (HostRead(inst, b, 1) == 1)
    return true;
  OutFatalError(inst, VW_FATAL_BAD_DATA);
  return false;
}

} // namespace

int16_t BlockScanner(FilterInstance *inst) {
  for (;;) {
    uint8_t intro = 0;
    if (!ReadByte(inst, &intro))
      return 0;
    if (intro != kIntroExtension)
      return intro == kIntroImage ? 1 : 0;
    uint8_t label = 0;
    HostRead(inst, &label, 1); // every label is skipped alike
    for (;;) {
      uint8_t size = 0;
      if (!ReadByte(inst, &size))
        return 0;
      if (size == 0)
        break; // the block terminator ends the extension
      HostSeek(inst, size, 1);
    }
  }
}

} // namespace gf
