// Human-readable account of a package block, for varnok-pack --show.
#pragma once

#include <cstdint>
#include <string>

// Every field of the block, the decoded label, the image's triplets and the
// result of CheckPackage, one per line.
std::string DescribePackage(const uint8_t *block);

// CheckPackage, then the recorded image digest against the image's own.
std::string PackageProblem(const uint8_t *block);
