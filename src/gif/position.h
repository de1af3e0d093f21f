// Returns as one state machine: what a record says (a Position, told by one
// classifier), where the instance stands measured against it (a Standing),
// and two tables from the two to what the return does (a ReturnAction).
// The words are those of the glossary in README.md.
#pragma once

#include "frame/instance.h"

namespace gf {

// The kind of place a record names, told from its SaveData fields alone
// (and, for a position the instance does not stand at, the byte before it).
enum class RecordKind : uint8_t {
  kImageRows,    // sectionPos names an image descriptor: the place after
                 // `rows` rows of that image (0: the section start). A
                 // sectionPos that names no descriptor (a hostile record)
                 // reads as one too: the image is whatever stands there.
  kEmptySection, // sectionPos holds no position: the empty section
  kBehindImage,  // sectionPos names the block after an image's data (the
                 // byte before it is the data terminator): the place after
                 // the image's last row, before the next section
};
constexpr int kRecordKinds = 3;

// What a record says: one value.
struct Position {
  RecordKind kind;
  uint32_t filePos;    // resumePos: where the file stood at the record
  uint32_t sectionPos; // the image descriptor, the block after an image,
                       // or kNoPosition for the empty section
  int16_t rows;        // rows of that image the host held (an image
                       // without rows counts its end break as 1; behind an
                       // image, the count of the image before)
};

// Where the instance stands, measured against the record in its SaveData.
enum class Standing : uint8_t {
  kAtPlace,      // it holds the decoder state of that very place (the
                 // record's image with as many rows produced as the record
                 // counts; behind an image, behind that image whatever the
                 // count), and its window of the file ends at the record's
                 // file position
  kAtPlaceMoved, // the same place, but the window ends elsewhere (the host
                 // split its reads otherwise on this pass, a rebuild read
                 // further ahead) or the record holds no file position
  kRowsToReplay, // the record's image, fewer rows produced than the record
                 // counts: VwStreamRead re-makes them silently first
  kAfterLastRow, // the place a straight read reaches after an image's last
                 // row: the instance still holds the image, sectionPos
                 // names the block after its data
  kElsewhere,    // anywhere else: the record's image past the record's
                 // count, another image, an empty section, behind another
                 // image
};
constexpr int kStandings = 5;

// What a return does.
enum class ReturnAction : uint8_t {
  kSeekOnly,     // HostSeek to the record's file position, nothing more
  kGoOn,         // nothing now: VwStreamRead goes on from where it stands
  kRebuildImage, // ImageSetup at sectionPos; the recorded rows are re-made
                 // silently by the next VwStreamRead
  kRebuildEmpty, // the empty section again
  kStandBehind,  // the file to the next image descriptor (or the end), as
                 // the straight read left it after the image's last row
};

// What a return does to the decoder state, before the record's kind is
// known.
enum class ReturnStep : uint8_t {
  kSeekOnly, // the seek-only action
  kGoOn,     // the go-on action
  kRebuild,  // the record's place is made again: its kind says how
};

// One row of the first table: what VwStreamSeek does, and what
// VwStreamRead does when the host restored the record without the seek.
struct StepBySeek {
  ReturnStep withSeek;
  ReturnStep withoutSeek;
};

// The two tables of a return. kReturnSteps[standing] gives the step: only
// where the instance stands decides whether the file is sought, gone on
// from or rebuilt. kRebuilds[kind] gives the rebuild of a record of that
// kind. The classifier, which may read the file, runs only before a
// rebuild: a place the instance stands at, or goes on from, finds the file
// as it left it.
extern const StepBySeek kReturnSteps[kStandings];
extern const ReturnAction kRebuilds[kRecordKinds];

// The one classifier: what the SaveData fields say. For a sectionPos the
// instance does not stand at, it reads the byte before it.
Position RecordedPosition(FilterInstance *inst);

// Where the instance stands against the SaveData fields. Reads nothing.
Standing StandingOf(const FilterInstance *inst);

// A return: looks the instance's stand up in the first table, the record's
// kind (for a rebuild) in the second, keeps both in returnStanding and
// returnAction, and carries out the action. withSeek: VwStreamSeek; else
// VwStreamRead entered with a record restored without its seek.
void Return(FilterInstance *inst, bool withSeek);

} // namespace gf
