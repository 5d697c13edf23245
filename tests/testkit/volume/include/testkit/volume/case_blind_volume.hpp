#pragma once
// A small exFAT volume, a file system that ignores case, for the tests of
// what is written onto one: an image file in a fresh folder, attached
// through a loop device and mounted with exfat-fuse (root only, Linux only).
// A guard process in a session of its own unmounts the volume and detaches
// the loop device when the volume ends, and also when the test process
// dies, however it ends.
//
//   testkit::volume::CaseBlindVolume volume;
//   TESTKIT_NEED_CASE_BLIND_VOLUME(volume);
//   ... write below volume.path() ...

#include <sys/types.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testkit/temp_dir.hpp"

namespace testkit::volume {

class CaseBlindVolume {
 public:
  CaseBlindVolume();
  ~CaseBlindVolume();
  CaseBlindVolume(const CaseBlindVolume&) = delete;
  CaseBlindVolume& operator=(const CaseBlindVolume&) = delete;

  bool mounted() const { return mounted_; }
  // Why there is no volume (a missing tool, no loop device, no FUSE).
  const std::string& reason() const { return reason_; }
  // The volume's root folder.
  const std::filesystem::path& path() const { return mount_point_; }
  // The loop device it is attached through.
  const std::string& device() const { return device_; }

 private:
  bool start_guard();

  TempDir dir_;
  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  std::string device_;
  std::string reason_;
  bool mounted_ = false;
  pid_t guard_ = -1;
  int guard_pipe_ = -1;  // closing it lets the guard clean up
};

// Whether a test that cannot have its volume fails (in CI: CI=true) rather
// than being skipped (run by hand).
bool volume_required();

}  // namespace testkit::volume

// In a test body: ends the test when `volume` is not mounted, as a failure
// in CI and as a skip by hand, with the reason.
#define TESTKIT_NEED_CASE_BLIND_VOLUME(volume)                                                            \
  do {                                                                                                    \
    if (!(volume).mounted()) {                                                                            \
      if (::testkit::volume::volume_required()) FAIL() << "no exFAT volume in CI: " << (volume).reason(); \
      GTEST_SKIP() << "no exFAT volume: " << (volume).reason();                                           \
    }                                                                                                     \
  } while (false)
