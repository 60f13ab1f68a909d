// Test helper: a stand-in machine on which PAM knows two accounts, alice (an
// administrator) and bob (not one), both with the password "correct horse";
// interactive log-ins use the service "tarnwick" and account verifications
// the service "login", which passes every account.
#pragma once

#include <fstream>
#include <string>

#include "base/error.h"
#include "base/exec/exec.h"
#include "platform/platform_testing.h"

namespace authentication::testing {

inline constexpr char kPassword[] = "correct horse";

class PAMMachine : public platform::testing::StandInMachine {
 public:
  PAMMachine() {
    std::ofstream(File("pam.d/tarnwick")) << "auth required pam_exec.so expose_authtok quiet " + File("pam-check") +
                                                 "\naccount required pam_permit.so\n";
    std::ofstream(File("pam.d/login")) << "account required pam_permit.so\n";
    auto digest = base::exec::Command("/usr/bin/sha256sum");
    digest.Stdin = std::string(kPassword);
    std::string hash = digest.Output().value_or("").substr(0, 64);
    base::Error err = ToolWithInput(
        {"write", "accounts.json"},
        R"([{"name":"alice","uid":501,"gid":20,"home":"/Users/alice","groups":["staff","admin"],"environment":[],"passwordSHA256":")" +
            hash + R"("},{"name":"bob","uid":502,"gid":20,"home":"/Users/bob","groups":["staff"],"environment":[],"passwordSHA256":")" +
            hash + R"("}])");
    EXPECT_FALSE(err) << err.Message();
  }
};

}  // namespace authentication::testing
