// The floor the benchmarks compare against: the least a door program can
// do on a line. It sends one byte as soon as it runs, then blocks in read()
// and answers each key:
//   floor_echo echo [DEVICE]    writes each byte back
//   floor_echo block [DEVICE]   writes a block of kBlock bytes per key, the
//                               key last (a menu's answer)
//   floor_echo send BYTES       writes BYTES in blocks of 4096, then ends
// The line is standard input and output, or DEVICE (a serial device, put
// in raw mode). It ends when the line does.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBlock = 80;

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int in = 0, out = 1;
  if (std::strcmp(argv[1], "send") != 0 && argc > 2) {
    in = out = open(argv[2], O_RDWR | O_NOCTTY);
    if (in < 0) return 2;
  }
  termios t{};
  if (tcgetattr(in, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(in, TCSANOW, &t);
  }
  if (!WriteAll(out, "\f", 1)) return 1;
  if (std::strcmp(argv[1], "send") == 0) {
    long long left = argc > 2 ? std::atoll(argv[2]) : 0;
    char block[4096];
    std::memset(block, 'x', sizeof block);
    for (size_t i = 78; i + 1 < sizeof block; i += 80) block[i] = '\r', block[i + 1] = '\n';
    while (left > 0) {
      const size_t n = left < 4096 ? static_cast<size_t>(left) : sizeof block;
      if (!WriteAll(out, block, n)) return 1;
      left -= static_cast<long long>(n);
    }
    return 0;
  }
  const bool block = std::strcmp(argv[1], "block") == 0;
  char answer[kBlock];
  std::memset(answer, '-', sizeof answer);
  char buf[256];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n <= 0) return 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (block) {
        answer[kBlock - 1] = buf[i];
        if (!WriteAll(out, answer, kBlock)) return 0;
      } else if (!WriteAll(out, &buf[i], 1)) {
        return 0;
      }
    }
  }
}
