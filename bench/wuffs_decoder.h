/* The benchmark's third decoder: a wuffs single-file release, built only
 * when the build is given one (GIFFILTER_BENCH_WUFFS). The release is
 * compiled in wuffs_decoder.c alone; everything else sees this small C
 * interface. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's canvas: wuffs composes every frame onto one buffer of
 * width x height indices (plus its 1024-byte palette). It stands for the
 * host's own picture memory, so it is kept from one decode to the next
 * and grown with realloc when a larger image comes. */
typedef struct GfWuffsCanvas {
  uint8_t *ptr;
  size_t len;
} GfWuffsCanvas;

/* One decoded frame: its rectangle on the canvas (clipped to the canvas),
 * rows `stride` bytes apart, one index per pixel. */
typedef void (*GfWuffsFrameFn)(void *ctx, const uint8_t *pixels, size_t stride,
                               uint32_t width, uint32_t height);

typedef struct GfWuffsResult {
  uint32_t frames;
  uint64_t pixels;   /* frame rectangles' areas summed */
  const char *error; /* NULL when the whole file decoded */
} GfWuffsResult;

/* Decodes every frame of a GIF in memory to 8-bit palette indices with
 * wuffs_gif__decoder: the decoder and its work buffer are allocated for
 * this decode and freed before it returns; on_frame sees each frame just
 * after it is decoded. */
GfWuffsResult GfWuffsDecode(const uint8_t *data, size_t size,
                            GfWuffsCanvas *canvas, GfWuffsFrameFn on_frame,
                            void *ctx);

#ifdef __cplusplus
}
#endif
