/* The project's script bundle writer: builds the bytes of a bundle from
 * module paths and chunks under a bundle key. The mkluabin tool and the
 * tests use it; the library itself only reads bundles (luabin.h). */
#ifndef LUABIN_WRITER_H
#define LUABIN_WRITER_H

#include <string>
#include <utility>
#include <vector>

/* One module: its path with "/" between the parts of a dotted name ("a/b",
 * or "a/b/init" for a package's main module), and its chunk. */
typedef std::pair<std::string, std::string> luabin_module;

/* Builds the bundle in *out. Returns false with a reason in *error for an
 * invalid key, an empty chunk, a path that is empty, holds "=" or is longer
 * than 31 characters, or a module table that does not fit 4096 bytes. */
bool luabin_build(const std::vector<luabin_module> &modules, const char *key, std::string *out,
                  std::string *error);

#endif /* LUABIN_WRITER_H */
