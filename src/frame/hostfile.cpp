#include "frame/hostfile.h"

#include "frame/hostcall.h"

namespace gf {

static HostFile *FileOf(FilterInstance *inst) {
  return inst->local->hostFile;
}

uint16_t HostRead(FilterInstance *inst, void *buffer, uint16_t count) {
  HostFile *file = FileOf(inst);
  // The host writes the count on every call; start from 0 so that a host
  // that forgets cannot make the filter act on bytes it never received.
  uint32_t got = 0;
  CallHost(file->read, file, buffer, count, &got);
  // A host that claims more than was asked is held to what was asked.
  if (got > count)
    got = count;
  return static_cast<uint16_t>(got);
}

void HostSeek(FilterInstance *inst, int32_t offset, int32_t origin) {
  HostFile *file = FileOf(inst);
  CallHost(file->seek, file, origin, offset);
}

uint32_t HostTell(FilterInstance *inst) {
  HostFile *file = FileOf(inst);
  uint32_t pos = 0;
  if (CallHost(file->tell, file, &pos) != 0)
    return 0xFFFFFFFFu;
  return pos;
}

} // namespace gf
