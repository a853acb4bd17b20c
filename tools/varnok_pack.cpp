// varnok-pack: builds firmware package blocks, writes them into a built
// varnok program, and shows what a block or a program carries.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "package/package.h"
#include "tools/pack_files.h"
#include "tools/release_description.h"
#include "tools/show_package.h"
#include "tools/standin.h"

namespace {

const char kUsage[] =
    "Usage:\n"
    "  varnok-pack --build <description> [--image <image>] --out <block>\n"
    "      Build a package block from a release description and its firmware image\n"
    "      (at most 0x300000 bytes; a shorter image is padded with zeros).\n"
    "      --image replaces the description's image file.\n"
    "  varnok-pack --patch <program> <block>\n"
    "      Write a block into a built varnok program in place of the one it carries.\n"
    "  varnok-pack --show <file>\n"
    "      Print the package of a block file or of a built program.\n"
    "  varnok-pack --make-standin <image>\n"
    "      Write the stand-in image that the build uses in place of the RA7D image.\n"
    "  varnok-pack --help\n"
    "Numbers in a description are decimal or hexadecimal with 0x. Only regular files are read.\n"
    "A refused input gets one line on stderr and exit status 1; nothing is written.\n";

// Prints the single stderr line the usage text promises and returns status 1, so every caller can
// return its result directly.
int Refuse(const std::string &problem) {
  std::fprintf(stderr, "varnok-pack: %s\n", problem.c_str());
  return 1;
}

// Status 2 tells a command line it cannot parse apart from a refused input (status 1); only --help
// sends this text to stdout instead.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Each step fills a local vector and returns at the first non-empty problem string, so the output
// file is touched only by the final ReplaceFile.
int Build(const std::string &descriptionPath, std::string imagePath, const std::string &outPath) {
  std::vector<uint8_t> text;
  std::string problem = ReadRegularFile(descriptionPath, kDescriptionLimit, text);
  if (!problem.empty()) return Refuse(problem);
  ReleaseDescription release;
  problem = ParseReleaseDescription(std::string(text.begin(), text.end()), release);
  if (!problem.empty()) return Refuse(descriptionPath + ": " + problem);
  // Without --image, the description's ImageFile is taken relative to the description's folder,
  // not the working directory: rel/desc.txt naming fw.bin gives rel/fw.bin.
  if (imagePath.empty())
    imagePath = (std::filesystem::path(descriptionPath).parent_path() / release.ImageFile).string();
  std::vector<uint8_t> image, block;
  // The "image " prefix tells an image read problem apart from one in the description, which is
  // refused with the bare problem.
  problem = ReadRegularFile(imagePath, kImageSize, image);
  if (!problem.empty()) return Refuse("image " + problem);
  problem = BuildBlock(release, image, block);
  if (!problem.empty()) return Refuse(problem);
  problem = ReplaceFile(outPath, block);
  return problem.empty() ? 0 : Refuse(problem);
}

// A problem reading the block skips PatchProgram, so the program is left as it was.
int Patch(const std::string &programPath, const std::string &blockPath) {
  std::vector<uint8_t> block;
  std::string problem = ReadRegularFile(blockPath, kBlockSize, block);
  if (problem.empty()) problem = PatchProgram(programPath, block);
  return problem.empty() ? 0 : Refuse(problem);
}

// A file of exactly kBlockSize bytes is taken as a bare block at offset 0; any other size is
// searched for the block a program carries.
int Show(const std::string &path) {
  std::vector<uint8_t> data;
  std::string problem = ReadRegularFile(path, kProgramLimit, data);
  if (!problem.empty()) return Refuse(problem);
  size_t offset = 0;
  if (data.size() == kBlockSize) {
    std::printf("%s: package block\n", path.c_str());
  } else {
    problem = LocateProgramBlock(data, offset);
    if (!problem.empty()) return Refuse(path + ": " + problem);
    std::printf("%s: program, package block at file offset 0x%zX\n", path.c_str(), offset);
  }
  std::fputs(DescribePackage(data.data() + offset).c_str(), stdout);
  // The description is printed in full first; the exit status is then 1 whenever PackageProblem
  // reports anything.
  return PackageProblem(data.data() + offset).empty() ? 0 : 1;
}

}  // namespace

// Dispatch goes by the argument count and the first word; any combination not matched falls
// through to Usage and status 2.
int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 2 && args[0] == "--show") return Show(args[1]);
  if (args.size() == 2 && args[0] == "--make-standin") {
    std::string problem = ReplaceFile(args[1], MakeStandinImage());
    return problem.empty() ? 0 : Refuse(problem);
  }
  if (args.size() == 3 && args[0] == "--patch") return Patch(args[1], args[2]);
  if (!args.empty() && args[0] == "--build") {
    std::string description, image, out;
    // Reads flag-value pairs from the start; a repeated flag keeps its last value, and an unknown
    // flag in any pair position ends with the usage text.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--build") description = args[i + 1];
      else if (args[i] == "--image") image = args[i + 1];
      else if (args[i] == "--out") out = args[i + 1];
      else return Usage();
    }
    // An odd count means a flag without its value, which the loop never reached: "--build d --out"
    // has 3 arguments, so the trailing --out is not read and is refused here.
    if (args.size() % 2 != 0 || description.empty() || out.empty()) return Usage();
    return Build(description, image, out);
  }
  return Usage();
}
