// The Linux builds write PNGs with libpng. The Windows build links no image
// library: it writes the chunks itself around zlib's deflate stream and
// CRC-32, with the same settings as libpng (no row filters, zlib's default
// level), so both write files of about the same size.
#include "png_write.h"

#include <errno.h>
#include <string.h>
#include <zlib.h>

#include <system_error>

#if defined(GFT_USE_LIBPNG)
#include <png.h>
#endif

namespace gft {

namespace {

std::string WriteError(int error) {
  return "cannot write: " + std::generic_category().message(error);
}

// Rounds the packed row up to whole bytes: 3 pixels at depth 4 are 12 bits, and (12 + 7) / 8 gives
// 2. Widening before the multiplication keeps a large width from overflowing 32 bits where size_t
// is wider.
size_t RowBytes(const PngImage &img) {
  return (size_t(img.width) * img.depth + 7) / 8;
}

// Row y as written: the section's row, or zeros where it has none.
const uint8_t *RowOf(const PngImage &img, uint32_t y,
                     const std::vector<uint8_t> &zero) {
  // A row of any other length also counts as missing, so callers can read exactly zero.size()
  // bytes from whatever comes back.
  if (img.rows && y < img.rows->size() && (*img.rows)[y].size() == zero.size())
    return (*img.rows)[y].data();
  return zero.data();
}

} // namespace

#if defined(GFT_USE_LIBPNG)

namespace {

struct Sink {
  FILE *fp;
  int error = 0;        // errno of the first write that failed
  std::string *message; // libpng's own words for its other errors
};

// Must not return after a failed write: png_error jumps back to the setjmp in WriteWithLibpng. The
// errno is stored first because WritePng builds its message from it.
void OnWrite(png_structp png, png_bytep data, size_t size) {
  Sink *sink = static_cast<Sink *>(png_get_io_ptr(png));
  // fwrite need not set errno when it fails. Clearing it first keeps a stale value out of the
  // message, and EIO stands in when none was set.
  errno = 0;
  if (fwrite(data, 1, size, sink->fp) != size) {
    sink->error = errno != 0 ? errno : EIO;
    png_error(png, "write");
  }
}

void OnFlush(png_structp png) {
  Sink *sink = static_cast<Sink *>(png_get_io_ptr(png));
  if (fflush(sink->fp) != 0) {
    sink->error = errno != 0 ? errno : EIO;
    png_error(png, "flush");
  }
}

// libpng requires that an error handler never returns, hence the jump. For a failed write or flush
// the text set here is only "write" or "flush", which WritePng then replaces.
void OnPngError(png_structp png, png_const_charp message) {
  Sink *sink = static_cast<Sink *>(png_get_error_ptr(png));
  *sink->message = std::string("libpng: ") + message;
  png_longjmp(png, 1);
}

// Passed explicitly because libpng prints warnings to stderr when it is given no handler.
void OnPngWarning(png_structp, png_const_charp) {}

bool WriteWithLibpng(Sink *sink, const PngImage &img) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink,
                                            OnPngError, OnPngWarning);
  if (png == nullptr) {
    *sink->message = "libpng: out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // One blank row serves every missing row, and its size is the length RowOf tests against.
  std::vector<uint8_t> zero(RowBytes(img), 0);
  // Nothing with a destructor may be created across setjmp in this frame.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (info == nullptr)
      *sink->message = "libpng: out of memory";
    // Reached both when info could not be created and after a jump from OnPngError. The destroy
    // call accepts a null info.
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, OnWrite, OnFlush);
  // Indices gain nothing from row filters.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, img.width, img.height, img.depth,
               img.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color plte[256];
  // Three palette bytes make one entry, so 768 bytes give n = 256 and fill plte.
  if (img.indexed) {
    int n = static_cast<int>(img.palette.size() / 3);
    for (int i = 0; i < n; ++i) {
      plte[i].red = img.palette[3 * i];
      plte[i].green = img.palette[3 * i + 1];
      plte[i].blue = img.palette[3 * i + 2];
    }
    png_set_PLTE(png, info, plte, n);
  }
  if (img.hasOffset)
    png_set_oFFs(png, info, img.left, img.top, PNG_OFFSET_PIXEL);
  // Writes the signature and the chunks that precede the image data, so the palette and offset
  // have to be set before this call.
  png_write_info(png, info);
  for (uint32_t y = 0; y < img.height; ++y)
    png_write_row(png, RowOf(img, y, zero));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

bool WritePng(FILE *fp, const PngImage &img, std::string *error) {
  Sink sink{fp, 0, error};
  if (WriteWithLibpng(&sink, img))
    return true;
  // A recorded errno says more than the text libpng was given, so it wins. Otherwise the message
  // from OnPngError or WriteWithLibpng stands.
  if (sink.error != 0)
    *error = WriteError(sink.error);
  return false;
}

std::string PngWriterName() {
  return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", zlib " +
         zlibVersion();
}

#else

namespace {

// Remembers the first write error and writes nothing after it, so a caller may ignore single
// results and check error() once at the end.
class ChunkWriter {
public:
  explicit ChunkWriter(FILE *fp) : fp_(fp) {}

  bool Raw(const uint8_t *data, size_t size) {
    errno = 0;
    if (error_ == 0 && size != 0 && fwrite(data, 1, size, fp_) != size)
      error_ = errno != 0 ? errno : EIO;
    return error_ == 0;
  }
  // Writes length, type, data and CRC. The CRC covers the type and the data but not the length.
  bool Chunk(const char type[4], const uint8_t *data, size_t size) {
    uint8_t head[8];
    Put32(head, static_cast<uint32_t>(size));
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    // With a null buffer crc32 returns its initial value and would discard the CRC of the type, so
    // the empty IEND chunk must skip this call.
    if (size != 0)
      crc = crc32(crc, data, static_cast<uInt>(size));
    uint8_t tail[4];
    Put32(tail, static_cast<uint32_t>(crc));
    return Raw(head, 8) && Raw(data, size) && Raw(tail, 4);
  }
  int error() const { return error_; }

  // PNG integers are big-endian: a width of 40 is stored as 00 00 00 28.
  static void Put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
  }

private:
  FILE *fp_;
  int error_ = 0;
};

// libpng's IDAT size.
constexpr size_t kIdatBytes = 8192;

} // namespace

bool WritePng(FILE *fp, const PngImage &img, std::string *error) {
  ChunkWriter out(fp);
  static const uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                        0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t ihdr[13];
  ChunkWriter::Put32(ihdr, img.width);
  ChunkWriter::Put32(ihdr + 4, img.height);
  ihdr[8] = static_cast<uint8_t>(img.depth);
  ihdr[9] = img.indexed ? 3 : 0; // colour type: palette or grey
  ihdr[10] = 0;                  // deflate
  ihdr[11] = 0;                  // filter method 0
  ihdr[12] = 0;                  // not interlaced
  out.Raw(kSignature, sizeof kSignature);
  out.Chunk("IHDR", ihdr, sizeof ihdr);
  if (img.indexed)
    out.Chunk("PLTE", img.palette.data(), img.palette.size());
  if (img.hasOffset) {
    // Where libpng puts it: after PLTE, before the data. Unit 0: pixels.
    uint8_t offs[9];
    ChunkWriter::Put32(offs, static_cast<uint32_t>(img.left));
    ChunkWriter::Put32(offs + 4, static_cast<uint32_t>(img.top));
    offs[8] = 0;
    out.Chunk("oFFs", offs, sizeof offs);
  }

  z_stream z;
  // Null allocator fields make zlib use its own default allocation functions.
  memset(&z, 0, sizeof z);
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
    *error = "zlib: out of memory";
    return false;
  }
  std::vector<uint8_t> zero(RowBytes(img), 0);
  // One byte longer than the packed pixels, for the filter type that starts each row.
  std::vector<uint8_t> line(zero.size() + 1);
  uint8_t idat[kIdatBytes];
  // The output buffer carries over from row to row, so IDAT boundaries do not follow row
  // boundaries.
  z.next_out = idat;
  z.avail_out = sizeof idat;
  bool ok = true;
  // Takes one pass more than there are rows. The extra pass feeds no input and only finishes the
  // deflate stream.
  for (uint32_t y = 0; ok && y <= img.height; ++y) {
    const bool last = y == img.height;
    if (!last) {
      line[0] = 0; // filter type 0 for every row
      memcpy(line.data() + 1, RowOf(img, y, zero), zero.size());
      z.next_in = line.data();
      z.avail_in = static_cast<uInt>(line.size());
    }
    for (;;) {
      int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) {
        *error = "zlib: deflate failed";
        ok = false;
        break;
      }
      // A chunk goes out when the buffer is full or the stream has ended: 20000 compressed bytes
      // become chunks of 8192, 8192 and 3616.
      if (z.avail_out == 0 || (last && rc == Z_STREAM_END)) {
        ok = out.Chunk("IDAT", idat, sizeof idat - z.avail_out);
        z.next_out = idat;
        z.avail_out = sizeof idat;
      }
      // A row is done once deflate has taken all its input, since output still pending comes with
      // later calls. The last pass has to go on until Z_STREAM_END or the stream would be
      // incomplete.
      if (!ok || (last ? rc == Z_STREAM_END : z.avail_in == 0))
        break;
    }
  }
  // Every way out of the loop leads here, so the memory from deflateInit is released after a
  // failure too.
  deflateEnd(&z);
  if (ok)
    out.Chunk("IEND", nullptr, 0);
  // Also catches a failed header or IEND write, whose results were ignored above.
  if (out.error() != 0) {
    *error = WriteError(out.error());
    return false;
  }
  return ok;
}

std::string PngWriterName() {
  return std::string("own chunks around zlib ") + zlibVersion();
}

#endif

} // namespace gft
