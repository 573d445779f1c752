#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::printf("\nQuorvin is a VARN IGM and can only be called from inside VARN!\n\n");
  }
  return 0;
}
