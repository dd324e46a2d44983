// Whether this test runs in a sanitizer build, which runs everything several times slower: waits that
// depend on speed allow for it.
#pragma once

namespace tandril::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool mitSanitizer = true;
#else
inline constexpr bool mitSanitizer = false;
#endif

}  // namespace tandril::test
