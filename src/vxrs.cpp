#include <cstdio>

int main(int argc, char** argv) {
  std::printf("usage: %s [options]\n", argc > 0 ? argv[0] : "vxrs");
  return 0;
}
