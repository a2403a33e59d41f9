// Building a minimal Windows file that carries a fixed file version, as the
// stand-in for the companion library and in tests of the version checks.
#pragma once

#include <string>

namespace vak {

// The bytes of a small Windows library image whose version record carries
// major.minor.release.build.
std::string MakeWindowsVersionFile(int major, int minor, int release, int build);

}  // namespace vak
