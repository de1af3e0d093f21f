// The few memory routines the compiler may call on its own, and that the
// filter calls for row copies. The Windows DLL runs without a C runtime,
// so it brings these itself; whole words move where both ends allow. And
// the 32-bit Linux library's own stack-protector failure routine.
#if defined(_WIN32)
#include <stddef.h>
#include <stdint.h>

extern "C" {

void *memcpy(void *dst, const void *src, size_t n) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  for (; n >= 4; n -= 4, d += 4, s += 4)
    __builtin_memcpy(d, s, 4); // one unaligned word move, never a call
  while (n--)
    *d++ = *s++;
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  if (d <= s || d >= s + n)
    return memcpy(dst, src, n); // forward copy cannot clobber unread bytes
  while (n--)
    d[n] = s[n];
  return dst;
}

void *memset(void *dst, int c, size_t n) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  const uint32_t w = 0x01010101u * static_cast<unsigned char>(c);
  for (; n >= 4; n -= 4, d += 4)
    __builtin_memcpy(d, &w, 4);
  while (n--)
    *d++ = static_cast<unsigned char>(c);
  return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
  const unsigned char *x = static_cast<const unsigned char *>(a);
  const unsigned char *y = static_cast<const unsigned char *>(b);
  for (; n; --n, ++x, ++y)
    if (*x != *y)
      return *x < *y ? -1 : 1;
  return 0;
}

} // extern "C"
#endif

#if !defined(_WIN32) && defined(__i386__) && defined(__PIC__)
// The 32-bit stack protector of position-independent code calls this
// local routine; the C library's copy (in libc_nonshared.a) carries no
// control-flow protection note and would take it off the whole library.
// Kept (used) through link-time optimisation, which makes the calls only
// when it generates the code.
extern "C" [[noreturn]] void __stack_chk_fail(void);
extern "C" [[noreturn]] __attribute__((visibility("hidden"), used)) void
__stack_chk_fail_local(void) {
  __stack_chk_fail();
}
#endif
