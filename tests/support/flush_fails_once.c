// Preloaded (LD_PRELOAD) into a program under test with
// MML_TEST_FLUSH_FAILS_ONCE set to an error number, this library fails the
// first flush (fsync, fdatasync) of each regular file of at least
// MML_TEST_FLUSH_FAILS_FROM bytes with that error, and lets every later
// flush of the same file pass: the system reports a write it lost to one
// flush only, so a program that lets that report go by publishes a file
// whose data never reached the disk.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

static int fail_with;
static long long fail_from;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
  dev_t dev;
  ino_t ino;
} failed[256];
static int failed_count;

__attribute__((constructor)) static void note_failure(void) {
  const char* error = getenv("MML_TEST_FLUSH_FAILS_ONCE");
  const char* from = getenv("MML_TEST_FLUSH_FAILS_FROM");
  if (error != NULL) fail_with = atoi(error);
  if (from != NULL) fail_from = atoll(from);
}

// Whether this flush of fd is the first of a file that fails.
static int fails_now(int fd) {
  struct stat st;
  if (fail_with == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < fail_from) return 0;
  int fails = 1;
  pthread_mutex_lock(&lock);
  for (int i = 0; i < failed_count; ++i) {
    if (failed[i].dev == st.st_dev && failed[i].ino == st.st_ino) fails = 0;
  }
  if (fails && failed_count < 256) {
    failed[failed_count].dev = st.st_dev;
    failed[failed_count].ino = st.st_ino;
    ++failed_count;
  }
  pthread_mutex_unlock(&lock);
  return fails;
}

// The flush `real` of fd, or this file's one failure.
static int flush_or_fail(int fd, int (*real)(int)) {
  if (fails_now(fd)) {
    errno = fail_with;
    return -1;
  }
  return real(fd);
}

int fsync(int fd) {
  static int (*real_fsync)(int);
  if (real_fsync == NULL) real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return flush_or_fail(fd, real_fsync);
}

int fdatasync(int fd) {
  static int (*real_fdatasync)(int);
  if (real_fdatasync == NULL) real_fdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return flush_or_fail(fd, real_fdatasync);
}
