/* A plugin for qemu's user-mode emulator that counts the instructions the
 * emulated program executes, for bench/instructions.sh on a build for
 * another processor (aarch64): an instruction count, unlike a time under
 * emulation, is the same on every machine and says what the code costs.
 *
 *   cc -shared -fPIC -O2 -o insn_count.so bench/qemu_insn_count.c
 *   qemu-aarch64 -plugin ./insn_count.so -d plugin -D count.log PROGRAM...
 *
 * At exit it writes "instructions N" to qemu's log. Each translated block
 * adds its length to one counter when it starts: a block is left early
 * only by a fault, so the count is exact for a program that raises none.
 * The counter is shared by all threads, so a program that runs more than
 * one thread gets an approximate count.
 *
 * Debian's qemu-user loads plugins but ships no header for them: the few
 * entry points used are declared here, as qemu's plugin interface
 * version 1 (qemu 5.2 to 8.0) defines them. */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_info; /* read by nothing here */
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

void qemu_plugin_register_vcpu_tb_trans_cb(
    qemu_plugin_id_t id,
    void (*cb)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb));
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb,
                                              enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id,
                                    void (*cb)(qemu_plugin_id_t id,
                                               void *userdata),
                                    void *userdata);
void qemu_plugin_outs(const char *string);

PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t gInstructions;

static void OnTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64,
                                           &gInstructions,
                                           qemu_plugin_tb_n_insns(tb));
}

static void OnExit(qemu_plugin_id_t id, void *userdata) {
  char line[64];
  (void)id;
  (void)userdata;
  snprintf(line, sizeof line, "instructions %" PRIu64 "\n", gInstructions);
  qemu_plugin_outs(line);
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id,
                                      const struct qemu_info *info, int argc,
                                      char **argv) {
  (void)info;
  (void)argc;
  (void)argv;
  qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
  qemu_plugin_register_atexit_cb(id, OnExit, NULL);
  return 0;
}
