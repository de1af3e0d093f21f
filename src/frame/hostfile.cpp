// Every access keeps filePos, the position at which the filter's own reads
// and seeks have left the file. A return to a recorded place compares it
// with the recorded position: only when the two agree does the decoder's
// window of the file continue where the record's did.
//
// A read that gives nothing ends the file at its position (fileEnd), for
// the rest of the stream: no later read asks the host for a byte at or past
// it, and a read that starts before it asks for no more than lies in
// between. A host whose stream has nothing ready at one moment and more at
// the next would otherwise hand the filter a file with a hole in it, and
// the decoder would take whatever came after the hole for the bytes that
// belong there (a length byte, a descriptor). So the filter reads such a
// stream exactly as the file cut where the read gave nothing.
#include "frame/hostfile.h"

#include "frame/hostcall.h"
#include "platform/invariant.h"

namespace gf {

static HostFile *FileOf(FilterInstance *inst) { return inst->local->hostFile; }

// One call of the host's read entry; *failed when it returned nonzero.
static uint16_t ReadCall(FilterInstance *inst, void *buffer, uint16_t count,
                         bool *failed) {
  *failed = false;
  if (count == 0)
    return 0;
  if (inst->fileEnded) {
    // Past the end nothing is asked; an unknown position counts as past it.
    if (inst->filePos >= inst->fileEnd)
      return 0;
    const uint32_t left = inst->fileEnd - inst->filePos;
    if (left < count)
      count = static_cast<uint16_t>(left);
  }
  HostFile *file = FileOf(inst);
  // The host writes the count on every call; start from 0 so that a host
  // that forgets cannot make the filter act on bytes it never received.
  uint32_t got = 0;
  *failed = CallHost(file->read, file, buffer, count, &got) != 0;
  // A host that claims more than was asked is held to what was asked.
  if (got > count)
    got = count;
  if (got == 0) {
    // Before any end, or before the one known (a read after a seek back).
    inst->fileEnded = true;
    inst->fileEnd = inst->filePos;
    return 0;
  }
  inst->filePos = AddPosition(inst->filePos, got);
  GF_INVARIANT(!inst->fileEnded || inst->filePos <= inst->fileEnd);
  return static_cast<uint16_t>(got);
}

uint16_t HostReadOnce(FilterInstance *inst, void *buffer, uint16_t count) {
  bool failed;
  return ReadCall(inst, buffer, count, &failed);
}

uint16_t HostRead(FilterInstance *inst, void *buffer, uint16_t count) {
  uint8_t *at = static_cast<uint8_t *>(buffer);
  uint16_t total = 0;
  while (total < count) {
    bool failed;
    uint16_t got = ReadCall(inst, at + total,
                            static_cast<uint16_t>(count - total), &failed);
    total = static_cast<uint16_t>(total + got);
    if (got == 0 || failed)
      break; // the end of the file, or a read the host could not make
  }
  return total;
}

void HostSeek(FilterInstance *inst, int32_t offset, int32_t origin) {
  HostFile *file = FileOf(inst);
  CallHost(file->seek, file, origin, offset);
  // Relative seeks are forward only (extension sub-blocks, the walk over
  // image data).
  inst->filePos =
      origin == 0 ? static_cast<uint32_t>(offset)
                  : AddPosition(inst->filePos, static_cast<uint32_t>(offset));
}

uint32_t HostTell(FilterInstance *inst) {
  HostFile *file = FileOf(inst);
  uint32_t pos = 0;
  if (CallHost(file->tell, file, &pos) != 0)
    return kNoPosition;
  return pos;
}

} // namespace gf
