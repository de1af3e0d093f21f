// The entry points a host calls: those linked into the program, or those
// of a library loaded at run time through its routine table.
#pragma once

#include "giffilter/giffilter.h"

namespace refhost {

struct FilterApi {
  VwAllocProcFn allocProc = nullptr;
  VwFreeProcFn freeProc = nullptr;
  VwLocalUpFn localUp = nullptr;
  VwLocalDownFn localDown = nullptr;
  VwSetSoRtnFn setSoRtn = nullptr;
  VwSetUserFn setUser = nullptr;
  VwStreamOpenFn streamOpen = nullptr;
  VwStreamFn streamSection = nullptr;
  VwStreamFn streamRead = nullptr;
  VwStreamFn streamTell = nullptr;
  VwStreamFn streamSeek = nullptr;
  VwStreamCloseFn streamClose = nullptr;
  VwGetDataFn getData = nullptr;
  VwSetDataFn setData = nullptr;

  // Inline, so that a host that loads the library never links these names.
  static FilterApi Linked() {
    return {VwAllocProc,  VwFreeProc,   VwLocalUp,    VwLocalDown,
            VwSetSoRtn,   VwSetUser,    VwStreamOpen, VwStreamSection,
            VwStreamRead, VwStreamTell, VwStreamSeek, VwStreamClose,
            VwGetData,    VwSetData};
  }
  // table as filled by VwGetRtns with at least VW_RTN_MIN_ENTRIES entries.
  static FilterApi FromTable(const VwRoutine *table);
};

} // namespace refhost
