/* Speech toolkit base: the choices every toolkit file shares.
 *
 * Linkage: toolkit functions keep the plain C names of the toolkit and have C
 * linkage (QSK_BEGIN_DECLS), so C and C++ sources of the library call the same
 * symbols. They are hidden in liborlix.so; only the orlix_* interface is
 * exported. Headers stay C-compatible (records and prototypes only).
 *
 * Word size: fields that hold pointers are pointer-sized; every layout comes
 * from sizeof/offsetof. The "_bytes" accounting functions report native sizes:
 * where a record's size takes part (block headers, buffer and table records),
 * they add sizeof of that record, so a 32-bit build gives the historical
 * figures (for example 4096 + 16 for a fresh heap of 4096-byte blocks) and a
 * 64-bit build its own.
 *
 * Numbers: the library is compiled without FMA contraction or fast-math, so
 * float results are exact to the bit. Conversions from floating point to int
 * go through qsk_float_to_i32 (saturating). Arithmetic that the toolkit
 * defines as wrapping is done in uint32_t. Byte values are qsk_u8 (unsigned)
 * or qsk_s8 (signed), never plain char.
 *
 * Randomness: no toolkit module seeds or draws from the process-wide rand()
 * sequence; a module that needs a fixed sequence keeps its own state.
 *
 * Process: the library never ends its host process; conditions that would
 * stop it return an error (-1 or null) instead.
 */
#ifndef QSK_BASE_H
#define QSK_BASE_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <cstdio>
#else
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#endif

#ifdef __cplusplus
#define QSK_BEGIN_DECLS extern "C" {
#define QSK_END_DECLS }
#else
#define QSK_BEGIN_DECLS
#define QSK_END_DECLS
#endif

typedef unsigned char qsk_u8;
typedef signed char qsk_s8;

/* Default arena alignment: the largest fundamental alignment of the host. */
#ifdef __cplusplus
#define QSK_HEAP_ALIGN ((unsigned)alignof(max_align_t))
#else
#define QSK_HEAP_ALIGN ((unsigned)_Alignof(max_align_t))
#endif
/* Alignment used for records the toolkit itself places in a heap. */
#define QSK_REC_ALIGN ((unsigned)sizeof(void *))

QSK_BEGIN_DECLS

/* Writes one toolkit log line to standard output: "%s:%s:%d:" with the
 * source file's name (without folder and extension), the function and the
 * line, followed by the formatted message. */
void qsk_log_print(const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* Saturating conversion to int32: truncation toward zero; values beyond the
 * int32 range give the nearest limit; NaN gives 0. */
int32_t qsk_float_to_i32(double v);

/* Round half away from zero (exact; no conversion to int). */
double qsk_round_half_away(double v);

static inline uint32_t qsk_u32_add(uint32_t a, uint32_t b) { return a + b; }
static inline uint32_t qsk_u32_mul(uint32_t a, uint32_t b) { return a * b; }

QSK_END_DECLS

#define QSK_LOG(...) qsk_log_print(__FILE__, __func__, __LINE__, __VA_ARGS__)

#endif /* QSK_BASE_H */
