/* Reader of script bundles: one file holding a table of modules and one
 * enciphered, packed block per module. The loaders ask it for the source
 * text of one module at a time; nothing is cached between lookups. */
#ifndef LUABIN_H
#define LUABIN_H

/* Returns a newly allocated copy of the module's chunk (not NUL-terminated;
 * the caller frees it with free()) and stores its length in *out_length, or
 * returns NULL when an argument is NULL, the bundle cannot be read or fails
 * a check, or it does not hold the module. A dotted name "a.b" matches the
 * entry "a/b" or "a/b/init", whichever the table lists first. The bundle is
 * read under the default key. */
char *luabin_tolua(const char *bundle_path, const char *module_name, int *out_length);

/* The same under the given bundle key (32 printable characters; NULL for
 * the default). Before any block is decoded the bundle's authentication tag
 * is checked over the whole file, so a bundle that was not written under
 * this key, or was changed since, yields nothing. */
char *luabin_tolua_key(const char *bundle_path, const char *module_name, const char *key, int *out_length);

#endif /* LUABIN_H */
