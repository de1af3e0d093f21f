// The test accessors (include/giffilter/testing.h). Hidden like every
// other internal name, so only code linked against the static library
// reaches them; the Windows DLL, built freestanding, has no memory hooks
// and leaves them out.
#if !defined(_WIN32)
#include "giffilter/testing.h"

#include <string.h>

#include "frame/instance.h"
#include "gif/position.h"
#include "platform/globalmem.h"

extern "C" {

// Takes a snapshot: the view is cleared first, then filled from plain fields of the instance.
// Nothing in inst changes and no buffer is locked, so later filter calls do not show in a view
// already taken.
void GfTestViewOf(const FilterInstance *inst, GfTestView *view) {
  *view = GfTestView{};
  view->imagePos = inst->imagePos;
  view->imageWidth = inst->imageWidth;
  view->imageHeight = inst->imageHeight;
  view->currentRow = inst->currentRow;
  view->rowsDelivered = inst->rowsDelivered;
  view->place = static_cast<uint8_t>(inst->place);
  view->rowLess = inst->facts.noRows ? 1 : 0;
  view->dataEnded = inst->facts.dataEnded ? 1 : 0;
  view->standing = inst->returnStanding;
  view->action = inst->returnAction;
  view->dataPos = inst->dataPos;
  view->palettePos = inst->palettePos;
  view->paletteCount = inst->paletteCount;
  view->rowBytes = inst->rowBytes;
  view->hasStore = inst->interlaceStore != nullptr ? 1 : 0;
  view->storeUsed = inst->storeUsed;
  view->storeSize = inst->storeSize;
  view->pass2Offset = inst->pass2Offset;
  view->pass3Offset = inst->pass3Offset;
  // VwStreamOpen derives both from the header's flags byte even when the file has no global table:
  // size bits of 2 give globalBits 3 and globalCount 8. Only hasGlobalTable tells whether the
  // entries exist.
  view->globalCount = inst->globalCount;
  view->globalBits = inst->globalBits;
  view->hasGlobalTable = inst->hasGlobalTable;
  const GlobalHandle buffers[] = {
      inst->lineBufferHandle, inst->window.dataBufferHandle,
      inst->lzw.stackHandle, inst->lzw.suffixHandle, inst->lzw.prefixHandle};
  // The sum starts from the zero set at the top. It is 5 after a successful open and 0 after a
  // failed open or a close, since both null the handles. The interlace store is not counted here;
  // hasStore reports it.
  for (GlobalHandle h : buffers)
    view->workBuffers += h != nullptr ? 1 : 0;
  view->local = inst->local;
}

// Copies from the start of the store and returns the bytes copied, 0 without a store. The limit is
// storeUsed, not storeSize: with 300 bytes used, a request for 1000 copies and returns 300.
uint32_t GfTestStoreRead(const FilterInstance *inst, uint8_t *to,
                         uint32_t size) {
  if (inst->interlaceStore == nullptr)
    return 0;
  const uint32_t n = size < inst->storeUsed ? size : inst->storeUsed;
  const void *p = gf::GlobalLock(inst->interlaceStore);
  memcpy(to, p, n);
  gf::GlobalUnlock(inst->interlaceStore);
  return n;
}

// Overwrites bytes already in use and leaves storeUsed as it was. A range that does not fit is
// dropped whole, without a report.
void GfTestStoreWrite(FilterInstance *inst, uint32_t offset,
                      const uint8_t *from, uint32_t size) {
  // The offset is tested first so that the subtraction cannot wrap, and offset + size is never
  // formed because that sum could. With 100 bytes used, offset 90 takes size 10 but not 11.
  if (inst->interlaceStore == nullptr || offset > inst->storeUsed ||
      size > inst->storeUsed - offset)
    return;
  uint8_t *p = static_cast<uint8_t *>(gf::GlobalLock(inst->interlaceStore));
  memcpy(p + offset, from, size);
  // Pairs with the lock above: VwStreamClose frees the store without unlocking it, so no lock may
  // outlast a call.
  gf::GlobalUnlock(inst->interlaceStore);
}

// Slots count from 1, as in Slot() of frame/output.h, so VW_SLOT_COUNT itself is valid; a number
// outside the range gives null instead of reading past the array.
VwRoutine GfTestSlot(const FilterInstance *inst, int n) {
  return n >= 1 && n <= VW_SLOT_COUNT ? inst->slots[n - 1] : nullptr;
}

GfTestMemStats GfTestMemGetStats(void) {
  const gf::GlobalMemStats s = gf::GlobalMemGetStats();
  return GfTestMemStats{s.liveBlocks, s.allocCalls, s.lockedBlocks};
}

GfTestMemRequest GfTestMemRequestOf(long n) {
  const gf::GlobalMemRequest r = gf::GlobalMemRequestOf(n);
  return GfTestMemRequest{r.bytes, r.resize ? 1 : 0};
}

void GfTestMemFailAt(long n) { gf::GlobalMemFailAt(n); }

void GfTestMemResetCounts(void) { gf::GlobalMemResetCounts(); }

} // extern "C"

// GfTestViewOf hands the place over as a bare number, so a renumbered enumerator must stop the
// build here rather than mislead a test.
static_assert(GF_TEST_PLACE_IMAGE == static_cast<int>(gf::Place::kImage) &&
                  GF_TEST_PLACE_EMPTY == static_cast<int>(gf::Place::kEmpty) &&
                  GF_TEST_PLACE_BEHIND_IMAGE ==
                      static_cast<int>(gf::Place::kBehindImage) &&
                  GF_TEST_PLACE_END == static_cast<int>(gf::Place::kEnd),
              "the view's place numbers are the instance's");
static_assert(GF_TEST_AT_PLACE == static_cast<int>(gf::Standing::kAtPlace) &&
                  GF_TEST_AT_PLACE_MOVED ==
                      static_cast<int>(gf::Standing::kAtPlaceMoved) &&
                  GF_TEST_ROWS_TO_REPLAY ==
                      static_cast<int>(gf::Standing::kRowsToReplay) &&
                  GF_TEST_AFTER_LAST_ROW ==
                      static_cast<int>(gf::Standing::kAfterLastRow) &&
                  GF_TEST_ELSEWHERE ==
                      static_cast<int>(gf::Standing::kElsewhere),
              "the view's stand numbers are the table's");
static_assert(GF_TEST_SEEK_ONLY ==
                      static_cast<int>(gf::ReturnAction::kSeekOnly) &&
                  GF_TEST_GO_ON == static_cast<int>(gf::ReturnAction::kGoOn) &&
                  GF_TEST_REBUILD_IMAGE ==
                      static_cast<int>(gf::ReturnAction::kRebuildImage) &&
                  GF_TEST_REBUILD_EMPTY ==
                      static_cast<int>(gf::ReturnAction::kRebuildEmpty) &&
                  GF_TEST_STAND_BEHIND ==
                      static_cast<int>(gf::ReturnAction::kStandBehind),
              "the view's action numbers are the table's");
#endif
