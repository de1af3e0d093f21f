// The test accessors (include/giffilter/testing.h). Hidden like every
// other internal name, so only code linked against the static library
// reaches them; the Windows DLL, built freestanding, has no memory hooks
// and leaves them out.
#if !defined(_WIN32)
#include "giffilter/testing.h"

#include "frame/instance.h"
#include "platform/globalmem.h"

extern "C" {

void GfTestViewOf(const FilterInstance *inst, GfTestView *view) {
  view->imagePos = inst->imagePos;
  view->imageWidth = inst->imageWidth;
  view->imageHeight = inst->imageHeight;
  view->currentRow = inst->currentRow;
  view->rowsDelivered = inst->rowsDelivered;
  view->place = static_cast<uint8_t>(inst->place);
  view->rowLess = inst->facts.noRows ? 1 : 0;
}

VwRoutine GfTestSlot(const FilterInstance *inst, int n) {
  return n >= 1 && n <= VW_SLOT_COUNT ? inst->slots[n - 1] : nullptr;
}

GfTestMemStats GfTestMemGetStats(void) {
  const gf::GlobalMemStats s = gf::GlobalMemGetStats();
  return GfTestMemStats{s.liveBlocks, s.allocCalls, s.lockedBlocks};
}

void GfTestMemFailAt(long n) { gf::GlobalMemFailAt(n); }

void GfTestMemResetCounts(void) { gf::GlobalMemResetCounts(); }

} // extern "C"

static_assert(GF_TEST_PLACE_IMAGE == static_cast<int>(gf::Place::kImage) &&
                  GF_TEST_PLACE_EMPTY == static_cast<int>(gf::Place::kEmpty) &&
                  GF_TEST_PLACE_BEHIND_IMAGE ==
                      static_cast<int>(gf::Place::kBehindImage) &&
                  GF_TEST_PLACE_END == static_cast<int>(gf::Place::kEnd),
              "the view's place numbers are the instance's");
#endif
