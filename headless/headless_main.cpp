// The windowless program: the same options as the program with windows,
// without loading any of the windows' libraries. The program with windows
// hands `--headless` runs over to it; started directly, it runs windowless
// whether or not `--headless` is given.
#include <cstring>
#include <iostream>
#include <vector>

#include "app/options.h"
#include "headless/headless.h"

namespace {

constexpr const char* kHeadlessOption = "--headless";

}  // namespace

int main(int argc, char** argv) {
  // The option is added when missing, so the parser's own rules for it
  // hold here too: --modules is still needed, and refused the same way.
  std::vector<const char*> args(argv, argv + argc);
  bool given = false;
  for (int i = 1; i < argc; ++i) given = given || std::strcmp(argv[i], kHeadlessOption) == 0;
  if (!given) args.push_back(kHeadlessOption);

  vak::ProgramOptions options;
  if (const auto exitCode = vak::ParseProgramOptions(static_cast<int>(args.size()), args.data(),
                                                     options, std::cout, std::cerr)) {
    return *exitCode;
  }
  return vak::RunHeadless(options);
}
