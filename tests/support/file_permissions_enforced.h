// Lets a test that needs a file operation to be refused run as root too.
//
// Root passes every permission check through the capabilities that override
// file permissions, so a read-only folder stops nothing. This guard lowers
// those capabilities in the effective set of the calling thread only, and
// raises them again when it goes out of scope; the permitted set is left
// alone, so nothing is lost for the rest of the test run.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mml::testing {

class FilePermissionsEnforced {
 public:
  FilePermissionsEnforced() {
    if (::geteuid() != 0) {
      enforced_ = true;
      return;
    }
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      lowered[cap / 32].effective &= ~(1u << (cap % 32));
    }
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    enforced_ = lowered_;
  }
  ~FilePermissionsEnforced() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  FilePermissionsEnforced(const FilePermissionsEnforced&) = delete;
  FilePermissionsEnforced& operator=(const FilePermissionsEnforced&) = delete;

  // False when the capabilities could not be lowered: the test must skip.
  bool enforced() const { return enforced_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
  bool enforced_ = false;
};

}  // namespace mml::testing
