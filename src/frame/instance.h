// The two blocks that carry all filter state between host calls.
//
// FilterInstance keeps its fields in the order of the reference layout
// (each field's range and meaning stand beside it, each run of fields
// under its lifetime). The host sees
// only the SaveData (the first 12 bytes), the size of the state area, the
// BitmapHeader (the state area's last 40 bytes), the output slots and the
// user values; every one of those offsets is pinned below. The filter's own
// fields in between keep their order and widths and use natural alignment.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "giffilter/giffilter.h"
#include "lzw/state.h"
#include "platform/globalmem.h"

namespace gf {

constexpr int kSlotCount = VW_SLOT_COUNT;

// Sizes of the two work buffers the decoder's own three (lzw/state.h) go
// with.
constexpr unsigned kLineBufferBytes = 4096;
constexpr unsigned kDataBufferBytes = 4608;

// The kind of place the instance stands at: what VwStreamRead does next,
// and what a return to a record of it does.
enum class Place : uint8_t {
  kImage,       // an image set up: its rows are produced in turn (the open
                // stands here too, before the first section)
  kEmpty,       // an empty section: no image where it was started
  kBehindImage, // after an image's last row, where a return left it: the
                // file at the next image descriptor, imagePos the block
                // after the image data
  kEnd,         // the same after the file's last image: nothing follows
};

// Facts about the current image that the reference layout's fields cannot
// express. ImageSetup clears them for every image.
struct ImageFacts {
  bool noRows : 1;       // width or height 0, or too large: no row at all
  bool noCodes : 1;      // the data cannot be decoded: every row is zeros
  bool storeFailed : 1;  // the InterlaceStore stopped taking rows
  bool damaged : 1;      // a row came out incomplete (or the set-up
                         // reported): the image's one report is made
  bool dataEnded : 1;    // the data terminator (or the end of the file)
                         // has been met: nextIntroducer and nextBlockPos
                         // are this image's, and no byte after it is read
                         // as image data
  bool noImageAhead : 1; // the last scan found no image: a section started
                         // now is empty
};

// The image data's window over the file, kept by the GIF side
// (src/gif/imagedata.cpp): the DataBuffer with the sub-blocks' length bytes
// taken out in front of blockMark, and where the data ends. The decoder
// reads codes from its own place in it (LzwState's readPtr, bitOffset,
// fastLimit), which this side moves when it refills.
struct DataWindow {
  // ---- per stream: the buffer, from open to close ----
  GlobalHandle dataBufferHandle;
  uint8_t *dataBuffer; // 4608 bytes, locked from open to close
  // ---- per image: set by StartImageData, moved by every refill ----
  uint8_t *dataEnd;       // one past the file bytes in the buffer
  uint8_t *blockMark;     // dataBuffer..dataEnd: length byte of the next
                          // sub-block not entered (or the terminator)
  uint32_t nextBlockPos;  // file position of nextIntroducer
  uint8_t nextIntroducer; // byte after the data terminator; 0 until met
  uint8_t minCodeSize;    // the image's minimum code size byte as read
                          // (the decoder is started with one it can hold)
};

} // namespace gf

// The blocks complete the public header's opaque declarations.
//
// The fields stand in the order of the reference layout, so a lifetime
// can head more than one run of them. Each run is headed by how long its
// fields hold:
//   per place     the record of the host's place (the SaveData)
//   per call      set on entry to an entry point, meaningful during it
//   per image     rebuilt for every image (ImageSetup, or the empty
//                 section's set-up), or moved row by row within it
//   per stream    from VwStreamOpen to VwStreamClose
//   per instance  from VwAllocProc to VwFreeProc
struct FilterInstance {
  // ---- per place: the SaveData, copied whole by VwGetData / VwSetData ----
  uint32_t resumePos;      // file position of the latest VwStreamTell
                           // (kNoPosition when the host's tell failed)
  uint32_t sectionPos;     // where the section of the place is found, one of:
                           // - the image descriptor of its image, from the
                           //   section start on;
                           // - once its last row is out and a block other
                           //   than the trailer follows: the block after the
                           //   image data (window.nextBlockPos), from which the
                           //   next section is found;
                           // - kNoPosition in an empty section
  int16_t rowsDelivered;   // rows of that image handed to the host,
                           // 0..imageHeight; an image without rows counts
                           // its end break as 1; behind an image (a return
                           // left the instance there) the count of the
                           // image before
  uint8_t saveReserved[2]; // the host's own; only Get/SetData touch them

  // ---- per image: rebuilt by every ImageSetup ----
  uint32_t imagePos;     // what the decoder state was built for: the image
                         // descriptor (the section's sectionPos, or
                         // kNoPosition for an empty section); behind an
                         // image (Place::kBehindImage, kEnd) the block
                         // after it, which records made there name
  uint32_t dataPos;      // the LZW minimum code size byte
  uint16_t paletteCount; // 2..256
  uint32_t palettePos;   // 13, or just after the image descriptor
  int16_t bitsPerPixel;  // 1..8
  uint32_t interlaced;   // 0 or 64
  uint16_t imageWidth;   // 0..65535 as read; rows exist only for 1..4096
  uint16_t imageHeight;  // 0..65535 as read; rows exist only for 1..32767

  // ---- per call ----
  StreamLocal *local; // StreamLocal of the latest stream call: every file
                      // access goes through its HostFile

  // ---- per stream: set by VwStreamOpen ----
  uint16_t globalCount;    // 2..256
  uint16_t globalBits;     // 1..8
  uint32_t hasGlobalTable; // 0 or 128

  // ---- per image: row delivery ----
  int16_t currentRow; // 0..imageHeight: rows produced in the section,
                      // handed out or re-made silently after a return (1
                      // once an image without rows has had its end break)

  // ---- per return (ours, in the room the alignment leaves here): what
  // the latest return found, VwStreamSeek's or the one each VwStreamRead
  // starts with; for the tests (GfTestView) ----
  uint8_t returnStanding; // a gf::Standing (gif/position.h)
  uint8_t returnAction;   // the gf::ReturnAction it took

  // ---- per stream ----
  GlobalHandle lineBufferHandle;
  uint8_t *lineBuffer; // 4096 bytes, locked from open to close

  // ---- per image ----
  uint16_t rowBytes; // 1..4096: bytes of one packed row

  // ---- per stream (ours, in the room the 64-bit alignment leaves here) ----
  uint32_t fileEnd; // with fileEnded: the file ends here for the rest of
                    // the stream (kNoPosition: at a place it cannot know)

  // ---- per image: the InterlaceStore ----
  GlobalHandle interlaceStore; // movable, unlocked between entry points
                               // (the read-ahead holds it); 0: none
  uint32_t storeUsed;          // 0..storeSize
  uint32_t storeSize;          // 0, or the smaller of 131072 and the
                               // bytes of all (h + 1) / 2 rows, doubled at
                               // each growth up to those: at most 64 MiB
  uint32_t pass2Offset;        // store offset of the pass-2 rows
  uint32_t pass3Offset;        // store offset of the pass-3 rows

  // ---- the image data: the window over the file (per stream and per
  // image, headed in DataWindow), and the LZW decoder: its buffers per
  // stream, its table and string state per image and per code, its place
  // in the window (lzw/state.h heads each group) ----
  gf::DataWindow window;
  gf::LzwState lzw;

  // ---- ours, inside the room the layout leaves ----
  // per image:
  gf::Place place;      // the kind of place the instance stands at
  gf::ImageFacts facts; // what the fields above cannot say of the image
  // per call:
  bool replaying; // true while the filter re-makes what the host already
                  // holds (after a return): no report is made then
  // per stream:
  bool fileEnded;   // a read of the stream gave nothing, at fileEnd
  uint32_t filePos; // where the filter's own reads and seeks left the
                    // file; kNoPosition when it cannot know

  // ---- per image, seen by the host: the BitmapHeader of the section ----
  BitmapHeader bitmapHeader;

  // ---- per instance, seen by the host ----
  VwRoutine slots[VW_SLOT_COUNT]; // slot n at slots[n - 1]
  uint32_t user1;
  uint32_t user2;
  uint32_t reserved; // never read or written; stays zero
  GlobalHandle instanceHandle;
};

// The per-stream block. The filter reads only the HostFile and the block's
// own handle; the three words it clears when it creates the block are
// never read again.
struct StreamLocal {
  uint16_t clearedAt0;  // 0
  uint16_t reservedAt2; // zero
  uint32_t clearedAt4;  // 0
  uint32_t clearedAt8;  // 0
  uint8_t reservedAt12[2052];
  HostFile *hostFile;  // the host's file object, from VwLocalUp
  GlobalHandle handle; // the block's own memory handle
};

namespace gf {

// The host-visible layout. The 32-bit build is the reference interface.
static_assert(offsetof(FilterInstance, resumePos) == 0, "SaveData");
static_assert(offsetof(FilterInstance, sectionPos) == 4, "SaveData");
static_assert(offsetof(FilterInstance, rowsDelivered) == 8, "SaveData");
static_assert(offsetof(FilterInstance, saveReserved) == 10, "SaveData");
static_assert(sizeof(BitmapHeader) == 40, "BitmapHeader");
static_assert(sizeof(SaveData) == 12, "SaveData");
static_assert(sizeof(FileInfo) == 12, "FileInfo");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(FilterInstance, bitmapHeader) == 188, "BitmapHeader");
static_assert(offsetof(FilterInstance, slots) == 228, "slot 1 at 228");
static_assert(offsetof(FilterInstance, slots) + 4 * 101 == 632, "slot 102");
static_assert(offsetof(FilterInstance, user1) == 636, "user1");
static_assert(offsetof(FilterInstance, user2) == 640, "user2");
static_assert(offsetof(FilterInstance, reserved) == 644, "reserved");
static_assert(offsetof(FilterInstance, instanceHandle) == 648, "handle");
static_assert(sizeof(FilterInstance) == 652, "FilterInstance");
static_assert(offsetof(StreamLocal, hostFile) == 2064, "HostFile");
static_assert(offsetof(StreamLocal, handle) == 2068, "handle");
static_assert(sizeof(StreamLocal) == 2072, "StreamLocal");
static_assert(offsetof(HostFile, read) == 4, "HostRead");
static_assert(offsetof(HostFile, seek) == 12, "HostSeek");
static_assert(offsetof(HostFile, tell) == 16, "HostTell");
#else
static_assert(offsetof(FilterInstance, bitmapHeader) == 256, "BitmapHeader");
static_assert(offsetof(FilterInstance, slots) == 296, "slot 1 at 296");
static_assert(offsetof(FilterInstance, user1) == 1112, "user1");
static_assert(offsetof(FilterInstance, user2) == 1116, "user2");
static_assert(offsetof(FilterInstance, reserved) == 1120, "reserved");
static_assert(offsetof(FilterInstance, instanceHandle) == 1128, "handle");
static_assert(sizeof(FilterInstance) == 1136, "FilterInstance");
static_assert(offsetof(StreamLocal, hostFile) == 2064, "HostFile");
static_assert(offsetof(StreamLocal, handle) == 2072, "handle");
static_assert(sizeof(StreamLocal) == 2080, "StreamLocal");
static_assert(offsetof(HostFile, read) == 8, "HostRead");
static_assert(offsetof(HostFile, seek) == 24, "HostSeek");
static_assert(offsetof(HostFile, tell) == 32, "HostTell");
#endif

// Size of the state area that information query 2 reports.
constexpr unsigned kStateAreaBytes = offsetof(FilterInstance, slots);

} // namespace gf
