// Test helper for the kinds that start externals: a stand-in machine with
// the probe program copied into its folder (the only place a test build may
// start programs from) and the current account listed, and externals that
// run the probe as that account with a chosen exit status. A test binary
// that uses it declares, in its CMakeLists.txt, qk_use_platform_standin and
// QK_PROBE as executables/CMakeLists.txt does for its own test.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/build_path_testing.h"
#include "base/format.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace executables::testing {

class ProbeMachine {
 public:
  ProbeMachine() {
    namespace fs = std::filesystem;
    probe_ = machine_.File("probe");
    fs::copy_file(QK_PROBE, probe_, fs::copy_options::overwrite_existing);
    fs::permissions(probe_, fs::perms(0755));
    fs::permissions(machine_.dir(), fs::perms(0755));
    passwd* pw = ::getpwuid(::geteuid());
    EXPECT_NE(pw, nullptr);
    if (pw == nullptr) return;
    user_ = pw->pw_name;
    EXPECT_FALSE(machine_.ToolWithInput(
        {"write", "accounts.json"},
        base::Sprintf(R"([{"name":"%s","uid":%d,"gid":%d,"home":"%s","groups":[],"environment":[]}])", user_,
                      pw->pw_uid, pw->pw_gid, pw->pw_dir)));
  }

  // The probe, run as the current account, exiting with status.
  std::shared_ptr<specification::inmemory::External> Exiting(int status) const {
    auto e = std::make_shared<specification::inmemory::External>();
    e->PrivateType = specification::ExternalType::kExternal;
    e->PrivateExecutable = probe_;
    e->PrivateUser = user_;
    auto v = std::make_shared<specification::inmemory::EnvironmentVariable>();
    v->PrivateName = "PROBE_EXIT";
    v->PrivateValue = std::to_string(status);
    e->PrivateAdditionalEnvironment = std::vector{v};
    return e;
  }

  const platform::testing::StandInMachine& machine() const { return machine_; }

 private:
  platform::testing::StandInMachine machine_;
  std::string probe_;
  std::string user_;
};

}  // namespace executables::testing
