/*
 * giffilter: a GIF file-format filter for document-viewing hosts.
 *
 * This is the only header a host needs. The host loads the library, asks
 * VwGetRtns for the routine table (or links the twenty names directly),
 * hands the filter a HostFile and installs its output routines; the filter
 * reads the file through the HostFile and reports every image as a section:
 * section kind, BitmapHeader, palette, then rows top to bottom, each row
 * followed by a break at which the host may stop.
 *
 * Call order:
 *   VwAllocProc -> VwLocalUp -> VwSetSoRtn... / VwSetUser -> VwStreamOpen
 *   -> { VwStreamSection -> VwStreamRead... } per image
 *   -> VwStreamClose, VwLocalDown (either order) -> VwFreeProc
 * At any break: VwStreamTell + VwGetData record a place; VwSetData +
 * VwStreamSeek + VwStreamRead return to it.
 *
 * File calls a host may rely on. A host whose HostFile is costly to move
 * (a stream with a cache behind it, a network file) can plan for these:
 * - A return made right after the record it returns to (VwSetData and
 *   VwStreamSeek with no stream call since VwStreamTell) makes one HostSeek
 *   from the start (origin 0) to the recorded position, and nothing else:
 *   recording and returning at every row costs no decoding. When the
 *   host's tell failed there is no position to seek to, and the place is
 *   rebuilt from the file instead.
 * - VwStreamSection asks for each structure of the image whole, each after
 *   a HostSeek from the start to where it stands: HostTell, the 9-byte
 *   image descriptor, a HostTell after a local colour table, the 1-byte
 *   minimum code size; for an interlaced image then the read-ahead of the
 *   data (reads of at most 4096 bytes, in order, no seek); then, when there
 *   is a palette, HostTell, the palette in one read of 3 bytes an entry,
 *   and a HostSeek back to where the decoder stands. So the only backward
 *   move is the seek to the palette (the local table just after the
 *   descriptor, or the global one at 13), and the seek after it returns to
 *   where the decoder stood.
 *
 * Binary layout. The 32-bit builds (Windows DLL, linux32) are the reference
 * interface; the 64-bit build keeps the same regions in the same order with
 * pointers, memory handles and routine slots pointer-sized.
 *
 *   FilterInstance                 32-bit      64-bit
 *     SaveData                     0..11       0..11
 *     filter's own state           12..187     12..255
 *     BitmapHeader                 188..227    256..295
 *     output slot n (1..102)       228+4(n-1)  296+8(n-1)
 *     user1                        636         1112
 *     user2                        640         1116
 *     reserved (stays 0)           644         1120
 *     instanceHandle               648         1128
 *     size                         652         1136
 *
 *   StreamLocal                    32-bit      64-bit
 *     16-bit value, reserved       0, 2        0, 2
 *     two 32-bit values            4, 8        4, 8
 *     reserved                     12..2063    12..2063
 *     HostFile pointer             2064        2064
 *     block handle                 2068        2072
 *     size                         2072        2080
 *
 *   HostFile entries               32-bit      64-bit
 *     HostRead                     4           8
 *     HostSeek                     12          24
 *     HostTell                     16          32
 *
 * The FileInfo (12 bytes), BitmapHeader (40 bytes) and SaveData (12 bytes)
 * records are the same in every build.
 */
#ifndef GIFFILTER_GIFFILTER_H
#define GIFFILTER_GIFFILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The twenty entry points use the platform's C default convention, and so
 * does the filter's own do-nothing output routine, which it calls with many
 * different argument lists (only a caller-cleans convention makes that
 * safe). The host's routines (HostFile entries and output routines) may use
 * it too or, on 32-bit x86, pop their own arguments (__stdcall): the filter
 * restores its stack pointer after every call of a host routine. */
#if defined(_WIN32) && !defined(_WIN64)
#define VW_CALL __cdecl
#else
#define VW_CALL
#endif

#if defined(GIFFILTER_BUILDING)
#if defined(_WIN32)
#define VW_API /* exported through the .def file */
#else
#define VW_API __attribute__((visibility("default")))
#endif
#else
#define VW_API
#endif

/* ---- Constants --------------------------------------------------------- */

#define VW_TYPE_GIF 1503 /* the one file type id VwStreamOpen accepts */

#define VW_SECTION_BITMAP 4 /* the only section kind announced */

#define VW_BREAK_END 2     /* end: last row, trailer/no image, or row failed */
#define VW_BREAK_SECTION 3 /* last row of an image; another image follows */
#define VW_BREAK_ROW 8     /* a row that is not the last of its image */

#define VW_FATAL_BAD_DATA 1      /* not a GIF, ends early, invalid, no memory */
#define VW_FATAL_INTERLACE_ROW 2 /* a row failed while reading ahead */

/* Output routine slot numbers (1..102); the filter calls these eight. */
#define VW_SLOT_COUNT 102
#define VW_SLOT_BREAK 5
#define VW_SLOT_SECTION_KIND 18
#define VW_SLOT_FATAL_ERROR 20
#define VW_SLOT_BITMAP_HEADER 26
#define VW_SLOT_PALETTE_BEGIN 27
#define VW_SLOT_PALETTE_ENTRY 28
#define VW_SLOT_PALETTE_END 29
#define VW_SLOT_SCAN_LINE 30

/* RoutineTable indices filled by VwGetRtns. 15 and 16 stay null. */
#define VW_RTN_STREAM_OPEN 0
#define VW_RTN_STREAM_SECTION 1
#define VW_RTN_STREAM_READ 2
#define VW_RTN_STREAM_TELL 3
#define VW_RTN_STREAM_SEEK 4
#define VW_RTN_GET_INFO 5
#define VW_RTN_GET_DATA 6
#define VW_RTN_SET_DATA 7
#define VW_RTN_LOCAL_UP 8
#define VW_RTN_LOCAL_DOWN 9
#define VW_RTN_ALLOC_PROC 10
#define VW_RTN_FREE_PROC 11
#define VW_RTN_SET_USER 12
#define VW_RTN_SET_SO_RTN 13
#define VW_RTN_STREAM_CLOSE 14
#define VW_RTN_STREAM_READ_RECORD 17
#define VW_RTN_DO_SPECIAL 18  /* written only when count >= 19 */
#define VW_RTN_MIN_ENTRIES 18 /* a table must hold at least this many */
#define VW_RTN_MAX_ENTRIES 22 /* entries 19..21 are nulled when count >= 22 */

/* VwGetInfo ids. */
#define VW_INFO_SAVE_DATA_SIZE 1 /* 16 bits: 12 */
#define VW_INFO_STATE_SIZE 2     /* 16 bits: size of the instance state area */
#define VW_INFO_TYPE_COUNT 6     /* 16 bits: 1 */
#define VW_INFO_TYPE_IDS 7       /* 16 bits per type: 1503 */
#define VW_INFO_BUILD_DATE 8     /* 12 bytes, "Nov 15 1996" */
#define VW_INFO_BUILD_TIME 9     /* 9 bytes, "17:23:30" */
#define VW_INFO_MAX_BYTES 12     /* no id writes more */

/* ---- Records ------------------------------------------------------------ */

typedef struct FilterInstance FilterInstance; /* opaque to the host */
typedef struct StreamLocal StreamLocal;       /* opaque to the host */
typedef struct HostFile HostFile;

/* The host's file object. The filter calls the three entries with the
 * HostFile itself first and touches nothing else in it; each returns 0 for
 * success. A host may put anything it likes in the other words and after
 * the last one.
 *
 * HostRead writes the count of bytes it delivered to *countRead on every
 * call. Fewer than asked is fine (the filter asks again for the rest), but
 * a count of 0 means that the file ends at that position: from then on, for
 * the rest of the stream, the filter reads the file as if it had been cut
 * there. It asks for no byte at or past that position again, whatever the
 * host would deliver, and a read from an earlier position (after a seek
 * back) asks for no more than lies before it. A stream that has nothing
 * ready yet must wait for its bytes inside HostRead rather than give 0. */
typedef int32_t(VW_CALL *HostReadFn)(HostFile *file, void *buffer,
                                     uint32_t count, uint32_t *countRead);
/* origin 0: from the start of the file; 1: from the current position */
typedef int32_t(VW_CALL *HostSeekFn)(HostFile *file, int32_t origin,
                                     int32_t offset);
typedef int32_t(VW_CALL *HostTellFn)(HostFile *file, uint32_t *position);

struct HostFile {
  void *hostWord0;
  HostReadFn read; /* 32-bit offset 4 */
  void *hostWord2;
  HostSeekFn seek; /* 32-bit offset 12 */
  HostTellFn tell; /* 32-bit offset 16 */
};

/* Written by VwStreamOpen: the first 12 bytes of the host's record. */
typedef struct FileInfo {
  uint32_t infoA;   /* 4 */
  uint32_t infoB;   /* 0x10100 */
  char typeName[4]; /* "GIF" */
} FileInfo;

/* Handed to OutBitmapHeader at every section start. */
typedef struct BitmapHeader {
  uint32_t headerSize; /* 40 */
  uint32_t kind;       /* 8: palette follows; 4: 1-bit, no palette; 2: other */
  uint32_t width;
  uint32_t height;
  uint32_t widthAgain;
  uint32_t oneA;    /* 1 */
  uint32_t outBits; /* 1, 4 or 8 bits per pixel in each row */
  uint32_t oneB;    /* 1 */
  uint32_t zeroA;   /* 0 */
  uint32_t zeroB;   /* 0 */
} BitmapHeader;

/* A recorded place, copied whole by VwGetData and VwSetData. */
typedef struct SaveData {
  uint32_t resumePos;
  uint32_t sectionPos;
  int16_t rowsDelivered;
  uint8_t reserved[2];
} SaveData;

#define VW_SAVE_DATA_SIZE 12
#define VW_FILE_INFO_SIZE 12
#define VW_BITMAP_HEADER_SIZE 40

typedef char VwCheckSaveData[sizeof(SaveData) == VW_SAVE_DATA_SIZE ? 1 : -1];
typedef char VwCheckFileInfo[sizeof(FileInfo) == VW_FILE_INFO_SIZE ? 1 : -1];
typedef char
    VwCheckBitmapHeader[sizeof(BitmapHeader) == VW_BITMAP_HEADER_SIZE ? 1 : -1];

/* ---- Output routines ------------------------------------------------------
 * Every call ends with user1 and user2 as given to VwSetUser. A slot holds a
 * generic routine address; cast to the signature of its slot when
 * installing. */
typedef void(VW_CALL *VwRoutine)(void);

typedef int16_t(VW_CALL *OutBreakFn)(int32_t kind, int32_t zero, uint32_t user1,
                                     uint32_t user2);
typedef void(VW_CALL *OutSectionKindFn)(int32_t kind, int32_t zeroA,
                                        int32_t zeroB, uint32_t user1,
                                        uint32_t user2);
typedef void(VW_CALL *OutFatalErrorFn)(int32_t code, uint32_t user1,
                                       uint32_t user2);
typedef void(VW_CALL *OutBitmapHeaderFn)(const BitmapHeader *header,
                                         uint32_t user1, uint32_t user2);
typedef void(VW_CALL *OutPaletteBeginFn)(uint32_t user1, uint32_t user2);
typedef void(VW_CALL *OutPaletteEntryFn)(uint8_t red, uint8_t green,
                                         uint8_t blue, uint32_t user1,
                                         uint32_t user2);
typedef void(VW_CALL *OutPaletteEndFn)(uint32_t user1, uint32_t user2);
typedef void(VW_CALL *OutScanLineFn)(const uint8_t *row, uint32_t user1,
                                     uint32_t user2);

/* ---- Entry points (ordinals 1..20 in this alphabetical order) ----------- */

VW_API FilterInstance *VW_CALL VwAllocProc(void);
VW_API void VW_CALL VwDoSpecial(void);
VW_API void VW_CALL VwFreeProc(FilterInstance *instance);
VW_API void VW_CALL VwGetData(void *destination, FilterInstance *instance);
VW_API uint32_t VW_CALL VwGetInfo(void *destination, uint16_t id);
VW_API void VW_CALL VwGetRtns(VwRoutine *table, uint16_t count);
VW_API void VW_CALL VwGetSectionData(void);
VW_API void VW_CALL VwLocalDown(StreamLocal *local, HostFile **hostFileOut);
VW_API void VW_CALL VwLocalUp(HostFile *hostFile, StreamLocal **localOut,
                              FilterInstance *instance);
VW_API void VW_CALL VwSetData(const void *source, FilterInstance *instance);
VW_API void VW_CALL VwSetSectionData(void);
VW_API void VW_CALL VwSetSoRtn(int16_t slotNumber, VwRoutine routine,
                               FilterInstance *instance);
VW_API void VW_CALL VwSetUser(uint32_t user1, uint32_t user2,
                              FilterInstance *instance);
VW_API void VW_CALL VwStreamClose(StreamLocal *local, FilterInstance *instance);
VW_API int16_t VW_CALL VwStreamOpen(StreamLocal *local, uint16_t typeId,
                                    uint32_t ignored, FileInfo *fileInfo,
                                    FilterInstance *instance);
VW_API int16_t VW_CALL VwStreamRead(StreamLocal *local,
                                    FilterInstance *instance);
VW_API void VW_CALL VwStreamReadRecord(void);
VW_API int16_t VW_CALL VwStreamSection(StreamLocal *local,
                                       FilterInstance *instance);
VW_API int16_t VW_CALL VwStreamSeek(StreamLocal *local,
                                    FilterInstance *instance);
VW_API int16_t VW_CALL VwStreamTell(StreamLocal *local,
                                    FilterInstance *instance);

/* Signatures of the RoutineTable entries, for hosts that load at run time. */
typedef FilterInstance *(VW_CALL *VwAllocProcFn)(void);
typedef void(VW_CALL *VwFreeProcFn)(FilterInstance *);
typedef void(VW_CALL *VwGetDataFn)(void *, FilterInstance *);
typedef uint32_t(VW_CALL *VwGetInfoFn)(void *, uint16_t);
typedef void(VW_CALL *VwGetRtnsFn)(VwRoutine *, uint16_t);
typedef void(VW_CALL *VwLocalDownFn)(StreamLocal *, HostFile **);
typedef void(VW_CALL *VwLocalUpFn)(HostFile *, StreamLocal **,
                                   FilterInstance *);
typedef void(VW_CALL *VwSetDataFn)(const void *, FilterInstance *);
typedef void(VW_CALL *VwSetSoRtnFn)(int16_t, VwRoutine, FilterInstance *);
typedef void(VW_CALL *VwSetUserFn)(uint32_t, uint32_t, FilterInstance *);
typedef void(VW_CALL *VwStreamCloseFn)(StreamLocal *, FilterInstance *);
typedef int16_t(VW_CALL *VwStreamOpenFn)(StreamLocal *, uint16_t, uint32_t,
                                         FileInfo *, FilterInstance *);
typedef int16_t(VW_CALL *VwStreamFn)(StreamLocal *, FilterInstance *);

#ifdef __cplusplus
}
#endif

#endif /* GIFFILTER_GIFFILTER_H */
