// Hosts other than Windows have no \\.\CdRomN: the layer's rules build and
// are tested there with a stand-in system, and this one finds nothing.
#include "layers/spti/spti_outcome.h"
#include "layers/spti/spti_system.h"

namespace SptiLayer {
namespace {

DeviceHandle Open(unsigned, bool, uint32_t* error) {
  *error = kErrorFileNotFound;
  return kNoHandle;
}
bool Address(DeviceHandle, ScsiAddress*) { return false; }
void PassThrough(DeviceHandle, const PassRequest&, PassResult* result) {
  *result = PassResult{};
  result->error = kErrorFileNotFound;
}
void Close(DeviceHandle) {}

}  // namespace

const System& WindowsSystem() {
  static const System none{Open, Address, PassThrough, Close};
  return none;
}

}  // namespace SptiLayer
