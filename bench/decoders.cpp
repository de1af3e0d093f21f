#include "decoders.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <gif_lib.h>

#include "giffilter/giffilter.h"
#ifdef GF_BENCH_WUFFS
#include "wuffs_decoder.h"
#endif

namespace gfbench {

namespace {

// Folds bytes into a running value, eight at a time. Cheap on purpose: it
// stands for a host that looks at every output byte, and must not weigh
// on either decoder's time.
inline uint64_t Fold(uint64_t h, const uint8_t *p, size_t n) {
  // a sums the words and b sums the successive values of a, which makes the result depend on their
  // order. Words 1, 2 give a = 3 and b = 1 + 3 = 4, while 2, 1 give the same a but b = 2 + 3 = 5.
  uint64_t a = 0, b = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // The copy lets p have any alignment. The word is in the machine's byte order, so a fold is
    // not comparable between platforms of different endianness.
    uint64_t w;
    memcpy(&w, p + i, 8);
    a += w;
    b += a;
  }
  // The last n % 8 bytes are added singly, so no read goes past p + n.
  for (; i < n; ++i) {
    a += p[i];
    b += a;
  }
  // The caller passes the result back in as h for the next row, which chains all rows of a run.
  // The arithmetic is unsigned and wraps.
  return (h ^ a) * 0x9E3779B97F4A7C15ull + b;
}

// ---- The filter's host side ----------------------------------------------

// user1 and user2 are 32 bits even in the 64-bit build, so they cannot
// carry a pointer: the output routines find their state here instead (the
// benchmark is single-threaded) and the user words only get checked.
constexpr uint32_t kUser1 = 0x67666231u;
constexpr uint32_t kUser2 = 0x62656e63u;

// What the output routines collect during one RunFilter call. The layout fields change with each
// header, while the counters below them run over the whole file, so each run needs a fresh Sink.
struct Sink {
  // Set by OutBitmapHeader for the rows that follow.
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t outBits = 0;
  uint32_t rowBytes = 0;

  uint32_t images = 0;
  uint64_t pixels = 0;
  uint64_t fold = 0;
  // RunFilter compares this before and after a read to see whether the filter made progress.
  uint32_t breaks = 0;
  int32_t lastBreak = 0;
  uint32_t fatalErrors = 0;
  int32_t firstFatal = 0;
  uint32_t userMismatches = 0;
  uint32_t paletteEntries = 0;

  std::vector<DecodedImage> *images_out = nullptr; // checking path only
};

// The output routines use this without a null check, so RunFilter sets it before its first call
// into the filter.
Sink *g_sink = nullptr;

// Counts a wrong pair instead of stopping, since a callback has no way to end the run here;
// RunFilter turns a count above zero into an error.
inline void CheckUser(uint32_t user1, uint32_t user2) {
  if (user1 != kUser1 || user2 != kUser2)
    ++g_sink->userMismatches;
}

int16_t VW_CALL OnBreak(int32_t kind, int32_t, uint32_t user1, uint32_t user2) {
  CheckUser(user1, user2);
  g_sink->breaks++;
  g_sink->lastBreak = kind;
  return 0; // take every row
}

void VW_CALL OnSectionKind(int32_t, int32_t, int32_t, uint32_t user1,
                           uint32_t user2) {
  CheckUser(user1, user2);
}

void VW_CALL OnFatalError(int32_t code, uint32_t user1, uint32_t user2) {
  CheckUser(user1, user2);
  // Every error is counted but only the first code is kept, as later ones may just follow from it.
  if (g_sink->fatalErrors++ == 0)
    g_sink->firstFatal = code;
}

void VW_CALL OnBitmapHeader(const BitmapHeader *h, uint32_t user1,
                            uint32_t user2) {
  CheckUser(user1, user2);
  Sink *s = g_sink;
  s->width = h->width;
  s->height = h->height;
  s->outBits = h->outBits;
  // Rounded up to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2 bytes, at 4 bits (40 + 7)
  // / 8 = 5.
  s->rowBytes = (h->width * h->outBits + 7) / 8;
  s->images++;
  s->pixels += uint64_t(h->width) * h->height;
  if (s->images_out != nullptr) {
    DecodedImage img;
    img.width = h->width;
    img.height = h->height;
    // Space is reserved but the size stays 0. The row routine appends, so an image with missing
    // rows ends up short and CompareImages can tell.
    img.pixels.reserve(size_t(h->width) * h->height);
    s->images_out->push_back(std::move(img));
  }
}

void VW_CALL OnPaletteBegin(uint32_t user1, uint32_t user2) {
  CheckUser(user1, user2);
}

void VW_CALL OnPaletteEntry(uint8_t, uint8_t, uint8_t, uint32_t user1,
                            uint32_t user2) {
  CheckUser(user1, user2);
  g_sink->paletteEntries++;
}

void VW_CALL OnPaletteEnd(uint32_t user1, uint32_t user2) {
  CheckUser(user1, user2);
}

void VW_CALL OnScanLineFold(const uint8_t *row, uint32_t user1,
                            uint32_t user2) {
  CheckUser(user1, user2);
  // Folds the row as packed, rowBytes long. Below 8 bits per pixel this is fewer bytes than
  // giflib's row of one byte per pixel, so the folds of different decoders are not meant to match.
  g_sink->fold = Fold(g_sink->fold, row, g_sink->rowBytes);
}

// Packed rows hold the leftmost pixel in the most significant bits.
void VW_CALL OnScanLineKeep(const uint8_t *row, uint32_t user1,
                            uint32_t user2) {
  CheckUser(user1, user2);
  Sink *s = g_sink;
  if (s->images_out->empty())
    return; // a row before any header: counted as a mismatch later
  std::vector<uint8_t> &px = s->images_out->back().pixels;
  const unsigned bits = s->outBits;
  // At 8 bits a row is already one byte per pixel and can be appended whole.
  if (bits == 8) {
    px.insert(px.end(), row, row + s->width);
    return;
  }
  // The unpacking below relies on bits dividing 8, that is 1, 2 or 4 here, so that no pixel
  // straddles two bytes.
  const unsigned perByte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  for (uint32_t x = 0; x < s->width; ++x) {
    // With bits = 4, pixel 2 is in byte 1 with shift 8 - 4 * 1 = 4, the high half; pixel 3 is in
    // the same byte with shift 8 - 4 * 2 = 0, the low half.
    unsigned shift = 8 - bits * (x % perByte + 1);
    px.push_back(static_cast<uint8_t>((row[x / perByte] >> shift) & mask));
  }
}

// The file object a viewer holding the file in memory hands over: a
// position over the bytes and nothing else. The reference host's
// MemoryHostFile (refhost/) also counts, scripts and can fail every call
// for the tests; on a set of small files, where the filter makes a dozen
// file calls per image, that bookkeeping cost about a tenth of the
// filter's time, which giflib's and wuffs' plain memory readers do not
// pay. This one answers every call as the reference file over the same
// bytes does, with its default options.
struct BenchFile {
  HostFile file; // first: the HostFile* the filter passes back leads here
  const uint8_t *data = nullptr;
  size_t size = 0;
  uint32_t position = 0; // may lie beyond the end; reads there give 0 bytes

  BenchFile(const uint8_t *from, size_t count) : data(from), size(count) {
    file.hostWord0 = this;
    file.hostWord2 = this;
    file.read = &Read;
    file.seek = &Seek;
    file.tell = &Tell;
  }
  static BenchFile *From(HostFile *f) {
    return reinterpret_cast<BenchFile *>(f);
  }

  static int32_t VW_CALL Read(HostFile *f, void *buffer, uint32_t count,
                              uint32_t *countRead) {
    BenchFile *self = From(f);
    uint32_t given = 0;
    if (self->position < self->size) {
      const size_t left = self->size - self->position;
      given = count < left ? count : static_cast<uint32_t>(left);
      memcpy(buffer, self->data + self->position, given);
      self->position += given;
    }
    *countRead = given;
    return 0;
  }
  // Unknown origins and targets before the start or past 32 bits fail and
  // leave the position alone; anywhere after the end is fine.
  static int32_t VW_CALL Seek(HostFile *f, int32_t origin, int32_t offset) {
    BenchFile *self = From(f);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? self->position : -1;
    const int64_t target = base + offset;
    if (base < 0 || target < 0 || target > INT64_C(0xFFFFFFFF))
      return -1;
    self->position = static_cast<uint32_t>(target);
    return 0;
  }
  static int32_t VW_CALL Tell(HostFile *f, uint32_t *position) {
    *position = From(f)->position;
    return 0;
  }
};
static_assert(offsetof(BenchFile, file) == 0, "HostFile first");

// The cast drops the signature, so the compiler cannot check a routine against its slot. Each one
// must have exactly the parameters and calling convention that the filter uses for that slot.
template <typename Fn> VwRoutine AsRoutine(Fn fn) {
  return reinterpret_cast<VwRoutine>(fn);
}

// The whole host protocol over one file, as a viewer runs it: instance,
// StreamLocal, routines, open, then section and read per image until the
// end break, and everything released again. By hand, not through the
// reference host's driver: the timed loop is a viewer's, with nothing of
// the driver's bookkeeping in it.
DecodeSummary RunFilter(const uint8_t *data, size_t size, Sink *sink,
                        VwRoutine scanLine) {
  DecodeSummary out;
  // Over the caller's bytes: no copy, nothing on the heap.
  BenchFile mf(data, size);

  g_sink = sink;
  FilterInstance *inst = VwAllocProc();
  if (inst == nullptr) {
    out.error = "VwAllocProc gave no instance";
    return out;
  }
  StreamLocal *local = nullptr;
  VwLocalUp(&mf.file, &local, inst);
  if (local == nullptr) {
    VwFreeProc(inst);
    out.error = "VwLocalUp gave no StreamLocal";
    return out;
  }
  VwSetSoRtn(VW_SLOT_BREAK, AsRoutine(OnBreak), inst);
  VwSetSoRtn(VW_SLOT_SECTION_KIND, AsRoutine(OnSectionKind), inst);
  VwSetSoRtn(VW_SLOT_FATAL_ERROR, AsRoutine(OnFatalError), inst);
  VwSetSoRtn(VW_SLOT_BITMAP_HEADER, AsRoutine(OnBitmapHeader), inst);
  VwSetSoRtn(VW_SLOT_PALETTE_BEGIN, AsRoutine(OnPaletteBegin), inst);
  VwSetSoRtn(VW_SLOT_PALETTE_ENTRY, AsRoutine(OnPaletteEntry), inst);
  VwSetSoRtn(VW_SLOT_PALETTE_END, AsRoutine(OnPaletteEnd), inst);
  VwSetSoRtn(VW_SLOT_SCAN_LINE, scanLine, inst);
  VwSetUser(kUser1, kUser2, inst);

  FileInfo info;
  int16_t opened = VwStreamOpen(local, VW_TYPE_GIF, 0, &info, inst);
  bool stalled = false;
  if (opened == 0) {
    for (;;) {
      VwStreamSection(local, inst);
      uint32_t before = sink->breaks;
      VwStreamRead(local, inst);
      // With every break answered 0 one read delivers the whole image and
      // ends on its last break; no break at all means the filter is stuck.
      if (sink->breaks == before) {
        stalled = true;
        break;
      }
      if (sink->lastBreak != VW_BREAK_SECTION)
        break;
    }
    VwStreamClose(local, inst);
  }
  HostFile *back = nullptr;
  VwLocalDown(local, &back);
  VwFreeProc(inst);
  g_sink = nullptr;

  out.images = sink->images;
  out.pixels = sink->pixels;
  out.fold = sink->fold;
  char why[160] = "";
  if (opened != 0)
    snprintf(why, sizeof why, "VwStreamOpen returned %d", opened);
  else if (stalled)
    snprintf(why, sizeof why, "VwStreamRead gave no break (image %u)",
             sink->images);
  else if (sink->lastBreak != VW_BREAK_END)
    snprintf(why, sizeof why, "last break kind %d, not 2", sink->lastBreak);
  else if (sink->fatalErrors != 0)
    snprintf(why, sizeof why, "%u fatal error(s), first code %d",
             sink->fatalErrors, sink->firstFatal);
  else if (sink->userMismatches != 0)
    snprintf(why, sizeof why, "%u output calls with wrong user words",
             sink->userMismatches);
  else if (back != &mf.file)
    snprintf(why, sizeof why, "VwLocalDown handed back another HostFile");
  if (why[0] != 0) // only a failure copies its message: a copy is timed too
    out.error = why;
  out.ok = out.error.empty();
  return out;
}

// ---- giflib --------------------------------------------------------------

struct GifMemory {
  const uint8_t *data;
  size_t size;
  // Never exceeds size, since GifRead advances it by no more than what is left; size - pos
  // therefore cannot wrap.
  size_t pos;
};

// giflib's read callback. Near the end it returns fewer bytes than asked: with 10 left and 16
// wanted it copies 10, and the next call returns 0. giflib sees the short count and reports the
// error itself.
int GifRead(GifFileType *gif, GifByteType *buffer, int count) {
  GifMemory *m = static_cast<GifMemory *>(gif->UserData);
  size_t avail = m->size - m->pos;
  size_t n = size_t(count) < avail ? size_t(count) : avail;
  memcpy(buffer, m->data + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

// The caller's row buffer, as big as any GIF row: a host-side buffer that
// neither the timing nor giflib's memory figures should include.
std::vector<GifPixelType> &RowBuffer() {
  // GIF widths are 16-bit, so 65535 pixels is the widest row. The buffer is allocated on the first
  // call, which should therefore come before any measured decode; the checking decode sees to
  // that.
  static std::vector<GifPixelType> row(65536);
  return row;
}

// Rows of an interlaced image arrive in four passes; the display row of
// the k-th row in the data.
struct InterlaceOrder {
  // For height 5 Take gives 0, 4, 2, 1, 3: row 0, then 8 is past the end, so the second pass
  // starts at 4, the third at 2, and the last gives 1 and 3.
  uint32_t height;
  int pass = 0;
  uint32_t next = 0;
  explicit InterlaceOrder(uint32_t h) : height(h) { Skip(); }
  // Call this at most height times per image. After the last row pass is 4, which is outside
  // kStep.
  uint32_t Take() {
    uint32_t r = next;
    next += kStep[pass];
    Skip();
    return r;
  }

private:
  static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
  static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
  void Skip() {
    // A loop, because a small image can have several empty passes. At height 2, the starts 4 and 2
    // are both skipped after row 0, and the next row is 1.
    while (pass < 4 && next >= height) {
      if (++pass < 4)
        next = kStart[pass];
    }
  }
};

// keep: nullptr for the timed path (rows folded), else every image.
DecodeSummary RunGiflib(const uint8_t *data, size_t size,
                        std::vector<DecodedImage> *keep) {
  DecodeSummary out;
  GifMemory mem{data, size, 0};
  int err = 0;
  GifFileType *gif = DGifOpen(&mem, GifRead, &err);
  if (gif == nullptr) {
    out.error = std::string("DGifOpen: ") + GifErrorString(err);
    return out;
  }
  GifPixelType *row = RowBuffer().data();
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  bool failed = false;
  while (!failed) {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      failed = true;
      break;
    }
    if (type == TERMINATE_RECORD_TYPE)
      break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType *ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        failed = true;
        break;
      }
      // The extension's contents are not used, but its sub-blocks must be read through to the null
      // that ends them before giflib can find the next record.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          // This leaves the inner loop only; the outer one then stops on failed.
          failed = true;
          break;
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE)
      continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
      failed = true;
      break;
    }
    const uint32_t w = static_cast<uint32_t>(gif->Image.Width);
    const uint32_t h = static_cast<uint32_t>(gif->Image.Height);
    // Counted before the rows are read, so a run that fails inside an image includes it.
    out.images++;
    out.pixels += uint64_t(w) * h;
    DecodedImage *img = nullptr;
    if (keep != nullptr) {
      keep->emplace_back();
      // Stays valid while this image is filled, as keep does not grow again until the next one.
      img = &keep->back();
      img->width = w;
      img->height = h;
      // Full size from the start, since interlaced rows are written by position and not in display
      // order. Rows lost to an error stay 0.
      img->pixels.assign(size_t(w) * h, 0);
    }
    InterlaceOrder order(h);
    for (uint32_t i = 0; i < h; ++i) {
      if (DGifGetLine(gif, row, static_cast<int>(w)) == GIF_ERROR) {
        failed = true;
        break;
      }
      if (img == nullptr) {
        // The timed path folds rows in the order of the data and does not sort interlaced ones, so
        // its fold differs from one taken in display order.
        out.fold = Fold(out.fold, row, w);
      } else {
        uint32_t y = gif->Image.Interlace ? order.Take() : i;
        memcpy(img->pixels.data() + size_t(y) * w, row, w);
      }
    }
  }
  // The error code must be read before DGifCloseFile, which frees gif.
  if (failed)
    out.error = std::string("giflib: ") + GifErrorString(gif->Error);
  DGifCloseFile(gif, &err);
  out.ok = !failed;
  return out;
}

// ---- wuffs ---------------------------------------------------------------

#ifdef GF_BENCH_WUFFS

// The host's picture memory, like giflib's row buffer: kept for the whole
// run, so neither the timing nor wuffs' heap figures include it. The
// checking decode of a file runs first and grows it to that file's size.
GfWuffsCanvas &Canvas() {
  static GfWuffsCanvas canvas = {nullptr, 0};
  return canvas;
}

// ctx is the running fold. Rows are stride bytes apart but only width of them belong to the frame,
// so each row is folded separately.
void FoldFrame(void *ctx, const uint8_t *pixels, size_t stride, uint32_t width,
               uint32_t height) {
  uint64_t *fold = static_cast<uint64_t *>(ctx);
  for (uint32_t y = 0; y < height; ++y)
    *fold = Fold(*fold, pixels + y * stride, width);
}

// Copies the frame out row by row, dropping the gap between width and stride. The copy is needed
// because the canvas memory is reused by later decodes.
void KeepFrame(void *ctx, const uint8_t *pixels, size_t stride, uint32_t width,
               uint32_t height) {
  auto *images = static_cast<std::vector<DecodedImage> *>(ctx);
  DecodedImage img;
  img.width = width;
  img.height = height;
  img.pixels.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    memcpy(img.pixels.data() + size_t(y) * width, pixels + y * stride, width);
  images->push_back(std::move(img));
}

DecodeSummary RunWuffs(const uint8_t *data, size_t size, GfWuffsFrameFn fn,
                       void *ctx, uint64_t *fold) {
  DecodeSummary out;
  GfWuffsResult r = GfWuffsDecode(data, size, &Canvas(), fn, ctx);
  out.images = r.frames;
  out.pixels = r.pixels;
  // In the timed path fold and ctx are the same variable, so it is read only after the decode has
  // finished. The checking path passes null, as its ctx is the image list.
  if (fold != nullptr)
    out.fold = *fold;
  if (r.error != nullptr)
    out.error = std::string("wuffs: ") + r.error;
  out.ok = r.error == nullptr;
  return out;
}

#endif

} // namespace

DecodeSummary FilterDecode(const uint8_t *data, size_t size) {
  Sink sink;
  return RunFilter(data, size, &sink, AsRoutine(OnScanLineFold));
}

DecodeSummary GiflibDecode(const uint8_t *data, size_t size) {
  return RunGiflib(data, size, nullptr);
}

#ifdef GF_BENCH_WUFFS
bool HaveWuffs() { return true; }

DecodeSummary WuffsDecode(const uint8_t *data, size_t size) {
  uint64_t fold = 0;
  return RunWuffs(data, size, FoldFrame, &fold, &fold);
}

bool WuffsDecodeAll(const uint8_t *data, size_t size,
                    std::vector<DecodedImage> *images, std::string *error) {
  images->clear();
  // Pixels a broken frame leaves unwritten then read as 0, not as what the
  // file before left.
  if (Canvas().ptr != nullptr)
    memset(Canvas().ptr, 0, Canvas().len);
  // KeepFrame casts ctx back to a vector of DecodedImage, so images must be passed with exactly
  // that type.
  DecodeSummary s = RunWuffs(data, size, KeepFrame, images, nullptr);
  *error = s.error;
  return s.ok;
}
#else
bool HaveWuffs() { return false; }

DecodeSummary WuffsDecode(const uint8_t *, size_t) {
  DecodeSummary out;
  out.error = "this build has no wuffs (configure with GIFFILTER_BENCH_WUFFS)";
  return out;
}

// Without wuffs this yields no images, the explanatory text and false; callers ask HaveWuffs
// first.
bool WuffsDecodeAll(const uint8_t *, size_t, std::vector<DecodedImage> *images,
                    std::string *error) {
  images->clear();
  *error = WuffsDecode(nullptr, 0).error;
  return false;
}
#endif

bool FilterDecodeAll(const uint8_t *data, size_t size,
                     std::vector<DecodedImage> *images, std::string *error) {
  images->clear();
  Sink sink;
  sink.images_out = images;
  DecodeSummary s = RunFilter(data, size, &sink, AsRoutine(OnScanLineKeep));
  *error = s.error;
  return s.ok;
}

bool GiflibDecodeAll(const uint8_t *data, size_t size,
                     std::vector<DecodedImage> *images, std::string *error) {
  images->clear();
  DecodeSummary s = RunGiflib(data, size, images);
  *error = s.error;
  return s.ok;
}

// 64-bit FNV-1a over each image's width, height and pixels. Including the size keeps a 2x8 and a
// 4x4 image with the same pixels apart. An empty list gives the start value.
uint64_t PixelChecksum(const std::vector<DecodedImage> &images) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  for (const DecodedImage &img : images) {
    // Low byte first by shifting, so the checksum is the same on any byte order: width 300 is
    // mixed in as 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
      mix(static_cast<uint8_t>(img.width >> (8 * i)));
    for (int i = 0; i < 4; ++i)
      mix(static_cast<uint8_t>(img.height >> (8 * i)));
    for (uint8_t p : img.pixels)
      mix(p);
  }
  return h;
}

// Returns a text for the first difference found, or an empty string when all images are equal.
std::string CompareImages(const std::vector<DecodedImage> &filter,
                          const std::vector<DecodedImage> &giflib) {
  char buf[200];
  if (filter.size() != giflib.size()) {
    snprintf(buf, sizeof buf, "filter gave %zu images, giflib %zu",
             filter.size(), giflib.size());
    return buf;
  }
  for (size_t i = 0; i < filter.size(); ++i) {
    const DecodedImage &a = filter[i];
    const DecodedImage &b = giflib[i];
    if (a.width != b.width || a.height != b.height) {
      snprintf(buf, sizeof buf, "image %zu: filter %ux%u, giflib %ux%u", i,
               a.width, a.height, b.width, b.height);
      return buf;
    }
    // Equal dimensions are not enough, as the filter's images hold only the rows it delivered.
    // This check also keeps the index below inside both buffers.
    if (a.pixels.size() != b.pixels.size()) {
      snprintf(buf, sizeof buf, "image %zu: filter gave %zu pixels, giflib %zu",
               i, a.pixels.size(), b.pixels.size());
      return buf;
    }
    for (size_t k = 0; k < a.pixels.size(); ++k) {
      if (a.pixels[k] != b.pixels[k]) {
        // The flat index is turned back into a position: k = 25 in an image 10 wide is pixel (5,
        // 2).
        snprintf(buf, sizeof buf,
                 "image %zu: pixel (%zu, %zu) is %u from the filter, %u "
                 "from giflib",
                 i, k % a.width, k / a.width, a.pixels[k], b.pixels[k]);
        return buf;
      }
    }
  }
  return std::string();
}

// Compares only the top left part of each image that the wuffs frame covers, as wuffs cuts frames
// at the canvas edge. A frame of 60x40 is checked against the first 60 pixels of the first 40 rows
// of a 100x40 image.
std::string CompareClipped(const std::vector<DecodedImage> &images,
                           const std::vector<DecodedImage> &wuffs) {
  char buf[200];
  if (images.size() != wuffs.size()) {
    snprintf(buf, sizeof buf, "filter gave %zu images, wuffs %zu frames",
             images.size(), wuffs.size());
    return buf;
  }
  for (size_t i = 0; i < images.size(); ++i) {
    const DecodedImage &a = images[i];
    const DecodedImage &b = wuffs[i];
    // The filter's image must be complete and at least as large as the frame, or the row pointers
    // below would run past its pixels.
    if (a.pixels.size() != size_t(a.width) * a.height || b.width > a.width ||
        b.height > a.height) {
      snprintf(buf, sizeof buf, "image %zu: filter %ux%u, wuffs frame %ux%u", i,
               a.width, a.height, b.width, b.height);
      return buf;
    }
    for (uint32_t y = 0; y < b.height; ++y) {
      // Each side steps by its own width, which differ when the frame was clipped.
      const uint8_t *ra = a.pixels.data() + size_t(y) * a.width;
      const uint8_t *rb = b.pixels.data() + size_t(y) * b.width;
      for (uint32_t x = 0; x < b.width; ++x) {
        if (ra[x] != rb[x]) {
          snprintf(buf, sizeof buf,
                   "image %zu: pixel (%u, %u) is %u from the filter, %u "
                   "from wuffs",
                   i, x, y, ra[x], rb[x]);
          return buf;
        }
      }
    }
  }
  return std::string();
}

// An empty file succeeds with no bytes. If the open fails, bytes is left as it was; after a read
// error it holds the part read so far.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return false;
  bytes->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) != 0)
    bytes->insert(bytes->end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error, so ferror tells them apart, and has to be
  // asked before the file is closed.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

} // namespace gfbench
