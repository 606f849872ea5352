// Children for the whole-process benchmarks and fault scripts.
//
//   benchchild stamp FILE [MAX [PAUSEFILE]]
//       Appends one fixed-width record "<start ns> <end ns>\n" (CLOCK_MONOTONIC,
//       taken first thing in main and just before the write) to FILE and exits
//       with status 0 at once. Once FILE holds MAX records (0: no limit), or
//       while PAUSEFILE exists, it writes nothing and waits for a signal
//       instead, so that a crash loop stops by itself.
//   benchchild randexit MAXMS [CALMFILE]
//       Lives a random 0..MAXMS milliseconds and exits with a random status
//       0..2; while CALMFILE exists it waits for a signal instead.
//   benchchild pause [ANY...]
//       Waits for a signal (TERM ends it); further arguments only mark it.
//
// Linked statically so that the dynamic loader does not dominate the
// measured relaunch time.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kRecord = 42 };  // 20 digits, space, 20 digits, newline

static unsigned long long nowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (unsigned long long)ts.tv_sec * 1000000000ULL + (unsigned long long)ts.tv_nsec;
}

static void waitForSignal(void) {
  for (;;) pause();
}

int main(int argc, char** argv) {
  const unsigned long long start = nowNs();
  if (argc >= 3 && strcmp(argv[1], "stamp") == 0) {
    const long long max = argc >= 4 ? atoll(argv[3]) : 0;
    if (argc >= 5 && access(argv[4], F_OK) == 0) waitForSignal();
    const int fd = open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 3;
    struct stat st;
    if (max > 0 && fstat(fd, &st) == 0 && st.st_size / kRecord >= max) {
      close(fd);
      waitForSignal();
    }
    char line[64];
    const int n = snprintf(line, sizeof line, "%020llu %020llu\n", start, nowNs());
    if (write(fd, line, (size_t)n) != n) return 4;
    _exit(0);
  }
  if (argc >= 3 && strcmp(argv[1], "randexit") == 0) {
    if (argc >= 4 && access(argv[3], F_OK) == 0) waitForSignal();
    srandom((unsigned)(start ^ (unsigned long long)getpid()));
    const long maxMs = atol(argv[2]);
    const long ms = maxMs > 0 ? random() % (maxMs + 1) : 0;
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
    _exit((int)(random() % 3));
  }
  if (argc >= 2 && strcmp(argv[1], "pause") == 0) waitForSignal();
  fprintf(stderr, "usage: benchchild stamp FILE [MAX [PAUSEFILE]] | randexit MAXMS [CALMFILE] | pause\n");
  return 2;
}
