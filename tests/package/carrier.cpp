// A minimal program that carries the shipped package the way varnok does, so
// the tests can look for it in a built file and patch it.
#include <cstdio>

#include "package/package.h"
#include "package/shipped.h"

int main() {
  UsePackage(FirmwarePackageBlock);
  std::printf("%s %s\n", VersionLabelText().c_str(), TargetModel().c_str());
  return CheckPackage(FirmwarePackageBlock).empty() ? 0 : 1;
}
