// File, directory, path, time and log helpers over the C library and POSIX.
#include "qsk/core/qsk_os.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Wraps C stdio and POSIX calls for files, directories, paths, time and log lines. The helpers
// that write a file by path first create the directories in front of it, so a failure there ends
// them before the file is opened. Whole-file reading depends on the length helper leaving the
// stream at its start. Directory walks recurse with one path buffer and one open directory handle
// per level. Path splitting and normalising work on the text alone, except where the system is
// asked for a real path.
long file_length(FILE *f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  return n;
}

int qsk_file_size(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  long n = file_length(f);
  std::fclose(f);
  return n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

char *file_read_buf(const char *path, int *len) {
  if (len) *len = 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  long n = file_length(f);
  if (n < 0 || n >= INT32_MAX) {
    std::fclose(f);
    return nullptr;
  }
  char *buf = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
  if (!buf) {
    std::fclose(f);
    return nullptr;
  }
  size_t got = std::fread(buf, 1, static_cast<size_t>(n), f);
  std::fclose(f);
  buf[got] = 0;
  if (len) *len = static_cast<int>(got);
  return buf;
}

int file_state(FILE *f) {
  if (std::feof(f)) return -1;
  if (std::ferror(f)) return -2;
  return 0;
}

// Returns the size of the last chunk on success, so 0 for len 0, and a negative code on failure;
// whether everything went out shows in written.
int file_write(FILE *f, const void *data, int len, int *written) {
  if (written) *written = 0;
  if (!data) return -1;
  const char *p = static_cast<const char *>(data);
  int total = 0, last = 0;
  while (total < len) {
    size_t n = std::fwrite(p + total, 1, static_cast<size_t>(len - total), f);
    last = static_cast<int>(n);
    total += last;
    if (total < len) {
      int st = file_state(f);
      // A short write without a stream flag is tried again as long as it moved some bytes; no
      // progress is reported as -2 to end the loop.
      if (st != 0 || n == 0) {
        last = st != 0 ? st : -2;
        break;
      }
    }
  }
  if (written) *written = total;
  return last;
}

int file_write_buf(const char *path, const void *data, int len) {
  if (qsk_mkdir_p(path, '/', 0) != 0) return -1;
  FILE *f = std::fopen(path, "wb");
  if (!f) return -1;
  int written = 0;
  file_write(f, data ? data : "", len, &written);
  // Buffered bytes may reach the file only in fclose, so its result counts as part of the write.
  int rc = std::fclose(f);
  return written == len && rc == 0 ? 0 : -1;
}

FILE *qsk_file_open(const char *path, const char *mode) {
  if (qsk_mkdir_p(path, '/', 0) != 0) return nullptr;
  return std::fopen(path, mode);
}

int qsk_file_lines(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  char buf[4096];
  int n = 0;
  bool in_line = false;
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        in_line = false;
      } else if (!in_line) {
        // A line counts at its first byte, so a last line without a newline is included, and the
        // flag must survive from one buffer to the next: "a", two newlines and "b" give 2.
        in_line = true;
        ++n;
      }
    }
  }
  std::fclose(f);
  return n;
}

int qsk_file_lines2(const char *path) {
  int len = 0;
  char *buf = file_read_buf(path, &len);
  if (!buf) return 0;
  int n = 0;
  bool in_line = false;
  for (int i = 0; i < len; ++i) {
    if (buf[i] == '\n') {
      in_line = false;
    } else if (!in_line) {
      in_line = true;
      ++n;
    }
  }
  std::free(buf);
  return n;
}

static int copy_stream(FILE *src, const char *dst, int sep, int64_t limit) {
  int r = qsk_mkdir_p(dst, sep, 0);
  if (r != 0) return r;
  FILE *out = std::fopen(dst, "wb");
  if (!out) return -1;
  char buf[1024];
  int ret = 0;
  // limit counts down to 0 when positive and stays negative for a copy up to the end; a limit of
  // 2500 reads 1024, 1024 and 452 bytes from a long enough source, and 0 just creates an empty
  // file.
  while (limit != 0) {
    size_t want = sizeof buf;
    if (limit > 0 && static_cast<int64_t>(want) > limit) want = static_cast<size_t>(limit);
    size_t got = std::fread(buf, 1, want, src);
    if (got == 0) break;
    if (std::fwrite(buf, 1, got, out) != got) {
      ret = -1;
      break;
    }
    if (limit > 0) limit -= static_cast<int64_t>(got);
  }
  if (std::fclose(out) != 0) ret = -1;
  return ret;
}

int qsk_file_copy(const char *src, const char *dst, int sep) {
  FILE *in = std::fopen(src, "rb");
  if (!in) return -1;
  int r = copy_stream(in, dst, sep, -1);
  std::fclose(in);
  return r;
}

int qsk_file_copy2(FILE *src, const char *dst, int sep, int n) {
  if (n < 0) return -1;
  return n == 0 ? copy_stream(src, dst, sep, 0) : copy_stream(src, dst, sep, n);
}

static bool exists(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

const char *qsk_search_file(const char *name, qsk_string *dirs, int count, char *buf, int size) {
  if (exists(name)) return name;
  size_t nlen = std::strlen(name);
  for (int i = 0; i < count; ++i) {
    const qsk_string &d = dirs[i];
    int dlen = d.len;
    while (dlen > 0 && d.data[dlen - 1] == 0) --dlen;  // a counted zero is not part of the path
    // Room for the directory, a separator, the name and the zero: "lib" and "a.bin" need 3 + 1 + 5
    // + 1 = 10 bytes. A candidate that does not fit is passed over and the next one is tried.
    size_t need = static_cast<size_t>(dlen) + 1 + nlen + 1;
    if (size < 0 || need > static_cast<size_t>(size)) continue;
    std::memcpy(buf, d.data, static_cast<size_t>(dlen));
    buf[dlen] = '/';
    std::memcpy(buf + dlen + 1, name, nlen + 1);
    if (exists(buf)) return buf;
  }
  return nullptr;
}

int qsk_is_dir(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

char *qsk_realpath(const char *path, char *buf, int size) {
  char *r = ::realpath(path, nullptr);
  if (!r) return nullptr;
  size_t n = std::strlen(r);
  char *ret = nullptr;
  if (size > 0 && n < static_cast<size_t>(size)) {
    std::memcpy(buf, r, n + 1);
    ret = buf;
  }
  std::free(r);
  return ret;
}

int qsk_mkdir(const char *path) {
  // Anything at that path counts, also a plain file; the failure then shows only when something is
  // created beneath it.
  if (exists(path)) return 0;
  return ::mkdir(path, 0755);
}

int qsk_mkdir_p(const char *path, int sep, int whole) {
  size_t len = std::strlen(path);
  char *tmp = static_cast<char *>(std::malloc(len + 1));
  if (!tmp) return -1;
  std::memcpy(tmp, path, len + 1);
  int ret = 0;
  // Starting at 1 keeps a leading separator from being cut to an empty name. For "a/b/c.txt" the
  // string is cut at each separator in turn, making "a" and then "a/b"; the last part is made only
  // when whole is set.
  for (size_t i = 1; i <= len && ret == 0; ++i) {
    bool at_sep = i < len && tmp[i] == static_cast<char>(sep);
    if (!at_sep && !(i == len && whole)) continue;
    char save = tmp[i];
    tmp[i] = 0;
    ret = qsk_mkdir(tmp);
    if (ret != 0) {
      std::perror("qsk_mkdir_p");
      std::printf("%d:[%s] create failed.\n", ret, tmp);
    }
    tmp[i] = save;
  }
  std::free(tmp);
  return ret;
}

static int walk(qsk_strbuf *path, void *user, qsk_dir_walk_f fn) {
  // Adds a zero for opendir and then takes it out of the count again, so the text can still be
  // extended.
  qsk_strbuf_pad0(path, 1);
  DIR *d = ::opendir(path->data);
  path->used -= 1;
  if (!d) return -1;
  int ret = 0;
  const int base = path->used;
  while (ret == 0) {
    errno = 0;
    struct dirent *e = ::readdir(d);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    path->used = base;
    if (base > 0 && path->data[base - 1] != '/') qsk_strbuf_push(path, "/", 1);
    qsk_strbuf_push(path, e->d_name, static_cast<int>(std::strlen(e->d_name)));
    unsigned char type = e->d_type;
    // Some file systems do not fill in d_type. lstat does not follow links, so symbolic links are
    // skipped here just as when d_type names them, and a link cannot lead the walk in a circle.
    if (type == DT_UNKNOWN) {
      struct stat st;
      qsk_strbuf_pad0(path, 1);
      path->used -= 1;
      if (::lstat(path->data, &st) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      qsk_string s = {path->data, path->used};
      qsk_strbuf_pad0(path, 1);
      // Padding may move the buffer, so the pointer is read again; the length was taken before and
      // excludes the zero. The next entry overwrites this text, so fn must copy what it wants to
      // keep.
      s.data = path->data;
      path->used -= 1;
      ret = fn(user, &s);
    } else if (type == DT_DIR) {
      qsk_strbuf *sub = qsk_strbuf_new(1024, 1.0f);
      if (!sub) {
        ret = -1;
        break;
      }
      qsk_strbuf_push(sub, path->data, path->used);
      ret = walk(sub, user, fn);
      qsk_strbuf_delete(sub);
    }
  }
  ::closedir(d);
  path->used = base;
  return ret;
}

int qsk_dir_walk(const char *path, void *user, qsk_dir_walk_f fn) {
  qsk_strbuf *b = qsk_strbuf_new(1024, 1.0f);
  if (!b) return -1;
  qsk_strbuf_push(b, path, static_cast<int>(std::strlen(path)));
  int r = walk(b, user, fn);
  qsk_strbuf_delete(b);
  return r;
}

// "/a/b" gives "/a", while "/a" gives an empty string because the first byte is not searched.
qsk_string *qsk_dir_name(const char *path, int sep) {
  int len = static_cast<int>(std::strlen(path));
  int last = -1;
  for (int i = 1; i < len; ++i)
    if (path[i] == static_cast<char>(sep)) last = i;
  return qsk_string_dup_data(path, last > 0 ? last : 0);
}

void qsk_dir_name2(qsk_string *out, const char *data, int len, int sep) {
  // The view shares the caller's bytes and must not outlive them; "a/b/c" gives "a/b/".
  out->data = const_cast<char *>(data);
  int last = -1;
  for (int i = 0; i < len; ++i)
    if (data[i] == static_cast<char>(sep)) last = i;
  if (last >= 0) out->len = last + 1;
  else out->len = len > 0 ? 1 : 0;
}

qsk_string *qsk_str_left(const char *text, int len, int sep) {
  if (!text || len <= 0) return nullptr;
  for (int i = len - 1; i >= 0; --i)
    if (text[i] == static_cast<char>(sep)) return qsk_string_dup_data(text, i);
  return nullptr;
}

qsk_string *qsk_dirname(const char *path, int sep) {
  return path ? qsk_str_left(path, static_cast<int>(std::strlen(path)), sep) : nullptr;
}

qsk_string *qsk_str_right(const char *text, int len, int sep) {
  if (!text || len <= 0) return qsk_string_dup_data(nullptr, 0);
  // A single byte is returned whole even when it is the separator, so "/" stays "/", while "a/"
  // gives an empty string.
  if (len == 1) return qsk_string_dup_data(text, 1);
  for (int i = len - 1; i >= 0; --i)
    if (text[i] == static_cast<char>(sep)) return qsk_string_dup_data(text + i + 1, len - i - 1);
  return qsk_string_dup_data(text, len);
}

qsk_string *qsk_basename(const char *path, int sep) {
  return path ? qsk_str_right(path, static_cast<int>(std::strlen(path)), sep) : nullptr;
}

qsk_string *qsk_real_dirname(const char *path) {
  char buf[4100];
  if (!qsk_realpath(path, buf, sizeof buf)) return nullptr;
  return qsk_dirname(buf, '/');
}

int qsk_real_fn(const char *path, int len, char *buf, int size, int sep) {
  if (size < 1) return -1;
  const char s = static_cast<char>(sep);
  const bool absolute = len > 0 && path[0] == s;
  int used = 0, last_start = -1;
  bool written = false, overflow = false;
  auto put = [&](const char *seg, int n) {
    int start = used;
    // An absolute path gets its separator back whenever the buffer is empty, also after ".." has
    // removed the first segment: "/a/../b" becomes "/b".
    bool lead = used > 0 || absolute;
    int need = n + (lead ? 1 : 0);
    if (used + need + 1 > size) {
      overflow = true;
      return;
    }
    if (lead) buf[used++] = s;
    std::memcpy(buf + used, seg, static_cast<size_t>(n));
    used += n;
    last_start = start;
    written = true;
  };
  int i = 0;
  while (i <= len && !overflow) {
    int j = i;
    while (j < len && path[j] != s) ++j;
    int n = j - i;
    const char *seg = path + i;
    if (n == 0) {
      // empty segment: dropped
    } else if (n == 1 && seg[0] == '.') {
      if (!written) {
        put(seg, 1);
        last_start = -1;
      }
    } else if (n == 2 && seg[0] == '.' && seg[1] == '.') {
      // last_start is where the latest segment began, including its separator, so cutting there
      // removes both. "a/./b/../c" grows to "a/b", falls back to "a" and ends as "a/c".
      if (last_start >= 0) {
        used = last_start;
        last_start = -1;
      } else if (!written) {
        put(seg, 2);
        last_start = -1;
      }
    } else {
      put(seg, n);
    }
    i = j + 1;
  }
  if (overflow) {
    buf[0] = 0;
    return -1;
  }
  buf[used] = 0;
  return used;
}

double time_get_ms(void) {
  struct timeval tv;
  if (::gettimeofday(&tv, nullptr) != 0) {
    std::perror("time_get_ms");
    return 0;
  }
  // Wall-clock time since the epoch, so it can jump when the clock is set; tv_usec supplies the
  // fraction: 2 seconds and 500000 microseconds make 2500.0.
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

double time_get_cpu(void) { return 0; }

void qsk_msleep(int ms) {
  if (ms > 0) ::usleep(static_cast<useconds_t>(ms) * 1000u);
}

static bool local_now(struct tm *tm) {
  time_t t = std::time(nullptr);
  return t != static_cast<time_t>(-1) && ::localtime_r(&t, tm) != nullptr;
}

int qsk_os_timestamp(char *buf, int size) {
  struct tm tm;
  if (size < 1 || !local_now(&tm)) return 0;
  // The last field is the whole millisecond count since the epoch, not the part within the second.
  int n = std::snprintf(buf, static_cast<size_t>(size), "%04d-%02d-%02d-%02d:%02d:%02d.%.0f", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, time_get_ms());
  if (n < 0) return 0;
  // snprintf returns the length it wanted; a truncated text is size - 1 bytes long.
  return n < size ? n : size - 1;
}

int qsk_os_timestamp2(qsk_strbuf *b) {
  struct tm tm;
  if (!local_now(&tm)) return 0;
  qsk_strbuf_push_f(b, "%04d%02d%02d-%02d%02d%02d.%.3f", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec, time_get_ms());
  return 0;
}

// __DATE__ has the form "Mmm dd yyyy", so the year starts at offset 7 and the day at 4; atoi skips
// the space that pads a one-digit day.
int qsk_gcc_year(void) { return std::atoi(__DATE__ + 7); }

int qsk_gcc_month(void) {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (int i = 0; i < 12; ++i)
    if (std::strncmp(__DATE__, months + 3 * i, 3) == 0) return i + 1;
  return 0;
}

int qsk_gcc_day(void) { return std::atoi(__DATE__ + 4); }

int qsk_get_build_timestamp(char *buf, int size) {
  if (size < 1) return 0;
  int n = std::snprintf(buf, static_cast<size_t>(size), "%d.%d.%d.%s", qsk_gcc_year(), qsk_gcc_month(),
                        qsk_gcc_day(), __TIME__);
  if (n < 0) return 0;
  return n < size ? n : size - 1;
}

void qsk_utils_log_print(int, const char *tag, const char *file, const char *func, int line, const char *fmt,
                         ...) {
  char buf[6144] = {0};
  struct tm tm;
  size_t pos = 0;
  if (local_now(&tm)) pos = std::strftime(buf, 128, "%F %T", &tm);
  int n = std::snprintf(buf + pos, sizeof buf - pos, " [%5s]\t", tag ? tag : "");
  if (n > 0) pos += static_cast<size_t>(n);
  va_list ap;
  va_start(ap, fmt);
  n = std::vsnprintf(buf + pos, 5504, fmt, ap);
  va_end(ap);
  // A message of 5504 bytes or more is printed cut off, without the source position and the
  // newline.
  if (n >= 0 && n < 5504) {
    pos += static_cast<size_t>(n);
    std::snprintf(buf + pos, sizeof buf - pos < 512 ? sizeof buf - pos : 512, "\t\t[%s], [%s],[%d]\n",
                  file ? file : "", func ? func : "", line);
  }
  // Printed through "%s" so that percent signs in the message are not read as conversions.
  std::printf("%s", buf);
  std::fflush(stdout);
  std::fflush(stderr);
}
