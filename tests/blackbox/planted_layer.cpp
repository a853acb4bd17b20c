// A layer that must never be loaded: on load it leaves a file where
// VARNOK_PLANTED_MARK says, so a test can tell that it was.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void MarkLoaded() {
  if (const char* mark = std::getenv("VARNOK_PLANTED_MARK"))
    if (FILE* file = std::fopen(mark, "w")) std::fclose(file);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned GetASPI32SupportInfo() { return 0; }
extern "C" __attribute__((visibility("default"))) unsigned SendASPI32Command(void*) { return 0; }
