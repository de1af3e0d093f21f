// Recording a place and returning to it.
//
// SaveData, the first 12 bytes of the instance:
//   +0  resumePos      the position of the latest VwStreamTell
//   +4  sectionPos     the image descriptor of the place's image, or, after
//                      an image's last row, the block that follows the image
//   +8  rowsDelivered  rows of that image the host had received
//   +10 2 bytes        the host's own; they come back unchanged
//
// A return is one transition: the instance's stand against the record is
// told by StandingOf, and kReturnSteps gives the step; a rebuild's kind is
// told by RecordedPosition and kRebuilds.
// Only the seek-only action leaves the decoder state as it is; every other
// rebuilds the place, and VwStreamRead re-makes the rows the host already
// holds without handing them out, reports included.
#include "gif/position.h"

#include <string.h>

#include "frame/hostfile.h"
#include "gif/image.h"
#include "gif/scanner.h"

namespace gf {

namespace {

using A = ReturnAction;
using S = ReturnStep;

} // namespace

// The first table: where the instance stands, in the order of Standing.
// Each entry: with the seek, without it.
//
// Only at the very place does a seek suffice. Elsewhere the place is
// rebuilt; without the seek, a place the instance stands at (or whose rows
// it has still to re-make) is simply gone on from, as the seek would have
// left it.
// clang-format off
const StepBySeek kReturnSteps[kStandings] = {
    //  with the seek      without it
    {S::kSeekOnly,      S::kGoOn},      // kAtPlace
    {S::kRebuild,       S::kGoOn},      // kAtPlaceMoved
    {S::kRebuild,       S::kGoOn},      // kRowsToReplay
    {S::kRebuild,       S::kGoOn},      // kAfterLastRow
    {S::kRebuild,       S::kRebuild},   // kElsewhere
};

// The second table: the rebuild of a record of each kind, in the order of
// RecordKind.
const ReturnAction kRebuilds[kRecordKinds] = {
    A::kRebuildImage,  // kImageRows
    A::kRebuildEmpty,  // kEmptySection
    A::kStandBehind,   // kBehindImage
};
// clang-format on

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

// The instance's own kind of place, as a record made there names it.
RecordKind KindOf(Place place) {
  switch (place) {
  case Place::kEmpty:
    return RecordKind::kEmptySection;
  case Place::kBehindImage:
  case Place::kEnd:
    return RecordKind::kBehindImage;
  case Place::kImage:
    break;
  }
  return RecordKind::kImageRows;
}

// The quick way only seeks: it needs the instance's window of the file to
// end where the record's did. A host whose reads split differently on
// another pass (or a rebuild that read ahead further) leaves the DataBuffer
// filled up to another position, and a seek to the record's would skip
// bytes or read some twice; so would one to a position the host could not
// tell.
bool WindowEndsAtRecord(const FilterInstance *inst) {
  return inst->resumePos != kNoPosition && inst->resumePos == inst->filePos;
}

void Carry(FilterInstance *inst, ReturnAction action) {
  if (action == ReturnAction::kGoOn)
    return;
  if (action == ReturnAction::kSeekOnly) {
    // The instance stands at the recorded place: only the file may have
    // moved since. A place behind an image is one place whatever count its
    // record holds (the count of the image before it).
    if (IsBehindImage(inst->place))
      KeepRecordedCount(inst);
    HostSeek(inst, static_cast<int32_t>(inst->resumePos), 0);
    return;
  }
  // A rebuild re-makes what the host had before the recorded place: the
  // image's set-up, or the end of the image before. It reports nothing;
  // the host had those reports with the straight read.
  Replay quiet(inst);
  switch (action) {
  case ReturnAction::kRebuildImage:
    inst->imagePos = inst->sectionPos;
    ImageSetup(inst);
    StartOver(inst);
    return;
  case ReturnAction::kRebuildEmpty:
    // No descriptor is read from where no image was.
    inst->imagePos = inst->sectionPos;
    EmptyImageSetup(inst);
    StartOver(inst);
    return;
  case ReturnAction::kStandBehind:
    StandBehindImage(inst);
    return;
  case ReturnAction::kSeekOnly:
  case ReturnAction::kGoOn:
    return;
  }
}

} // namespace

Position RecordedPosition(FilterInstance *inst) {
  Position p{RecordKind::kImageRows, inst->resumePos, inst->sectionPos,
             inst->rowsDelivered};
  // A place the instance already stands in keeps its kind: the quick way
  // is closed to it only when the host's tell failed or its reads split
  // otherwise.
  if (inst->sectionPos == inst->imagePos && inst->place != Place::kImage) {
    p.kind = KindOf(inst->place);
    return p;
  }
  if (inst->sectionPos == kNoPosition) {
    p.kind = RecordKind::kEmptySection; // an empty section records none
    return p;
  }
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
      p.kind = RecordKind::kBehindImage;
    else if (before == kTrailer)
      p.kind = RecordKind::kEmptySection;
  }
  return p;
}

Standing StandingOf(const FilterInstance *inst) {
  if (inst->imagePos == inst->sectionPos) {
    // The record's image (or empty section, or place behind an image).
    if (IsBehindImage(inst->place) || inst->rowsDelivered == inst->currentRow)
      return WindowEndsAtRecord(inst) ? Standing::kAtPlace
                                      : Standing::kAtPlaceMoved;
    return inst->rowsDelivered > inst->currentRow ? Standing::kRowsToReplay
                                                  : Standing::kElsewhere;
  }
  // The place the straight read reaches after an image's last row, where
  // sectionPos names the block after the image data.
  if (inst->sectionPos == inst->window.nextBlockPos &&
      inst->rowsDelivered == inst->currentRow &&
      inst->currentRow >= RowsOf(inst))
    return Standing::kAfterLastRow;
  return Standing::kElsewhere;
}

void Return(FilterInstance *inst, bool withSeek) {
  // The stand first: the classifier may move the file.
  const Standing standing = StandingOf(inst);
  const StepBySeek &steps = kReturnSteps[static_cast<int>(standing)];
  ReturnAction action = ReturnAction::kGoOn;
  switch (withSeek ? steps.withSeek : steps.withoutSeek) {
  case ReturnStep::kSeekOnly:
    action = ReturnAction::kSeekOnly;
    break;
  case ReturnStep::kGoOn:
    break;
  case ReturnStep::kRebuild:
    // Only here is the record classified: the classifier may read the
    // file, and a rebuild seeks anyway.
    action = kRebuilds[static_cast<int>(RecordedPosition(inst).kind)];
    break;
  }
  inst->returnStanding = static_cast<uint8_t>(standing);
  inst->returnAction = static_cast<uint8_t>(action);
  Carry(inst, action);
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
  gf::Return(inst, true);
  return 0;
}

} // extern "C"
