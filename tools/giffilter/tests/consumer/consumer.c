/* Links the installed library by name and checks a few answers that need
 * no GIF: the routine table, the record sizes, an instance's life. */
#include <giffilter/giffilter.h>
#include <stdio.h>

int main(void) {
  VwRoutine table[VW_RTN_MAX_ENTRIES];
  uint16_t size = 0;
  char date[VW_INFO_MAX_BYTES] = {0};
  FilterInstance *instance;

  VwGetRtns(table, VW_RTN_MAX_ENTRIES);
  if (table[VW_RTN_STREAM_OPEN] != (VwRoutine)VwStreamOpen ||
      table[VW_RTN_FREE_PROC] != (VwRoutine)VwFreeProc) {
    puts("routine table does not match the linked names");
    return 1;
  }
  if (VwGetInfo(&size, VW_INFO_SAVE_DATA_SIZE) != 1 ||
      size != VW_SAVE_DATA_SIZE) {
    puts("SaveData size query failed");
    return 1;
  }
  if (VwGetInfo(date, VW_INFO_BUILD_DATE) != 1 || date[11] != 0) {
    puts("build date query failed");
    return 1;
  }
  instance = VwAllocProc();
  if (instance == NULL) {
    puts("no instance");
    return 1;
  }
  VwFreeProc(instance);
  printf("consumer: library built %s\n", date);
  return 0;
}
