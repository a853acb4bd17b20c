// The built wnaspi32.so exports exactly the two entry points the tool resolves.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "drive/aspi.h"

namespace {

TEST(SgExports, LibraryExportsTheTwoEntryPointsOnly) {
  void* lib = dlopen(VARNOK_SG_LAYER_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto send = reinterpret_cast<SendASPI32CommandFn>(dlsym(lib, "SendASPI32Command"));
  EXPECT_NE(dlsym(lib, "GetASPI32SupportInfo"), nullptr);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(dlsym(lib, "_ZN7SgLayer11SupportInfoEv"), nullptr);
  EXPECT_EQ(send(nullptr), SS_INVALID_CMD);
  dlclose(lib);
}

}  // namespace
