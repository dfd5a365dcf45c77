#include "alloc_counter.h"

#include <cerrno>
#include <cstddef>

// The C library's own entry points, under the names it exports for exactly
// this kind of wrapper.
// NOLINTBEGIN(bugprone-reserved-identifier): these are glibc's names.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// Initial-exec TLS of the executable: usable from the first allocation on,
// and no lock on the polling path being measured.
thread_local uint64_t tAllocations = 0;
thread_local uint64_t tFrees = 0;

}  // namespace

namespace bench {

uint64_t Allocations() {
    return tAllocations;
}
uint64_t Frees() {
    return tFrees;
}

}  // namespace bench

extern "C" {

void* malloc(size_t size) noexcept {
    ++tAllocations;
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) noexcept {
    ++tAllocations;
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) noexcept {
    ++tAllocations;
    return __libc_realloc(p, size);
}

void free(void* p) noexcept {
    if (p != nullptr) ++tFrees;
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) noexcept {
    ++tAllocations;
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    ++tAllocations;
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    ++tAllocations;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr && size != 0) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
