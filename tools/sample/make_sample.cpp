// Writes the sample workspace: rosekit_make_sample <workspace> <content folder> [seed]
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/sample/sample.h"

int main(int argc, char** argv) {
  // argc counts the program name, so this allows two or three arguments, and argv[1] and argv[2]
  // exist below.
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: rosekit_make_sample <workspace> <content folder> [seed]\n"
                 "  writes <workspace>/pak/"
              << SAMPLE_PAK_NAME
              << ", rule files in <workspace>/配置\n"
                 "  and an empty <workspace>/dat; the PAK's files also go to <content folder>,\n"
                 "  which must be missing or empty\n";
    return 2;
  }
  SampleSettings settings;
  settings.workspace = argv[1];
  settings.content = argv[2];
  if (argc == 4) {
    // Without a third argument the seed keeps the default of SampleSettings, 134. Base 10 is
    // fixed, so a leading zero does not mean octal: 010 is seed 10.
    settings.seed = std::strtoull(argv[3], nullptr, 10);
  }
  SampleReport report;
  std::string why;
  if (!make_sample(settings, std::cout, report, why)) {
    std::cerr << "rosekit_make_sample: error: " << why << "\n";
    return 1;
  }
  return 0;
}
