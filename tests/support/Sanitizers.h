#pragma once

/** Which sanitizer the tests were built with, for the few tests whose
    figures or limits a sanitizer changes (clang says so through
    __has_feature, gcc through __SANITIZE_*__).
*/
#if defined (__SANITIZE_ADDRESS__)
 constexpr bool builtWithAddressSanitizer = true;
#elif defined (__has_feature)
 constexpr bool builtWithAddressSanitizer = __has_feature (address_sanitizer);
#else
 constexpr bool builtWithAddressSanitizer = false;
#endif

#if defined (__SANITIZE_THREAD__)
 constexpr bool builtWithThreadSanitizer = true;
#elif defined (__has_feature)
 constexpr bool builtWithThreadSanitizer = __has_feature (thread_sanitizer);
#else
 constexpr bool builtWithThreadSanitizer = false;
#endif
