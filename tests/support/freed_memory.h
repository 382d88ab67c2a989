#pragma once

#include <malloc.h>

// Fills freed memory with a pattern, so that code built without the sanitizer (Qt itself) that
// touches an object after it was freed reads garbage and crashes instead of going unnoticed. Used
// once, at namespace scope, in a test that checks object lifetimes; glibc's allocator gets the
// same with fillFreedMemory().
#define TALLOWIN_FILL_FREED_MEMORY_UNDER_ASAN()                                                    \
    extern "C" const char *__asan_default_options()                                                \
    {                                                                                              \
        return "max_free_fill_size=1048576:free_fill_byte=165";                                    \
    }

namespace tallowin::test {

// glibc's counterpart (MALLOC_PERTURB_): freed blocks are overwritten.
inline void fillFreedMemory()
{
    mallopt(M_PERTURB, 165);
}

} // namespace tallowin::test
