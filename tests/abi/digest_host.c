/* A host that loads the filter library at run time and prints a digest of
 * everything the filter hands it for each file named on the command line:
 * open status and FileInfo, per section the section kind, BitmapHeader and
 * palette, every row (a CRC of its pixel bits) with the break after it,
 * every fatal code, and the rows read again after a return to the first
 * row break of each section. It also checks that every routine finds its
 * arguments at a 16-byte aligned stack address, as the filter promises on
 * 32-bit x86, and exits with 3 when one did not.
 *
 * The same source is built with its routines (HostFile entries and output
 * routines) in the C convention and, with HOST_STDCALL defined, in the
 * convention where the routine pops its own arguments. The two digests of
 * a corpus must be equal byte for byte.
 *
 *   digest_host LIBRARY FILE...
 */
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "giffilter/giffilter.h"

#if defined(HOST_STDCALL)
#if defined(_WIN32)
#define HOST_CALL __stdcall
#else
#define HOST_CALL __attribute__((stdcall))
#endif
#else
#define HOST_CALL VW_CALL
#endif

enum {
  kMaxSections = 64,          /* a file that never ends is cut off here */
  kMaxIdleReads = 4,          /* reads in a row without a break */
  kMaxReadsPerSection = 40000 /* above the tallest image the filter takes */
};

static const uint32_t kUser1 = 0x11223344u;
static const uint32_t kUser2 = 0x55667788u;

/* ---- CRC-32 of rows ------------------------------------------------------ */

static uint32_t Crc32(const uint8_t *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  size_t i;
  int k;
  for (i = 0; i < n; ++i) {
    c ^= p[i];
    for (k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

/* ---- Stack alignment at each call ---------------------------------------- */

static unsigned long gUnaligned;

/* Argument n (from 0) lies 4 * n bytes above where the caller's stack
 * pointer stood at the call. The compiler may move a byte argument to a
 * slot of its own: name a word-sized one. */
static void CheckStack(const void *argument, unsigned index) {
  if (((uintptr_t)argument - 4 * index) % 16 != 0)
    ++gUnaligned;
}
#if defined(__i386__)
#define CHECK_STACK(argument, index) CheckStack(&(argument), index)
#else
#define CHECK_STACK(argument, index) ((void)CheckStack)
#endif

/* ---- The HostFile: the whole file in memory ------------------------------ */

typedef struct {
  HostFile file; /* first: the filter hands back this address */
  const uint8_t *data;
  uint32_t size;
  uint32_t pos; /* may stand past the end; reads there give nothing */
} MemFile;

static int32_t HOST_CALL MemRead(HostFile *f, void *buffer, uint32_t count,
                                 uint32_t *countRead) {
  CHECK_STACK(f, 0);
  MemFile *m = (MemFile *)f;
  uint32_t left = m->pos < m->size ? m->size - m->pos : 0;
  uint32_t n = count < left ? count : left;
  if (n > 0)
    memcpy(buffer, m->data + m->pos, n);
  m->pos += n;
  *countRead = n;
  return 0;
}

static int32_t HOST_CALL MemSeek(HostFile *f, int32_t origin, int32_t offset) {
  CHECK_STACK(f, 0);
  MemFile *m = (MemFile *)f;
  long long to = (origin == 0 ? 0 : (long long)m->pos) + offset;
  if ((origin != 0 && origin != 1) || to < 0 || to > 0x7FFFFFFFLL)
    return 1;
  m->pos = (uint32_t)to;
  return 0;
}

static int32_t HOST_CALL MemTell(HostFile *f, uint32_t *position) {
  CHECK_STACK(f, 0);
  *position = ((MemFile *)f)->pos;
  return 0;
}

/* ---- Output routines ----------------------------------------------------- */

static FILE *out;
static uint32_t gWidth, gOutBits;
static int32_t gLastBreak;
static int gBreaks;
static unsigned long gUserMismatches;

static void User(uint32_t user1, uint32_t user2) {
  if (user1 != kUser1 || user2 != kUser2)
    ++gUserMismatches;
}

/* Every break makes VwStreamRead return, so that the host can record a
 * place after any row. */
static int16_t HOST_CALL OnBreak(int32_t kind, int32_t zero, uint32_t user1,
                                 uint32_t user2) {
  CHECK_STACK(kind, 0);
  User(user1, user2);
  fprintf(out, "  break %ld %ld\n", (long)kind, (long)zero);
  gLastBreak = kind;
  ++gBreaks;
  return 1;
}
static void HOST_CALL OnSectionKind(int32_t kind, int32_t a, int32_t b,
                                    uint32_t user1, uint32_t user2) {
  CHECK_STACK(kind, 0);
  User(user1, user2);
  fprintf(out, "  kind %ld %ld %ld\n", (long)kind, (long)a, (long)b);
}
static void HOST_CALL OnFatal(int32_t code, uint32_t user1, uint32_t user2) {
  CHECK_STACK(code, 0);
  User(user1, user2);
  fprintf(out, "  fatal %ld\n", (long)code);
}
static void HOST_CALL OnHeader(const BitmapHeader *h, uint32_t user1,
                               uint32_t user2) {
  CHECK_STACK(h, 0);
  User(user1, user2);
  gWidth = h->width;
  gOutBits = h->outBits;
  fprintf(out, "  header %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu\n",
          (unsigned long)h->headerSize, (unsigned long)h->kind,
          (unsigned long)h->width, (unsigned long)h->height,
          (unsigned long)h->widthAgain, (unsigned long)h->oneA,
          (unsigned long)h->outBits, (unsigned long)h->oneB,
          (unsigned long)h->zeroA, (unsigned long)h->zeroB);
}
static void HOST_CALL OnPaletteBegin(uint32_t user1, uint32_t user2) {
  CHECK_STACK(user1, 0);
  User(user1, user2);
  fprintf(out, "  palette\n");
}
static void HOST_CALL OnPaletteEntry(uint8_t r, uint8_t g, uint8_t b,
                                     uint32_t user1, uint32_t user2) {
  CHECK_STACK(user1, 3);
  User(user1, user2);
  fprintf(out, "   %02x%02x%02x\n", r, g, b);
}
static void HOST_CALL OnPaletteEnd(uint32_t user1, uint32_t user2) {
  CHECK_STACK(user1, 0);
  User(user1, user2);
  fprintf(out, "  palette end\n");
}
/* The padding bits of a row's last byte are the filter's own: left out. */
static void HOST_CALL OnRow(const uint8_t *row, uint32_t user1,
                            uint32_t user2) {
  CHECK_STACK(row, 0);
  static uint8_t copy[4096];
  uint32_t bits = gWidth * gOutBits;
  uint32_t n = (bits + 7) / 8;
  User(user1, user2);
  if (n > sizeof copy)
    n = sizeof copy;
  memcpy(copy, row, n);
  if (bits % 8 != 0 && n > 0)
    copy[n - 1] &= (uint8_t)(0xFF00u >> (bits % 8));
  fprintf(out, "  row %08lx\n", (unsigned long)Crc32(copy, n));
}

/* ---- Loading the library ------------------------------------------------- */

typedef struct {
  VwAllocProcFn allocProc;
  VwFreeProcFn freeProc;
  VwLocalUpFn localUp;
  VwLocalDownFn localDown;
  VwSetSoRtnFn setSoRtn;
  VwSetUserFn setUser;
  VwStreamOpenFn open;
  VwStreamFn section, read, tell, seek;
  VwGetDataFn getData;
  VwSetDataFn setData;
  VwStreamCloseFn close;
} Api;

static int Load(const char *path, Api *api) {
  VwGetRtnsFn getRtns;
  VwRoutine table[VW_RTN_MAX_ENTRIES];
#if defined(_WIN32)
  HMODULE h = LoadLibraryA(path);
  if (h == NULL)
    return 0;
  getRtns = (VwGetRtnsFn)(VwRoutine)GetProcAddress(h, "VwGetRtns");
#else
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  void *sym;
  if (h == NULL)
    return 0;
  sym = dlsym(h, "VwGetRtns");
  memcpy(&getRtns, &sym, sizeof getRtns);
#endif
  if (getRtns == NULL)
    return 0;
  getRtns(table, VW_RTN_MAX_ENTRIES);
  api->allocProc = (VwAllocProcFn)table[VW_RTN_ALLOC_PROC];
  api->freeProc = (VwFreeProcFn)table[VW_RTN_FREE_PROC];
  api->localUp = (VwLocalUpFn)table[VW_RTN_LOCAL_UP];
  api->localDown = (VwLocalDownFn)table[VW_RTN_LOCAL_DOWN];
  api->setSoRtn = (VwSetSoRtnFn)table[VW_RTN_SET_SO_RTN];
  api->setUser = (VwSetUserFn)table[VW_RTN_SET_USER];
  api->open = (VwStreamOpenFn)table[VW_RTN_STREAM_OPEN];
  api->section = (VwStreamFn)table[VW_RTN_STREAM_SECTION];
  api->read = (VwStreamFn)table[VW_RTN_STREAM_READ];
  api->tell = (VwStreamFn)table[VW_RTN_STREAM_TELL];
  api->seek = (VwStreamFn)table[VW_RTN_STREAM_SEEK];
  api->getData = (VwGetDataFn)table[VW_RTN_GET_DATA];
  api->setData = (VwSetDataFn)table[VW_RTN_SET_DATA];
  api->close = (VwStreamCloseFn)table[VW_RTN_STREAM_CLOSE];
  return 1;
}

/* ---- One file ------------------------------------------------------------ */

/* Reads until the break that ends the section (3 or 2) or until the filter
 * stops giving breaks; records the place after the first row break. */
static int32_t ReadSection(const Api *api, StreamLocal *local,
                           FilterInstance *inst, uint8_t *place,
                           int *havePlace) {
  int idle = 0, reads = 0;
  gLastBreak = 0;
  while (idle < kMaxIdleReads && reads < kMaxReadsPerSection) {
    int before = gBreaks;
    int16_t status = api->read(local, inst);
    ++reads;
    if (status != 0)
      fprintf(out, "  read status %d\n", status);
    if (gBreaks == before) {
      ++idle;
      continue;
    }
    idle = 0;
    if (gLastBreak == VW_BREAK_END || gLastBreak == VW_BREAK_SECTION)
      return gLastBreak;
    if (place != NULL && !*havePlace) {
      api->tell(local, inst);
      api->getData(place, inst);
      *havePlace = 1;
    }
  }
  fprintf(out, "  stopped after %d reads\n", reads);
  return 0;
}

static void DigestFile(const Api *api, const char *path) {
  MemFile mf;
  FilterInstance *inst;
  StreamLocal *local = NULL;
  HostFile *back = NULL;
  FileInfo info;
  uint8_t places[kMaxSections][VW_SAVE_DATA_SIZE];
  int havePlace[kMaxSections];
  int sections = 0, i;
  int16_t status;
  uint8_t *data;
  long size;
  FILE *f = fopen(path, "rb");
  const char *name = strrchr(path, '/');

  fprintf(out, "file %s\n", name ? name + 1 : path);
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 ||
      fseek(f, 0, SEEK_SET) != 0) {
    fprintf(out, "cannot read\n");
    if (f)
      fclose(f);
    return;
  }
  data = (uint8_t *)malloc(size > 0 ? (size_t)size : 1);
  if (data == NULL || fread(data, 1, (size_t)size, f) != (size_t)size) {
    fprintf(out, "cannot read\n");
    free(data);
    fclose(f);
    return;
  }
  fclose(f);

  memset(&mf, 0, sizeof mf);
  /* Through the generic routine type: the host's own convention may not be
   * the one the header's types name. */
  mf.file.read = (HostReadFn)(VwRoutine)MemRead;
  mf.file.seek = (HostSeekFn)(VwRoutine)MemSeek;
  mf.file.tell = (HostTellFn)(VwRoutine)MemTell;
  mf.data = data;
  mf.size = (uint32_t)size;
  gUserMismatches = 0;
  gWidth = gOutBits = 0;

  inst = api->allocProc();
  api->localUp(&mf.file, &local, inst);
  api->setSoRtn(VW_SLOT_BREAK, (VwRoutine)OnBreak, inst);
  api->setSoRtn(VW_SLOT_SECTION_KIND, (VwRoutine)OnSectionKind, inst);
  api->setSoRtn(VW_SLOT_FATAL_ERROR, (VwRoutine)OnFatal, inst);
  api->setSoRtn(VW_SLOT_BITMAP_HEADER, (VwRoutine)OnHeader, inst);
  api->setSoRtn(VW_SLOT_PALETTE_BEGIN, (VwRoutine)OnPaletteBegin, inst);
  api->setSoRtn(VW_SLOT_PALETTE_ENTRY, (VwRoutine)OnPaletteEntry, inst);
  api->setSoRtn(VW_SLOT_PALETTE_END, (VwRoutine)OnPaletteEnd, inst);
  api->setSoRtn(VW_SLOT_SCAN_LINE, (VwRoutine)OnRow, inst);
  api->setUser(kUser1, kUser2, inst);

  memset(&info, 0, sizeof info);
  status = api->open(local, VW_TYPE_GIF, 0, &info, inst);
  fprintf(out, "open %d %lu %lx %.3s\n", status, (unsigned long)info.infoA,
          (unsigned long)info.infoB, info.typeName);
  if (status == 0) {
    int32_t end = VW_BREAK_SECTION;
    while (end == VW_BREAK_SECTION && sections < kMaxSections) {
      havePlace[sections] = 0;
      fprintf(out, " section %d\n", sections + 1);
      status = api->section(local, inst);
      if (status != 0)
        fprintf(out, "  section status %d\n", status);
      end =
          ReadSection(api, local, inst, places[sections], &havePlace[sections]);
      ++sections;
    }
    for (i = 0; i < sections; ++i) {
      if (!havePlace[i])
        continue;
      fprintf(out, " return to section %d after its first row\n", i + 1);
      api->setData(places[i], inst);
      status = api->seek(local, inst);
      if (status != 0)
        fprintf(out, "  seek status %d\n", status);
      ReadSection(api, local, inst, NULL, NULL);
    }
    api->close(local, inst);
  }
  api->localDown(local, &back);
  api->freeProc(inst);
  if (back != &mf.file)
    fprintf(out, "VwLocalDown handed back another file object\n");
  if (gUserMismatches != 0)
    fprintf(out, "%lu calls with other user values\n", gUserMismatches);
  free(data);
}

int main(int argc, char **argv) {
  Api api;
  int i;
  out = stdout;
  if (argc < 2) {
    fprintf(stderr, "usage: digest_host LIBRARY FILE...\n");
    return 2;
  }
  if (!Load(argv[1], &api)) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  for (i = 2; i < argc; ++i)
    DigestFile(&api, argv[i]);
  /* Only a run that got through every file writes this line. */
  fprintf(out, "%d files\n", argc - 2);
  if (gUnaligned != 0) {
    fprintf(stderr, "%lu calls on a stack not 16-byte aligned\n", gUnaligned);
    return 3;
  }
  return 0;
}
