// Typed calls of the eight output slots the filter uses, through CallHost
// so that a routine of either 32-bit convention works. Every call passes
// user1 and user2 last.
#pragma once

#include "frame/hostcall.h"
#include "frame/instance.h"
#include "platform/invariant.h"

namespace gf {

template <typename Fn> inline Fn Slot(FilterInstance *inst, int n) {
  return reinterpret_cast<Fn>(inst->slots[n - 1]);
}

// 0 lets the row loop go on; anything else makes it return to the host.
inline int16_t OutBreak(FilterInstance *inst, int32_t kind) {
  return CallHost(Slot<OutBreakFn>(inst, VW_SLOT_BREAK), kind, 0, inst->user1,
                  inst->user2);
}
inline void OutSectionKind(FilterInstance *inst) {
  CallHost(Slot<OutSectionKindFn>(inst, VW_SLOT_SECTION_KIND),
           VW_SECTION_BITMAP, 0, 0, inst->user1, inst->user2);
}
// Not while the filter re-makes what the host already holds after a
// return: the host had those reports the first time.
inline void OutFatalError(FilterInstance *inst, int32_t code) {
  if (inst->replaying)
    return;
  CallHost(Slot<OutFatalErrorFn>(inst, VW_SLOT_FATAL_ERROR), code, inst->user1,
           inst->user2);
}
inline void OutBitmapHeader(FilterInstance *inst) {
  CallHost(Slot<OutBitmapHeaderFn>(inst, VW_SLOT_BITMAP_HEADER),
           &inst->bitmapHeader, inst->user1, inst->user2);
}
inline void OutPaletteBegin(FilterInstance *inst) {
  CallHost(Slot<OutPaletteBeginFn>(inst, VW_SLOT_PALETTE_BEGIN), inst->user1,
           inst->user2);
}
inline void OutPaletteEntry(FilterInstance *inst, uint8_t r, uint8_t g,
                            uint8_t b) {
  CallHost(Slot<OutPaletteEntryFn>(inst, VW_SLOT_PALETTE_ENTRY), r, g, b,
           inst->user1, inst->user2);
}
// One OutPaletteEntry for each of the palette's paletteCount entries, three
// bytes each from rgb, in order.
inline void OutPaletteEntries(FilterInstance *inst, const uint8_t *rgb) {
  GF_INVARIANT(inst->paletteCount <= 256); // rgb is 768 bytes of LineBuffer
#if defined(__i386__)
  GfCallHostPalette(inst, rgb);
#else
  for (unsigned i = 0; i < inst->paletteCount; ++i)
    OutPaletteEntry(inst, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
#endif
}
inline void OutPaletteEnd(FilterInstance *inst) {
  CallHost(Slot<OutPaletteEndFn>(inst, VW_SLOT_PALETTE_END), inst->user1,
           inst->user2);
}
inline void OutScanLine(FilterInstance *inst) {
  CallHost(Slot<OutScanLineFn>(inst, VW_SLOT_SCAN_LINE), inst->lineBuffer,
           inst->user1, inst->user2);
}

} // namespace gf
