// The DLL's load configuration record and its stack-protector guard. The
// loader finds the record through the image's load configuration directory
// (the linker points it at `_load_config_used`) and reads two things from
// it: the address of the guard word, which it fills with a value of its
// own before any code of the DLL runs, and, in the 32-bit DLL, the table
// of the exception handlers the image may register, which is empty: the
// filter registers none, so a handler that claims to be in this image is
// refused. The guard is the loader's, not the filter's: no entry point
// reads or writes it, and it holds no filter state.
#if defined(_WIN32)
#include <stddef.h>
#include <stdint.h>

extern "C" {

// The compiler's stack protector compares every protected frame's copy
// with this word on return. It starts with the value that tells the loader
// to choose a random one (the same value the Windows SDK's C runtime uses),
// so it differs from one load to the next.
#if defined(_WIN64)
uintptr_t __stack_chk_guard = 0x00002B992DDFA232ull;
#else
uintptr_t __stack_chk_guard = 0xBB40E64Eu;
#endif

// A protected frame was overwritten: the process ends at once, through the
// system's fast-fail (code 2, a stack cookie check failure: `int 0x29`
// with the code in ecx/rcx on x86, `brk 0xf003` with it in x0 on ARM64),
// without unwinding through the damaged frames or calling anything.
[[noreturn]] void __stack_chk_fail(void) {
  for (;;) {
#if defined(__aarch64__)
    register uintptr_t code __asm__("x0") = 2;
    __asm__ volatile("brk #0xf003" : : "r"(code) : "memory");
#else
    __asm__ volatile("int $0x29" : : "c"(2) : "memory");
#endif
  }
}

// The fields up to GuardFlags, as the loader of Windows 8.1 and later reads
// them; Size says how many of them are there. The two addresses are the
// image's own, relocated with it, and set by the linker, not by code: the
// DLL has no C runtime to run initialisers.
struct LoadConfigDirectory {
  uint32_t size;
  uint32_t timeDateStamp;
  uint16_t majorVersion;
  uint16_t minorVersion;
  uint32_t globalFlagsClear;
  uint32_t globalFlagsSet;
  uint32_t criticalSectionDefaultTimeout;
  uintptr_t deCommitFreeBlockThreshold;
  uintptr_t deCommitTotalFreeThreshold;
  uintptr_t lockPrefixTable;
  uintptr_t maximumAllocationSize;
  uintptr_t virtualMemoryThreshold;
#if defined(_WIN64)
  uintptr_t processAffinityMask;
  uint32_t processHeapFlags;
#else
  uint32_t processHeapFlags;
  uintptr_t processAffinityMask;
#endif
  uint16_t csdVersion;
  uint16_t dependentLoadFlags;
  uintptr_t editList;
  const void *securityCookie; // address of __stack_chk_guard
  const void *seHandlerTable; // 32-bit: the table of handlers (empty)
  uintptr_t seHandlerCount;   // 32-bit: 0
  uintptr_t guardCFCheckFunctionPointer;    // no control-flow guard: 0
  uintptr_t guardCFDispatchFunctionPointer; // 0
  uintptr_t guardCFFunctionTable;           // 0
  uintptr_t guardCFFunctionCount;           // 0
  uint32_t guardFlags;                      // 0: not instrumented
};
#if defined(_WIN64)
static_assert(offsetof(LoadConfigDirectory, securityCookie) == 88 &&
                  offsetof(LoadConfigDirectory, guardFlags) == 144 &&
                  sizeof(LoadConfigDirectory) == 152,
              "the 64-bit loader's field offsets");
#define GF_LOAD_CONFIG_SIZE 148 // up to and with GuardFlags
#else
static_assert(offsetof(LoadConfigDirectory, securityCookie) == 60 &&
                  offsetof(LoadConfigDirectory, seHandlerTable) == 64 &&
                  offsetof(LoadConfigDirectory, seHandlerCount) == 68 &&
                  offsetof(LoadConfigDirectory, guardFlags) == 88 &&
                  sizeof(LoadConfigDirectory) == 92,
              "the 32-bit loader's field offsets");
#define GF_LOAD_CONFIG_SIZE 92
#endif

#if !defined(_WIN64)
// The exception handlers of the image: none. The table needs one word of
// storage to have an address; the count says it holds nothing.
extern const uint32_t gf_seh_handlers[1];
const uint32_t gf_seh_handlers[1] = {0};
#endif

// Every field the loader does not need stays 0: the system's defaults.
#if defined(_WIN64)
#define GF_SEH_TABLE nullptr
#else
#define GF_SEH_TABLE gf_seh_handlers
#endif
extern const LoadConfigDirectory _load_config_used;
// clang-format off
const LoadConfigDirectory _load_config_used = {
    GF_LOAD_CONFIG_SIZE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    &__stack_chk_guard, GF_SEH_TABLE, 0, // cookie, handler table, count
    0, 0, 0, 0, 0};                      // no control-flow guard
// clang-format on

} // extern "C"
#endif
