/* The program entry of a host linked by lld-link against msvcrt.dll and
 * nothing else: what MSVC's C runtime library would bring. It takes the
 * arguments from the runtime, runs main and exits with its status. */
typedef struct {
  int newMode;
} StartupInfo;
int __cdecl __getmainargs(int *argc, char ***argv, char ***env, int expand,
                          StartupInfo *info);
__declspec(noreturn) void __cdecl exit(int status);
int main(int argc, char **argv);

void __cdecl mainCRTStartup(void) {
  int argc;
  char **argv, **env;
  StartupInfo info = {0};
  __getmainargs(&argc, &argv, &env, 0, &info);
  exit(main(argc, argv));
}
