/*
 * Reserves a range of addresses with no usable memory, then opens it from its base in place, so
 * that growth never moves what is already stored.
 */
#include "compare/big_array.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace arvelin::compare::detail {

#ifdef _WIN32

void* reserveSpace(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

bool commitSpace(void* base, std::size_t bytes) {
    return VirtualAlloc(base, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// MEM_RELEASE requires size 0 and frees the whole reservation.
void releaseSpace(void* base, std::size_t) { VirtualFree(base, 0, MEM_RELEASE); }

#else

void* reserveSpace(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap fails with MAP_FAILED, not null; callers get null on both platforms.
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);   // a hint; nothing depends on it
#endif
    return p;
}

bool commitSpace(void* base, std::size_t bytes) { return mprotect(base, bytes, PROT_READ | PROT_WRITE) == 0; }

void releaseSpace(void* base, std::size_t bytes) { munmap(base, bytes); }

#endif

}  // namespace arvelin::compare::detail
