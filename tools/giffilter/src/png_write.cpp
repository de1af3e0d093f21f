#include "png_write.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#if defined(GFT_USE_LIBPNG)
#include <png.h>
#endif

namespace gft {

bool WritePngOwn(const std::string &path, const PngImage &img,
                 std::string *error);

#if defined(GFT_USE_LIBPNG)

namespace {

void OnPngError(png_structp png, png_const_charp message) {
  std::string *error = static_cast<std::string *>(png_get_error_ptr(png));
  *error = std::string("libpng: ") + message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

bool WriteWithLibpng(FILE *fp, const PngImage &img, std::string *error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error,
                                            OnPngError, OnPngWarning);
  if (png == nullptr) {
    *error = "libpng: out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  const size_t rowBytes = (size_t(img.width) * img.depth + 7) / 8;
  std::vector<uint8_t> zero(rowBytes, 0);
  // Nothing with a destructor may live across setjmp in this frame.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (info == nullptr)
      *error = "libpng: out of memory";
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, img.width, img.height, img.depth,
               img.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color plte[256];
  if (img.indexed) {
    int n = static_cast<int>(img.palette.size() / 3);
    for (int i = 0; i < n; ++i) {
      plte[i].red = img.palette[3 * i];
      plte[i].green = img.palette[3 * i + 1];
      plte[i].blue = img.palette[3 * i + 2];
    }
    png_set_PLTE(png, info, plte, n);
  }
  png_write_info(png, info);
  for (uint32_t y = 0; y < img.height; ++y) {
    const uint8_t *row = zero.data();
    if (img.rows && y < img.rows->size() && (*img.rows)[y].size() == rowBytes)
      row = (*img.rows)[y].data();
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

bool WritePng(const std::string &path, const PngImage &img,
              std::string *error) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) {
    *error = std::string("cannot create: ") + strerror(errno);
    return false;
  }
  bool ok = WriteWithLibpng(fp, img, error);
  if (fclose(fp) != 0 && ok) {
    *error = "write failed";
    ok = false;
  }
  return ok;
}

const char *PngWriterName() { return "libpng " PNG_LIBPNG_VER_STRING; }

#else

bool WritePng(const std::string &path, const PngImage &img,
              std::string *error) {
  return WritePngOwn(path, img, error);
}

const char *PngWriterName() { return "built-in (stored deflate)"; }

#endif

} // namespace gft
