// fraggen FILE          writes the mask fragments' listing to FILE
// fraggen --check FILE  fails unless FILE holds exactly that listing
// Either way the layout is first checked against the known addresses and counts.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fraggen.h"

int main(int argc, char** argv) {
  bool check = argc == 3 && !strcmp(argv[1], "--check");
  if (argc != 2 && !check) {
    fprintf(stderr, "usage: fraggen [--check] FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  auto err = fraggen::checkLayout();
  for (const auto& e : err) fprintf(stderr, "fraggen: %s\n", e.c_str());
  if (!err.empty()) return 1;
  std::string text = fraggen::listing();
  if (check) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    if (!f || ss.str() != text) {
      fprintf(stderr, "fraggen: %s is not the generated listing; run fraggen %s\n", path, path);
      return 1;
    }
    return 0;
  }
  std::ofstream f(path, std::ios::binary);
  f << text;
  return f ? 0 : 1;
}
