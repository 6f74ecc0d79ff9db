#pragma once
// The disk-fault library (DiskFaults.cpp) as a test loads it into a program
// it starts: the environment that makes the disk fail for the files under
// one folder, and the faults the library made, from its log. A test linking
// the library makes the faults in its own process with FaultDisk.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SanitizerOptions.h"

namespace velmo::test {

inline std::filesystem::path DiskFaultLibrary() {
  return std::filesystem::path(VELMO_BINARY_DIR) / "tests" / "libvelmo_disk_faults.so";
}

// NAME=value texts: the sanitizer options this test has, and the library
// preloaded for `folder` with `faults` ("sync", "close", "space", "room"
// with `room` bytes a file, "chmodnosys", "chmodperm", "chmodio"; logged
// only: "foldersync", "rename"; several separated by commas), logging to
// `log`. The library comes before the sanitizer's runtime in the list of
// libraries, which the sanitizer would refuse: its check is turned off.
inline std::vector<std::string> DiskFaultEnvironment(const std::filesystem::path& folder, const std::string& faults,
                                                     const std::filesystem::path& log, long long room = 0) {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  for (const std::string& option : SanitizerOptions()) {
    if (option.rfind("ASAN_OPTIONS=", 0) == 0)
      asan += ":" + option.substr(13);
    else
      env.push_back(option);
  }
  env.push_back(asan);
  env.push_back("LD_PRELOAD=" + DiskFaultLibrary().string());
  env.push_back("VELMO_FAULT_FOLDER=" + folder.string());
  env.push_back("VELMO_FAULT=" + faults);
  env.push_back("VELMO_FAULT_LOG=" + log.string());
  env.push_back("VELMO_FAULT_ROOM=" + std::to_string(room));
  return env;
}

// The faults the library made, one "<call> <file>" a line.
inline std::vector<std::string> InjectedFaults(const std::filesystem::path& log, long long room = 0) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// In a test linking the library: from now on `faults` for the files under
// `folder` (as above; an empty folder ends them), and the faults made so far.
void FaultDisk(const std::string& folder, const std::string& faults, long long room = 0);
long DiskFaultsMade();
// In a test linking the library: the one file of the "look" and "unlink"
// faults (FaultDisk's faults name which), its looks counted afresh; the
// lookAt-th look fails. An empty name ends them.
void FaultFile(const std::string& file, long lookAt = 1);

}  // namespace velmo::test
