/*
 * neo4jwatchdog: freezes the Neo4j process the moment its pid file goes.
 *
 * The backup copies this program into the database container and starts it
 * beside Neo4j. It reads Neo4j's process id from the pid file, watches that
 * file with inotify and, when Neo4j's clean shutdown deletes or moves it,
 * stops the process with SIGSTOP: the store is closed, but the process (and
 * with it the container) stays, so the store can be dumped. The backup sends
 * SIGCONT itself afterwards. The program ends as soon as the process shows
 * as stopped: a stop signal is delivered asynchronously, and on a busy
 * machine the target may still be running for a moment after kill()
 * returns, so "ended with status 0" always means "frozen".
 *
 * Its life is bounded: with --deadline it gives up after that many seconds
 * without signalling anything, so that a watchdog whose backup died (the
 * tool killed, the client host gone) cannot freeze Neo4j at some later,
 * unrelated shutdown when nobody is left to resume it.
 *
 * It runs in containers that have no shell or libraries, so it is built
 * statically, and it depends on nothing but the kernel: inotify, signals
 * and the file system.
 *
 * Exit status: 0 once the process is stopped; 1 after any error, with one
 * line on standard error; 2 for a usage error.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#define DEFAULT_PID_FILE "/var/lib/neo4j/run/neo4j.pid"
#define PID_FILE_HELP "Path to the neo4j pid file"
#define READY_FILE_HELP "Optional path to write once watcher is initialized"
#define DEADLINE_HELP \
  "Seconds after which to give up without signalling (0: no deadline)"

/* The pid file is a few bytes; anything longer is not a pid. */
#define MAX_PID_FILE_SIZE 4096

/* inotify event header: wd, mask, cookie, name length. */
#define EVENT_HEADER_SIZE 16
#define EVENT_BUFFER_SIZE 4096
#define IN_DELETE_SELF_BIT 0x400u
#define IN_MOVE_SELF_BIT 0x800u

/* An error text built up as the failure travels outwards, so that the
 * final line reads like "watcher error: inotify add watch: <reason>". */
struct failure {
  char text[1024];
};

static void fail(struct failure* f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(f->text, sizeof f->text, format, args);
  va_end(args);
}

/* Puts `prefix: ` in front of what the failure says so far. */
static void wrap(struct failure* f, const char* format, ...) {
  char prefix[512];
  va_list args;
  va_start(args, format);
  vsnprintf(prefix, sizeof prefix, format, args);
  va_end(args);
  char inner[sizeof f->text];
  memcpy(inner, f->text, sizeof inner);
  /* A text too long for the buffer is cut; what fits still explains. */
  if (snprintf(f->text, sizeof f->text, "%s: %s", prefix, inner) < 0) {
    f->text[0] = '\0';
  }
}

/* The C library's text for errno, starting lower-case like every error
 * text of the tool. */
static void fail_errno(struct failure* f, int code) {
  fail(f, "%s", strerror(code));
  if (f->text[0] >= 'A' && f->text[0] <= 'Z') f->text[0] += 'a' - 'A';
}

/* One line on standard error: local date and time, a blank, the message. */
static void log_line(const char* message) {
  char stamp[32] = "";
  time_t now = time(NULL);
  struct tm local;
  if (localtime_r(&now, &local) != NULL) {
    strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  }
  fprintf(stderr, "%s %s\n", stamp, message);
}

static int is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

/* Reads the decimal process id held in `path`. */
static int read_pid(const char* path, pid_t* pid, struct failure* f) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail_errno(f, errno);
    wrap(f, "open %s", path);
    return -1;
  }
  char content[MAX_PID_FILE_SIZE + 1];
  size_t length = 0;
  while (length < MAX_PID_FILE_SIZE) {
    ssize_t n = read(fd, content + length, MAX_PID_FILE_SIZE - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      close(fd);
      fail_errno(f, code);
      wrap(f, "read %s", path);
      return -1;
    }
    if (n == 0) break;
    length += (size_t)n;
  }
  close(fd);
  content[length] = '\0';

  char* start = content;
  while (*start != '\0' && is_space(*start)) ++start;
  char* end = content + length;
  while (end > start && is_space(end[-1])) --end;
  *end = '\0';

  /* Digits only: no sign, no blanks inside, no trailing text. Zero is
   * refused too: kill(0, SIGSTOP) would stop the watchdog's own process
   * group instead of Neo4j; so are 1 (the container's init: stopping it
   * stops the container) and the watchdog itself and its parent (the
   * shell that started it), which a wrong pid file may name. */
  int digits = start[0] != '\0';
  for (const char* c = start; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') digits = 0;
  }
  errno = 0;
  long long value = digits ? strtoll(start, NULL, 10) : 0;
  if (!digits) {
    fail(f, "parsing \"%s\": not a decimal number", start);
  } else if (errno == ERANGE || value > INT_MAX) {
    fail(f, "parsing \"%s\": out of range", start);
  } else if (value == 0) {
    fail(f, "parsing \"%s\": process id 0 names no process", start);
  } else if (value == 1) {
    fail(f, "parsing \"%s\": process id 1 is the container's init", start);
  } else if (value == (long long)getpid() || value == (long long)getppid()) {
    fail(f, "parsing \"%s\": process id of the watchdog or its parent", start);
  }
  if (!digits || errno == ERANGE || value <= 1 || value > INT_MAX ||
      value == (long long)getpid() || value == (long long)getppid()) {
    wrap(f, "invalid pid in %s", path);
    return -1;
  }
  *pid = (pid_t)value;
  return 0;
}

/* Writes "ready" to `path`, mode 0644. The text goes to a file beside it
 * that is then renamed over `path`, so that the file appears with its
 * content: whoever waits for it never reads it empty. */
static int write_ready_file(const char* path, struct failure* f) {
  char staged[PATH_MAX];
  if (snprintf(staged, sizeof staged, "%s.tmp", path) >= (int)sizeof staged) {
    fail(f, "path too long");
    wrap(f, "open %s", path);
    return -1;
  }
  int fd =
      open(staged, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    fail_errno(f, errno);
    wrap(f, "open %s", staged);
    return -1;
  }
  static const char ready[] = "ready";
  size_t written = 0;
  while (written < sizeof ready - 1) {
    ssize_t n = write(fd, ready + written, sizeof ready - 1 - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      close(fd);
      unlink(staged);
      fail_errno(f, code);
      wrap(f, "write %s", staged);
      return -1;
    }
    written += (size_t)n;
  }
  if (close(fd) != 0) {
    fail_errno(f, errno);
    unlink(staged);
    wrap(f, "close %s", staged);
    return -1;
  }
  if (rename(staged, path) != 0) {
    int code = errno;
    unlink(staged);
    fail_errno(f, code);
    wrap(f, "rename %s", staged);
    return -1;
  }
  return 0;
}

static uint32_t load_u32(const unsigned char* bytes) {
  uint32_t value;
  memcpy(&value, bytes, sizeof value);
  return value;
}

static long long monotonic_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* How long a process that was sent SIGSTOP may take to show as stopped.
 * Delivery needs the target to be scheduled once; far less than this even
 * on a loaded machine. */
#define STOP_CONFIRM_LIMIT_MS 10000

/* The state letter of /proc/<pid>/stat ("T" stopped, "t" traced, "Z"
 * zombie...), or 0 when the process is gone. The command name in the line
 * is in parentheses and may itself hold ")", so the state follows the last
 * one. */
static char process_state(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char line[1024];
  ssize_t n;
  do {
    n = read(fd, line, sizeof line - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return 0;
  line[n] = '\0';
  const char* close_paren = strrchr(line, ')');
  if (close_paren == NULL || close_paren[1] != ' ') return 0;
  return close_paren[2];
}

/* Waits until the process that was sent SIGSTOP shows as stopped. */
static int confirm_stopped(pid_t pid, struct failure* f) {
  long long limit = monotonic_ms() + STOP_CONFIRM_LIMIT_MS;
  for (;;) {
    char state = process_state(pid);
    if (state == 'T' || state == 't') return 0;
    if (state == 0 || state == 'Z' || state == 'X') {
      fail(f, "pid %d ended instead of stopping", (int)pid);
      return -1;
    }
    if (monotonic_ms() >= limit) {
      fail(f, "pid %d not stopped %ds after SIGSTOP (state %c)", (int)pid,
           STOP_CONFIRM_LIMIT_MS / 1000, state);
      return -1;
    }
    struct timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
}

/* Waits until the inotify descriptor has events: 1 when it has, 0 once the
 * deadline (a CLOCK_MONOTONIC time in milliseconds; 0: none) has passed,
 * -1 on an error. */
static int wait_for_events(int fd, long long deadline_ms, struct failure* f) {
  if (deadline_ms == 0) return 1;
  for (;;) {
    long long left = deadline_ms - monotonic_ms();
    if (left <= 0) return 0;
    struct pollfd ready = {.fd = fd, .events = POLLIN};
    int n = poll(&ready, 1, left > INT_MAX ? INT_MAX : (int)left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail_errno(f, errno);
      wrap(f, "poll inotify");
      return -1;
    }
    if (n > 0) return 1;
  }
}

/* Blocks until `path` is deleted or moved away, then stops `pid`. The ready
 * file is written only once the watch is in place, so that whoever waits
 * for it knows that no deletion can be missed. With a deadline (seconds,
 * 0: none) it gives up once that has passed, signalling nothing. */
static int watch_for_delete(const char* path, pid_t pid, const char* ready_path,
                            long deadline_seconds, struct failure* f) {
  const long long deadline_ms =
      deadline_seconds > 0 ? monotonic_ms() + deadline_seconds * 1000LL : 0;
  int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) {
    fail_errno(f, errno);
    wrap(f, "inotify init");
    return -1;
  }
  int watch = inotify_add_watch(fd, path, IN_DELETE_SELF | IN_MOVE_SELF);
  if (watch < 0) {
    fail_errno(f, errno);
    wrap(f, "inotify add watch");
    close(fd);
    return -1;
  }

  int result = -1;
  if (ready_path[0] != '\0' && write_ready_file(ready_path, f) != 0) {
    wrap(f, "write ready file");
    goto out;
  }

  unsigned char buffer[EVENT_BUFFER_SIZE]
      __attribute__((aligned(__alignof__(struct inotify_event))));
  for (;;) {
    int events = wait_for_events(fd, deadline_ms, f);
    if (events < 0) goto out;
    if (events == 0) {
      fail(f, "no shutdown within the deadline of %lds; pid %d not signalled",
           deadline_seconds, (int)pid);
      goto out;
    }
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail_errno(f, errno);
      wrap(f, "read inotify");
      goto out;
    }
    if (n < EVENT_HEADER_SIZE) continue;
    for (size_t offset = 0; offset + EVENT_HEADER_SIZE <= (size_t)n;) {
      uint32_t mask = load_u32(buffer + offset + 4);
      uint32_t name_length = load_u32(buffer + offset + 12);
      if (mask & (IN_DELETE_SELF_BIT | IN_MOVE_SELF_BIT)) {
        if (kill(pid, SIGSTOP) != 0) {
          fail_errno(f, errno);
          wrap(f, "failed to SIGSTOP pid %d", (int)pid);
          goto out;
        }
        if (confirm_stopped(pid, f) != 0) goto out;
        result = 0;
        goto out;
      }
      offset += EVENT_HEADER_SIZE + name_length;
    }
  }

out:
  /* After a delete-self event the kernel has dropped the watch already. */
  inotify_rm_watch(fd, watch);
  close(fd);
  return result;
}

static void usage(FILE* out, const char* program) {
  fprintf(out, "Usage of %s:\n", program);
  fprintf(out, "  -pid-file string\n    \t%s (default \"%s\")\n", PID_FILE_HELP,
          DEFAULT_PID_FILE);
  fprintf(out, "  -ready-file string\n    \t%s\n", READY_FILE_HELP);
  fprintf(out, "  -deadline int\n    \t%s\n", DEADLINE_HELP);
}

/* The deadline's value: whole seconds, at most about 24 days. */
static int parse_deadline(const char* text, long* seconds) {
  if (text[0] == '\0' || strlen(text) > 7) return -1;
  long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = value * 10 + (*c - '0');
  }
  if (value > 2000000) return -1;
  *seconds = value;
  return 0;
}

/* Accepts "-name value", "--name value", "-name=value" and "--name=value".
 * Returns 1 when argv[*index] is the option, storing its value. */
static int take_option(int argc, char** argv, int* index, const char* name,
                       const char** value, int* missing) {
  const char* arg = argv[*index];
  if (arg[0] != '-') return 0;
  ++arg;
  if (arg[0] == '-') ++arg;
  size_t length = strlen(name);
  if (strncmp(arg, name, length) != 0) return 0;
  if (arg[length] == '=') {
    *value = arg + length + 1;
    return 1;
  }
  if (arg[length] != '\0') return 0;
  if (*index + 1 >= argc) {
    *missing = 1;
    return 1;
  }
  *value = argv[++*index];
  return 1;
}

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "neo4jwatchdog";
  const char* pid_path = DEFAULT_PID_FILE;
  const char* ready_path = "";
  const char* deadline_text = "0";

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    int missing = 0;
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "-help") == 0 ||
        strcmp(arg, "--help") == 0 || strcmp(arg, "--h") == 0) {
      usage(stderr, program);
      return 0;
    }
    if (take_option(argc, argv, &i, "pid-file", &pid_path, &missing) ||
        take_option(argc, argv, &i, "ready-file", &ready_path, &missing) ||
        take_option(argc, argv, &i, "deadline", &deadline_text, &missing)) {
      if (missing) {
        fprintf(stderr, "flag needs an argument: %s\n", arg);
        usage(stderr, program);
        return 2;
      }
      continue;
    }
    if (arg[0] == '-') {
      fprintf(stderr, "flag provided but not defined: %s\n", arg);
    } else {
      fprintf(stderr, "unexpected argument: %s\n", arg);
    }
    usage(stderr, program);
    return 2;
  }

  long deadline_seconds = 0;
  if (parse_deadline(deadline_text, &deadline_seconds) != 0) {
    fprintf(stderr, "invalid value \"%s\" for flag -deadline: %s\n",
            deadline_text, "not a number of seconds");
    usage(stderr, program);
    return 2;
  }

  struct failure f = {{0}};
  pid_t pid = 0;
  char line[sizeof f.text + 64];
  if (read_pid(pid_path, &pid, &f) != 0) {
    if (snprintf(line, sizeof line, "failed to read pid: %s", f.text) < 0) {
      line[0] = '\0';
    }
    log_line(line);
    return 1;
  }
  if (watch_for_delete(pid_path, pid, ready_path, deadline_seconds, &f) != 0) {
    if (snprintf(line, sizeof line, "watcher error: %s", f.text) < 0) {
      line[0] = '\0';
    }
    log_line(line);
    return 1;
  }
  return 0;
}
