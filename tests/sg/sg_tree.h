// A throw-away sysfs and /dev tree with SCSI generic devices, for the scan.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

// Builds a sys tree and a dev directory under a fresh temporary directory for tests to point the
// scan at. The destructor removes the whole tree, so copying is deleted to keep a single owner of
// root_.
class SgTree {
 public:
  SgTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sgtree.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in tmpl itself, so tmpl holds the created path when it succeeds.
    root_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    EXPECT_FALSE(root_.empty());
    std::filesystem::create_directories(sys() + "/class/scsi_generic");
    std::filesystem::create_directories(sys() + "/devices");
    std::filesystem::create_directories(dev());
  }
  ~SgTree() { std::filesystem::remove_all(root_); }
  SgTree(const SgTree&) = delete;
  SgTree& operator=(const SgTree&) = delete;

  std::string sys() const { return root_ + "/sys"; }
  std::string dev() const { return root_ + "/dev"; }

  // Chooses what Add leaves at dev/<sgName>: an empty regular file, nothing at all, or a
  // directory.
  enum class Node { ReadWrite, Missing, Directory };

  // sgName's device link points at a device directory named address
  // ("host:channel:target:lun") holding the type file, as in sysfs.
  void Add(const std::string& sgName, const std::string& address, int type, Node node = Node::ReadWrite) {
    namespace fs = std::filesystem;
    fs::path deviceDir = fs::path(sys()) / "devices" / address;
    fs::create_directories(deviceDir);
    // The type is written as decimal text followed by a newline.
    std::ofstream(deviceDir / "type") << type << "\n";
    fs::path entry = fs::path(sys()) / "class/scsi_generic" / sgName;
    fs::create_directories(entry);
    // The link is relative. From sys/class/scsi_generic/<sgName>, three levels up is sys, so it
    // resolves to sys/devices/<address> wherever the tree lives.
    fs::create_directory_symlink("../../../devices/" + address, entry / "device");
    if (node == Node::ReadWrite) std::ofstream(dev() + "/" + sgName) << "";
    if (node == Node::Directory) fs::create_directories(dev() + "/" + sgName);
  }

  void NameHost(unsigned host, const std::string& name) {
    std::string dir = sys() + "/class/scsi_host/host" + std::to_string(host);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/proc_name") << name << "\n";
  }

  // Host hangs off a device (a USB interface) whose driver is driver.
  void HostDriver(unsigned host, const std::string& driver) {
    namespace fs = std::filesystem;
    const std::string name = "host" + std::to_string(host);
    // Every host goes under the one interface directory usb1/1-1:1.0, so the driver link can be
    // made only once per tree; a second call throws because the link already exists.
    fs::create_directories(sys() + "/devices/usb1/1-1:1.0/" + name);
    fs::create_directories(sys() + "/bus/usb/drivers/" + driver);
    fs::create_directory_symlink("../../../bus/usb/drivers/" + driver, sys() + "/devices/usb1/1-1:1.0/driver");
    fs::create_directories(sys() + "/class/scsi_host/" + name);
    // Going three levels up from sys/class/scsi_host/host<N> reaches sys, so the link lands on the
    // host directory inside the interface, whose parent holds the driver link.
    fs::create_directory_symlink("../../../devices/usb1/1-1:1.0/" + name, sys() + "/class/scsi_host/" + name + "/device");
  }

  // Only the dev node goes, so the device stays listed in sysfs but has nothing to open.
  void RemoveNode(const std::string& sgName) { std::filesystem::remove(dev() + "/" + sgName); }

 private:
  std::string root_;
};
