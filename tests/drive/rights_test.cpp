// A person without the rights to a drive's node is told which node, and what
// gives the rights. The nodes are a small tree of the test's own, checked by
// a user that is not the file's owner (nobody, when the test runs as root).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "tests/drive/drive_fixture.h"

namespace {

struct NodeTree {
  std::string root, deviceClass, deviceFolder;

  NodeTree() {
    char name[] = "/tmp/varnok-nodes-XXXXXX";
    root = mkdtemp(name) ? name : "";
    chmod(root.c_str(), 0755);  // nobody must reach it
    deviceClass = root + "/class";
    deviceFolder = root + "/dev";
    mkdir(deviceClass.c_str(), 0755);
    mkdir(deviceFolder.c_str(), 0755);
  }
  ~NodeTree() {
    if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
  }
  // An sgN entry of `type` (5: CD/DVD) and, with mode >= 0, its node.
  void Add(const std::string& name, int type, int mode) {
    mkdir((deviceClass + "/" + name).c_str(), 0755);
    mkdir((deviceClass + "/" + name + "/device").c_str(), 0755);
    std::ofstream(deviceClass + "/" + name + "/device/type") << type << "\n";
    if (mode < 0) return;
    const std::string node = deviceFolder + "/" + name;
    std::ofstream(node) << "";
    chmod(node.c_str(), static_cast<mode_t>(mode));
  }
};

// What `work` returns when run by a user other than the files' owner.
std::string AsAnotherUser(const std::function<std::string()>& work) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(report[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    const std::string out = work();
    [[maybe_unused]] const ssize_t ignored = write(report[1], out.data(), out.size());
    _exit(0);
  }
  close(report[1]);
  std::string out;
  char buffer[512];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "the child failed";
}

}  // namespace

// Only CD/DVD nodes that are there and refused count: a disk, a drive open
// to all and an entry without its node are no hint.
TEST_F(DriveTest, DriveNodesThisUserMayNotOpenAreNamedWithTheCdromHint) {
  NodeTree tree;
  ASSERT_FALSE(tree.root.empty());
  // For a user who is not the owner, 0600 refuses; for the owner, 0000 does.
  const int refused = geteuid() == 0 ? 0600 : 0000;
  tree.Add("sg0", 0, refused);  // a disk
  tree.Add("sg1", 5, refused);
  tree.Add("sg2", 5, 0666);
  tree.Add("sg3", 5, -1);
  tree.Add("sg4", 5, refused);

  EXPECT_EQ(AsAnotherUser([&] {
              std::string out;
              for (const std::string& node : DriveNodesWithoutAccess(tree.deviceClass, tree.deviceFolder))
                out += node + ";";
              return out;
            }),
            tree.deviceFolder + "/sg1;" + tree.deviceFolder + "/sg4;");

  // With no drive found, the hint names them and what gives the rights.
  ConfigureDrives("");
  EXPECT_FALSE(LoadAspi());
  DriveAccess.NodeClass = tree.deviceClass;
  DriveAccess.NodeFolder = tree.deviceFolder;
  EXPECT_EQ(AsAnotherUser([] { return NoDriveHint(); }),
            "This user may not open the CD/DVD drives' nodes for reading and writing: " + tree.deviceFolder +
                "/sg1, " + tree.deviceFolder +
                "/sg4. Two ways give the rights: log in at the machine's own screen (the desktop gives the drives "
                "to the session in front there), or join group cdrom (sudo adduser $USER cdrom, then log in again). "
                "Root always has them (sudo varnok /au in a terminal).");
  // The owner (root, or the user who made them) may open them: no hint.
  if (geteuid() == 0) {
    EXPECT_EQ(NoDriveHint(), "");
  }
}
