// Operations on the current image that more than one entry point uses.
#pragma once

#include "frame/instance.h"

namespace gf {

// Images the LineBuffer and the 16-bit row counters can carry.
constexpr uint16_t kMaxWidth = 4096;
constexpr uint16_t kMaxHeight = 32767;

// The rows a record of the current image can count: its height, or 1 for
// an image without rows (its end break counts as its one row).
inline int16_t RowsOf(const FilterInstance *inst) {
  return inst->facts.noRows ? 1 : static_cast<int16_t>(inst->imageHeight);
}

// After an image's last row, where a return left the instance.
inline bool IsBehindImage(Place place) {
  return place == Place::kBehindImage || place == Place::kEnd;
}

// Prepares the image whose descriptor stands at imagePos: descriptor,
// palette in effect, BitmapHeader, decoder, and for an interlaced image the
// rows of passes 1 to 3 read ahead into the InterlaceStore.
void ImageSetup(FilterInstance *inst);

// A section for a place where no image follows: no rows, no palette, and
// one end break.
void EmptyImageSetup(FilterInstance *inst);

// After an image's last row: finds what follows the image data and, when
// it is another image, leaves the file at its descriptor. The break kind.
int32_t EndOfImage(FilterInstance *inst);

// Produces the current image's rows from currentRow on: those the host
// holds already silently, then each next one with its break, until the
// host's break routine answers nonzero or the image is over.
void ProduceRows(FilterInstance *inst);

// After a return that rebuilt an image whose record counts all its rows:
// re-produces them now, so that the file stands after the image as it did
// at that place and a section can follow.
void FinishRebuiltImage(FilterInstance *inst);

// At a place behind an image: the record's count stands (0 when below).
void KeepRecordedCount(FilterInstance *inst);

// While the filter re-makes what the host already holds (a rebuilt place,
// the rows a record counts), it reports nothing: the host had those
// reports in the straight read, before the recorded place. Nests.
class Replay {
public:
  explicit Replay(FilterInstance *inst, bool on = true)
      : inst_(inst), was_(inst->replaying) {
    inst->replaying = was_ || on;
  }
  ~Replay() { inst_->replaying = was_; }
  Replay(const Replay &) = delete;
  Replay &operator=(const Replay &) = delete;

private:
  FilterInstance *inst_;
  bool was_;
};

} // namespace gf
