/* The smallest whole host of the giffilter library: it opens a GIF, takes
 * every image as a section (header, palette, rows), records the place after
 * the first row of the first image and comes back to it at the end, and
 * closes. Copy it as the start of a host; README.md ("How a host uses it")
 * says what every call and routine gives.
 *   cc minimal_host.c $(pkg-config --cflags --libs giffilter)
 *   minimal_host FILE.gif */
#include <giffilter/giffilter.h>
#include <stdio.h>

/* The HostFile first, so that the HostFile* the filter passes back leads to
 * the C library's file. Reads say how many bytes came; 0 is the end. */
typedef struct {
  HostFile file;
  FILE *fp;
} StdioFile;
static int32_t VW_CALL FileRead(HostFile *f, void *buf, uint32_t n,
                                uint32_t *got) {
  *got = (uint32_t)fread(buf, 1, n, ((StdioFile *)f)->fp);
  return 0;
}
static int32_t VW_CALL FileSeek(HostFile *f, int32_t origin, int32_t offset) {
  return fseek(((StdioFile *)f)->fp, offset, origin == 0 ? SEEK_SET : SEEK_CUR)
             ? -1
             : 0;
}
static int32_t VW_CALL FileTell(HostFile *f, uint32_t *position) {
  long p = ftell(((StdioFile *)f)->fp);
  *position = (uint32_t)p;
  return p < 0 ? -1 : 0;
}

/* The host's state per stream. user1 indexes this table: user values are
 * 32 bits in every build, too small for a 64-bit pointer. */
typedef struct {
  BitmapHeader header;                 /* OutBitmapHeader's copy */
  uint32_t rows, colours, crc, rowCrc; /* of the current section */
  int32_t lastBreak, fatal, stopEveryRow;
} Stream;
static Stream streams[1];

/* CRC-32 (zlib's) of rows, with the bits past a row's last pixel cleared,
 * since the filter leaves them unspecified. */
static uint32_t RowCrc(uint32_t crc, const uint8_t *row,
                       const BitmapHeader *h) {
  uint32_t bits = h->width * h->outBits, n = (bits + 7) / 8, i, k;
  for (crc = ~crc, i = 0; i < n; ++i) {
    uint8_t b = row[i];
    if (i == n - 1 && bits % 8)
      b &= (uint8_t)(0xFF00u >> (bits % 8));
    for (crc ^= b, k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}
static void VW_CALL OnHeader(const BitmapHeader *h, uint32_t user1,
                             uint32_t user2) {
  Stream *s = &streams[user1];
  (void)user2;
  s->header = *h, s->rows = 0, s->colours = 0, s->crc = 0;
}
static void VW_CALL OnPaletteEntry(uint8_t r, uint8_t g, uint8_t b,
                                   uint32_t user1, uint32_t user2) {
  (void)r, (void)g, (void)b, (void)user2;
  streams[user1].colours++;
}
static void VW_CALL OnScanLine(const uint8_t *row, uint32_t user1,
                               uint32_t user2) {
  Stream *s = &streams[user1];
  (void)user2;
  s->rowCrc = RowCrc(0, row, &s->header);
  s->crc = RowCrc(s->crc, row, &s->header), s->rows++;
}
/* 8: a row of the image follows; 3: the image ended and another follows;
 * 2: the end. Nonzero makes VwStreamRead return; a host must answer
 * nonzero at 3 and 2, since no row follows there. */
static int16_t VW_CALL OnBreak(int32_t kind, int32_t zero, uint32_t user1,
                               uint32_t user2) {
  (void)zero, (void)user2;
  streams[user1].lastBreak = kind;
  return kind != VW_BREAK_ROW || streams[user1].stopEveryRow;
}
static void VW_CALL OnFatalError(int32_t code, uint32_t user1, uint32_t user2) {
  (void)user2;
  streams[user1].fatal = code;
}

int main(int argc, char **argv) {
  StdioFile file = {{0}, NULL};
  HostFile *back;
  StreamLocal *local;
  FilterInstance *inst;
  FileInfo info;
  SaveData place;
  BitmapHeader first;
  Stream *s = &streams[0];
  uint32_t second = 0, section = 0, calls;
  int recorded = 0, status = 0;
  if (argc != 2 || (file.fp = fopen(argv[1], "rb")) == NULL) {
    printf("usage: minimal_host FILE.gif\n");
    return 2;
  }
  file.file.read = FileRead, file.file.seek = FileSeek,
  file.file.tell = FileTell;
  if ((inst = VwAllocProc()) == NULL)
    return 1;
  VwLocalUp(&file.file, &local, inst); /* resets every slot: install after it */
  if (local == NULL) {
    VwFreeProc(inst);
    return 1;
  }
  VwSetSoRtn(VW_SLOT_BREAK, (VwRoutine)OnBreak, inst);
  VwSetSoRtn(VW_SLOT_FATAL_ERROR, (VwRoutine)OnFatalError, inst);
  VwSetSoRtn(VW_SLOT_BITMAP_HEADER, (VwRoutine)OnHeader, inst);
  VwSetSoRtn(VW_SLOT_PALETTE_ENTRY, (VwRoutine)OnPaletteEntry, inst);
  VwSetSoRtn(VW_SLOT_SCAN_LINE, (VwRoutine)OnScanLine, inst);
  VwSetUser(0, 0, inst);
  /* 0 also for a file that is not a GIF: that is reported by OutFatalError
   * during the open. An image follows only when the open stopped just
   * after an image separator ','. */
  if (VwStreamOpen(local, VW_TYPE_GIF, 0, &info, inst) != 0 || s->fatal) {
    printf("not opened: %s\n",
           s->fatal ? "not a GIF, or its header is cut" : "no memory");
  } else if (fseek(file.fp, -1, SEEK_CUR) != 0 || fgetc(file.fp) != ',') {
    printf("no image\n");
  } else {
    do {
      s->lastBreak = 0, s->fatal = 0, ++section;
      VwStreamSection(local, inst);
      if (section == 1) { /* row 1, and the place after it when row 2 follows */
        s->stopEveryRow = 1;
        VwStreamRead(local, inst);
        if (s->rows == 1 && s->lastBreak == VW_BREAK_ROW) {
          VwStreamTell(local, inst), VwGetData(&place, inst), recorded = 1;
          VwStreamRead(local, inst), second = s->rowCrc, first = s->header;
        }
        s->stopEveryRow = 0;
      }
      /* Each call goes on to the image's last break; the count bounds a
       * damaged image's (and gives one call to an image without rows). */
      for (calls = 0; s->lastBreak != VW_BREAK_SECTION &&
                      s->lastBreak != VW_BREAK_END && calls <= s->header.height;
           ++calls)
        VwStreamRead(local, inst);
      printf("section %u: %ux%u, kind %u, %u bits, %u colours, %u rows, crc "
             "%08x, break %d%s\n",
             section, s->header.width, s->header.height, s->header.kind,
             s->header.outBits, s->colours, s->rows, s->crc, s->lastBreak,
             s->fatal ? ", damaged" : "");
    } while (s->lastBreak == VW_BREAK_SECTION);
    if (recorded) { /* back to the place after row 1: row 2 comes again */
      VwSetData(&place, inst), VwStreamSeek(local, inst); /* no header again */
      s->header = first, s->stopEveryRow = 1, VwStreamRead(local, inst);
      status = s->rowCrc != second;
      printf("returned after row 1 of section 1: row 2 %s\n",
             status ? "DIFFERS" : "again");
    }
  }
  VwStreamClose(local, inst);
  VwLocalDown(local, &back); /* hands back &file.file */
  VwFreeProc(inst);
  fclose(file.fp);
  return status;
}
