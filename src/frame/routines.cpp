// The export list's table form, the library entry point, and the four
// entry points that do nothing.
#include "frame/instance.h"

namespace {

template <typename Fn> VwRoutine Rtn(Fn fn) {
  return reinterpret_cast<VwRoutine>(fn);
}

} // namespace

extern "C" {

VW_API void VW_CALL VwGetRtns(VwRoutine *table, uint16_t count) {
  const VwRoutine entries[VW_RTN_MIN_ENTRIES] = {
      Rtn(VwStreamOpen),
      Rtn(VwStreamSection),
      Rtn(VwStreamRead),
      Rtn(VwStreamTell),
      Rtn(VwStreamSeek),
      Rtn(VwGetInfo),
      Rtn(VwGetData),
      Rtn(VwSetData),
      Rtn(VwLocalUp),
      Rtn(VwLocalDown),
      Rtn(VwAllocProc),
      Rtn(VwFreeProc),
      Rtn(VwSetUser),
      Rtn(VwSetSoRtn),
      Rtn(VwStreamClose),
      nullptr, // VwGetSectionData: reachable by name only
      nullptr, // VwSetSectionData: reachable by name only
      Rtn(VwStreamReadRecord)};
  // Entries 0..17 are written whatever the count, except that we never
  // write at or beyond the size the host says its table has.
  unsigned n = count < VW_RTN_MIN_ENTRIES ? count : VW_RTN_MIN_ENTRIES;
  for (unsigned i = 0; i < n; ++i)
    table[i] = entries[i];
  if (count >= VW_RTN_DO_SPECIAL + 1)
    table[VW_RTN_DO_SPECIAL] = Rtn(VwDoSpecial);
  if (count >= VW_RTN_MAX_ENTRIES) {
    table[19] = nullptr;
    table[20] = nullptr;
    table[21] = nullptr;
  }
}

VW_API void VW_CALL VwStreamReadRecord(void) {}
VW_API void VW_CALL VwDoSpecial(void) {}
VW_API void VW_CALL VwGetSectionData(void) {}
VW_API void VW_CALL VwSetSectionData(void) {}

#if defined(_WIN32)
// The DLL entry point. It sets up and tears down nothing, whatever the
// reason, and there is no C runtime to start.
int __stdcall DllMainCRTStartup(void *module, unsigned long reason,
                                void *reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
  return 1;
}
#endif

} // extern "C"
