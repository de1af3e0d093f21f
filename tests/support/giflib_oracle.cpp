/*
 * Decodes a GIF held in memory with giflib and copies what it finds into an OracleResult for tests
 * to compare with. DecodeWithGiflib opens the bytes through ReadMemory and loops over the records,
 * passing each to ReadImage or ReadExtension until the trailer or the first error. What was read
 * before an error stays in the result, and Fail records the reason.
 */
#include "support/giflib_oracle.h"

#include <gif_lib.h>
#include <string.h>

#include <algorithm>

#include "support/gif_writer.h"

namespace gftest {
namespace {

// Reading state reached through UserData. It borrows the bytes, which must outlive the giflib
// handle, and pos never exceeds their size.
struct MemoryInput {
  const std::vector<uint8_t> *bytes;
  size_t pos;
};

int ReadMemory(GifFileType *gif, GifByteType *buffer, int count) {
  MemoryInput *in = static_cast<MemoryInput *>(gif->UserData);
  size_t left = in->bytes->size() - in->pos;
  size_t n = std::min(left, static_cast<size_t>(count < 0 ? 0 : count));
  // A short count tells giflib that the input has ended. memcpy is skipped for 0 bytes because an
  // empty vector may have a null data pointer.
  if (n != 0)
    memcpy(buffer, in->bytes->data() + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

// Copies the colours out, since giflib frees its maps when the file is closed. No map gives an
// empty palette.
Palette PaletteOf(const ColorMapObject *map) {
  Palette p;
  if (map == nullptr)
    return p;
  for (int i = 0; i < map->ColorCount; ++i)
    p.push_back(
        Rgb{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  return p;
}

void Fail(OracleResult &r, int error) {
  r.failed = true;
  r.error = error;
  // Only these two errors mean that the bytes ran out; any other is a failure over what the bytes
  // say.
  r.truncated =
      error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON;
}

// Reads one image's rows; false when giflib gave up.
bool ReadImage(GifFileType *gif, OracleResult &r) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) {
    Fail(r, gif->Error);
    return false;
  }
  OracleImage img;
  const GifImageDesc &d = gif->Image;
  img.left = d.Left;
  img.top = d.Top;
  img.width = d.Width;
  img.height = d.Height;
  img.interlaced = d.Interlace;
  img.hasLocalPalette = d.ColorMap != nullptr;
  img.palette = PaletteOf(d.ColorMap ? d.ColorMap : gif->SColorMap);
  size_t w = static_cast<size_t>(img.width);
  img.pixels.assign(w * img.height, 0);
  // Stored before any row is decoded, so an image that fails midway is still reported, with
  // rowsDecoded telling how far it got. The reference below holds because nothing else is added to
  // images during this call.
  r.images.push_back(img);
  OracleImage &out = r.images.back();

  if (w == 0 || img.height == 0) {
    // No line to ask for, so the data blocks are skipped by hand.
    int codeSize = 0;
    GifByteType *block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) {
      Fail(r, gif->Error);
      return false;
    }
    while (block != nullptr) {
      if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
        Fail(r, gif->Error);
        return false;
      }
    }
    out.complete = true;
    return true;
  }

  // giflib hands interlaced rows over in file order.
  std::vector<int> order;
  if (img.interlaced)
    order = InterlacedRowOrder(img.height);
  std::vector<GifPixelType> line(w);
  for (int i = 0; i < img.height; ++i) {
    // Decodes into a separate line, so a row that fails partway leaves zeros in the image and not
    // half a row.
    if (DGifGetLine(gif, line.data(), static_cast<int>(w)) == GIF_ERROR) {
      Fail(r, gif->Error);
      return false;
    }
    int y = img.interlaced ? order[i] : i;
    std::copy(line.begin(), line.end(), out.pixels.begin() + y * w);
    out.rowsDecoded = i + 1;
  }
  out.complete = true;
  return true;
}

bool ReadExtension(GifFileType *gif, OracleResult &r) {
  int label = 0;
  GifByteType *block = nullptr;
  if (DGifGetExtension(gif, &label, &block) == GIF_ERROR) {
    Fail(r, gif->Error);
    return false;
  }
  OracleExtension ext;
  ext.label = label;
  while (block != nullptr) {
    // The first byte of the block is its length. The data is copied now because the next call
    // reuses giflib's buffer.
    ext.subBlocks.emplace_back(block + 1, block + 1 + block[0]);
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
      Fail(r, gif->Error);
      // The sub-blocks read before the failure are kept as a shortened extension.
      r.extensions.push_back(ext);
      return false;
    }
  }
  r.extensions.push_back(ext);
  return true;
}

} // namespace

OracleResult DecodeWithGiflib(const std::vector<uint8_t> &bytes) {
  OracleResult r;
  MemoryInput in{&bytes, 0};
  int error = 0;
  GifFileType *gif = DGifOpen(&in, ReadMemory, &error);
  if (gif == nullptr) {
    Fail(r, error);
    return r;
  }
  r.opened = true;
  r.screenWidth = gif->SWidth;
  r.screenHeight = gif->SHeight;
  r.globalPalette = PaletteOf(gif->SColorMap);

  bool going = true;
  while (going) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    // A file that stops without a trailer fails here and counts as truncated, with reachedTrailer
    // left unset.
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      Fail(r, gif->Error);
      break;
    }
    switch (type) {
    case IMAGE_DESC_RECORD_TYPE:
      going = ReadImage(gif, r);
      break;
    case EXTENSION_RECORD_TYPE:
      going = ReadExtension(gif, r);
      break;
    case TERMINATE_RECORD_TYPE:
      r.reachedTrailer = true;
      going = false;
      break;
    default:
      going = false;
      break;
    }
  }
  DGifCloseFile(gif, &error);
  return r;
}

} // namespace gftest
