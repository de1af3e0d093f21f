// Creating and releasing the two blocks, and the output routine slots.
#include <string.h>

#include "frame/instance.h"

namespace {

// Fills every slot the host has not given a routine of its own. The
// caller-cleans convention makes one routine safe for every argument list;
// returning 0 lets a host without OutBreak take all rows in one call.
int32_t VW_CALL DefaultOutputRoutine(void) { return 0; }

VwRoutine DefaultRoutine() {
  return reinterpret_cast<VwRoutine>(DefaultOutputRoutine);
}

} // namespace

extern "C" {

VW_API FilterInstance *VW_CALL VwAllocProc(void) {
  GlobalHandle h =
      GlobalAlloc(gf::kGmemFixed | gf::kGmemZeroInit, sizeof(FilterInstance));
  if (h == nullptr)
    return nullptr;
  FilterInstance *inst = static_cast<FilterInstance *>(GlobalLock(h));
  inst->instanceHandle = h;
  return inst;
}

VW_API void VW_CALL VwFreeProc(FilterInstance *instance) {
  GlobalHandle h = instance->instanceHandle;
  if (h == nullptr)
    return;
  GlobalUnlock(h);
  GlobalFree(h);
}

VW_API void VW_CALL VwLocalUp(HostFile *hostFile, StreamLocal **localOut,
                              FilterInstance *instance) {
  GlobalHandle h =
      GlobalAlloc(gf::kGmemFixed | gf::kGmemZeroInit, sizeof(StreamLocal));
  if (h == nullptr) {
    *localOut = nullptr;
  } else {
    StreamLocal *local = static_cast<StreamLocal *>(GlobalLock(h));
    local->clearedAt0 = 0;
    local->clearedAt4 = 0;
    local->clearedAt8 = 0;
    local->hostFile = hostFile;
    local->handle = h;
    *localOut = local;
  }
  // Also when the block could not be had: the slots are reset either way.
  for (int i = 0; i < VW_SLOT_COUNT; ++i)
    instance->slots[i] = DefaultRoutine();
}

VW_API void VW_CALL VwLocalDown(StreamLocal *local, HostFile **hostFileOut) {
  HostFile *file = local->hostFile;
  GlobalHandle h = local->handle;
  GlobalUnlock(h);
  GlobalFree(h);
  *hostFileOut = file;
}

VW_API void VW_CALL VwSetSoRtn(int16_t slotNumber, VwRoutine routine,
                               FilterInstance *instance) {
  if (slotNumber < 1 || slotNumber > VW_SLOT_COUNT)
    return;
  instance->slots[slotNumber - 1] = routine ? routine : DefaultRoutine();
}

VW_API void VW_CALL VwSetUser(uint32_t user1, uint32_t user2,
                              FilterInstance *instance) {
  instance->user1 = user1;
  instance->user2 = user2;
}

} // extern "C"
