// Opening and closing a stream: the work buffers, the header and logical
// screen, and the way to the first image.
//
//   +0  3  "GIF"           +6  2  screen width (unused)
//   +3  3  version (any)   +8  2  screen height (unused)
//   +10 1  flags: bit 7 global colour table, bits 0-2 its size
//   +11 1  background (unused)   +12 1  aspect ratio (unused)
#include <string.h>

#include "frame/hostfile.h"
#include "frame/output.h"
#include "frame/typetable.h"
#include "gif/scanner.h"
#include "lzw/rowdecoder.h"

namespace {

constexpr uint16_t kHeaderBytes = 13;

// The five work buffers, in the order they are requested and released.
constexpr int kBufferCount = 5;
constexpr unsigned kBufferBytes[kBufferCount] = {
    gf::kLineBufferBytes, gf::kDataBufferBytes, gf::kStackBytes,
    gf::kTableEntries, gf::kPrefixBlockBytes};

GlobalHandle &BufferHandle(FilterInstance *inst, int i) {
  GlobalHandle *const handles[kBufferCount] = {
      &inst->lineBufferHandle, &inst->window.dataBufferHandle,
      &inst->lzw.stackHandle, &inst->lzw.suffixHandle, &inst->lzw.prefixHandle};
  return *handles[i];
}

} // namespace

extern "C" {

VW_API int16_t VW_CALL VwStreamOpen(StreamLocal *local, uint16_t typeId,
                                    uint32_t ignored, FileInfo *fileInfo,
                                    FilterInstance *inst) {
  (void)ignored;
  if (typeId != gf::kTypeIdGif)
    return -1;
  fileInfo->infoA = 4;
  fileInfo->infoB = 0x10100;
  memcpy(fileInfo->typeName, gf::kTypeTable[0].name, 4);

  // All five are requested before any result is tested. Their bytes are
  // whatever the allocator leaves: the filter writes what it reads, and the
  // decoder zeroes any table entry it would read before making it (see
  // LzwStart), so damaged files decode the same on every run. The LineBuffer is
  // the one the host sees (each row is handed over in place), so it is cleared
  // here: a host that reads past a row, say with the width of another section's
  // header after a return, finds zeros or earlier rows, the same on every run.
  bool ok = true;
  for (int i = 0; i < kBufferCount; ++i) {
    GlobalHandle &h = BufferHandle(inst, i);
    h = GlobalAlloc(gf::kGmemMoveable, kBufferBytes[i]);
    ok = ok && h != nullptr;
  }
  if (!ok) {
    for (int i = 0; i < kBufferCount; ++i) {
      GlobalHandle &h = BufferHandle(inst, i);
      if (h != nullptr)
        GlobalFree(h);
      h = nullptr;
    }
    return -1;
  }
  inst->lineBuffer = static_cast<uint8_t *>(GlobalLock(inst->lineBufferHandle));
  memset(inst->lineBuffer, 0, gf::kLineBufferBytes);
  inst->window.dataBuffer =
      static_cast<uint8_t *>(GlobalLock(inst->window.dataBufferHandle));
  inst->lzw.stackBase =
      static_cast<uint8_t *>(GlobalLock(inst->lzw.stackHandle));
  inst->lzw.suffix = static_cast<uint8_t *>(GlobalLock(inst->lzw.suffixHandle));
  inst->lzw.prefix =
      static_cast<uint16_t *>(GlobalLock(inst->lzw.prefixHandle));
  inst->lzw.restLeft = 0;
  inst->lzw.rootsReady = 0; // new tables: no root's lane is set
  inst->lzw.readPtr = inst->window.dataEnd = inst->lzw.fastLimit =
      inst->window.blockMark = inst->window.dataBuffer;

  inst->currentRow = 0;
  inst->rowsDelivered = 0;
  inst->local = local;
  inst->interlaceStore = nullptr;  // a fresh stream has none
  inst->place = gf::Place::kImage; // before the first section
  inst->facts = gf::ImageFacts{};

  // No seek first: the host hands the file over at its first byte. Its end
  // is where a read first gives nothing (see frame/hostfile.cpp).
  inst->filePos = 0;
  inst->fileEnded = false;
  uint8_t *hdr = inst->lineBuffer;
  // A file shorter than the header reads as if the missing bytes were 0
  // (the LineBuffer is clear).
  if (gf::HostRead(inst, hdr, kHeaderBytes) != kHeaderBytes ||
      memcmp(hdr, "GIF", 3) != 0)
    gf::OutFatalError(inst, VW_FATAL_BAD_DATA);
  uint8_t flags = hdr[10];
  inst->globalBits = static_cast<uint16_t>((flags & 7) + 1);
  inst->globalCount = static_cast<uint16_t>(1u << inst->globalBits);
  inst->hasGlobalTable = flags & 0x80u;
  if (inst->hasGlobalTable)
    gf::HostSeek(inst, kHeaderBytes + 3 * inst->globalCount, 0);
  if (gf::BlockScanner(inst) == 0)
    inst->facts.noImageAhead = true;
  return 0;
}

VW_API void VW_CALL VwStreamClose(StreamLocal *local, FilterInstance *inst) {
  (void)local; // not recorded: closing needs only the instance
  if (inst->interlaceStore != nullptr) {
    GlobalFree(inst->interlaceStore); // unlocked between uses
    inst->interlaceStore = nullptr;
  }
  for (int i = 0; i < kBufferCount; ++i) {
    GlobalHandle &h = BufferHandle(inst, i);
    if (h != nullptr) {
      GlobalUnlock(h);
      GlobalFree(h);
      h = nullptr;
    }
  }
  inst->lineBuffer = nullptr;
  inst->window.dataBuffer = nullptr;
  inst->lzw.stackBase = nullptr;
  inst->lzw.suffix = nullptr;
  inst->lzw.prefix = nullptr;
  inst->lzw.restLeft = 0;
  inst->lzw.rootsReady = 0; // new tables: no root's lane is set
  inst->lzw.readPtr = inst->window.dataEnd = inst->lzw.fastLimit =
      inst->window.blockMark = nullptr;
}

} // extern "C"
