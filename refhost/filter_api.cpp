/*
 * Turns the flat routine table of a filter library into named, typed function pointers. Slots are
 * picked by their VW_RTN_ index and copied by value, so the table itself isn't needed afterwards.
 */
#include "refhost/filter_api.h"

namespace refhost {

namespace {

// The cast is unchecked: index and Fn must name the same entry, since the compiler can't notice a
// mismatch and a later call would pass the wrong arguments.
template <typename Fn> Fn Entry(const VwRoutine *table, int index) {
  return reinterpret_cast<Fn>(table[index]);
}

} // namespace

FilterApi FilterApi::FromTable(const VwRoutine *table) {
  FilterApi api;
  api.allocProc = Entry<VwAllocProcFn>(table, VW_RTN_ALLOC_PROC);
  api.freeProc = Entry<VwFreeProcFn>(table, VW_RTN_FREE_PROC);
  api.localUp = Entry<VwLocalUpFn>(table, VW_RTN_LOCAL_UP);
  api.localDown = Entry<VwLocalDownFn>(table, VW_RTN_LOCAL_DOWN);
  api.setSoRtn = Entry<VwSetSoRtnFn>(table, VW_RTN_SET_SO_RTN);
  api.setUser = Entry<VwSetUserFn>(table, VW_RTN_SET_USER);
  api.streamOpen = Entry<VwStreamOpenFn>(table, VW_RTN_STREAM_OPEN);
  api.streamSection = Entry<VwStreamFn>(table, VW_RTN_STREAM_SECTION);
  api.streamRead = Entry<VwStreamFn>(table, VW_RTN_STREAM_READ);
  api.streamTell = Entry<VwStreamFn>(table, VW_RTN_STREAM_TELL);
  api.streamSeek = Entry<VwStreamFn>(table, VW_RTN_STREAM_SEEK);
  api.streamClose = Entry<VwStreamCloseFn>(table, VW_RTN_STREAM_CLOSE);
  api.getData = Entry<VwGetDataFn>(table, VW_RTN_GET_DATA);
  api.setData = Entry<VwSetDataFn>(table, VW_RTN_SET_DATA);
  return api;
}

} // namespace refhost
