// qsk_pack: writes a directory into a resource pack and extracts packs back
// into files (both pack forms), lists a pack's table and prints parsed
// configuration texts, so that outside tools can check what the speech
// library reads and writes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/core/qsk_os.h"
#include "qsk/core/rbin/qsk_rbin.h"
#include "qsk/core/rbin/qsk_rbin2.h"

namespace {

// Runs one subcommand per call: main matches the command word and the exact argument count, and
// the chosen function's result becomes the exit status, 0 for success, 1 for a failed operation
// and 2 for bad use. The two writers share list_dir, which gathers names relative to the source
// directory through collect. The extractors and list2 read a pack into an engine object and work
// from that, while cfg and cfg2 parse a text and share print_tree. Each function creates its own
// objects and deletes them before it returns, so nothing carries over between commands.
int usage() {
  std::fprintf(stderr,
               "usage: qsk_pack write2 DIR PACK     directory into a pack (item table form)\n"
               "       qsk_pack extract2 PACK DIR   pack (item table form) into a directory\n"
               "       qsk_pack write1 DIR PACK     directory into a pack (decimal length form)\n"
               "       qsk_pack extract1 PACK DIR   pack (decimal length form) into a directory\n"
               "       qsk_pack list2 PACK          names, offsets and lengths of a pack\n"
               "       qsk_pack cfg FILE            parsed configuration text of a file\n"
               "       qsk_pack cfg2 PACK ITEM      parsed configuration text of a pack item\n");
  return 2;
}

// State passed through the walk's user pointer: prefix is the number of leading characters to cut
// from each path, names collects the rest.
struct walk_ctx {
  size_t prefix;
  std::vector<std::string> names;
};

// Called by qsk_dir_walk with a path that begins with the walked directory. The path must be at
// least prefix characters long, because substr throws beyond the end.
int collect(void *user, qsk_string *path) {
  walk_ctx *w = static_cast<walk_ctx *>(user);
  // Built from pointer and length, so the path need not be null-terminated.
  std::string p(path->data, static_cast<size_t>(path->len));
  w->names.push_back(p.substr(w->prefix));
  return 0;
}

// Files below dir as relative names, sorted so packs are reproducible.
bool list_dir(const std::string &dir, std::vector<std::string> *names) {
  walk_ctx w;
  std::string base = dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The extra one covers the slash after the directory. For "res/" the base becomes "res" and
  // prefix 4, so "res/a/b.txt" is stored as "a/b.txt".
  w.prefix = base.size() + 1;
  if (qsk_dir_walk(base.c_str(), &w, collect) != 0) return false;
  std::sort(w.names.begin(), w.names.end());
  *names = w.names;
  return true;
}

// Adds the files one by one under their relative names and stops at the first failure, in which
// case qsk_rbin2_write is not reached.
int write2(const char *dir, const char *pack) {
  std::vector<std::string> names;
  if (!list_dir(dir, &names)) {
    std::fprintf(stderr, "cannot read %s\n", dir);
    return 1;
  }
  qsk_rbin2 *rb = qsk_rbin2_new();
  int ret = rb ? 0 : 1;
  for (const std::string &n : names) {
    if (ret) break;
    std::string path = std::string(dir) + "/" + n;
    // Borrows the characters of n. The names vector outlives rb, so the pointer stays valid until
    // the pack is written.
    qsk_string name = {const_cast<char *>(n.data()), static_cast<int>(n.size())};
    if (qsk_rbin2_add(rb, &name, path.c_str()) != 0) ret = 1;
  }
  if (!ret && qsk_rbin2_write(rb, pack) != 0) ret = 1;
  qsk_rbin2_delete(rb);
  if (ret) std::fprintf(stderr, "cannot write %s\n", pack);
  return ret;
}

int extract2(const char *pack, const char *dir) {
  qsk_rbin2 *rb = qsk_rbin2_new();
  // The && chain fixes the order: create, read the table, then extract. A failed step skips the
  // later ones and gives 1.
  int ret = rb && qsk_rbin2_read(rb, pack) == 0 && qsk_rbin2_extract(rb, dir) == 0 ? 0 : 1;
  qsk_rbin2_delete(rb);
  if (ret) std::fprintf(stderr, "cannot extract %s\n", pack);
  return ret;
}

int write1(const char *dir, const char *pack) {
  std::vector<std::string> names;
  if (!list_dir(dir, &names)) {
    std::fprintf(stderr, "cannot read %s\n", dir);
    return 1;
  }
  qsk_rbin *rb = qsk_rbin_new();
  // The file list is made here and hung on rb before any name can be appended.
  if (!rb || !(rb->flist = qsk_flist_new(nullptr))) {
    qsk_rbin_delete(rb);
    return 1;
  }
  // Names go in relative to dir; qsk_rbin_write gets dir separately to find the files.
  for (const std::string &n : names) qsk_flist_append(rb->flist, n.data(), static_cast<int>(n.size()));
  int ret = qsk_rbin_write(rb, dir, pack) == 0 ? 0 : 1;
  qsk_rbin_delete(rb);
  if (ret) std::fprintf(stderr, "cannot write %s\n", pack);
  return ret;
}

int extract1(const char *pack, const char *dir) {
  qsk_rbin *rb = qsk_rbin_new();
  int ret = 1;
  if (rb && qsk_rbin_read(rb, pack) == 0) {
    // A pack without entries still has to leave a directory behind, so it is created here instead
    // of by the extraction.
    ret = rb->list.length == 0 ? (qsk_mkdir_p(dir, '/', 1) == 0 ? 0 : 1) : (qsk_rbin_extract(rb, dir) == 0 ? 0 : 1);
  }
  qsk_rbin_delete(rb);
  if (ret) std::fprintf(stderr, "cannot extract %s\n", pack);
  return ret;
}

int list2(const char *pack) {
  qsk_rbin2 *rb = qsk_rbin2_new();
  if (!rb || qsk_rbin2_read(rb, pack) != 0) {
    qsk_rbin2_delete(rb);
    std::fprintf(stderr, "cannot read %s\n", pack);
    return 1;
  }
  for (qsk_queue_node *n = rb->list.head; n; n = n->next) {
    // The cast relies on the queue node being the first member of the item.
    qsk_rbin2_item *it = reinterpret_cast<qsk_rbin2_item *>(n);
    // The name is printed by its length, then the offset and the length follow.
    std::printf("%.*s %d %d\n", it->name.len, it->name.data, it->offset, it->len);
  }
  qsk_rbin2_delete(rb);
  return 0;
}

void print_tree(qsk_cfg_file *f) {
  qsk_strbuf *b = qsk_strbuf_new(4096, 1.0f);
  if (!b) return;
  // Turns the whole main section back into text, so what is printed is the parsed result and not
  // the source file.
  qsk_local_cfg_value_to_string(f->main, b);
  std::fwrite(b->data, 1, static_cast<size_t>(b->used), stdout);
  std::fputc('\n', stdout);
  qsk_strbuf_delete(b);
}

int cfg(const char *path) {
  qsk_cfg_file *f = qsk_cfg_file_new_fn(path);
  if (!f) {
    std::fprintf(stderr, "cannot parse %s\n", path);
    return 1;
  }
  print_tree(f);
  qsk_cfg_file_delete(f);
  return 0;
}

int cfg2(const char *pack, const char *item) {
  qsk_rbin2 *rb = qsk_rbin2_new();
  // The configuration is created on top of rb, so f is deleted before rb below.
  qsk_cfg_file *f = rb ? qsk_cfg_file_new_rbin2(rb) : nullptr;
  qsk_rbin2_item *it = nullptr;
  int ret = 1;
  if (f && qsk_rbin2_read(rb, pack) == 0 && (it = qsk_rbin2_get2(rb, item, static_cast<int>(std::strlen(item))))) {
    // Defines the variable "pwd" as "." before the text is fed, so it is known while parsing; 3
    // and 1 are the string lengths.
    qsk_cfg_file_add_var(f, "pwd", 3, ".", 1);
    if (qsk_cfg_file_feed2(f, it->data->data, it->data->len, rb) == 0) {
      print_tree(f);
      ret = 0;
    }
  }
  if (ret) std::fprintf(stderr, "cannot parse %s in %s\n", item, pack);
  qsk_cfg_file_delete(f);
  qsk_rbin2_delete(rb);
  return ret;
}

}  // namespace

// A known command with the wrong number of arguments falls through to usage, just like an unknown
// one.
int main(int argc, char **argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  if (cmd == "write2" && argc == 4) return write2(argv[2], argv[3]);
  if (cmd == "extract2" && argc == 4) return extract2(argv[2], argv[3]);
  if (cmd == "write1" && argc == 4) return write1(argv[2], argv[3]);
  if (cmd == "extract1" && argc == 4) return extract1(argv[2], argv[3]);
  if (cmd == "list2" && argc == 3) return list2(argv[2]);
  if (cmd == "cfg" && argc == 3) return cfg(argv[2]);
  if (cmd == "cfg2" && argc == 4) return cfg2(argv[2], argv[3]);
  return usage();
}
