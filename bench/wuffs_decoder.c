/* The only translation unit that compiles the wuffs release: the path
 * comes from the build (GF_BENCH_WUFFS_SOURCE), and only the modules a GIF
 * decode needs are built. */
#include "wuffs_decoder.h"

#include <stdlib.h>
#include <string.h>

#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include GF_BENCH_WUFFS_SOURCE

static const char kNoMemory[] = "out of memory";
static const char kCanvasTooLarge[] = "canvas larger than memory can address";

/* Palette first, then the indices: the layout set_from_slice expects for
 * an indexed pixel format. */
static const char *FitCanvas(GfWuffsCanvas *canvas, uint32_t width,
                             uint32_t height) {
  /* Widened before multiplying, so the product cannot wrap at 32 bits: 640 x 480 needs 307200 +
     1024 = 308224 bytes. */
  uint64_t need = (uint64_t)width * height +
                  WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH;
  if (need > SIZE_MAX)
    return kCanvasTooLarge;
  /* The canvas never shrinks, so a smaller picture reuses the larger buffer. */
  if (canvas->len >= need)
    return NULL;
  /* Kept apart from canvas->ptr until it succeeds: on failure the caller still owns the old
     buffer, with its length unchanged. */
  uint8_t *grown = (uint8_t *)realloc(canvas->ptr, (size_t)need);
  if (grown == NULL)
    return kNoMemory;
  canvas->ptr = grown;
  canvas->len = (size_t)need;
  return NULL;
}

/* Reads the image header, fits the canvas to it, then decodes frame by frame until the end of data
   or the first error. Frames finished before an error stay counted in the result and have already
   been passed to on_frame. */
GfWuffsResult GfWuffsDecode(const uint8_t *data, size_t size,
                            GfWuffsCanvas *canvas, GfWuffsFrameFn on_frame,
                            void *ctx) {
  GfWuffsResult out;
  memset(&out, 0, sizeof out);

  /* Its own memory per decode, as the other two allocate theirs on open.
   * The internal buffers need no zeroing: the decoder writes before it
   * reads them. */
  wuffs_gif__decoder *dec =
      (wuffs_gif__decoder *)malloc(sizeof__wuffs_gif__decoder());
  if (dec == NULL) {
    out.error = kNoMemory;
    return out;
  }
  /* Null from the start, because the early jumps to done free it before it may have been
     allocated. */
  uint8_t *workbuf = NULL;
  wuffs_base__status st = wuffs_gif__decoder__initialize(
      dec, sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
      WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
  if (!wuffs_base__status__is_ok(&st)) {
    out.error = wuffs_base__status__message(&st);
    goto done;
  }

  /* wuffs takes a non-const pointer but only reads through a reader. */
  wuffs_base__io_buffer src =
      wuffs_base__ptr_u8__reader((uint8_t *)data, size, true);
  wuffs_base__image_config ic;
  memset(&ic, 0, sizeof ic);
  /* Advances src past what it reads; the frame calls below go on from there. The reader is marked
     closed, so a file that stops early gives a status that is not ok. */
  st = wuffs_gif__decoder__decode_image_config(dec, &ic, &src);
  if (!wuffs_base__status__is_ok(&st)) {
    out.error = wuffs_base__status__message(&st);
    goto done;
  }
  const uint32_t width = wuffs_base__pixel_config__width(&ic.pixcfg);
  const uint32_t height = wuffs_base__pixel_config__height(&ic.pixcfg);
  /* Asks for indices instead of colours. Setting the format rewrites the whole config, hence the
     size saved above. */
  wuffs_base__pixel_config__set(
      &ic.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
      WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
  out.error = FitCanvas(canvas, width, height);
  if (out.error != NULL)
    goto done;
  wuffs_base__pixel_buffer pb;
  st = wuffs_base__pixel_buffer__set_from_slice(
      &pb, &ic.pixcfg, wuffs_base__make_slice_u8(canvas->ptr, canvas->len));
  if (!wuffs_base__status__is_ok(&st)) {
    out.error = wuffs_base__status__message(&st);
    goto done;
  }
  const wuffs_base__table_u8 plane = wuffs_base__pixel_buffer__plane(&pb, 0);

  /* The upper end of the range the decoder accepts, so one buffer serves every frame. */
  uint64_t wlen = wuffs_gif__decoder__workbuf_len(dec).max_incl;
  if (wlen > SIZE_MAX) {
    out.error = kCanvasTooLarge;
    goto done;
  }
  if (wlen > 0) {
    workbuf = (uint8_t *)malloc((size_t)wlen);
    if (workbuf == NULL) {
      out.error = kNoMemory;
      goto done;
    }
  }
  const wuffs_base__slice_u8 work =
      wuffs_base__make_slice_u8(workbuf, (size_t)wlen);

  for (;;) {
    wuffs_base__frame_config fc;
    memset(&fc, 0, sizeof fc);
    st = wuffs_gif__decoder__decode_frame_config(dec, &fc, &src);
    /* Tested before is_ok, because this note is not an ok status although it is the normal end;
       error stays NULL. */
    if (st.repr == wuffs_base__note__end_of_data)
      break;
    if (!wuffs_base__status__is_ok(&st)) {
      out.error = wuffs_base__status__message(&st);
      break;
    }
    /* Has to follow the frame config call, which leaves src at this frame's data. */
    st = wuffs_gif__decoder__decode_frame(
        dec, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC, work, NULL);
    if (!wuffs_base__status__is_ok(&st)) {
      out.error = wuffs_base__status__message(&st);
      break;
    }
    /* The maximum edges are exclusive: x from 10 to 30 is 20 pixels wide. */
    const wuffs_base__rect_ie_u32 r = wuffs_base__frame_config__bounds(&fc);
    const uint32_t fw = wuffs_base__rect_ie_u32__width(&r);
    const uint32_t fh = wuffs_base__rect_ie_u32__height(&r);
    out.frames++;
    out.pixels += (uint64_t)fw * fh;
    /* The pointer is the rectangle's top left inside the canvas: with stride 100, x 10 and y 2 it
       lies 210 bytes in. Later frames draw over the same memory, so the callback must use or copy
       the rows before it returns. */
    if (on_frame != NULL)
      on_frame(ctx,
               plane.ptr + (size_t)r.min_incl_y * plane.stride + r.min_incl_x,
               plane.stride, fw, fh);
  }

done:
  /* Shared by success and failure; the canvas is left to the caller. */
  free(workbuf);
  free(dec);
  return out;
}
