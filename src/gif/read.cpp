// Row delivery: the rows of the current image top to bottom, each followed
// by one break, for as long as the host's break routine answers 0.
//
// Source of row r of an interlaced image (the store holds passes 1 to 3
// packed, in the order of the data):
//   r odd              decoded now: the next pass-4 row of the data
//   r = 2, 6, 10, ...  store, pass3Offset + (r - 2) / 4 rows
//   r = 0, 8, 16, ...  store, r / 8 rows
//   r = 4, 12, 20, ... store, pass2Offset + (r - 4) / 8 rows
#include <string.h>

#include "frame/hostfile.h"
#include "frame/output.h"
#include "gif/image.h"
#include "gif/imagedata.h"
#include "gif/position.h"
#include "gif/scanner.h"
#include "lzw/rowdecoder.h"
#include "platform/invariant.h"

namespace gf {

namespace {

uint32_t StoreOffset(const FilterInstance *inst, unsigned r) {
  const uint32_t rb = inst->rowBytes;
  if ((r & 3) == 2)
    return inst->pass3Offset + ((r - 2) / 4) * rb;
  if ((r & 7) == 0)
    return (r / 8) * rb;
  return inst->pass2Offset + ((r - 4) / 8) * rb;
}

// Copies a stored row to the LineBuffer. A row the store could not take
// (its creation or growth failed) is delivered as zeros.
void CopyStoredRow(FilterInstance *inst, unsigned r) {
  uint32_t off = StoreOffset(inst, r);
  // The read-ahead appended every even row: only a store that stopped
  // taking rows (or was never made) lacks one.
  GF_INVARIANT(inst->interlaceStore == nullptr || inst->facts.storeFailed ||
               off + inst->rowBytes <= inst->storeUsed);
  if (inst->interlaceStore == nullptr ||
      off + inst->rowBytes > inst->storeUsed) {
    memset(inst->lineBuffer, 0, inst->rowBytes);
    return;
  }
  const uint8_t *store =
      static_cast<const uint8_t *>(GlobalLock(inst->interlaceStore));
  memcpy(inst->lineBuffer, store + off, inst->rowBytes);
  GlobalUnlock(inst->interlaceStore);
}

} // namespace

int32_t EndOfImage(FilterInstance *inst) {
  // The last row can be complete before the code reader enters the last
  // sub-block (say it holds only the end code): then the terminator is
  // found here, without decoding, instead of trusting stale fields.
  if (!inst->facts.dataEnded)
    SkipToTerminator(inst);
  int32_t kind = VW_BREAK_END;
  if (inst->window.nextIntroducer != kTrailer) {
    inst->sectionPos = inst->window.nextBlockPos;
    HostSeek(inst, static_cast<int32_t>(inst->window.nextBlockPos), 0);
    if (BlockScanner(inst) == 1)
      kind = VW_BREAK_SECTION;
  }
  if (kind == VW_BREAK_END)
    inst->facts.noImageAhead = true;
  return kind;
}

void ProduceRows(FilterInstance *inst) {
  switch (inst->place) {
  case Place::kBehindImage:
  case Place::kEnd:
    // The image before is over; the next one is a new section.
    KeepRecordedCount(inst);
    return;
  case Place::kImage:
  case Place::kEmpty:
    break;
  }
  if (inst->facts.noRows) {
    // An image without rows still ends with its one end-of-image break.
    // The break counts as its one "row", so that a place before it and a
    // place after it are told apart and a return to either is exact.
    if (inst->rowsDelivered <= 0) {
      inst->currentRow = inst->rowsDelivered = 1;
      OutBreak(inst, EndOfImage(inst));
    } else if (inst->currentRow <= 0) {
      // A return to the place after that break: the end-of-image step is
      // taken again without the break (or its reports), so the file and
      // what follows stand as they did there.
      Replay quiet(inst);
      EndOfImage(inst);
    }
    inst->currentRow = inst->rowsDelivered = 1;
    return;
  }

  const int16_t height = static_cast<int16_t>(inst->imageHeight);
  if (inst->rowsDelivered > height)
    inst->rowsDelivered = height;
  // Nothing exists past the image's last row: once every row has been
  // produced the loop ends, whatever the last answer was.
  while (inst->currentRow < height) {
    const unsigned r = static_cast<unsigned>(inst->currentRow);
    // A row the host holds already is re-made without any output, the
    // reports its decoding makes included.
    Replay quiet(inst, inst->currentRow < inst->rowsDelivered);
    // An image with rows is 1..4096 wide: each row fits the LineBuffer.
    GF_INVARIANT(inst->currentRow >= 0 && inst->imageWidth >= 1 &&
                 inst->imageWidth <= kLineBufferBytes &&
                 inst->rowBytes <= inst->imageWidth);
    bool whole = true;
    if (inst->interlaced && (r & 1) == 0) {
      // Stored rows that the read-ahead could not fill were reported then.
      CopyStoredRow(inst, r);
    } else {
      whole = DecodeImageRow(inst) == kRowComplete;
      PackImageRow(inst);
    }
    inst->currentRow++;
    // A damaged file may end the data early or put an end code before the
    // last pixel. The image still gets all its rows (what the data did not
    // fill is 0) and its usual last break, so the images after it follow;
    // the host is told once per image, at the first incomplete row. A row
    // re-produced after a return counts as told, as it was the first time.
    const bool report = !whole && !inst->facts.damaged;
    if (!whole)
      inst->facts.damaged = true;
    if (inst->currentRow != inst->rowsDelivered + 1) {
      // The host holds this row already: no output for it. When it is the
      // last, the end-of-image step is taken again (without its break), so
      // that a return to the place after it finds the file and what
      // follows as they were there.
      if (inst->currentRow == height)
        EndOfImage(inst);
      continue;
    }

    inst->rowsDelivered++;
    if (report)
      OutFatalError(inst, VW_FATAL_BAD_DATA);
    OutScanLine(inst);
    const int32_t kind =
        inst->currentRow != height ? VW_BREAK_ROW : EndOfImage(inst);
    if (OutBreak(inst, kind) != 0)
      break;
  }
  inst->rowsDelivered = inst->currentRow;
}

void FinishRebuiltImage(FilterInstance *inst) {
  // Only a rebuilt place (the record names the instance's image) whose
  // count covers every row: one inside the image keeps its rows for
  // VwStreamRead to hand out, and a record of another place restored
  // without its seek does not finish an image it does not name.
  if (StandingOf(inst) == Standing::kRowsToReplay &&
      inst->rowsDelivered >= RowsOf(inst))
    ProduceRows(inst);
}

} // namespace gf

extern "C" VW_API int16_t VW_CALL VwStreamRead(StreamLocal *local,
                                               FilterInstance *inst) {
  using namespace gf;
  inst->local = local;
  // A record restored without the seek that belongs to it: return to its
  // place first, as the seek would have.
  Return(inst, false);
  ProduceRows(inst);
  return 0;
}
