// gft_make_fixture KIND OUT.gif [TWIN.gif]: writes one of the damaged GIFs
// the command's tests read, with the project's fixture writer. TWIN.gif, when
// asked for, is an undamaged file of the pixels a reader should show for
// OUT.gif: the pixels the data holds, index 0 where it holds none. giflib's
// decode of the twin is then the oracle for the command's PNGs.
//
// Every file has a 40x40 first image and, where the kind allows, a 40x30
// second one, both on one 16-colour global table; the kinds "too-wide",
// "too-tall" and "huge" have a first image larger than the filter hands out
// rows for, with only a few pixels of data.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/gif_writer.h"

namespace {

using namespace gftest;

constexpr int kWidth = 40;
constexpr int kHeight = 40;
constexpr int kColours = 16;
// Rows of the first image the damaged kinds keep (in file order).
constexpr int kKeptRows = 24;

struct Fixture {
  GifFile damaged;
  GifFile twin;
  bool hasTwin = true;
};

GifImage First(bool interlaced) {
  GifImage img;
  img.width = kWidth;
  img.height = kHeight;
  img.interlaced = interlaced;
  img.pixels = TestPixels(kWidth, kHeight, kColours, 1);
  // The last pixel is never 0, so a reader that shows it although the data
  // lacks it is seen.
  img.pixels.back() = 5;
  return img;
}

GifImage Second() {
  GifImage img;
  img.width = kWidth;
  img.height = 30;
  img.pixels = TestPixels(kWidth, 30, kColours, 2);
  return img;
}

GifFile FileOf(std::vector<GifBlock> blocks) {
  GifFile f;
  f.globalPalette = TestPalette(kColours, 3);
  f.blocks = std::move(blocks);
  return f;
}

// The twin of `img` when its data holds only the first `kept` pixels in
// file order: written plainly, the pixels past them 0.
GifImage TwinOf(const GifImage &img, size_t kept) {
  GifImage twin = img;
  twin.interlaced = false;
  std::vector<int> order;
  if (img.interlaced)
    order = InterlacedRowOrder(img.height);
  else
    for (int y = 0; y < img.height; ++y)
      order.push_back(y);
  size_t fileIndex = 0;
  for (int y : order) {
    for (int x = 0; x < img.width; ++x, ++fileIndex)
      if (fileIndex >= kept)
        twin.pixels[size_t(y) * img.width + x] = 0;
  }
  return twin;
}

// The first image's data holds `kept` pixels, with or without the end
// code after them; the second image follows.
Fixture ShortData(size_t kept, bool endCode, bool interlaced) {
  GifImage img = First(interlaced);
  GifImage cut = img;
  cut.lzw.stopAfterPixels = static_cast<int64_t>(kept);
  cut.lzw.endCode = endCode;
  Fixture f;
  f.damaged = FileOf({cut, Second()});
  f.twin = FileOf({TwinOf(img, kept), Second()});
  return f;
}

// An image of the given size whose data holds only its first 40 pixels.
GifImage Oversized(uint16_t width, uint16_t height) {
  GifImage img = First(false);
  img.width = width;
  img.height = height;
  img.pixels.resize(kWidth);
  return img;
}

// The first image with its data encoded at a minimum code size outside
// the 2..9 the filter expects: 1 (pixels 0 and 1 only), 10 or 11. The twin
// holds the same pixels at the usual size.
//
// Decoders disagree on when codes of size 1 widen: giflib (and the fixture
// writer's encoder) after the first code, the filter after the second,
// which makes no entry since the first entry, 4, already stands at the
// 2-bit limit. The size-1 data is therefore written code by code, every
// pixel a literal, at the widths the filter reads: a decoder that widens
// otherwise finds other pixels, and the twin shows the right ones.
std::vector<LzwCode> LiteralsForFilter(const std::vector<uint8_t> &pixels,
                                       int root) {
  std::vector<LzwCode> codes;
  int width = root + 1;
  uint32_t limit = 1u << width, next = (1u << root) + 2;
  codes.push_back(
      {static_cast<uint16_t>(1u << root), static_cast<uint8_t>(width)});
  bool first = true;
  for (uint8_t p : pixels) {
    codes.push_back({p, static_cast<uint8_t>(width)});
    if (first) {
      first = false;
      continue;
    }
    if (next < limit)
      ++next;
    if (next >= limit && width < 12) {
      limit <<= 1;
      ++width;
    }
  }
  codes.push_back(
      {static_cast<uint16_t>((1u << root) + 1), static_cast<uint8_t>(width)});
  return codes;
}

GifImage OddCodeSize(int size, bool interlaced) {
  GifImage img = First(interlaced);
  img.minCodeSize = size;
  if (size == 1) {
    img.pixels = TestPixels(kWidth, kHeight, 2, 4);
    img.pixels.back() = 1;
    std::vector<uint8_t> fileOrder;
    std::vector<int> order;
    for (int y = 0; y < kHeight; ++y)
      order.push_back(y);
    if (interlaced)
      order = InterlacedRowOrder(kHeight);
    for (int y : order)
      fileOrder.insert(fileOrder.end(), img.pixels.begin() + y * kWidth,
                       img.pixels.begin() + (y + 1) * kWidth);
    img.codes = LiteralsForFilter(fileOrder, 1);
  }
  return img;
}

GifImage UsualCodeSize(GifImage img) {
  img.minCodeSize.reset();
  img.codes.reset();
  img.interlaced = false;
  img.lzw = LzwOptions{};
  return img;
}

bool Make(const std::string &kind, Fixture *f) {
  const size_t rows = size_t(kKeptRows) * kWidth;
  const size_t allPixels = size_t(kWidth) * kHeight;
  if (kind == "clean") {
    f->damaged = FileOf({First(false), Second()});
    f->twin = f->damaged;
  } else if (kind == "cut-rows") {
    // The data stops after 24 of the 40 rows: no end code, the terminator.
    *f = ShortData(rows, false, false);
  } else if (kind == "cut-interlaced") {
    // Interlaced, the data stops within the second pass: the rows read
    // ahead when the image starts are not all there.
    *f = ShortData(size_t(8) * kWidth, false, true);
  } else if (kind == "end-code-mid") {
    *f = ShortData(rows, true, false);
  } else if (kind == "end-code-last") {
    // The end code stands where the image's last pixel should.
    *f = ShortData(allPixels - 1, true, false);
  } else if (kind == "cut-last-row") {
    // The only image's data stops in the middle of its last row, and the
    // file ends there: no end code, no terminator, no trailer.
    *f = ShortData(allPixels - kWidth / 2, false, false);
    f->damaged.blocks.pop_back();
    f->twin.blocks.pop_back();
    GifLayout layout;
    WriteGif(f->damaged, &layout);
    f->damaged.truncateAt = layout.images[0].end - 1;
  } else if (kind == "too-wide") {
    f->damaged = FileOf({Oversized(4097, 8), Second()});
    f->hasTwin = false;
  } else if (kind == "too-tall") {
    f->damaged = FileOf({Oversized(8, 32768), Second()});
    f->hasTwin = false;
  } else if (kind == "huge") {
    f->damaged = FileOf({Oversized(65535, 65535)});
    f->hasTwin = false;
  } else if (kind == "scan-cut") {
    // A whole image followed by an extension that the file cuts after its
    // label: the search for the next image meets the end of the file.
    f->damaged = FileOf({First(false), Comment("cut")});
    GifLayout layout;
    WriteGif(f->damaged, &layout);
    f->damaged.truncateAt = layout.blocks[1] + 2;
    f->twin = FileOf({First(false)});
  } else if (kind == "code-size-1" || kind == "code-size-11" ||
             kind == "code-size-10-interlaced") {
    // Whole data at an odd minimum code size: every pixel is there.
    const int size = kind == "code-size-1"    ? 1
                     : kind == "code-size-11" ? 11
                                              : 10;
    GifImage img = OddCodeSize(size, kind == "code-size-10-interlaced");
    f->damaged = FileOf({img, Second()});
    f->twin = FileOf({UsualCodeSize(img), Second()});
  } else if (kind == "code-size-11-cut") {
    // The same size, and the data stops after 24 of the 40 rows.
    GifImage img = OddCodeSize(11, false);
    GifImage cut = img;
    cut.lzw.stopAfterPixels = rows;
    cut.lzw.endCode = false;
    f->damaged = FileOf({cut, Second()});
    f->twin = FileOf({UsualCodeSize(TwinOf(img, rows)), Second()});
  } else if (kind == "stray-zero") {
    // A zero byte where the next block should start: the image after it
    // is not read.
    f->damaged = FileOf({First(false), GifRaw{{0}}, Second()});
    f->twin = FileOf({First(false)});
  } else if (kind == "joined") {
    // Another GIF file appended after the trailer (done in main).
    f->damaged = FileOf({First(false)});
    f->twin = f->damaged;
  } else if (kind == "bad-signature") {
    f->damaged = FileOf({First(false), Second()});
    f->damaged.signature = "JIF89a";
    f->hasTwin = false;
  } else {
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  Fixture f;
  if ((argc != 3 && argc != 4) || !Make(argv[1], &f)) {
    fprintf(stderr,
            "usage: %s KIND OUT.gif [TWIN.gif]\n"
            "kinds: clean cut-rows cut-interlaced end-code-mid end-code-last "
            "cut-last-row scan-cut bad-signature too-wide too-tall huge "
            "code-size-1 code-size-11 code-size-10-interlaced "
            "code-size-11-cut stray-zero joined\n",
            argv[0]);
    return 2;
  }
  std::vector<uint8_t> bytes = WriteGif(f.damaged);
  if (std::string(argv[1]) == "joined") {
    const std::vector<uint8_t> second = WriteGif(FileOf({Second()}));
    bytes.insert(bytes.end(), second.begin(), second.end());
  }
  if (!WriteFileBytes(argv[2], bytes)) {
    perror(argv[2]);
    return 1;
  }
  if (argc == 4) {
    if (!f.hasTwin) {
      fprintf(stderr, "%s: %s has no twin\n", argv[0], argv[1]);
      return 2;
    }
    if (!WriteFileBytes(argv[3], WriteGif(f.twin))) {
      perror(argv[3]);
      return 1;
    }
  }
  return 0;
}
