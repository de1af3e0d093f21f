// Starting a section: the image descriptor, the palette in effect, the
// BitmapHeader, the decoder at the image data, and the interlace read-ahead.
//
// Image descriptor, the 9 bytes after ",":
//   +0 2 left (unused)  +2 2 top (unused)  +4 2 width  +6 2 height
//   +8 1 flags: bit 7 local colour table, bit 6 interlaced, bits 0-2 size
#include <string.h>

#include "frame/hostfile.h"
#include "frame/output.h"
#include "gif/format.h"
#include "gif/image.h"
#include "gif/imagedata.h"
#include "gif/packrow.h"
#include "lzw/rowdecoder.h"
#include "platform/invariant.h"

namespace gf {

namespace {

constexpr uint16_t kDescriptorBytes = 9;
constexpr uint32_t kGlobalPalettePos = 13;
// The InterlaceStore starts at this size, or at the whole of its rows when
// they take less.
constexpr uint32_t kStoreFirstBytes = 0x20000;

uint16_t Le16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Bytes of all the rows the InterlaceStore takes for the current image: the
// (h + 1) / 2 even rows, at most 16384 x 4096 = 64 MiB.
uint32_t StoreFullBytes(const FilterInstance *inst) {
  return ((inst->imageHeight + 1u) / 2u) * inst->rowBytes;
}

// Appends the packed row at the start of the LineBuffer to the store. Once
// the store cannot be created or grown it takes no further rows (reported
// once); the rows it holds stay, and delivery zero-fills the others.
//
// The store is created at the smaller of 128 KiB and the size of all its
// rows, and each growth doubles it, up to that size: a tall image costs a
// handful of copying growths, and a small one no more memory than its rows.
//
// *locked is the store's address while the read-ahead holds it locked
// (nullptr: not locked): one lock for the rows between two growths rather
// than one per row, unlocked again for each growth and at the end.
void AppendRow(FilterInstance *inst, uint8_t **locked) {
  if (inst->facts.storeFailed)
    return;
  const uint32_t full = StoreFullBytes(inst);
  if (inst->interlaceStore == nullptr) {
    const uint32_t first = full < kStoreFirstBytes ? full : kStoreFirstBytes;
    inst->interlaceStore = GlobalAlloc(kGmemMoveable, first);
    if (inst->interlaceStore == nullptr) {
      OutFatalError(inst, VW_FATAL_BAD_DATA);
      inst->facts.storeFailed = inst->facts.damaged = true;
      return;
    }
    inst->storeSize = first;
  }
  // One growth per row is enough: the store holds at least one row (128 KiB
  // or all of them), so doubling it makes room for the next, and the rows
  // never need more than the full size.
  if (inst->storeSize - inst->storeUsed < inst->rowBytes) {
    // Compared with half the full size, so the doubling cannot wrap.
    const uint32_t size =
        inst->storeSize <= full / 2 ? inst->storeSize * 2 : full;
    if (*locked != nullptr) {
      GlobalUnlock(inst->interlaceStore); // only an unlocked block moves
      *locked = nullptr;
    }
    GlobalHandle grown = GlobalReAlloc(inst->interlaceStore, size, 0);
    if (grown == nullptr) {
      OutFatalError(inst, VW_FATAL_BAD_DATA);
      inst->facts.storeFailed = inst->facts.damaged = true;
      return;
    }
    inst->interlaceStore = grown;
    inst->storeSize = size;
  }
  // The growth above made room, and the rows never outgrow the full size.
  GF_INVARIANT(inst->storeSize - inst->storeUsed >= inst->rowBytes &&
               inst->storeSize <= full);
  if (*locked == nullptr)
    *locked = static_cast<uint8_t *>(GlobalLock(inst->interlaceStore));
  memcpy(*locked + inst->storeUsed, inst->lineBuffer, inst->rowBytes);
  inst->storeUsed += inst->rowBytes;
}

void FillBitmapHeader(FilterInstance *inst, bool hasPalette) {
  BitmapHeader &bh = inst->bitmapHeader;
  uint32_t outBits = PackedBits(inst->bitsPerPixel);
  bh.headerSize = 40;
  bh.oneB = 1;
  bh.zeroA = 0;
  bh.zeroB = 0;
  bh.outBits = outBits;
  bh.width = inst->imageWidth;
  bh.widthAgain = inst->imageWidth;
  bh.oneA = 1;
  bh.height = inst->imageHeight;
  // Any colour table in effect, local or global, is handed over, so an
  // image with only a local table keeps its colours.
  bh.kind = hasPalette ? 8 : outBits == 1 ? 4 : 2;
  inst->rowBytes = static_cast<uint16_t>((inst->imageWidth * outBits + 7) / 8);
}

} // namespace

void ImageSetup(FilterInstance *inst) {
  HostSeek(inst, static_cast<int32_t>(inst->imagePos), 0);
  uint8_t *d = inst->lineBuffer;
  // A short read is not reported. The bytes it did not give are 0, not
  // what the LineBuffer held, so a return to a file cut inside a
  // descriptor finds the same image as the first time.
  uint16_t got = HostRead(inst, d, kDescriptorBytes);
  if (got < kDescriptorBytes)
    memset(d + got, 0, kDescriptorBytes - got);
  inst->imageWidth = Le16(d + 4);
  inst->imageHeight = Le16(d + 6);
  uint8_t flags = d[8];

  inst->storeUsed = 0;
  inst->storeSize = 0;
  if (inst->interlaceStore != nullptr) {
    GlobalFree(inst->interlaceStore); // unlocked between uses
    inst->interlaceStore = nullptr;
  }
  inst->place = Place::kImage;
  inst->facts = ImageFacts{};
  inst->interlaced = flags & 0x40u;
  inst->dataPos = AddPosition(inst->imagePos, kDescriptorBytes);

  bool hasPalette = true;
  if (flags & 0x80) {
    inst->bitsPerPixel = static_cast<int16_t>((flags & 7) + 1);
    inst->paletteCount = static_cast<uint16_t>(1u << inst->bitsPerPixel);
    inst->palettePos = HostTell(inst);
    // The table follows the descriptor; a host that cannot tell the
    // position does not make it stand elsewhere.
    if (inst->palettePos == kNoPosition)
      inst->palettePos = inst->dataPos;
    inst->dataPos = AddPosition(inst->palettePos, 3u * inst->paletteCount);
  } else if (inst->hasGlobalTable) {
    inst->bitsPerPixel = static_cast<int16_t>(inst->globalBits);
    inst->palettePos = kGlobalPalettePos;
    inst->paletteCount = inst->globalCount;
  } else {
    // No colour table at all: the rows carry the raw 8-bit indices.
    hasPalette = false;
    inst->bitsPerPixel = 8;
    inst->paletteCount = 0;
  }
  FillBitmapHeader(inst, hasPalette);

  // Rows exist only for widths the LineBuffer holds and heights the 16-bit
  // row counters reach. Other images are still sections, with no rows.
  const uint16_t w = inst->imageWidth;
  const uint16_t h = inst->imageHeight;
  if (w > kMaxWidth || h > kMaxHeight) {
    OutFatalError(inst, VW_FATAL_BAD_DATA);
    inst->facts.noRows = true;
  } else if (w == 0 || h == 0) {
    inst->facts.noRows = true;
  }

  if (inst->dataPos == kNoPosition) {
    // The data would lie past the last position a file can have (a
    // record's position near the top of the range): there is none, and
    // nothing follows the image.
    OutFatalError(inst, VW_FATAL_BAD_DATA);
    inst->facts.damaged = true;
    NoImageData(inst);
  } else {
    HostSeek(inst, static_cast<int32_t>(inst->dataPos), 0);
    StartImageData(inst);
  }
  if (!inst->interlaced)
    return;

  const uint32_t rb = inst->rowBytes;
  inst->pass2Offset = ((h + 7u) / 8u) * rb;
  inst->pass3Offset = ((h + 3u) / 8u + (h + 7u) / 8u) * rb;
  if (inst->facts.noRows)
    return;
  // Passes 1 to 3, the even rows, come first in the data: decode them now
  // so that delivery can go top to bottom with one pass over the data.
  // A row the data ran out for is reported with code 2, each one, and an
  // end code before a row's last pixel once with code 1; either counts as
  // the image's report, so delivery makes no further one.
  uint8_t *locked = nullptr;
  for (unsigned i = 0, n = (h + 1u) / 2u; i < n; ++i) {
    const int16_t result = DecodeImageRow(inst);
    if (result == kRowRanOut) {
      OutFatalError(inst, VW_FATAL_INTERLACE_ROW);
      inst->facts.damaged = true;
    } else if (result == kRowCutShort && !inst->facts.damaged) {
      OutFatalError(inst, VW_FATAL_BAD_DATA);
      inst->facts.damaged = true;
    }
    PackImageRow(inst);
    AppendRow(inst, &locked);
  }
  if (locked != nullptr)
    GlobalUnlock(inst->interlaceStore); // unlocked between uses
}

void EmptyImageSetup(FilterInstance *inst) {
  if (inst->interlaceStore != nullptr) {
    GlobalFree(inst->interlaceStore);
    inst->interlaceStore = nullptr;
  }
  inst->storeUsed = 0;
  inst->storeSize = 0;
  inst->imageWidth = 0;
  inst->imageHeight = 0;
  inst->interlaced = 0;
  inst->bitsPerPixel = 8;
  inst->paletteCount = 0;
  FillBitmapHeader(inst, false);
  // Nothing to decode, and nothing follows: the end break is 2.
  inst->place = Place::kEmpty;
  inst->facts = ImageFacts{};
  inst->facts.noRows = inst->facts.dataEnded = inst->facts.noImageAhead = true;
  inst->window.nextIntroducer = kTrailer;
}

} // namespace gf

extern "C" VW_API int16_t VW_CALL VwStreamSection(StreamLocal *local,
                                                  FilterInstance *inst) {
  using namespace gf;
  inst->local = local;
  // A host may start the next section right after returning to the place
  // after an image's last row; the image is finished first.
  FinishRebuiltImage(inst);
  // The file stands at an image descriptor, as the open and the end of
  // the previous image leave it. When the host cannot tell the position,
  // the section starts where the filter's own reads and seeks left the
  // file, the place a working tell gives: a later pass over this section
  // start (after a return to a place before it) then finds the same image
  // as this one, whether or not the tell fails again.
  uint32_t pos = HostTell(inst);
  if (pos == kNoPosition)
    pos = inst->filePos;
  inst->currentRow = 0;
  inst->rowsDelivered = 0;
  inst->sectionPos = pos;
  inst->imagePos = pos;
  // When the open or the end of the previous image found no image, no
  // descriptor is read from wherever the file stands; the host
  // gets an empty section instead of one made of other bytes. So it does
  // when neither the host nor the filter knows the file position (no GIF
  // position is all ones): every position the image needs counts from
  // this one, and a made-up one would find the same image again without
  // end.
  // An empty section has no image position, and its record says so: the
  // file may stand anywhere then (after the data of a last image that ends
  // the file, among bytes after the trailer), and a return must not take
  // the bytes there for a block.
  if (inst->facts.noImageAhead || pos == kNoPosition) {
    inst->sectionPos = inst->imagePos = kNoPosition;
    EmptyImageSetup(inst);
  } else {
    ImageSetup(inst);
  }
  OutSectionKind(inst);
  OutBitmapHeader(inst);
  if (inst->bitmapHeader.kind != 8)
    return 0;

  // The decoder reads ahead from the file: put the position back after
  // reading the palette.
  uint32_t resume = HostTell(inst);
  OutPaletteBegin(inst);
  HostSeek(inst, static_cast<int32_t>(inst->palettePos), 0);
  uint8_t *pal = inst->lineBuffer;
  const uint16_t want = static_cast<uint16_t>(3u * inst->paletteCount);
  const uint16_t got = HostRead(inst, pal, want);
  if (got < want) // entries the file does not hold are black, as above
    memset(pal + got, 0, want - got);
  OutPaletteEntries(inst, pal);
  OutPaletteEnd(inst);
  if (resume == kNoPosition) {
    // The decoder's place in the file is lost: the image's rows come as
    // zero rows (reported at the first), and it counts as the file's last.
    NoImageData(inst);
    return 0;
  }
  HostSeek(inst, static_cast<int32_t>(resume), 0);
  return 0;
}
