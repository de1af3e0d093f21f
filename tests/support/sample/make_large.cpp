// gf_make_large WIDTH HEIGHT plain|interlaced OUTPUT.gif: one image of
// WIDTH x HEIGHT pixels, every pixel 0, under a 256-entry global colour
// table (8-bit rows), written by the fixture writer. The benchmark of
// tall images (bench/large-interlaced.sh) times the filter on these.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/corpus.h"
#include "support/gif_writer.h"

int main(int argc, char **argv) {
  if (argc != 5 ||
      (strcmp(argv[3], "plain") != 0 && strcmp(argv[3], "interlaced") != 0)) {
    fprintf(stderr, "usage: %s WIDTH HEIGHT plain|interlaced OUTPUT.gif\n",
            argv[0]);
    return 2;
  }
  const long width = strtol(argv[1], nullptr, 10);
  const long height = strtol(argv[2], nullptr, 10);
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    fprintf(stderr, "%s: WIDTH and HEIGHT are 1 to 65535\n", argv[0]);
    return 2;
  }
  gftest::GifFile gif;
  gif.globalPalette = gftest::TestPalette(256);
  gftest::GifImage img;
  img.width = static_cast<uint16_t>(width);
  img.height = static_cast<uint16_t>(height);
  img.interlaced = strcmp(argv[3], "interlaced") == 0;
  img.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height),
                    0);
  gif.blocks.push_back(img);
  if (!gftest::WriteFileBytes(argv[4], gftest::WriteGif(gif))) {
    perror(argv[4]);
    return 1;
  }
  return 0;
}
