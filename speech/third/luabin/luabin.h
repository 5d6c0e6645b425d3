/* Reader of script bundles: one file holding a table of modules and one
 * enciphered, packed block per module. The loaders ask it for the source
 * text of one module at a time; nothing is cached between lookups. */
#ifndef LUABIN_H
#define LUABIN_H

/* The bundle key: a build setting of 32 printable characters shared with the
 * tool that writes bundles; its first 16 bytes, as four little-endian words,
 * are the 128-bit XXTEA key. */
#ifndef ORLIX_LUABIN_KEY
#define ORLIX_LUABIN_KEY "q7Rv2LmX9cTa4WpZ8nKd3HfJ6sYb1GeU"
#endif

/* Returns a newly allocated copy of the module's chunk (not NUL-terminated;
 * the caller frees it with free()) and stores its length in *out_length, or
 * returns NULL when an argument is NULL, the bundle cannot be read or fails
 * a check, or it does not hold the module. A dotted name "a.b" matches the
 * entry "a/b" or "a/b/init", whichever the table lists first. */
char *luabin_tolua(const char *bundle_path, const char *module_name, int *out_length);

#endif /* LUABIN_H */
