// Random draws that are the same on every machine for the same seed: the
// 64-bit Mersenne Twister, whose output the C++ standard fixes, with the
// distributions written here rather than taken from the standard library,
// whose algorithms differ from one library to another.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace vak {

// SplitMix64's step: spreads a seed and a stream number over 64 bits, so
// that neighbouring streams start far apart.
inline uint64_t MixSeed(uint64_t seed, uint64_t stream) {
  uint64_t z = seed + (stream + 1) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed = 1) : engine_(seed) {}

  // Uniform in [0, 1), 53 bits.
  double Uniform() { return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [low, high].
  double Between(double low, double high) { return low + (high - low) * Uniform(); }
  bool Chance(double probability) { return probability > 0 && Uniform() < probability; }
  // Exponential with the given mean.
  double Exponential(double mean) { return -mean * std::log1p(-Uniform()); }
  // Standard normal, by Box and Muller (one of the pair).
  double Normal() {
    const double u = 1.0 - Uniform();  // (0, 1]
    const double v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * 3.14159265358979323846 * v);
  }
  // Log-normal with the given median and the spread (sigma) of its logarithm.
  double LogNormal(double median, double sigma) { return median * std::exp(sigma * Normal()); }

 private:
  std::mt19937_64 engine_;
};

}  // namespace vak
