// Edge coverage for libFuzzer with GCC. GCC's -fsanitize-coverage=trace-pc calls __sanitizer_cov_trace_pc
// at every basic block, which libFuzzer no longer counts; here each call bumps one of 64 Ki 8-bit counters
// (picked by the caller's address), and the counters are handed to libFuzzer as an inline-counter module.
// Built without coverage itself (the attribute), so the hook does not call itself.
#include <cstddef>
#include <cstdint>

namespace {
constexpr std::size_t anzahl = std::size_t{1} << 16;
alignas(64) std::uint8_t zaehler[anzahl];
}  // namespace

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* anfang, std::uint8_t* ende);

__attribute__((constructor, no_sanitize_coverage)) static void anmelden() {
  __sanitizer_cov_8bit_counters_init(zaehler, zaehler + anzahl);
}

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++zaehler[(pc ^ (pc >> 16)) & (anzahl - 1)];
}

// GCC also reports floating-point comparisons, which libFuzzer does not take.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
