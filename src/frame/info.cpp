// Information queries: fixed facts, the same with or without an instance.
#include "frame/instance.h"
#include "frame/typetable.h"

namespace {

// Fixed when this file is compiled: "Nov 15 1996" and "17:23:30". The
// build gives them from the last commit's time (cmake/source-date.sh), so
// that every compiler, also one that takes no SOURCE_DATE_EPOCH for
// __DATE__ and __TIME__, writes the same stamp for one commit.
#if defined(GF_BUILD_DATE) && defined(GF_BUILD_TIME)
const char kBuildDate[12] = GF_BUILD_DATE;
const char kBuildTime[9] = GF_BUILD_TIME;
#else
const char kBuildDate[12] = __DATE__;
const char kBuildTime[9] = __TIME__;
#endif

// Low byte first, one byte at a time, so dst needs no alignment: 440 becomes B8 01.
void Put16(uint8_t *dst, uint16_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t *dst, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    dst[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBytes(uint8_t *dst, const char *src, int n) {
  for (int i = 0; i < n; ++i)
    dst[i] = static_cast<uint8_t>(src[i]);
}

} // namespace

// Returns 1 once the answer is written, or 0 for an unknown id, with destination untouched. No
// size is passed, so the caller must have room for the whole answer.
extern "C" VW_API uint32_t VW_CALL VwGetInfo(void *destination, uint16_t id) {
  uint8_t *dst = static_cast<uint8_t *>(destination);
  switch (id) {
  case 1:
    Put16(dst, sizeof(SaveData));
    return 1;
  // The bytes ahead of the slots: 228 in a 32-bit build, 296 in a 64-bit one.
  case 2:
    Put16(dst, gf::kStateAreaBytes);
    return 1;
  case 3:
    Put16(dst, 52);
    return 1;
  case 4:
    Put16(dst, 400);
    return 1;
  // Counts the empty slots too: 10 * 44 = 440 bytes.
  case 5:
    Put16(dst, sizeof(gf::kTypeTable));
    return 1;
  case 6:
    Put16(dst, gf::kTypeTableFilled);
    return 1;
  case 7:
    for (int i = 0; i < gf::kTypeTableFilled; ++i)
      Put16(dst + 2 * i, gf::kTypeTable[i].typeId);
    return 1;
  // sizeof takes in the closing NUL: 12 bytes here, 9 for the time.
  case 8:
    PutBytes(dst, kBuildDate, sizeof(kBuildDate));
    return 1;
  case 9:
    PutBytes(dst, kBuildTime, sizeof(kBuildTime));
    return 1;
  case 10:
  case 11:
    Put16(dst, 0);
    return 1;
  case 12:
    Put32(dst, 0x12345678u);
    return 1;
  case 13:
    Put32(dst, 0);
    return 1;
  default:
    return 0;
  }
}
