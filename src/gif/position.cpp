// Recording a place and returning to it.
//
// SaveData, the first 12 bytes of the instance:
//   +0  resumePos      the position of the latest VwStreamTell
//   +4  sectionPos     the image descriptor of the place's image, or, after
//                      an image's last row, the block that follows the image
//   +8  rowsDelivered  rows of that image the host had received
//   +10 2 bytes        the host's own; they come back unchanged
//
// A return either only seeks (the instance still holds the decoder state of
// that very place) or rebuilds the image and lets VwStreamRead re-produce
// the rows the host already holds without handing them out.
#include <string.h>

#include "frame/hostfile.h"
#include "gif/image.h"
#include "gif/scanner.h"

namespace gf {

// A place behind an image keeps the count of its record, but no count
// below 0.
void KeepRecordedCount(FilterInstance *inst) {
  if (inst->rowsDelivered < 0)
    inst->rowsDelivered = 0;
  inst->currentRow = inst->rowsDelivered;
}

namespace {

// Rows start over from the image's first; a recorded count the image
// cannot have is taken as the nearest it can (an image without rows counts
// its end break as 1).
void StartOver(FilterInstance *inst) {
  inst->currentRow = 0;
  const int16_t most = RowsOf(inst);
  if (inst->rowsDelivered < 0)
    inst->rowsDelivered = 0;
  if (inst->rowsDelivered > most)
    inst->rowsDelivered = most;
}

// A place after an image's last row: what comes next is the next image, so
// the file is left at its descriptor for VwStreamSection and nothing more
// of the image is handed out. The instance then stands at that place and
// no longer holds the image's decoder state: a return to the image
// rebuilds it. The record keeps the count it came with (the rows of the
// image before), so that a record made here again equals the one the host
// returned with, as it equals the record the straight read made here.
void StandBehindImage(FilterInstance *inst) {
  HostSeek(inst, static_cast<int32_t>(inst->sectionPos), 0);
  const bool found = BlockScanner(inst) == 1;
  inst->place = found ? Place::kBehindImage : Place::kEnd;
  inst->facts.noRows = true;
  inst->facts.noImageAhead = !found;
  inst->imagePos = inst->sectionPos;
  KeepRecordedCount(inst);
}

} // namespace

bool StandsAtRecordedPlace(const FilterInstance *inst) {
  if (inst->rowsDelivered < inst->currentRow)
    return false; // the host holds fewer rows than the decoder produced
  if (inst->imagePos == inst->sectionPos)
    return true; // the record's image: its rows up to the count re-produce
  // The place the straight read reaches after an image's last row, where
  // sectionPos names the block after the image data.
  return inst->sectionPos == inst->lzw.nextBlockPos &&
         inst->rowsDelivered == inst->currentRow &&
         inst->currentRow >= RowsOf(inst);
}

Place RecordedPlace(FilterInstance *inst) {
  // A place the instance already stands in keeps its kind: the quick way
  // is closed to it only when the host's tell failed or its reads split
  // otherwise.
  if (inst->sectionPos == inst->imagePos && inst->place != Place::kImage)
    return inst->place;
  if (inst->sectionPos == kNoPosition)
    return Place::kEmpty; // an empty section records no position
  // The others tell themselves apart by the byte before them: the 0 that
  // ends image data, the trailer of a place where no image followed (a
  // record of an empty section made before empty sections recorded no
  // position), or the "," of an image separator.
  if (inst->sectionPos != inst->imagePos && inst->sectionPos > 0) {
    uint8_t before = kIntroImage;
    HostSeek(inst, static_cast<int32_t>(inst->sectionPos - 1), 0);
    if (HostRead(inst, &before, 1) != 1)
      before = kIntroImage;
    if (before == kBlockTerminator)
      return Place::kBehindImage;
    if (before == kTrailer)
      return Place::kEmpty;
  }
  return Place::kImage;
}

void RebuildPlace(FilterInstance *inst) {
  // Neither an empty section nor a place behind an image reads a
  // descriptor from where no image was.
  switch (RecordedPlace(inst)) {
  case Place::kEmpty:
    inst->imagePos = inst->sectionPos;
    EmptyImageSetup(inst);
    StartOver(inst);
    return;
  case Place::kBehindImage:
  case Place::kEnd:
    StandBehindImage(inst);
    return;
  case Place::kImage:
    inst->imagePos = inst->sectionPos;
    ImageSetup(inst);
    StartOver(inst);
    return;
  }
}

} // namespace gf

extern "C" {

VW_API void VW_CALL VwGetData(void *destination, FilterInstance *inst) {
  memcpy(destination, inst, sizeof(SaveData));
}

VW_API void VW_CALL VwSetData(const void *source, FilterInstance *inst) {
  memcpy(inst, source, sizeof(SaveData)); // taken as it comes
}

VW_API int16_t VW_CALL VwStreamTell(StreamLocal *local, FilterInstance *inst) {
  (void)local; // the position is that of the latest stream call's file
  inst->resumePos = gf::HostTell(inst);
  return 0;
}

VW_API int16_t VW_CALL VwStreamSeek(StreamLocal *local, FilterInstance *inst) {
  inst->local = local;
  // A place behind an image is one place whatever count its record holds
  // (the count of the image before it).
  const bool behind = gf::IsBehindImage(inst->place);
  // The quick way only seeks: it needs the instance at the recorded place
  // and its window of the file ending where the record's did. A host whose
  // reads split differently on another pass (or a rebuild that read ahead
  // further) leaves the DataBuffer filled up to another position, and a
  // seek to the record's would skip bytes or read some twice; so would one
  // to a position the host could not tell. Those places are rebuilt.
  if (inst->imagePos == inst->sectionPos &&
      (inst->rowsDelivered == inst->currentRow || behind) &&
      inst->resumePos != gf::kNoPosition && inst->resumePos == inst->filePos) {
    // The instance stands at the recorded place: only the file may have
    // moved since.
    if (behind)
      gf::KeepRecordedCount(inst);
    gf::HostSeek(inst, static_cast<int32_t>(inst->resumePos), 0);
    return 0;
  }
  gf::RebuildPlace(inst);
  return 0;
}

} // extern "C"
