// make install's layout, laid out under a DESTDIR from this build tree (make install's last step),
// and the systemd unit it installs, checked by systemd's own verifier.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/shell.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;

class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        stage = fs::temp_directory_path() / ("karvel-install-test-" + std::to_string(::getpid()));
        fs::remove_all(stage);
        const ShellResult r = shell("DESTDIR=" + quoted(stage.string()) + " cmake --install " +
                                    quoted(KARVEL_BUILD_DIR) + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    void TearDown() override { fs::remove_all(stage); }
    fs::path under(const std::string& path) const { return stage / fs::path(path).relative_path(); }

    fs::path stage;
    const std::string prefix = KARVEL_INSTALL_PREFIX;
};

TEST_F(Install, LaysOutExactlyTheBinaryTheUnitItsUserAndTheLogRotation) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(stage))
        if (!entry.is_directory()) files.insert("/" + fs::relative(entry.path(), stage).string());
    const std::set<std::string> expected{prefix + "/bin/karvel",
                                         prefix + "/lib/systemd/system/karvel.service",
                                         prefix + "/lib/sysusers.d/karvel.conf", "/etc/logrotate.d/karvel"};
    EXPECT_EQ(files, expected);
    const auto perms = fs::status(under(prefix + "/bin/karvel")).permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
    const ShellResult version = shell(quoted(under(prefix + "/bin/karvel").string()) + " --version");
    EXPECT_EQ(version.output, "karvel 1.1\n");
}

TEST_F(Install, TheUnitRunsTheInstalledServerAsItsOwnUserOnPort23WithoutRoot) {
    const std::string unit = fileText(under(prefix + "/lib/systemd/system/karvel.service"));
    for (const std::string& line :
         {"ExecStart=" + prefix + "/bin/karvel serve --data /var/lib/karvel --listen 0.0.0.0:23",
          std::string("User=karvel"), std::string("StateDirectory=karvel"),
          std::string("StateDirectoryMode=0700"), std::string("AmbientCapabilities=CAP_NET_BIND_SERVICE"),
          std::string("ExecReload=kill -HUP $MAINPID"), std::string("KillSignal=SIGTERM"),
          std::string("Restart=on-failure"), std::string("NoNewPrivileges=yes"),
          std::string("ProtectSystem=strict"), std::string("PrivateTmp=yes")})
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << "missing: " << line;
    EXPECT_NE(fileText(under(prefix + "/lib/sysusers.d/karvel.conf"))
                  .find("\nu karvel - \"Karvel BBS game server\" /var/lib/karvel\n"),
              std::string::npos);
}

TEST_F(Install, SystemdVerifiesTheUnit) {
    // The verifier insists that ExecStart's program exists, so the copy it reads points at the staged one.
    const fs::path copy = stage / "karvel.service";
    const ShellResult made =
        shell("sed 's|" + prefix + "/bin/karvel|" + under(prefix + "/bin/karvel").string() + "|' " +
              quoted(under(prefix + "/lib/systemd/system/karvel.service").string()) + " > " +
              quoted(copy.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    const ShellResult verified = shell("systemd-analyze verify " + quoted(copy.string()));
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, "");
}

TEST_F(Install, LogRotationRenamesTheLogAndNeedsNoSignal) {
    const std::string rotate = fileText(under("/etc/logrotate.d/karvel"));
    EXPECT_NE(rotate.find("\n/var/lib/karvel/karvel.log {\n"), std::string::npos);
    EXPECT_EQ(rotate.find("copytruncate"), std::string::npos);
    EXPECT_EQ(rotate.find("postrotate"), std::string::npos);
    const ShellResult checked =
        shell("logrotate --debug " + quoted(under("/etc/logrotate.d/karvel").string()));
    EXPECT_EQ(checked.status, 0) << checked.output;
}

}  // namespace
}  // namespace karvel::test
