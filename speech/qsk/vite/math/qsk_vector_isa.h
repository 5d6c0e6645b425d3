/* Vector kernels of the speech library are compiled for each vector unit
 * width of the host and the widest one the CPU has is chosen at load time
 * (x86-64 with GCC); elsewhere the one build serves. Everything such a
 * kernel calls must be inlined into it to share its width. */
#ifndef QSK_VECTOR_ISA_H
#define QSK_VECTOR_ISA_H

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QSK_WIDEST_VECTOR __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QSK_WIDEST_VECTOR
#endif

#define QSK_INLINE __attribute__((always_inline)) inline

#endif /* QSK_VECTOR_ISA_H */
