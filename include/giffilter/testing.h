/* What the tests and the fuzz target ask of the library beyond its public
 * interface: a view of the instance's place and rows, its output slots,
 * and the hooks of the memory layer. The static library that the tests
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

typedef struct GfTestView {
  uint32_t imagePos;   /* the descriptor the decoder state is built for
                          (behind an image: the block after it) */
  uint16_t imageWidth; /* of the image the decoder state is built for */
  uint16_t imageHeight;
  int16_t currentRow;    /* rows produced in the section */
  int16_t rowsDelivered; /* rows handed out: the SaveData's count */
  uint8_t place;         /* GF_TEST_PLACE_* */
  uint8_t rowLess;       /* 1: the image has no rows at all */
} GfTestView;

void GfTestViewOf(const FilterInstance *instance, GfTestView *view);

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
void GfTestMemFailAt(long n);
void GfTestMemResetCounts(void);

#ifdef __cplusplus
}
#endif

#endif
