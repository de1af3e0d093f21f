/* What the tests and the fuzz target ask of the library beyond its public
 * interface: a view of the instance's place, rows, image set-up, store,
 * stream and latest return, its output slots, and the hooks of the memory
 * layer. The static library that the tests
 * link holds these; the shared library and the DLL export the twenty entry
 * points and nothing else. */
#ifndef GIFFILTER_TESTING_H
#define GIFFILTER_TESTING_H

#include "giffilter/giffilter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kind of place an instance stands at. */
enum {
  GF_TEST_PLACE_IMAGE = 0,        /* an image set up (the open too) */
  GF_TEST_PLACE_EMPTY = 1,        /* the empty section */
  GF_TEST_PLACE_BEHIND_IMAGE = 2, /* after an image's last row, where a
                                     return left it */
  GF_TEST_PLACE_END = 3           /* the same after the file's last image */
};

/* Where the instance stood against the record at its latest return
 * (VwStreamSeek's, or the one every VwStreamRead starts with), and what
 * that return did: the two tables of returns (src/gif/README.md). */
enum {
  GF_TEST_AT_PLACE = 0,       /* the record's very place */
  GF_TEST_AT_PLACE_MOVED = 1, /* the same place, its window elsewhere */
  GF_TEST_ROWS_TO_REPLAY = 2, /* the record's image, rows to re-make */
  GF_TEST_AFTER_LAST_ROW = 3, /* after the image's last row (straight) */
  GF_TEST_ELSEWHERE = 4
};
enum {
  GF_TEST_SEEK_ONLY = 0,
  GF_TEST_GO_ON = 1,
  GF_TEST_REBUILD_IMAGE = 2,
  GF_TEST_REBUILD_EMPTY = 3,
  GF_TEST_STAND_BEHIND = 4
};

typedef struct GfTestView {
  uint32_t imagePos;   /* the descriptor the decoder state is built for
                          (behind an image: the block after it) */
  uint16_t imageWidth; /* of the image the decoder state is built for */
  uint16_t imageHeight;
  int16_t currentRow;    /* rows produced in the section */
  int16_t rowsDelivered; /* rows handed out: the SaveData's count */
  uint8_t place;         /* GF_TEST_PLACE_* */
  uint8_t rowLess;       /* 1: the image has no rows at all */
  uint8_t dataEnded;     /* 1: the image data's terminator has been met */
  uint8_t standing;      /* GF_TEST_AT_PLACE...: at the latest return */
  uint8_t action;        /* GF_TEST_SEEK_ONLY...: what it did */
  /* The image set-up: where its palette and data stand, and its rows. */
  uint32_t dataPos;      /* the LZW minimum code size byte */
  uint32_t palettePos;   /* the palette in effect */
  uint16_t paletteCount; /* its entries */
  uint16_t rowBytes;     /* bytes of one packed row */
  /* The InterlaceStore of an interlaced image (all 0 without one). */
  uint8_t hasStore;
  uint32_t storeUsed;
  uint32_t storeSize;
  uint32_t pass2Offset;
  uint32_t pass3Offset;
  /* The stream: the logical screen's table and the work buffers. */
  uint16_t globalCount;
  uint16_t globalBits;
  uint32_t hasGlobalTable;  /* 0 or 128 */
  uint8_t workBuffers;      /* how many of the five the instance holds */
  const StreamLocal *local; /* the StreamLocal of the latest stream call */
} GfTestView;

void GfTestViewOf(const FilterInstance *instance, GfTestView *view);

/* The InterlaceStore's bytes: GfTestStoreRead copies up to `size` of the
 * storeUsed bytes into `to` and gives how many it copied;
 * GfTestStoreWrite overwrites `size` of them from `offset` on (nothing when
 * they do not all lie below storeUsed). */
uint32_t GfTestStoreRead(const FilterInstance *instance, uint8_t *to,
                         uint32_t size);
void GfTestStoreWrite(FilterInstance *instance, uint32_t offset,
                      const uint8_t *from, uint32_t size);

/* The routine in output slot n (1 to VW_SLOT_COUNT); null for other n. */
VwRoutine GfTestSlot(const FilterInstance *instance, int n);

/* The memory layer: blocks live and locked, allocation calls since the
 * reset; GfTestMemFailAt(n) makes the n-th allocation call from now on
 * fail (1: the next one; 0: none). */
typedef struct GfTestMemStats {
  long liveBlocks;
  long allocCalls;
  long lockedBlocks;
} GfTestMemStats;

GfTestMemStats GfTestMemGetStats(void);
/* The n-th allocation call since the reset (1: the first; the first 64 are
 * kept): its size and whether it resized a block; for other n, 0 bytes. */
typedef struct GfTestMemRequest {
  uint64_t bytes;
  int resize; /* 1: GlobalReAlloc; 0: GlobalAlloc */
} GfTestMemRequest;
GfTestMemRequest GfTestMemRequestOf(long n);
void GfTestMemFailAt(long n);
void GfTestMemResetCounts(void);

#ifdef __cplusplus
}
#endif

#endif
