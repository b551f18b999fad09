// printf lines per second through the play modes' output writer, wherever standard output
// goes: bench_outwriter LINES REPORT_FD prints LINES lines of 58 bytes, drains, and writes to
// REPORT_FD the lines per second while printing and up to the end of the drain; with a third
// word, "raw", the lines are 1,000 bytes written straight to descriptor 1, as a library does.
// The writer's two calls are declared here, so that this source builds against another
// build's library too.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

void out_start(bool queued);
void out_drain();

int main(int argc, char** argv) {
  long lines = argc > 1 ? atol(argv[1]) : 1000000;
  int report = argc > 2 ? atoi(argv[2]) : 2;
  if (lines <= 0) return 2;
  out_start(true);
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  if (argc > 3 && std::string(argv[3]) == "raw") {
    std::string line(999, 'x');
    line += '\n';
    for (long i = 0; i < lines; i++) {
      if (write(1, line.data(), line.size()) != (ssize_t)line.size()) return 1;
    }
  } else {
    for (long i = 0; i < lines; i++) printf("bench line %07ld: the quick brown fox jumps over the dog\n", i);
  }
  Clock::time_point printed = Clock::now();
  out_drain();
  Clock::time_point drained = Clock::now();
  std::string figures = std::to_string((double)lines / std::chrono::duration<double>(printed - start).count()) + " " +
                        std::to_string((double)lines / std::chrono::duration<double>(drained - start).count()) + "\n";
  return write(report, figures.data(), figures.size()) == (ssize_t)figures.size() ? 0 : 1;
}
