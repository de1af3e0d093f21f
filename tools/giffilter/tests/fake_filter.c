/* A stand-in filter library with one chosen fault (GFT_FAKE_FAULT), for
 * testing that the command bounds its calls and reports a library that
 * breaks the call protocol instead of hanging or crashing. Without a fault
 * it delivers a valid stream whatever the file holds: GFT_FAKE_SECTIONS
 * sections (default 1) of 4x3 with a two-colour palette.
 *
 * GFT_FAKE_FATALS scripts OutFatalError reports, so that the command's
 * attribution of each report can be tested apart from the real filter: a
 * list of [CODE@]WHERE[:SECTION[:ROW]] separated by spaces (code 1 unless
 * given; sections count from 1, rows from 0), WHERE being
 *   open    during VwStreamOpen
 *   start   during VwStreamSection of SECTION
 *   before  during VwStreamRead, before the OutScanLine of ROW
 *   after   after the OutScanLine of ROW, before its OutBreak */
#include <giffilter/giffilter.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

struct FilterInstance {
  VwRoutine slots[VW_SLOT_COUNT + 1];
  uint32_t user1, user2;
  BitmapHeader header;
  SaveData save;
  int row;
  int section;
  StreamLocal *local;
};

struct StreamLocal {
  HostFile *file;
};

static const char *Fault(void) {
  const char *f = getenv("GFT_FAKE_FAULT");
  return f ? f : "";
}

static int Is(const char *name) { return strcmp(Fault(), name) == 0; }

enum { kRows = 3 };

static int Sections(void) {
  const char *n = getenv("GFT_FAKE_SECTIONS");
  int v = n ? atoi(n) : 1;
  return v < 1 ? 1 : v;
}

/* Every scripted report for this point of the stream. */
static void Report(FilterInstance *in, const char *where, int section,
                   int row) {
  const char *p = getenv("GFT_FAKE_FATALS");
  char token[64];
  int used = 0;
  while (p != NULL && sscanf(p, " %63s%n", token, &used) == 1) {
    int code = 1, s = 0, r = 0;
    char name[16] = "";
    const char *t = token;
    const char *at = strchr(token, '@');
    p += used;
    if (at != NULL) {
      code = atoi(token);
      t = at + 1;
    }
    if (sscanf(t, "%15[a-z]:%d:%d", name, &s, &r) < 1)
      continue;
    if (strcmp(name, where) == 0 && s == section && r == row)
      ((OutFatalErrorFn)in->slots[VW_SLOT_FATAL_ERROR])(code, in->user1,
                                                        in->user2);
  }
}

static int16_t Break(FilterInstance *in, int32_t kind) {
  return ((OutBreakFn)in->slots[VW_SLOT_BREAK])(kind, 0, in->user1, in->user2);
}

/* Rows differ from each other, so a wrong row cannot pass for the right
 * one. */
static void Row(FilterInstance *in, int resumed) {
  uint8_t pixels[4] = {0, 1, 1, 0};
  pixels[0] = (uint8_t)in->row;
  if (resumed && Is("piecewise-drift"))
    pixels[3] ^= 1;
  ((OutScanLineFn)in->slots[VW_SLOT_SCAN_LINE])(pixels, in->user1, in->user2);
}

static void VW_CALL Nothing(void) {}

static FilterInstance *VW_CALL AllocProc(void) {
  return (FilterInstance *)calloc(1, sizeof(FilterInstance));
}
static void VW_CALL FreeProc(FilterInstance *in) { free(in); }

static void VW_CALL LocalUp(HostFile *file, StreamLocal **out,
                            FilterInstance *in) {
  int i;
  StreamLocal *l = (StreamLocal *)calloc(1, sizeof(StreamLocal));
  l->file = file;
  *out = l;
  for (i = 0; i <= VW_SLOT_COUNT; ++i)
    in->slots[i] = Nothing;
}
static void VW_CALL LocalDown(StreamLocal *l, HostFile **file) {
  *file = l->file;
  free(l);
}
static void VW_CALL SetSoRtn(int16_t n, VwRoutine r, FilterInstance *in) {
  if (n >= 1 && n <= VW_SLOT_COUNT)
    in->slots[n] = r;
}
static void VW_CALL SetUser(uint32_t a, uint32_t b, FilterInstance *in) {
  in->user1 = a;
  in->user2 = b;
}

static int16_t VW_CALL StreamOpen(StreamLocal *l, uint16_t type,
                                  uint32_t ignored, FileInfo *info,
                                  FilterInstance *in) {
  (void)type;
  (void)ignored;
  in->local = l;
  memset(info, 0, Is("fileinfo-overrun") ? 16 : 12);
  info->infoA = 4;
  info->infoB = 0x10100;
  memcpy(info->typeName, "GIF", 4);
  {
    /* Like the real filter, stop just after an image separator: the test
     * files begin with one. */
    uint8_t b;
    uint32_t got = 0;
    l->file->read(l->file, &b, 1, &got);
  }
  Report(in, "open", 0, 0);
  if (Is("file-loop")) {
    /* Reads until the file gives nothing, going back to the start each
     * time: only the host's call budget ends it. */
    uint8_t b;
    uint32_t got = 1;
    while (got != 0) {
      l->file->seek(l->file, 0, 0);
      got = 0;
      l->file->read(l->file, &b, 1, &got);
    }
  }
  return 0;
}

static int16_t VW_CALL StreamSection(StreamLocal *l, FilterInstance *in) {
  int i;
  uint32_t user1 = Is("bad-user") ? in->user1 + 1000 : in->user1;
  in->local = l;
  in->row = 0;
  ++in->section;
  memset(&in->header, 0, sizeof in->header);
  in->header.headerSize = 40;
  in->header.kind = 8;
  in->header.width = in->header.widthAgain = 4;
  in->header.height = kRows;
  in->header.oneA = in->header.oneB = 1;
  in->header.outBits = 8;
  Report(in, "start", in->section, 0);
  ((OutSectionKindFn)in->slots[VW_SLOT_SECTION_KIND])(4, 0, 0, user1,
                                                      in->user2);
  ((OutBitmapHeaderFn)in->slots[VW_SLOT_BITMAP_HEADER])(&in->header, user1,
                                                        in->user2);
  ((OutPaletteBeginFn)in->slots[VW_SLOT_PALETTE_BEGIN])(user1, in->user2);
  for (i = 0; i < (Is("palette-flood") ? 100000 : 2); ++i)
    ((OutPaletteEntryFn)in->slots[VW_SLOT_PALETTE_ENTRY])((uint8_t)(i * 255), 0,
                                                          0, user1, in->user2);
  ((OutPaletteEndFn)in->slots[VW_SLOT_PALETTE_END])(user1, in->user2);
  return 0;
}

static int16_t VW_CALL StreamRead(StreamLocal *l, FilterInstance *in) {
  in->local = l;
  if (Is("no-break"))
    return 0;
  for (int first = 1;; first = 0) {
    int32_t kind;
    Report(in, "before", in->section, in->row);
    Row(in, first && in->row > 0);
    Report(in, "after", in->section, in->row);
    ++in->row;
    if (Is("rows-forever"))
      kind = VW_BREAK_ROW;
    else if (in->row < kRows)
      kind = VW_BREAK_ROW;
    else if (Is("sections-forever") || in->section < Sections())
      kind = VW_BREAK_SECTION;
    else
      kind = VW_BREAK_END;
    if (Break(in, kind) != 0)
      return 0;
  }
}

static int16_t VW_CALL StreamTell(StreamLocal *l, FilterInstance *in) {
  (void)l;
  in->save.rowsDelivered = (int16_t)in->row;
  in->save.sectionPos = (uint32_t)in->section;
  return 0;
}
static int16_t VW_CALL StreamSeek(StreamLocal *l, FilterInstance *in) {
  in->local = l;
  in->row = in->save.rowsDelivered;
  in->section = (int)in->save.sectionPos;
  if (Is("bad-restore") && in->row < 2)
    ++in->row;
  return 0;
}
static void VW_CALL GetData(void *dst, FilterInstance *in) {
  memcpy(dst, &in->save, Is("savedata-overrun") ? 14 : 12);
}
static void VW_CALL SetData(const void *src, FilterInstance *in) {
  memcpy(&in->save, src, 12);
}
static uint32_t VW_CALL GetInfo(void *dst, uint16_t id) {
  (void)dst;
  (void)id;
  return 0;
}
static void VW_CALL StreamClose(StreamLocal *l, FilterInstance *in) {
  (void)l;
  (void)in;
}

EXPORT void VW_CALL VwGetRtns(VwRoutine *t, uint16_t count) {
  int i;
  int n = Is("table-overrun") ? count + 1 : count;
  for (i = 0; i < n; ++i)
    t[i] = NULL;
  t[VW_RTN_STREAM_OPEN] = (VwRoutine)StreamOpen;
  t[VW_RTN_STREAM_SECTION] = (VwRoutine)StreamSection;
  t[VW_RTN_STREAM_READ] = (VwRoutine)StreamRead;
  t[VW_RTN_STREAM_TELL] = (VwRoutine)StreamTell;
  t[VW_RTN_STREAM_SEEK] = (VwRoutine)StreamSeek;
  t[VW_RTN_GET_INFO] = (VwRoutine)GetInfo;
  t[VW_RTN_GET_DATA] = (VwRoutine)GetData;
  t[VW_RTN_SET_DATA] = (VwRoutine)SetData;
  t[VW_RTN_LOCAL_UP] = (VwRoutine)LocalUp;
  t[VW_RTN_LOCAL_DOWN] = (VwRoutine)LocalDown;
  t[VW_RTN_ALLOC_PROC] = (VwRoutine)AllocProc;
  t[VW_RTN_FREE_PROC] = (VwRoutine)FreeProc;
  t[VW_RTN_SET_USER] = (VwRoutine)SetUser;
  t[VW_RTN_SET_SO_RTN] = (VwRoutine)SetSoRtn;
  t[VW_RTN_STREAM_CLOSE] = Is("missing-entry") ? NULL : (VwRoutine)StreamClose;
}
