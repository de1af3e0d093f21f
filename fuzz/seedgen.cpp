// Writes the fixture-writer part of the seed corpus, and gives seeds their
// control bytes (the harness's input layout: GIF bytes, control bytes,
// their count). fuzz/make-seeds.sh runs it; see README.md.
//
//   gif_fuzz_seedgen hostile OUTDIR         damaged and unusual files
//   gif_fuzz_seedgen controls OUTDIR FILE...  each FILE as a seed, plain
//                                           and, for the first few, with
//                                           host behaviours
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/gif_writer.h"

using namespace gftest;

namespace {

using Bytes = std::vector<uint8_t>;

std::string gOut;
size_t gWritten = 0;

// extended: the count byte's bit 0x40, which puts three more host bytes
// before the actions and allows operations 6 and 7.
void WriteSeed(const std::string &name, const Bytes &gif,
               const Bytes &control = {}, bool extended = false) {
  if (control.size() > 63) {
    fprintf(stderr, "seedgen: %s: more than 63 control bytes\n", name.c_str());
    exit(1);
  }
  Bytes all = gif;
  all.insert(all.end(), control.begin(), control.end());
  all.push_back(static_cast<uint8_t>(control.size() | (extended ? 0x40 : 0)));
  std::string path = gOut + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(all.data(), 1, all.size(), f) != all.size() ||
      fclose(f) != 0) {
    fprintf(stderr, "seedgen: cannot write %s\n", path.c_str());
    exit(1);
  }
  gWritten += all.size();
}

// ---- host behaviours -------------------------------------------------------

// Control bytes as harness.cpp reads them: flags, answers, short reads,
// tell failure, failing allocation, then actions of 4 bytes.
struct Action {
  uint8_t delay, op, a, b;
};

Bytes Control(uint8_t flags, uint8_t answers, uint8_t shortReads, uint8_t tell,
              uint8_t alloc, const std::vector<Action> &acts) {
  Bytes c = {flags, answers, shortReads, tell, alloc};
  for (const Action &a : acts) {
    c.push_back(a.delay);
    c.push_back(a.op);
    c.push_back(a.a);
    c.push_back(a.b);
  }
  return c;
}

enum Op : uint8_t {
  kRecord = 0,
  kReturn = 1,
  kReturnNoSeek = 2,
  kHostileSeek = 3,
  kHostile = 4,
  kRecordReturn = 5,
  kReadNow = 6,         // extended layout only
  kSectionAfterEnd = 7, // extended layout only
};

// The extended layout: the five bytes of Control, then flags2 (bit 0
// counted reads), the multiplier and the offset of the counted read sizes,
// then the actions. Written with WriteSeed(..., true).
Bytes ExtendedControl(uint8_t flags, uint8_t answers, uint8_t shortReads,
                      uint8_t flags2, uint8_t k, uint8_t m,
                      const std::vector<Action> &acts) {
  Bytes c = Control(flags, answers, shortReads, 0, 0, {});
  c.push_back(flags2);
  c.push_back(k);
  c.push_back(m);
  for (const Action &a : acts) {
    c.push_back(a.delay);
    c.push_back(a.op);
    c.push_back(a.a);
    c.push_back(a.b);
  }
  return c;
}

struct Behaviour {
  const char *name;
  Bytes control;
};

std::vector<Behaviour> Behaviours() {
  return {
      // Returns to places recorded at rows, at section starts and ends.
      {"returns", Control(0, 0, 0, 0, 0,
                          {{1, kRecord, 0, 0},
                           {2, kRecord, 0, 0},
                           {3, kReturn, 0, 0},
                           {2, kReturn, 1, 0},
                           {6, kRecord, 0, 0},
                           {9, kReturn, 2, 0},
                           {0, kRecordReturn, 0, 0},
                           {40, kRecord, 0, 0},
                           {0, kReturn, 3, 0}})},
      {"returns-late", Control(0, 0, 0, 0, 0,
                               {{30, kRecord, 0, 0},
                                {60, kRecord, 0, 0},
                                {200, kReturn, 0, 0},
                                {5, kReturnNoSeek, 1, 0},
                                {250, kReturn, 1, 0}})},
      // Many rows per call, and a host that answers 0 to ends.
      {"answers",
       Control(0x40, 3, 0, 0, 0, {{2, kRecord, 0, 0}, {4, kReturn, 0, 0}})},
      {"ignore-end", Control(0xC0, 0, 0, 0, 0, {})},
      // Short reads of 1 and 7 bytes, every third read short, empty reads.
      {"short1", Control(0x01, 0, 0, 0, 0, {})},
      {"short7-returns",
       Control(0x01, 0, 6, 0, 0, {{3, kRecord, 0, 0}, {5, kReturn, 0, 0}})},
      {"short-every3", Control(0x81, 0, 0x5F, 0, 0, {})},
      {"empty-reads", Control(0x02, 0, 0x90, 0, 0, {})},
      // A tell that fails always, every fourth time, from the sixth on,
      // once.
      {"tell-always",
       Control(0x04, 0, 0, 0, 0, {{2, kRecord, 0, 0}, {3, kReturn, 0, 0}})},
      {"tell-every4", Control(0x04, 0, 0, 1 | (3 << 2), 0,
                              {{2, kRecord, 0, 0}, {3, kReturn, 0, 0}})},
      {"tell-from6", Control(0x04, 0, 0, 2 | (5 << 2), 0, {})},
      {"tell-once3", Control(0x04, 0, 0, 3 | (2 << 2), 0, {})},
      // Hostile records: sectionPos after a 0x2C, after a zero byte,
      // anywhere, near 4 GiB, 0; counts negative and huge.
      {"hostile", Control(0x10, 0, 0, 0, 0,
                          {{2, kRecord, 0, 0},
                           {1, kHostileSeek, 0x00, 0},
                           {2, kHostileSeek, 0x21, 1},
                           {2, kHostile, 0x42, 0x80},
                           {2, kHostileSeek, 0x63, 3},
                           {1, kHostileSeek, 0x8C, 0},
                           {1, kHostileSeek, 0xE5, 0xC1},
                           {1, kHostile, 0xFE, 0xFF},
                           {1, kReturn, 0, 0}})},
      {"hostile-rows", Control(0x10, 0, 0, 0, 0,
                               {{3, kHostileSeek, 0x06, 0x40},
                                {2, kHostileSeek, 0x26, 0x41},
                                {2, kHostileSeek, 0xA6, 0x42},
                                {2, kHostileSeek, 0xE6, 0xC3}})},
      {"extra-calls",
       Control(0x20, 0, 0, 0, 0, {{1, kRecord, 0, 0}, {255, kReturn, 0, 0}})},
  };
}

// ---- damaged and unusual files --------------------------------------------

GifImage Image(int w, int h, int colours, uint32_t seed = 1) {
  GifImage img;
  img.width = static_cast<uint16_t>(w);
  img.height = static_cast<uint16_t>(h);
  img.pixels = TestPixels(w, h, colours, seed);
  return img;
}

GifFile WithGlobal(int colours) {
  GifFile g;
  g.globalPalette = TestPalette(colours);
  return g;
}

Bytes Gif(const GifFile &g, GifLayout *layout = nullptr) {
  return WriteGif(g, layout);
}

// Three interlaced images, local and global tables, extensions between.
GifFile MultiImage() {
  GifFile g = WithGlobal(16);
  g.blocks.push_back(LoopExtension());
  g.blocks.push_back(GraphicControl(5, 3));
  GifImage a = Image(13, 11, 16, 1);
  a.interlaced = true;
  g.blocks.push_back(a);
  g.blocks.push_back(Comment("between"));
  GifImage b = Image(7, 9, 4, 2);
  b.localPalette = TestPalette(4, 7);
  b.interlaced = true;
  g.blocks.push_back(b);
  GifImage c = Image(20, 3, 2, 3);
  g.blocks.push_back(c);
  return g;
}

// 4096 wide, 256 colours, interlaced, 70 rows: the InterlaceStore (128 KiB
// first) grows at the 33rd stored row. Rows of one colour each keep the
// data small.
GifFile StoreGrowth() {
  GifFile g = WithGlobal(256);
  GifImage img;
  img.width = 4096;
  img.height = 70;
  img.interlaced = true;
  img.pixels.resize(4096u * 70u);
  for (size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<uint8_t>((i / 4096) * 3);
  g.blocks.push_back(img);
  g.blocks.push_back(Image(5, 4, 256, 9));
  return g;
}

void Hostile() {
  // Plain shapes first: 1, 4 and 8 bits, no colour table, local only.
  for (int colours : {2, 16, 256}) {
    GifFile g = WithGlobal(colours);
    g.blocks.push_back(Image(9, 5, colours));
    WriteSeed("w-plain-" + std::to_string(colours) + "c", Gif(g));
  }
  {
    GifFile g;
    g.blocks.push_back(Image(6, 4, 200));
    WriteSeed("w-no-palette", Gif(g));
    GifFile l;
    GifImage img = Image(6, 4, 8);
    img.localPalette = TestPalette(8);
    l.blocks.push_back(img);
    WriteSeed("w-local-only", Gif(l));
    // The second tell of the session fails: the one that finds where the
    // local table, and so the data, starts. A return later rebuilds the
    // image with a tell that works.
    GifFile l2;
    GifImage tall = Image(6, 12, 8, 3);
    tall.localPalette = TestPalette(8, 3);
    l2.blocks.push_back(tall);
    WriteSeed("w-local-table-tell-fails", Gif(l2),
              Control(0x04, 0, 0, 3 | (1 << 2), 0,
                      {{2, kRecord, 0, 0}, {4, kReturn, 0, 0}}));
  }
  WriteSeed("w-multi-interlaced", Gif(MultiImage()));
  WriteSeed("w-store-growth", Gif(StoreGrowth()));

  // Minimum code sizes a decoder cannot use, and 10/11 it can.
  for (int size : {0, 1, 10, 11, 12, 255}) {
    GifFile g = WithGlobal(4);
    GifImage img = Image(8, 6, 4);
    img.minCodeSizeByte = static_cast<uint8_t>(size);
    g.blocks.push_back(img);
    g.blocks.push_back(Image(3, 3, 4, 5));
    WriteSeed("w-mincode-" + std::to_string(size), Gif(g));
  }
  for (int size : {10, 11}) {
    GifFile g = WithGlobal(256);
    GifImage img = Image(16, 8, 256);
    img.minCodeSize = size;
    g.blocks.push_back(img);
    WriteSeed("w-mincode-encoded-" + std::to_string(size), Gif(g));
  }

  // Sizes without rows, and the largest with rows.
  struct Dims {
    const char *name;
    int w, h;
  };
  const Dims dims[] = {{"w0", 0, 5},         {"h0", 5, 0},
                       {"w4097", 4097, 2},   {"w65535", 65535, 1},
                       {"h32768", 3, 32768}, {"h65535", 2, 65535},
                       {"w4096", 4096, 3},   {"h32767-1wide", 1, 32767}};
  for (const Dims &d : dims) {
    GifFile g = WithGlobal(2);
    GifImage img = Image(d.w > 4096 || d.w == 0 ? 4 : d.w,
                         d.h > 32767 || d.h == 0 ? 4 : d.h, 2);
    img.width = static_cast<uint16_t>(d.w);
    img.height = static_cast<uint16_t>(d.h);
    img.lzw.stopAfterPixels = 64; // the data need not fill the image
    g.blocks.push_back(img);
    g.blocks.push_back(Image(4, 2, 2, 4));
    WriteSeed(std::string("w-dims-") + d.name, Gif(g));
    GifImage il = img;
    il.interlaced = true;
    GifFile gi = WithGlobal(2);
    gi.blocks.push_back(il);
    WriteSeed(std::string("w-dims-i-") + d.name, Gif(gi));
  }

  // Sub-block shapes: 1 byte, 2 bytes, mixed, an early empty one.
  const std::vector<std::vector<uint32_t>> sizes = {
      {1}, {2}, {1, 2, 255, 3, 1}, {254, 1}, {3, 0}};
  for (size_t i = 0; i < sizes.size(); ++i) {
    GifFile g = WithGlobal(16);
    GifImage img = Image(17, 9, 16);
    img.subBlockSizes = sizes[i];
    img.interlaced = i % 2 == 1;
    g.blocks.push_back(img);
    g.blocks.push_back(Image(4, 4, 16, 2));
    WriteSeed("w-subblocks-" + std::to_string(i), Gif(g));
  }

  // Endings: no trailer, no data terminator, garbage after the data and
  // after the trailer, an unknown block.
  {
    GifFile g = MultiImage();
    g.trailer = false;
    WriteSeed("w-no-trailer", Gif(g));
    GifFile t = WithGlobal(4);
    GifImage img = Image(8, 8, 4);
    img.dataTerminator = false;
    t.blocks.push_back(img);
    t.trailer = false;
    WriteSeed("w-no-terminator-eof", Gif(t));
    GifFile u = WithGlobal(4);
    u.blocks.push_back(Image(8, 8, 4));
    u.blocks.push_back(GifRaw{{0x00, 0x13, 0x37, 0x2C, 0xFF, 0x01}});
    u.blocks.push_back(Image(3, 3, 4));
    WriteSeed("w-garbage-after-data", Gif(u));
    GifFile v = WithGlobal(4);
    v.blocks.push_back(Image(8, 8, 4));
    v.trailer = true;
    Bytes b = Gif(v);
    for (int i = 0; i < 40; ++i)
      b.push_back(static_cast<uint8_t>(i * 37 + 0x2C));
    WriteSeed("w-garbage-after-trailer", b);
  }

  // Extensions: a long chain, one that never ends, lengths past the end.
  {
    GifFile g = WithGlobal(4);
    for (int i = 0; i < 300; ++i)
      g.blocks.push_back(Comment("x", {1}));
    g.blocks.push_back(Image(4, 4, 4));
    WriteSeed("w-many-extensions", Gif(g));
    GifFile e = WithGlobal(4);
    GifExtension endless;
    endless.label = 0xFE;
    for (int i = 0; i < 200; ++i)
      endless.subBlocks.push_back({static_cast<uint8_t>(i)});
    endless.terminator = false;
    e.blocks.push_back(endless);
    e.trailer = false;
    WriteSeed("w-endless-extension", Gif(e));
    GifFile p = WithGlobal(4);
    p.blocks.push_back(Image(4, 4, 4));
    p.blocks.push_back(GifRaw{{0x21, 0xF9, 0xFF, 0x01, 0x02}});
    p.trailer = false;
    WriteSeed("w-extension-past-end", Gif(p));
    GifFile n = WithGlobal(4);
    n.blocks.push_back(GifRaw{{0x21}});
    n.trailer = false;
    WriteSeed("w-extension-cut", Gif(n));
  }

  // Code streams no encoder writes.
  {
    // Codes above the next free code, right after a clear and later.
    LzwCodeStream s(2);
    s.Clear();
    s.Data(7);
    s.Data(1);
    s.Data(12);
    s.Data(2);
    s.Data(6);
    s.Data(6);
    s.Data(7);
    s.Raw(4095, 12);
    s.End();
    GifFile g = WithGlobal(4);
    GifImage img = Image(8, 4, 4);
    img.codes = s.codes();
    g.blocks.push_back(img);
    g.blocks.push_back(Image(4, 4, 4, 3));
    WriteSeed("w-codes-above-next", Gif(g));

    // A prefix cycle: an entry made while the previous code is the code of
    // the very entry being made points at itself.
    LzwCodeStream c(8);
    c.Clear();
    c.Data(0);
    c.Data(263); // entry 258; the previous code is now 263
    c.Data(1);
    c.Data(2);
    c.Data(3);
    c.Data(263); // entry 262
    c.Data(263); // entry 263 -> 263
    c.Data(263); // walks the cycle
    c.Data(263);
    c.End();
    GifFile h = WithGlobal(256);
    GifImage cyc = Image(64, 80, 256);
    cyc.codes = c.codes();
    h.blocks.push_back(cyc);
    GifImage cycI = cyc;
    cycI.interlaced = true;
    h.blocks.push_back(cycI);
    WriteSeed("w-prefix-cycle", Gif(h));

    // A code above the next free code right after the start, then one
    // that walks its string: the walk reads table entries no code of this
    // image has made yet, and later codes make them. A host that returns
    // to row 1 has those rows decoded again over the later entries.
    LzwCodeStream t(2);
    t.Clear();
    t.Data(0);
    t.Data(30); // entry 6; the previous code is now 30
    t.Data(31); // walks entry 30
    for (int i = 0; i < 40; ++i)
      t.Data(static_cast<uint16_t>(1 + i % 3)); // entries 8 .. 47
    t.End();
    GifFile tf = WithGlobal(4);
    GifImage stale = Image(1, 60, 4);
    stale.codes = t.codes();
    tf.blocks.push_back(stale);
    WriteSeed(
        "w-stale-entries", Gif(tf),
        Control(0, 0, 0, 0, 0, {{1, kRecord, 0, 0}, {50, kReturn, 0, 0}}));

    // No leading clear, a table that fills without a clear, many clears.
    GifFile d = WithGlobal(256);
    GifImage full = Image(128, 64, 256, 5);
    full.lzw.leadingClear = false;
    full.lzw.deferredClear = true;
    d.blocks.push_back(full);
    GifImage clears = Image(32, 16, 256, 6);
    clears.lzw.clearEvery = 3;
    d.blocks.push_back(clears);
    WriteSeed("w-deferred-clear", Gif(d));

    // An end code early; data that stops short of the image; then more.
    GifFile e = WithGlobal(16);
    GifImage early = Image(30, 20, 16, 7);
    early.lzw.stopAfterPixels = 95;
    e.blocks.push_back(early);
    GifImage noEnd = Image(30, 20, 16, 8);
    noEnd.lzw.stopAfterPixels = 200;
    noEnd.lzw.endCode = false;
    noEnd.interlaced = true;
    e.blocks.push_back(noEnd);
    e.blocks.push_back(Image(5, 5, 16, 9));
    WriteSeed("w-data-short", Gif(e));
  }

  // Files that are not whole: truncated at every structure of a
  // multi-image file, and the smallest headers.
  {
    GifLayout at;
    Bytes whole = WriteGif(MultiImage(), &at);
    std::vector<size_t> cuts = {0,
                                3,
                                6,
                                12,
                                13,
                                40,
                                at.images[0].descriptor,
                                at.images[0].descriptor + 5,
                                at.images[0].data,
                                at.images[0].data + 1,
                                at.images[0].data + 9,
                                at.images[0].end - 1,
                                at.images[0].end,
                                at.images[1].data + 2,
                                at.images[2].end - 2,
                                at.size - 1};
    for (size_t cut : cuts) {
      Bytes b(whole.begin(), whole.begin() + std::min(cut, whole.size()));
      WriteSeed("w-truncated-" + std::to_string(cut), b);
    }
    // The file ends inside the second image's descriptor. The host records
    // the place after the first image, reads the second, and goes back:
    // the second section must come again as it came the first time.
    {
      GifFile cut = WithGlobal(4);
      cut.blocks.push_back(Image(40, 2, 4, 1));
      cut.blocks.push_back(Image(5, 4, 4, 2));
      GifLayout cutAt;
      WriteGif(cut, &cutAt);
      cut.truncateAt = cutAt.images[1].descriptor + 3;
      WriteSeed(
          "w-descriptor-cut-return", Gif(cut),
          Control(0, 0, 0, 0, 0, {{3, kRecord, 0, 0}, {9, kReturn, 0, 0}}));
    }
    WriteSeed("w-header-trailer",
              Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B});
    // No image: the host's section is empty. A return to its start must
    // not make an image of what the LineBuffer holds (the header, whose
    // bytes 4..8 read as a 1x1 descriptor here).
    WriteSeed("w-empty-section-return",
              Bytes{'G', 'I', 'F', '8', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0x3B},
              Control(0, 0, 0, 0, 0, {{1, kRecord, 0, 0}, {1, kReturn, 0, 0}}));
    WriteSeed("w-not-gif", Bytes{'P', 'N', 'G', 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,
                                 2, 2, 0x4C, 1, 0, 0x3B});
  }
}

bool ReadAll(const char *path, Bytes &out) {
  FILE *f = fopen(path, "rb");
  if (f == nullptr)
    return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

std::string Stem(const std::string &path) {
  std::string base = path.substr(path.rfind('/') + 1);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: gif_fuzz_seedgen hostile OUTDIR\n"
                    "       gif_fuzz_seedgen controls OUTDIR FILE...\n");
    return 2;
  }
  std::string mode = argv[1];
  gOut = argv[2];
  if (mode == "hostile") {
    Hostile();
    // The host behaviours over the files that exercise them most.
    GifLayout at;
    const Bytes multi = WriteGif(MultiImage());
    const Bytes store = WriteGif(StoreGrowth());
    for (const Behaviour &b : Behaviours())
      WriteSeed(std::string("w-multi-interlaced+") + b.name, multi, b.control);
    // Reads whose sizes follow the running count of read calls (at most
    // 1 + (i * 7 + 20) % 64 bytes: the header still comes whole), so every
    // return splits the data differently from the pass before: returns to
    // rows, a return without the seek, and records after each.
    WriteSeed("w-multi-interlaced+counted-reads-returns", multi,
              ExtendedControl(0, 0, 63, 0x01, 7, 20,
                              {{3, kRecord, 0, 0},
                               {2, kRecord, 0, 0},
                               {4, kReturn, 0, 0},
                               {1, kReturn, 1, 0},
                               {0, kRecord, 0, 0},
                               {9, kRecord, 0, 0},
                               {3, kReturnNoSeek, 0, 0},
                               {2, kRecord, 0, 0},
                               {255, kRecord, 0, 0},
                               {0, kReturn, 3, 0}}),
              true);
    // The host at the ends: a read and a record after the first image's
    // last row, the section after the end, a read and a record there, a
    // return to the place behind the first image and a read there.
    WriteSeed("w-multi-interlaced+after-ends", multi,
              ExtendedControl(0, 0, 0, 0, 0, 0,
                              {{12, kRecord, 0, 0},
                               {0, kReadNow, 0, 0},
                               {0, kRecord, 0, 0},
                               {255, kRecord, 0, 0},
                               {0, kSectionAfterEnd, 0, 0},
                               {0, kReadNow, 0, 0},
                               {0, kRecord, 0, 0},
                               {0, kReturn, 1, 0},
                               {0, kReadNow, 0, 0}}),
              true);
    // Every allocation in turn: instance, local block, the five buffers,
    // the store's creation, its growth, the second image's store.
    for (uint8_t n = 0; n < 10; ++n)
      WriteSeed("w-store-growth+alloc" + std::to_string(n + 1), store,
                Control(0x08, 0, 0, 0, n,
                        {{20, kRecord, 0, 0}, {10, kReturn, 0, 0}}));
    WriteSeed("w-store-growth+returns", store, Behaviours()[0].control);
  } else if (mode == "controls") {
    const std::vector<Behaviour> behaviours = Behaviours();
    for (int i = 3; i < argc; ++i) {
      Bytes gif;
      if (!ReadAll(argv[i], gif)) {
        fprintf(stderr, "seedgen: cannot read %s\n", argv[i]);
        return 1;
      }
      std::string stem = Stem(argv[i]);
      WriteSeed(stem, gif);
      // One behaviour per file, in turn, so each shape meets a host that
      // does more than read straight.
      const Behaviour &b = behaviours[(i - 3) % behaviours.size()];
      WriteSeed(stem + "+" + b.name, gif, b.control);
    }
  } else {
    fprintf(stderr, "seedgen: unknown mode %s\n", mode.c_str());
    return 2;
  }
  fprintf(stderr, "seedgen: %zu bytes written to %s\n", gWritten, gOut.c_str());
  return 0;
}
