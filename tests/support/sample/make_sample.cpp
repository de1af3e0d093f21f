// gf_make_sample PATH: writes the demo GIF (see support/sample_gif.h).
#include <stdio.h>

#include "support/corpus.h"
#include "support/sample_gif.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.gif\n", argv[0]);
    return 2;
  }
  if (!gftest::WriteFileBytes(argv[1], gftest::SampleGif())) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
