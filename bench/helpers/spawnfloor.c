// The lower bound of a relaunch: a parent that does nothing but posix_spawn a
// child, wait for it and spawn the next one, COUNT times.
//
//   spawnfloor COUNT PROGRAM [ARGS...]
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: spawnfloor COUNT PROGRAM [ARGS...]\n");
    return 2;
  }
  const long count = atol(argv[1]);
  for (long i = 0; i < count; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, argv[2], NULL, NULL, &argv[2], environ) != 0) {
      perror("posix_spawn");
      return 1;
    }
    int status;
    if (waitpid(pid, &status, 0) < 0) {
      perror("waitpid");
      return 1;
    }
  }
  return 0;
}
