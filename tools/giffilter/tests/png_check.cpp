// Independent checker for the command's PNGs: giflib decodes the GIF,
// libpng decodes the PNGs, and nothing of the filter is involved.
//
//   gft_png_check gif FILE.gif PREFIX   PREFIX-K.png equals image K of FILE
//                                       (K padded with zeros to the digits of
//                                       the image count, as convert names them)
//   gft_png_check png A.png B.png       the two PNGs hold the same image
//
// Exit 0: equal; 1: different; 2: usage; 3: giflib cannot decode the GIF.
#include <gif_lib.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The defaults of -1 for colorType and offsetUnit are values no PNG holds, so a field that was not
// read cannot pass for a real one.
struct Png {
  uint32_t width = 0, height = 0;
  int depth = 0, colorType = -1;
  std::vector<uint8_t> palette;           // r, g, b
  std::vector<std::vector<uint32_t>> pix; // unpacked sample values
  // The oFFs chunk: the image's place, in pixels (unit 0).
  bool hasOffset = false;
  int32_t left = 0, top = 0;
  int offsetUnit = -1;
  std::string error;
};

// Fills `out` with the samples as stored, without turning palette indices into colours. On failure
// it returns false with the reason in out->error.
bool ReadPng(const std::string &path, Png *out) {
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) {
    out->error = "cannot open";
    return false;
  }
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng's default error handler jumps back here, so a damaged or truncated file ends as an
  // ordinary false return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(fp);
    out->error = "libpng could not read it";
    return false;
  }
  png_init_io(png, fp);
  // Reads the file through to its end. The identity transform keeps samples packed at the file's
  // own depth, which the loop below relies on.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->depth = png_get_bit_depth(png, info);
  out->colorType = png_get_color_type(png, info);
  png_colorp plte = nullptr;
  int n = 0;
  // Without a PLTE chunk the palette stays empty.
  if (png_get_PLTE(png, info, &plte, &n) == PNG_INFO_PLTE) {
    for (int i = 0; i < n; ++i) {
      out->palette.push_back(plte[i].red);
      out->palette.push_back(plte[i].green);
      out->palette.push_back(plte[i].blue);
    }
  }
  png_int_32 ox = 0, oy = 0;
  int unit = 0;
  if (png_get_oFFs(png, info, &ox, &oy, &unit) == PNG_INFO_oFFs) {
    out->hasOffset = true;
    out->left = ox;
    out->top = oy;
    out->offsetUnit = unit;
  }
  png_bytepp rows = png_get_rows(png, info);
  // Keeps the low `depth` bits: at depth 4 it is 16 - 1 = 15.
  const uint32_t mask = (1u << out->depth) - 1;
  for (uint32_t y = 0; y < out->height; ++y) {
    std::vector<uint32_t> r(out->width);
    for (uint32_t x = 0; x < out->width; ++x) {
      // Samples are packed from the high bits down. At depth 4, pixel 2 starts at bit 8 and is
      // byte 1 shifted by 4; pixel 3 starts at bit 12 and is the same byte shifted by 0.
      uint32_t bit = x * out->depth;
      // Samples of 16 bits take two bytes, high byte first.
      if (out->depth == 16)
        r[x] = rows[y][2 * x] << 8 | rows[y][2 * x + 1];
      else
        r[x] = (rows[y][bit / 8] >> (8 - out->depth - bit % 8)) & mask;
    }
    out->pix.push_back(std::move(r));
  }
  // Frees the rows and the palette that libpng handed out, which is why both were copied before
  // this point.
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(fp);
  return true;
}

// Returns 1 for an unreadable file as well as for a difference, and stops at the first difference
// found.
int ComparePngs(const char *a, const char *b) {
  Png x, y;
  // The second file is not read when the first fails, so at most one of the two error texts
  // printed is non-empty.
  if (!ReadPng(a, &x) || !ReadPng(b, &y)) {
    printf("%s / %s: %s%s\n", a, b, x.error.c_str(), y.error.c_str());
    return 1;
  }
  if (x.width != y.width || x.height != y.height || x.depth != y.depth ||
      x.colorType != y.colorType) {
    printf("%s / %s: %ux%u depth %d type %d vs %ux%u depth %d type %d\n", a, b,
           x.width, x.height, x.depth, x.colorType, y.width, y.height, y.depth,
           y.colorType);
    return 1;
  }
  if (x.palette != y.palette) {
    printf("%s / %s: palettes differ\n", a, b);
    return 1;
  }
  if (x.hasOffset != y.hasOffset || x.left != y.left || x.top != y.top ||
      x.offsetUnit != y.offsetUnit) {
    printf("%s / %s: oFFs differ\n", a, b);
    return 1;
  }
  // Height and width already match here, so row r exists in both images.
  for (uint32_t r = 0; r < x.height; ++r) {
    if (x.pix[r] != y.pix[r]) {
      printf("%s / %s: row %u differs\n", a, b, r);
      return 1;
    }
  }
  return 0;
}

// The PNG depth expected for a colour table of this many bits: 1 stays 1, 2 to 4 become 4, and
// anything larger becomes 8. A four-colour table therefore calls for depth 4, not 2.
int OutBitsFor(int tableBits) {
  return tableBits == 1 ? 1 : tableBits <= 4 ? 4 : 8;
}

bool Exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// PREFIX-K.png, K padded to `width` digits.
std::string PngName(const std::string &prefix, int k, size_t width) {
  std::string n = std::to_string(k);
  // Pads but never shortens: 3 at width 2 gives "03", while 10 at width 1 stays "10".
  if (n.size() < width)
    n.insert(0, width - n.size(), '0');
  return prefix + "-" + n + ".png";
}

// Checks every image even after one has failed, so a single run reports all the images that
// differ. Status 3 is kept for a GIF that giflib itself cannot decode, where there is nothing to
// compare against.
int CompareGif(const char *gifPath, const std::string &prefix) {
  int err = 0;
  GifFileType *gif = DGifOpenFileName(gifPath, &err);
  if (!gif) {
    printf("%s: giflib cannot open it: %s\n", gifPath, GifErrorString(err));
    return 3;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    printf("%s: giflib cannot decode it: %s\n", gifPath,
           GifErrorString(gif->Error));
    DGifCloseFile(gif, &err);
    return 3;
  }
  int status = 0;
  int compared = 0;
  // Digits of the image count: with 12 images the third file is PREFIX-03.png.
  const size_t width = std::to_string(gif->ImageCount).size();
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage &im = gif->SavedImages[i];
    const GifImageDesc &d = im.ImageDesc;
    std::string png = PngName(prefix, i + 1, width);
    // An image's own colour table takes precedence over the global one.
    const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (map == nullptr || d.Width == 0 || d.Height == 0) {
      // No colour table at all, or no pixels: nothing defined to compare.
      printf("%s: image %d: skipped (no colour table or empty)\n", gifPath,
             i + 1);
      continue;
    }
    const int depth = OutBitsFor(map->BitsPerPixel);
    // A pixel value may exceed what the PNG depth can hold. A table of 3 bits calls for depth 4,
    // so values up to 15 are compared and a 16 makes the image be skipped, not failed.
    bool comparable = true;
    for (long p = 0; p < long(d.Width) * d.Height; ++p)
      if (im.RasterBits[p] >= (1 << depth))
        comparable = false;
    if (!comparable) {
      printf("%s: image %d: skipped (pixel values beyond %d bits)\n", gifPath,
             i + 1, depth);
      continue;
    }
    Png out;
    if (!ReadPng(png, &out)) {
      printf("%s: image %d: %s: %s\n", gifPath, i + 1, png.c_str(),
             out.error.c_str());
      status = 1;
      continue;
    }
    // The global table alone decides the colour type. An image with only a local table is expected
    // as greyscale, and its palette is not compared.
    const bool indexed = gif->SColorMap != nullptr;
    const int type = indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
    if (out.width != uint32_t(d.Width) || out.height != uint32_t(d.Height) ||
        out.depth != depth || out.colorType != type) {
      printf("%s: image %d: PNG is %ux%u depth %d type %d, want %dx%d depth "
             "%d type %d\n",
             gifPath, i + 1, out.width, out.height, out.depth, out.colorType,
             d.Width, d.Height, depth, type);
      status = 1;
      continue;
    }
    if (indexed) {
      // The PNG palette may be longer than the GIF's table, and entries past ColorCount are
      // ignored. A shorter one counts as different.
      size_t want = size_t(map->ColorCount) * 3;
      bool same = out.palette.size() >= want;
      for (size_t c = 0; same && c < size_t(map->ColorCount); ++c)
        same = out.palette[3 * c] == map->Colors[c].Red &&
               out.palette[3 * c + 1] == map->Colors[c].Green &&
               out.palette[3 * c + 2] == map->Colors[c].Blue;
      if (!same) {
        printf("%s: image %d: palette differs\n", gifPath, i + 1);
        status = 1;
        continue;
      }
    }
    // The image's place on the logical screen, in pixels.
    if (!out.hasOffset || out.left != d.Left || out.top != d.Top ||
        out.offsetUnit != PNG_OFFSET_PIXEL) {
      printf("%s: image %d: PNG oFFs %s%d,%d unit %d, want %d,%d in pixels\n",
             gifPath, i + 1, out.hasOffset ? "" : "(none) ", out.left, out.top,
             out.offsetUnit, d.Left, d.Top);
      status = 1;
      continue;
    }
    for (int y = 0; y < d.Height; ++y) {
      // RasterBits holds one byte per pixel, and DGifSlurp has already put interlaced rows into
      // display order, so row y matches row y of the PNG.
      const GifByteType *src = im.RasterBits + long(y) * d.Width;
      bool same = true;
      for (int x = 0; x < d.Width && same; ++x)
        same = out.pix[y][x] == src[x];
      if (!same) {
        printf("%s: image %d: row %d differs\n", gifPath, i + 1, y);
        status = 1;
        // Leaves only the row loop, so the image is still counted below. That does no harm, as the
        // count is printed only when the status is 0.
        break;
      }
    }
    ++compared;
  }
  // Looks for one file past the last image: if giflib finds 3 images, PREFIX-4.png must not exist.
  const int next = gif->ImageCount + 1;
  std::string extra = PngName(prefix, next, width);
  if (!Exists(extra))
    extra = PngName(prefix, next, std::to_string(next).size());
  if (Exists(extra)) {
    printf("%s: %s exists, but giflib finds %d images\n", gifPath,
           extra.c_str(), gif->ImageCount);
    status = 1;
  }
  // Skipped images do not change the status, so "2 of 3 images equal" is still a success.
  if (status == 0)
    printf("%s: %d of %d images equal\n", gifPath, compared, gif->ImageCount);
  DGifCloseFile(gif, &err);
  return status;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "gif") == 0)
    return CompareGif(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "png") == 0)
    return ComparePngs(argv[2], argv[3]);
  fprintf(stderr,
          "usage: gft_png_check gif FILE.gif PREFIX | png A.png B.png\n");
  return 2;
}
