#include <dlfcn.h>
#include <gtest/gtest.h>

// The shared library exports exactly the engine's C names.
TEST(OrlixAbi, SharedLibraryExportsTheEngineInterface) {
  void* so = dlopen(ORLIX_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(so, nullptr) << dlerror();
  for (const char* name : {"orlix_new", "orlix_delete", "orlix_start", "orlix_feed", "orlix_stop",
                           "orlix_cancel", "orlix_opt"})
    EXPECT_NE(dlsym(so, name), nullptr) << name;
  dlclose(so);
}
