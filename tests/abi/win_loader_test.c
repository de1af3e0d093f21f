/* Loads the filter DLL as a Windows host would and decodes a small
 * interlaced image through it. The image was made by ImageMagick; the
 * expected pixels and palette are giflib's decode of it. Built a second
 * time with HOST_STDCALL defined, the host's routines pop their own
 * arguments, as Windows callbacks usually do. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "giffilter/giffilter.h"

#if defined(HOST_STDCALL)
#define HOST_CALL __stdcall
#else
#define HOST_CALL VW_CALL
#endif

static const unsigned char kTinyGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x09, 0x00, 0x07, 0x00, 0xf3, 0x00,
    0x00, 0x21, 0x28, 0x72, 0xc3, 0x49, 0x72, 0x61, 0x9e, 0x6f, 0xa0, 0xaa,
    0x63, 0xc2, 0x97, 0x5a, 0x13, 0x24, 0xb4, 0x2f, 0x64, 0xa8, 0x1d, 0x1e,
    0xdc, 0x5f, 0x65, 0xff, 0x56, 0x3f, 0xc6, 0xb0, 0x73, 0xc8, 0x68, 0x98,
    0xa4, 0x50, 0xa4, 0xd1, 0x51, 0xc4, 0xb8, 0xa4, 0xa3, 0xe4, 0xc3, 0x9a,
    0xaa, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x09, 0x00, 0x07, 0x00, 0x40, 0x04, 0x25, 0x10, 0x94, 0x43,
    0x91, 0x72, 0x6a, 0x10, 0x32, 0xc4, 0x62, 0x4d, 0x23, 0x18, 0xc6, 0x91,
    0x24, 0x88, 0xe3, 0x04, 0xc1, 0x33, 0x74, 0x1f, 0x23, 0x4d, 0xa6, 0xe5,
    0xbc, 0x82, 0xc7, 0xec, 0x4b, 0xcb, 0x75, 0xbb, 0x46, 0x04, 0x00, 0x3b};
/* Has to equal the number of bytes in kTinyGif, because MemRead takes it as the end of the file. */
static const unsigned int kTinyGifLen = 120;
/* One palette index per byte, nine to a row and seven rows, in the order in which OnRow receives
   them. */
static const unsigned char kExpectedPixels[63] = {
    0,  5,  7,  7,  7,  8,  10, 14, 10, 0,  5,  5,  7,  7,  9,  8,
    10, 14, 2,  6,  6,  7,  9,  9,  8,  14, 14, 3,  3,  2,  2,  11,
    12, 12, 12, 11, 3,  4,  4,  3,  2,  11, 12, 13, 13, 1,  15, 4,
    3,  3,  2,  12, 12, 13, 1,  1,  15, 3,  3,  2,  11, 12, 12};
static const unsigned char kExpectedPalette[48] = {
    33,  40,  114, 195, 73,  114, 97,  158, 111, 160, 170, 99,
    194, 151, 90,  19,  36,  180, 47,  100, 168, 29,  30,  220,
    95,  101, 255, 86,  63,  198, 176, 115, 200, 104, 152, 164,
    80,  164, 209, 81,  196, 184, 164, 163, 228, 195, 154, 170};

/* The order matters: main expects the name at index i to be exported under ordinal i + 1 as well,
   so VwAllocProc must be ordinal 1 and VwStreamTell ordinal 20. */
static const char *const kNames[20] = {
    "VwAllocProc",      "VwDoSpecial",        "VwFreeProc",
    "VwGetData",        "VwGetInfo",          "VwGetRtns",
    "VwGetSectionData", "VwLocalDown",        "VwLocalUp",
    "VwSetData",        "VwSetSectionData",   "VwSetSoRtn",
    "VwSetUser",        "VwStreamClose",      "VwStreamOpen",
    "VwStreamRead",     "VwStreamReadRecord", "VwStreamSection",
    "VwStreamSeek",     "VwStreamTell"};

static int passed, failed;
/* A failed check is counted and printed but does not stop the run, so one run can report several
   failures. */
static void Check(int ok, const char *what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAILED: %s\n", what);
  }
}

typedef struct {
  /* Must stay the first member: the routines below get a HostFile pointer and cast it back to
     MemFile. */
  HostFile file;
  unsigned pos;
} MemFile;

static int32_t HOST_CALL MemRead(HostFile *f, void *buf, uint32_t n,
                                 uint32_t *got) {
  MemFile *m = (MemFile *)f;
  /* The test against the length keeps the unsigned subtraction from wrapping once pos is past the
     end. With pos at 118 and 16 bytes wanted, left is 2, two bytes are copied and got becomes 2; a
     short read still returns 0. */
  unsigned left = m->pos < kTinyGifLen ? kTinyGifLen - m->pos : 0;
  unsigned k = n < left ? n : left;
  memcpy(buf, kTinyGif + m->pos, k);
  m->pos += k;
  *got = k;
  return 0;
}
static int32_t HOST_CALL MemSeek(HostFile *f, int32_t origin, int32_t off) {
  MemFile *m = (MemFile *)f;
  /* Origin 0 counts from the start, any other value from the current position. A negative off
     works through unsigned wraparound: pos 20 with off -5 gives 15. */
  m->pos = origin == 0 ? (unsigned)off : m->pos + off;
  return 0;
}
static int32_t HOST_CALL MemTell(HostFile *f, uint32_t *pos) {
  *pos = ((MemFile *)f)->pos;
  return 0;
}

static unsigned char gPixels[9 * 7];
static unsigned char gPalette[256 * 3];
static int gRows, gEntries, gFatal, gLastBreak, gWidth, gBits;
static uint32_t gUser1, gUser2;

/* Keeps only the latest break and its user values, which main checks after the session: the last
   one has to be the end break. */
static int16_t HOST_CALL OnBreak(int32_t kind, int32_t zero, uint32_t u1,
                                 uint32_t u2) {
  (void)zero;
  gLastBreak = kind;
  gUser1 = u1;
  gUser2 = u2;
  return 0;
}
static void HOST_CALL OnFatal(int32_t code, uint32_t u1, uint32_t u2) {
  (void)code;
  (void)u1;
  (void)u2;
  ++gFatal;
}
static void HOST_CALL OnHeader(const BitmapHeader *h, uint32_t u1,
                               uint32_t u2) {
  (void)u1;
  (void)u2;
  /* OnRow unpacks by these two values, so the header has to arrive before the first row. */
  gWidth = (int)h->width;
  gBits = (int)h->outBits;
}
static void HOST_CALL OnEntry(uint8_t r, uint8_t g, uint8_t b, uint32_t u1,
                              uint32_t u2) {
  (void)u1;
  (void)u2;
  /* Entries past 256 are not stored but still counted, so a palette that is too long fails main's
     size comparison instead of overrunning the array. */
  if (gEntries < 256) {
    gPalette[3 * gEntries] = r;
    gPalette[3 * gEntries + 1] = g;
    gPalette[3 * gEntries + 2] = b;
  }
  ++gEntries;
}
static void HOST_CALL OnRow(const uint8_t *row, uint32_t u1, uint32_t u2) {
  int x;
  (void)u1;
  (void)u2;
  /* Two pixels share a byte, the left one in the high half: x = 2 reads the high four bits of
     row[1], x = 3 its low four. With another width or depth nothing is stored but the row still
     counts, so the pixel comparison is what fails. */
  if (gRows < 7 && gBits == 4 && gWidth == 9)
    for (x = 0; x < 9; ++x)
      gPixels[gRows * 9 + x] = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
  ++gRows;
}

int main(int argc, char **argv) {
  HMODULE dll;
  /* Two entries more than the 22 asked for below, so that a write past the requested count lands
     in the array and can be noticed. */
  VwRoutine table[24];
  int i, calls;
  if (argc < 2) {
    printf("usage: win_loader_test giffilter.dll\n");
    return 2;
  }
  dll = LoadLibraryA(argv[1]);
  Check(dll != NULL, "LoadLibraryA");
  if (!dll) {
    printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }
  for (i = 0; i < 20; ++i) {
    FARPROC byName = GetProcAddress(dll, kNames[i]);
    /* GetProcAddress takes an ordinal in place of a name when the pointer value itself is the
       small number. */
    FARPROC byOrdinal = GetProcAddress(dll, (LPCSTR)(ULONG_PTR)(i + 1));
    Check(byName != NULL && byName == byOrdinal, kNames[i]);
  }
  {
    VwGetRtnsFn getRtns = (VwGetRtnsFn)GetProcAddress(dll, "VwGetRtns");
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwLocalUpFn localUp;
    VwLocalDownFn localDown;
    VwSetSoRtnFn setSoRtn;
    VwSetUserFn setUser;
    VwStreamOpenFn open;
    VwStreamFn section, read;
    VwStreamCloseFn close;
    FilterInstance *inst;
    StreamLocal *local = NULL;
    HostFile *back = NULL;
    MemFile mf;
    FileInfo info;
    /* A filler that is neither null nor a real routine tells entries the DLL set to null apart
       from entries it never touched. */
    for (i = 0; i < 24; ++i)
      table[i] = (VwRoutine)(ULONG_PTR)0x5A5A5A5A;
    getRtns(table, 22);
    Check(table[VW_RTN_ALLOC_PROC] ==
              (VwRoutine)GetProcAddress(dll, "VwAllocProc"),
          "table alloc");
    Check(table[15] == NULL && table[16] == NULL && table[19] == NULL &&
              table[21] == NULL,
          "table nulls");
    Check(table[22] == (VwRoutine)(ULONG_PTR)0x5A5A5A5A, "table end");
    allocProc = (VwAllocProcFn)table[VW_RTN_ALLOC_PROC];
    freeProc = (VwFreeProcFn)table[VW_RTN_FREE_PROC];
    localUp = (VwLocalUpFn)table[VW_RTN_LOCAL_UP];
    localDown = (VwLocalDownFn)table[VW_RTN_LOCAL_DOWN];
    setSoRtn = (VwSetSoRtnFn)table[VW_RTN_SET_SO_RTN];
    setUser = (VwSetUserFn)table[VW_RTN_SET_USER];
    open = (VwStreamOpenFn)table[VW_RTN_STREAM_OPEN];
    section = (VwStreamFn)table[VW_RTN_STREAM_SECTION];
    read = (VwStreamFn)table[VW_RTN_STREAM_READ];
    close = (VwStreamCloseFn)table[VW_RTN_STREAM_CLOSE];

    memset(&mf, 0, sizeof mf);
    /* The casts go through the generic routine type because, with HOST_STDCALL, the routines'
       convention may differ from the one the header's types name. */
    mf.file.read = (HostReadFn)(VwRoutine)MemRead;
    mf.file.seek = (HostSeekFn)(VwRoutine)MemSeek;
    mf.file.tell = (HostTellFn)(VwRoutine)MemTell;
    inst = allocProc();
    Check(inst != NULL, "VwAllocProc");
    localUp(&mf.file, &local, inst);
    Check(local != NULL, "VwLocalUp");
    /* The slots are set after VwLocalUp, which puts the default routine back in every slot; set
       earlier, these would be lost. */
    setSoRtn(VW_SLOT_BREAK, (VwRoutine)OnBreak, inst);
    setSoRtn(VW_SLOT_FATAL_ERROR, (VwRoutine)OnFatal, inst);
    setSoRtn(VW_SLOT_BITMAP_HEADER, (VwRoutine)OnHeader, inst);
    setSoRtn(VW_SLOT_PALETTE_ENTRY, (VwRoutine)OnEntry, inst);
    setSoRtn(VW_SLOT_SCAN_LINE, (VwRoutine)OnRow, inst);
    setUser(0x11223344u, 0x55667788u, inst);
    Check(open(local, VW_TYPE_GIF, 0, &info, inst) == 0, "VwStreamOpen");
    /* Comparing four bytes includes the terminating zero, so a longer type name would not match. */
    Check(memcmp(info.typeName, "GIF", 4) == 0 && info.infoA == 4 &&
              info.infoB == 0x10100,
          "FileInfo");
    section(local, inst);
    /* The limit of 100 ends the loop if rows stop coming. No read follows the one that delivers
       the seventh row, so the end break checked below has to arrive without another read. */
    for (calls = 0; calls < 100 && gRows < 7; ++calls)
      read(local, inst);
    close(local, inst);
    localDown(local, &back);
    freeProc(inst);
    Check(back == &mf.file, "VwLocalDown hands back the HostFile");
    Check(gFatal == 0, "no fatal report");
    Check(gRows == 7 && gLastBreak == VW_BREAK_END, "seven rows, then the end");
    Check(gUser1 == 0x11223344u && gUser2 == 0x55667788u, "user values");
    /* 16 entries of three bytes make the 48 expected; the count is compared first, so a short or
       long palette fails even if its leading bytes agree. */
    Check(gEntries * 3 == (int)sizeof kExpectedPalette &&
              memcmp(gPalette, kExpectedPalette, sizeof kExpectedPalette) == 0,
          "palette equals giflib's");
    Check(memcmp(gPixels, kExpectedPixels, sizeof kExpectedPixels) == 0,
          "pixels equal giflib's");
  }
  FreeLibrary(dll);
  printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
