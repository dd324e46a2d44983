// Whether this test runs in a sanitizer build, which runs everything several times slower and counts its
// own bookkeeping in the resident memory: waits and memory bounds that depend on speed allow for it.
#pragma once

namespace tandril::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool mitSanitizer = true;
#else
inline constexpr bool mitSanitizer = false;
#endif

#ifdef __SANITIZE_THREAD__
inline constexpr bool mitThreadSanitizer = true;
#else
inline constexpr bool mitThreadSanitizer = false;
#endif

}  // namespace tandril::test
