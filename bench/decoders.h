// Whole-file decoders shared by the benchmark and the profiling helper: the
// filter driven through its public host protocol, giflib as the peer and,
// when the build is given a wuffs release, wuffs as a second peer. All read
// the same bytes in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace gfbench {

// What a timed decode hands back: enough to keep the work from being
// optimised away and to tell a complete decode from a broken one.
struct DecodeSummary {
  bool ok = false;
  uint32_t images = 0;
  uint64_t pixels = 0; // width * height summed over the images
  uint64_t fold = 0;   // every output row folded in; differs per decoder
  std::string error;   // why ok is false
};

// One image as one byte per pixel, rows top to bottom.
struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// The timed paths: the rows are folded as they come and then dropped.
DecodeSummary FilterDecode(const uint8_t *data, size_t size);
DecodeSummary GiflibDecode(const uint8_t *data, size_t size);
// Every frame to 8-bit indices on a canvas kept between calls; each
// frame's rectangle is folded after the frame. Fails when the build has no
// wuffs (see HaveWuffs).
DecodeSummary WuffsDecode(const uint8_t *data, size_t size);

// Whether this build has the wuffs decoder.
bool HaveWuffs();

// The checking paths: every image kept, the filter's packed rows unpacked
// and giflib's interlaced rows put back in display order. False (with
// *error set) when the decode itself failed.
bool FilterDecodeAll(const uint8_t *data, size_t size,
                     std::vector<DecodedImage> *images, std::string *error);
bool GiflibDecodeAll(const uint8_t *data, size_t size,
                     std::vector<DecodedImage> *images, std::string *error);
// Each frame's rectangle as wuffs clips it to the canvas: the frames of a
// file whose images all lie on the screen are its images.
bool WuffsDecodeAll(const uint8_t *data, size_t size,
                    std::vector<DecodedImage> *images, std::string *error);

// FNV-1a over dimensions and pixels of every image, in order.
uint64_t PixelChecksum(const std::vector<DecodedImage> &images);

// Empty when the two decodes agree pixel for pixel; otherwise where they
// first differ.
std::string CompareImages(const std::vector<DecodedImage> &filter,
                          const std::vector<DecodedImage> &giflib);

// Empty when wuffs' frames agree with the images of the other decoders: as
// many, and each frame the same as the top left of its image (wuffs clips a
// frame that reaches past the canvas).
std::string CompareClipped(const std::vector<DecodedImage> &images,
                           const std::vector<DecodedImage> &wuffs);

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes);

} // namespace gfbench
