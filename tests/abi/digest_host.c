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
 * With --zero-reads it checks instead what a read of 0 bytes means (the
 * file ends there): for every read call of each file's session, a session
 * whose read at that call gives 0 and then goes on giving the file's bytes
 * must print exactly what the session on the file cut there prints, when
 * no byte at or past that position had been delivered before; and no later
 * read may ask for a byte at or past it. It prints one line per difference
 * and a count, and exits with 1 when anything differed.
 *
 *   digest_host LIBRARY FILE...
 *   digest_host --zero-reads LIBRARY FILE...
 */
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <stdarg.h>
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

static uint32_t gCrcTable[256];

static void MakeCrcTable(void) {
  uint32_t i, c;
  int k;
  for (i = 0; i < 256; ++i) {
    c = i;
    for (k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    gCrcTable[i] = c;
  }
}

static uint32_t Crc32(const uint8_t *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  size_t i;
  for (i = 0; i < n; ++i)
    c = gCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

/* ---- Output: stdout, or a buffer while two sessions are compared ------- */

typedef struct {
  char *p;
  size_t n, cap;
} Text;

static Text *gCapture; /* NULL: print to stdout */

static void Print(const char *format, ...) {
  char line[256];
  int n;
  va_list ap;
  va_start(ap, format);
  if (gCapture == NULL) {
    vfprintf(stdout, format, ap);
    va_end(ap);
    return;
  }
  n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0)
    n = 0;
  if ((size_t)n >= sizeof line)
    n = (int)sizeof line - 1;
  if (gCapture->n + (size_t)n + 1 > gCapture->cap) {
    size_t cap = gCapture->cap * 2 + (size_t)n + 4096;
    char *p = (char *)realloc(gCapture->p, cap);
    if (p == NULL) {
      fprintf(stderr, "out of memory\n");
      exit(1);
    }
    gCapture->p = p;
    gCapture->cap = cap;
  }
  memcpy(gCapture->p + gCapture->n, line, (size_t)n);
  gCapture->n += (size_t)n;
  gCapture->p[gCapture->n] = 0;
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
  /* The zero-read check: read call zeroAt (from 0; -1: none) gives 0. */
  long zeroAt;
  long reads;            /* read calls so far */
  uint32_t frontier;     /* one past the last byte delivered so far */
  uint32_t zeroPos;      /* where the empty read stood */
  uint32_t zeroFrontier; /* the frontier then */
  unsigned long pastEnd; /* later reads that asked for a byte at or past it */
} MemFile;

static int32_t HOST_CALL MemRead(HostFile *f, void *buffer, uint32_t count,
                                 uint32_t *countRead) {
  CHECK_STACK(f, 0);
  MemFile *m = (MemFile *)f;
  uint32_t left = m->pos < m->size ? m->size - m->pos : 0;
  uint32_t n = count < left ? count : left;
  long index = m->reads++;
  if (index == m->zeroAt) {
    m->zeroPos = m->pos;
    m->zeroFrontier = m->frontier;
    *countRead = 0;
    return 0;
  }
  if (m->zeroAt >= 0 && index > m->zeroAt &&
      (unsigned long long)m->pos + count > m->zeroPos)
    ++m->pastEnd;
  if (n > 0 && m->pos + n > m->frontier)
    m->frontier = m->pos + n;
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
  Print("  break %ld %ld\n", (long)kind, (long)zero);
  gLastBreak = kind;
  ++gBreaks;
  return 1;
}
static void HOST_CALL OnSectionKind(int32_t kind, int32_t a, int32_t b,
                                    uint32_t user1, uint32_t user2) {
  CHECK_STACK(kind, 0);
  User(user1, user2);
  Print("  kind %ld %ld %ld\n", (long)kind, (long)a, (long)b);
}
static void HOST_CALL OnFatal(int32_t code, uint32_t user1, uint32_t user2) {
  CHECK_STACK(code, 0);
  User(user1, user2);
  Print("  fatal %ld\n", (long)code);
}
static void HOST_CALL OnHeader(const BitmapHeader *h, uint32_t user1,
                               uint32_t user2) {
  CHECK_STACK(h, 0);
  User(user1, user2);
  gWidth = h->width;
  gOutBits = h->outBits;
  Print("  header %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu\n",
        (unsigned long)h->headerSize, (unsigned long)h->kind,
        (unsigned long)h->width, (unsigned long)h->height,
        (unsigned long)h->widthAgain, (unsigned long)h->oneA,
        (unsigned long)h->outBits, (unsigned long)h->oneB,
        (unsigned long)h->zeroA, (unsigned long)h->zeroB);
}
static void HOST_CALL OnPaletteBegin(uint32_t user1, uint32_t user2) {
  CHECK_STACK(user1, 0);
  User(user1, user2);
  Print("  palette\n");
}
static void HOST_CALL OnPaletteEntry(uint8_t r, uint8_t g, uint8_t b,
                                     uint32_t user1, uint32_t user2) {
  CHECK_STACK(user1, 3);
  User(user1, user2);
  Print("   %02x%02x%02x\n", r, g, b);
}
static void HOST_CALL OnPaletteEnd(uint32_t user1, uint32_t user2) {
  CHECK_STACK(user1, 0);
  User(user1, user2);
  Print("  palette end\n");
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
  Print("  row %08lx\n", (unsigned long)Crc32(copy, n));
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
 * stops giving breaks; records the place after the first row break. A loop
 * of its own, by hand: this host is plain C, built for Windows too, so that
 * it loads the DLL as a foreign host would, without the reference host. */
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
      Print("  read status %d\n", status);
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
  Print("  stopped after %d reads\n", reads);
  return 0;
}

/* One session over bytes in memory; *mf is the file it ran on, set up with
 * its zeroAt beforehand. */
static void DigestSession(const Api *api, const uint8_t *data, uint32_t size,
                          MemFile *mf) {
  FilterInstance *inst;
  StreamLocal *local = NULL;
  HostFile *back = NULL;
  FileInfo info;
  uint8_t places[kMaxSections][VW_SAVE_DATA_SIZE];
  int havePlace[kMaxSections];
  int sections = 0, i;
  int16_t status;
  long zeroAt = mf->zeroAt;

  memset(mf, 0, sizeof *mf);
  /* Through the generic routine type: the host's own convention may not be
   * the one the header's types name. */
  mf->file.read = (HostReadFn)(VwRoutine)MemRead;
  mf->file.seek = (HostSeekFn)(VwRoutine)MemSeek;
  mf->file.tell = (HostTellFn)(VwRoutine)MemTell;
  mf->data = data;
  mf->size = size;
  mf->zeroAt = zeroAt;
  gUserMismatches = 0;
  gWidth = gOutBits = 0;

  inst = api->allocProc();
  api->localUp(&mf->file, &local, inst);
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
  Print("open %d %lu %lx %.3s\n", status, (unsigned long)info.infoA,
        (unsigned long)info.infoB, info.typeName);
  if (status == 0) {
    int32_t end = VW_BREAK_SECTION;
    while (end == VW_BREAK_SECTION && sections < kMaxSections) {
      havePlace[sections] = 0;
      Print(" section %d\n", sections + 1);
      status = api->section(local, inst);
      if (status != 0)
        Print("  section status %d\n", status);
      end =
          ReadSection(api, local, inst, places[sections], &havePlace[sections]);
      ++sections;
    }
    for (i = 0; i < sections; ++i) {
      if (!havePlace[i])
        continue;
      Print(" return to section %d after its first row\n", i + 1);
      api->setData(places[i], inst);
      status = api->seek(local, inst);
      if (status != 0)
        Print("  seek status %d\n", status);
      ReadSection(api, local, inst, NULL, NULL);
    }
    api->close(local, inst);
  }
  api->localDown(local, &back);
  api->freeProc(inst);
  if (back != &mf->file)
    Print("VwLocalDown handed back another file object\n");
  if (gUserMismatches != 0)
    Print("%lu calls with other user values\n", gUserMismatches);
}

/* The whole file, or NULL (with a line saying so). */
static uint8_t *LoadFile(const char *path, uint32_t *size) {
  uint8_t *data;
  long n;
  FILE *f = fopen(path, "rb");
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 ||
      fseek(f, 0, SEEK_SET) != 0) {
    Print("cannot read\n");
    if (f)
      fclose(f);
    return NULL;
  }
  data = (uint8_t *)malloc(n > 0 ? (size_t)n : 1);
  if (data == NULL || fread(data, 1, (size_t)n, f) != (size_t)n) {
    Print("cannot read\n");
    free(data);
    fclose(f);
    return NULL;
  }
  fclose(f);
  *size = (uint32_t)n;
  return data;
}

static const char *BaseName(const char *path) {
  const char *slash = strrchr(path, '/');
  const char *back = strrchr(path, '\\');
  if (back != NULL && (slash == NULL || back > slash))
    slash = back;
  return slash ? slash + 1 : path;
}

static void DigestFile(const Api *api, const char *path) {
  MemFile mf;
  uint32_t size = 0;
  uint8_t *data;
  Print("file %s\n", BaseName(path));
  data = LoadFile(path, &size);
  if (data == NULL)
    return;
  mf.zeroAt = -1;
  DigestSession(api, data, size, &mf);
  free(data);
}

/* The first line where two texts differ, printed after `what`. */
static void PrintDifference(const char *what, const char *a, const char *b) {
  size_t line = 1;
  const char *ea, *eb;
  while (*a != 0 && *b != 0) {
    ea = strchr(a, '\n');
    eb = strchr(b, '\n');
    if (ea == NULL || eb == NULL || ea - a != eb - b ||
        memcmp(a, b, (size_t)(ea - a)) != 0)
      break;
    a = ea + 1;
    b = eb + 1;
    ++line;
  }
  ea = strchr(a, '\n');
  eb = strchr(b, '\n');
  printf("%s: line %lu: \"%.*s\" where the cut file gives \"%.*s\"\n", what,
         (unsigned long)line, (int)(ea ? ea - a : (long)strlen(a)), a,
         (int)(eb ? eb - b : (long)strlen(b)), b);
}

typedef struct {
  unsigned long reads, compared, differ, pastEnd;
} ZeroCounts;

/* Every read call of the file's session gives 0 in turn. */
static void ZeroReadFile(const Api *api, const char *path, ZeroCounts *z) {
  MemFile mf;
  Text zero = {NULL, 0, 0}, cut = {NULL, 0, 0};
  uint32_t size = 0;
  long k, calls;
  char what[512];
  uint8_t *data = LoadFile(path, &size);
  if (data == NULL) {
    ++z->differ;
    return;
  }
  gCapture = &zero;
  mf.zeroAt = -1;
  DigestSession(api, data, size, &mf);
  calls = mf.reads;
  for (k = 0; k < calls; ++k) {
    uint32_t end;
    zero.n = 0;
    mf.zeroAt = k;
    gCapture = &zero;
    DigestSession(api, data, size, &mf);
    ++z->reads;
    end = mf.zeroPos;
    snprintf(what, sizeof what, "%s: read call %ld gives 0 at %lu",
             BaseName(path), k, (unsigned long)end);
    if (mf.pastEnd != 0) {
      ++z->pastEnd;
      printf("%s: %lu later reads ask for bytes at or past it\n", what,
             mf.pastEnd);
    }
    if (mf.reads <= k || end < mf.zeroFrontier)
      continue; /* behind bytes already delivered: no cut file is its twin */
    cut.n = 0;
    mf.zeroAt = -1;
    gCapture = &cut;
    DigestSession(api, data, end < size ? end : size, &mf);
    gCapture = NULL;
    ++z->compared;
    if (zero.n != cut.n || memcmp(zero.p, cut.p, zero.n) != 0) {
      ++z->differ;
      PrintDifference(what, zero.p, cut.p);
    }
  }
  gCapture = NULL;
  free(zero.p);
  free(cut.p);
  free(data);
}

int main(int argc, char **argv) {
  Api api;
  int i;
  int zeroReads = argc > 1 && strcmp(argv[1], "--zero-reads") == 0;
  ZeroCounts z = {0, 0, 0, 0};
  MakeCrcTable();
  if (zeroReads) {
    ++argv;
    --argc;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: digest_host [--zero-reads] LIBRARY FILE...\n");
    return 2;
  }
  if (!Load(argv[1], &api)) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  for (i = 2; i < argc; ++i) {
    if (zeroReads)
      ZeroReadFile(&api, argv[i], &z);
    else
      DigestFile(&api, argv[i]);
  }
  if (zeroReads) {
    printf("%d files, %lu read calls given 0, %lu compared with the cut file: "
           "%lu differ, %lu read past the end\n",
           argc - 2, z.reads, z.compared, z.differ, z.pastEnd);
    if (z.differ != 0 || z.pastEnd != 0 || z.compared == 0)
      return 1;
  } else {
    /* Only a run that got through every file writes this line. */
    Print("%d files\n", argc - 2);
  }
  if (gUnaligned != 0) {
    fprintf(stderr, "%lu calls on a stack not 16-byte aligned\n", gUnaligned);
    return 3;
  }
  return 0;
}
