// Installing and uninstalling the suite's test packages: files, registry
// values, the registration, the cached package, components shared between
// products, and the installer log.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/sim/SimFaults.h"
#include "platform/sim/SimPowerCut.h"
#include "tests/msi/MsiFixture.h"
#include "tests/support/Paths.h"

namespace msitest {
namespace {

using plat::Sys;

// The trailing backslash lets subpaths be appended directly. It is also the exact text expected
// for InstallLocation.
const std::string kSuite = "C:\\Program Files\\Corvanta\\";
// The registration keys hang off this root: Products\<packed product code>\InstallProperties, and
// Components\<packed component code>.
const std::string kUserData =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18";
// Uninstall entries are keyed by the product code as written, not packed, so the code is appended
// directly after the trailing backslash.
const std::string kUninstall =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

class InstallTest : public MsiTest {
protected:
    // The Products key uses the packed form of the code, so the Registration path of a product
    // differs from its Uninstall key name.
    std::string Registration(const std::string& code) {
        return kUserData + "\\Products\\" + plat::PackGuid(code) + "\\InstallProperties";
    }
};

TEST_F(InstallTest, InstallPutsFilesRegistryAndRegistration) {
    // This snapshot of drive C is compared after the uninstall to show that every file and folder
    // the install made has gone again.
    const std::vector<std::string> before = DriveC();
    ASSERT_EQ(Install("vaultline"), 0u);

    // Files at their resolved places, with the cabinet's content.
    for (const std::string& file :
         {kSuite + "Vaultline\\bin\\vaultline.exe", kSuite + "Vaultline\\var\\db\\records.dat",
          kSuite + "common\\mxa\\conf\\mxa.properties", kSuite + "common\\mxa\\PXD\\conf\\ssl.conf",
          std::string("C:\\Program Files\\Common Files\\Corvanta\\Vaultline\\VLVSI\\bin\\vlvsi.dll"),
          std::string("C:\\windows\\system32\\vmtrak32.ocx")})
        EXPECT_TRUE(FileExists(file)) << file;
    EXPECT_EQ(ReadFile(kSuite + "Vaultline\\var\\vault.cfg"), Payload("vaultline/Vaultline_var_vault.cfg"));
    EXPECT_EQ(ReadFile(kSuite + "common\\mxa\\conf\\mxa.properties"), Payload("shared/mxa.properties"));

    // Registry values of every root; -1 goes to HKLM with ALLUSERS=1.
    struct Value {
        std::string key, name, text;
    };
    const Value values[] = {
        {"HKLM\\Software\\Corvanta Software\\Vaultline", "Version", "7.5.0"},
        {"HKLM\\Software\\Corvanta Software\\Vaultline", "InstallDir", kSuite + "Vaultline"},
        {"HKLM\\Software\\Corvanta Software\\Vaultline\\Settings", "Mode", "server"},
        {"HKCU\\Software\\Corvanta Software\\Vaultline\\User", "LastVault", "default"},
        {"HKCR\\Corvanta.VaultlineDocument\\shell\\open\\command", "",
         "\"" + kSuite + "Vaultline\\bin\\vaultline.exe\" \"%1\""},
        {"HKU\\.DEFAULT\\Software\\Corvanta Software\\Vaultline", "Theme", "classic"},
        {"HKLM\\Software\\Corvanta Software\\Suite", "InstallRoot", kSuite},
    };
    for (const Value& v : values) {
        // found tells a missing value apart from one whose text is empty. The HKCR entry has the
        // empty name, that is, the key's default value.
        bool found = false;
        EXPECT_EQ(RegText(v.key, v.name, &found), v.text) << v.key << " " << v.name;
        EXPECT_TRUE(found) << v.key << " " << v.name;
    }
    // The per-user-or-machine row went only to HKLM. The matching HKCU key must not exist.
    EXPECT_FALSE(Registry().KeyExists("HKCU\\Software\\Corvanta Software\\Vaultline\\Settings"));
    plat::SimRegValue licensed;
    ASSERT_TRUE(Registry().GetValue("HKLM\\Software\\Tolvi\\Vaultline", "Licensed", licensed));
    EXPECT_EQ(licensed.type, plat::kRegDword);
    // A DWORD is stored as four little-endian bytes, so the value 1 is 01 00 00 00.
    EXPECT_EQ(licensed.data, std::string("\x01\x00\x00\x00", 4));

    // The registration and the Add/Remove Programs entry.
    const std::string reg = Registration(kVaultline);
    EXPECT_EQ(RegText(reg, "DisplayName"), "Corvanta Vaultline");
    EXPECT_EQ(RegText(reg, "Publisher"), "Corvanta Software");
    EXPECT_EQ(RegText(reg, "DisplayVersion"), "7.5.0");
    EXPECT_EQ(RegText(reg, "InstallLocation"), kSuite) << "from ARPINSTALLLOCATION, backslash kept";
    // The Add/Remove Programs entry repeats the registration's four values exactly.
    for (const char* name : {"DisplayName", "DisplayVersion", "Publisher", "InstallLocation"})
        EXPECT_EQ(RegText(kUninstall + kVaultline, name), RegText(reg, name)) << name;

    // The cached package: a new name in the Installer folder, the same bytes.
    const std::string cached = RegText(reg, "LocalPackage");
    // rfind with position 0 works as a starts-with test, so the cached copy must lie in the
    // Installer folder.
    ASSERT_EQ(cached.rfind("C:\\windows\\Installer\\", 0), 0u) << cached;
    EXPECT_EQ(cached.substr(cached.size() - 4), ".msi");
    EXPECT_NE(cached.find("vaultline"), 0u);
    // The cached copy must be byte for byte the same as the package it was installed from.
    EXPECT_EQ(ReadFile(cached), ReadFile(PackageWindowsPath("vaultline")));

    // Uninstall through the cached package takes all of it away again.
    ASSERT_EQ(Uninstall(kVaultline), 0u);
    // The drive listing matches the snapshot taken before the install.
    EXPECT_EQ(DriveC(), before);
    EXPECT_FALSE(Registry().KeyExists(kUserData + "\\Products\\" + plat::PackGuid(kVaultline)));
    EXPECT_FALSE(Registry().KeyExists(kUninstall + kVaultline));
    EXPECT_FALSE(Registry().KeyExists("HKLM\\Software\\Corvanta Software"));
    EXPECT_FALSE(Registry().KeyExists("HKCR\\Corvanta.VaultlineDocument"));
    EXPECT_FALSE(Registry().KeyExists("HKU\\.DEFAULT\\Software\\Corvanta Software"));
    EXPECT_FALSE(Registry().KeyExists("HKLM\\Software\\Tolvi"));
    // Emptied parent keys are removed up the tree, but removal stops below the hive's first level.
    EXPECT_TRUE(Registry().KeyExists("HKLM\\Software")) << "never the first level";
    // Once the last product has gone, no component registration remains.
    EXPECT_TRUE(Registry().SubKeys(kUserData + "\\Components").empty());
}

// With no ALLUSERS property, the value lands under HKCU and the HKLM key is not created. The
// uninstall then removes the product's HKCU key.
TEST_F(InstallTest, PerUserRootWithoutAllUsers) {
    ASSERT_EQ(Install("tracklight"), 0u);
    EXPECT_EQ(RegText("HKCU\\Software\\Corvanta Software\\Tracklight\\Settings", "Port"), "\x90\x1f");
    plat::SimRegValue port;
    ASSERT_TRUE(Registry().GetValue("HKCU\\Software\\Corvanta Software\\Tracklight\\Settings", "Port", port));
    // The value keeps its DWORD type even though it is read as raw text on the line above.
    EXPECT_EQ(port.type, plat::kRegDword);
    EXPECT_FALSE(Registry().KeyExists("HKLM\\Software\\Corvanta Software\\Tracklight\\Settings"));
    ASSERT_EQ(Uninstall(kTracklight), 0u);
    EXPECT_FALSE(Registry().KeyExists("HKCU\\Software\\Corvanta Software\\Tracklight"));
}

TEST_F(InstallTest, MultiStringValue) {
    ASSERT_EQ(Install("administrator"), 0u);
    plat::SimRegValue list;
    ASSERT_TRUE(Registry().GetValue("HKCU\\Software\\Corvanta Software\\Corvanta Administrator\\ProjectList",
                                    "Data List", list));
    EXPECT_EQ(list.type, plat::kRegMultiSz);
    // REG_MULTI_SZ data ends each string with a NUL and the whole list with one extra NUL, so two
    // paths give path1\0path2\0\0.
    EXPECT_EQ(list.data,
              kSuite + "Projects\\Alpha\\Alpha" + '\0' + kSuite + "Projects\\Beta\\Beta.cap" + '\0' + '\0');
    EXPECT_TRUE(FileExists(kSuite + "Projects\\Alpha\\Alpha"));
    ASSERT_EQ(Uninstall("{C0B1A00C-0001-4000-8000-000000000000}"), 0u);
}

// Two installed products hold one component, and a third product shares another piece of state
// with them. Each uninstall removes only what no remaining product holds. After the last uninstall
// the drive matches its first snapshot.
TEST_F(InstallTest, SharedComponentsStayWhileAnotherProductHoldsThem) {
    const std::vector<std::string> before = DriveC();
    ASSERT_EQ(Install("vaultline"), 0u);
    ASSERT_EQ(Install("tracklight"), 0u);
    ASSERT_EQ(Install("vlnetall"), 0u);
    const std::string shared = kSuite + "common\\mxa\\conf\\mxa.properties";
    // Each product that holds this component has one value under this key. The value is named by
    // the product's packed code, and its data is the component's key path.
    const std::string clients =
        kUserData + "\\Components\\" + plat::PackGuid("{C0B1FFFF-0001-4000-8000-000000000000}");
    // Two clients, although three products are installed, so the third product does not hold this
    // component.
    EXPECT_EQ(Registry().Values(clients).size(), 2u);
    EXPECT_EQ(RegText(clients, plat::PackGuid(kVaultline)), shared) << "the client value is the key path";

    ASSERT_EQ(Uninstall(kVaultline), 0u);
    EXPECT_TRUE(FileExists(shared)) << "Tracklight still holds the component";
    EXPECT_EQ(Registry().Values(clients).size(), 1u);
    // Both products install a file with the same file key into different folders. Removing one
    // leaves the other's file.
    EXPECT_FALSE(FileExists(kSuite + "Vaultline\\docs\\readme.txt")) << "same file key, other folder key";
    EXPECT_TRUE(FileExists(kSuite + "Tracklight\\docs\\readme.txt"));
    EXPECT_FALSE(FolderExists(kSuite + "Vaultline\\var"));
    EXPECT_TRUE(FolderExists(kSuite + "Vaultline\\net\\all"));
    EXPECT_EQ(RegText("HKLM\\Software\\Corvanta Software\\Suite", "InstallRoot"), kSuite)
        << "vlNETALL holds it";
    EXPECT_FALSE(Registry().KeyExists("HKLM\\Software\\Corvanta Software\\Vaultline\\Settings"));

    ASSERT_EQ(Uninstall(kTracklight), 0u);
    // Once its last client has gone, the shared file is removed along with its client key.
    EXPECT_FALSE(FileExists(shared));
    EXPECT_FALSE(Registry().KeyExists(clients));
    ASSERT_EQ(Uninstall(kVlNetAll), 0u);
    EXPECT_FALSE(Registry().KeyExists("HKLM\\Software\\Corvanta Software\\Suite"));
    EXPECT_EQ(DriveC(), before);
}

TEST_F(InstallTest, FilesTheProductDidNotInstallStay) {
    ASSERT_EQ(Install("vaultline"), 0u);
    // A file and a registry value that the package never wrote are added after the install. The
    // uninstall must leave both alone.
    WriteFile(kSuite + "Vaultline\\var\\user.dat", "the user's own data");
    Registry().SetString("HKLM\\Software\\Corvanta Software\\Vaultline", "UserSetting", "kept");
    ASSERT_EQ(Uninstall(kVaultline), 0u);
    EXPECT_EQ(ReadFile(kSuite + "Vaultline\\var\\user.dat"), "the user's own data");
    EXPECT_FALSE(FileExists(kSuite + "Vaultline\\var\\vault.cfg"));
    // bin held only installed files, so it is removed. var stays because the user's file is still
    // in it.
    EXPECT_FALSE(FolderExists(kSuite + "Vaultline\\bin"));
    EXPECT_EQ(RegText("HKLM\\Software\\Corvanta Software\\Vaultline", "UserSetting"), "kept");
    // found starts as true, so the check passes only if RegText actively reports the value as
    // missing.
    bool found = true;
    RegText("HKLM\\Software\\Corvanta Software\\Vaultline", "Version", &found);
    EXPECT_FALSE(found);
}

TEST_F(InstallTest, PropertiesOfTheCommandLineMoveTheInstall) {
    // A command-line INSTALLDIR replaces the package's own target, so nothing is created under the
    // default suite folder.
    ASSERT_EQ(Install("lumo", {{"INSTALLDIR", "C:\\Apps\\Suite"}}), 0u);
    EXPECT_TRUE(FileExists("C:\\Apps\\Suite\\LumoWord\\templates\\letter.lwt"));
    EXPECT_FALSE(FolderExists(kSuite));
    std::string location;
    ASSERT_EQ(ProductInfo("{C0B1A004-0001-4000-8000-000000000000}", "InstallLocation", location), 0u);
    // The registered location gets a trailing backslash even though the property was given without
    // one.
    EXPECT_EQ(location, "C:\\Apps\\Suite\\");
    ASSERT_EQ(Uninstall("{C0B1A004-0001-4000-8000-000000000000}"), 0u);
    EXPECT_FALSE(FolderExists("C:\\Apps\\Suite")) << "its folders go with it";
    EXPECT_TRUE(FolderExists("C:\\Apps")) << "but not the folder the command line named above INSTALLDIR";
}

TEST_F(InstallTest, SecondInstallOfTheSameProductChangesNothing) {
    ASSERT_EQ(Install("lumo"), 0u);
    // Reinstalling the installed product must not create a new cached package. The registered path
    // stays the same.
    const std::string cached = LocalPackage("{C0B1A004-0001-4000-8000-000000000000}");
    ASSERT_EQ(Install("lumo"), 0u);
    EXPECT_EQ(LocalPackage("{C0B1A004-0001-4000-8000-000000000000}"), cached);
    ASSERT_EQ(Uninstall("{C0B1A004-0001-4000-8000-000000000000}"), 0u);
}

TEST_F(InstallTest, InstallAndUninstallFailures) {
    const std::string text = "C:\\notes.msi";
    WriteFile(text, "not a database");
    // A missing package, a text file, and a real package that is not installed fail with different
    // codes, whether through the installer object or through MsiInstallProductA with REMOVE=ALL.
    EXPECT_EQ(Installer().InstallPackage("C:\\missing.msi", {}), plat::kErrorInstallPackageOpenFailed);
    EXPECT_EQ(Installer().InstallPackage(text, {}), plat::kErrorInstallPackageInvalid);
    EXPECT_EQ(Sys().MsiInstallProductA("C:\\missing.msi", "REMOVE=ALL"),
              plat::kErrorInstallPackageOpenFailed);
    EXPECT_EQ(Sys().MsiInstallProductA(text.c_str(), "REMOVE=ALL"), plat::kErrorInstallPackageInvalid);
    EXPECT_EQ(Sys().MsiInstallProductA(PackageWindowsPath("lumo").c_str(), "REMOVE=ALL"),
              plat::kErrorUnknownProduct)
        << "not installed";
    EXPECT_EQ(Installer().UninstallProduct(kVaultline, {}), plat::kErrorUnknownProduct);
    // A product code that is not a GUID is refused as a parameter before any product lookup.
    EXPECT_EQ(Installer().UninstallProduct("not-a-guid", {}), plat::kErrorInvalidParameter);

    // The cached package is gone: the removal cannot run.
    ASSERT_EQ(Install("lumo"), 0u);
    const std::string code = "{C0B1A004-0001-4000-8000-000000000000}";
    // Host maps the Windows path to the host file. Once the cached package is deleted, the removal
    // cannot start and the installed files stay.
    std::filesystem::remove(Host(LocalPackage(code)));
    EXPECT_EQ(Installer().UninstallProduct(code, {}), plat::kErrorInstallSourceAbsent);
    EXPECT_TRUE(FileExists(kSuite + "LumoWord\\lumo.exe"));

    // A fault rule fails the install before anything happens.
    plat::SimFaults faults(Prefix());
    // The last field is 1, so the rule fails only the first install. The second call, which passes
    // ALLUSERS=1, succeeds and writes the product's folder.
    ASSERT_TRUE(faults.Add({"MsiInstallProductA", "*vaultline.msi", plat::kErrorInstallFailure, 1}));
    EXPECT_EQ(Sys().MsiInstallProductA(PackageWindowsPath("vaultline").c_str(), ""),
              plat::kErrorInstallFailure);
    EXPECT_FALSE(FolderExists(kSuite + "Vaultline"));
    EXPECT_EQ(Sys().MsiInstallProductA(PackageWindowsPath("vaultline").c_str(), "ALLUSERS=1"), 0u);
    EXPECT_TRUE(FolderExists(kSuite + "Vaultline"));
}

TEST_F(InstallTest, InstallerLogIsWrittenWhenEnabled) {
    ASSERT_EQ(Install("lumo"), 0u);
    const std::string code = "{C0B1A004-0001-4000-8000-000000000000}";
    const std::string log = "C:\\logs\\lumo.log";
    WriteFile(log, "earlier lines\r\n");
    // The append attribute keeps the file's earlier lines. Even the error-only mode writes the
    // product's completion line, the removed-file lines and the final return code.
    ASSERT_EQ(Sys().MsiEnableLogA(plat::kInstallLogModeError, log.c_str(), plat::kInstallLogAttributesAppend),
              0u);
    ASSERT_EQ(Uninstall(code), 0u);
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind("earlier lines\r\n", 0), 0u) << "appended";
    EXPECT_NE(text.find("Product: Corvanta Lumo -- Removal completed successfully."), std::string::npos)
        << text;
    EXPECT_NE(text.find("File: " + kSuite + "LumoWord\\lumo.exe; removed."), std::string::npos) << text;
    EXPECT_NE(text.find("Windows Installer returned 0."), std::string::npos);

    // Without the append attribute the next run starts the file anew.
    ASSERT_EQ(Sys().MsiEnableLogA(plat::kInstallLogModeVerbose, log.c_str(), 0), 0u);
    ASSERT_EQ(Install("lumo"), 0u);
    const std::string second = ReadFile(log);
    EXPECT_EQ(second.find("earlier lines"), std::string::npos);
    EXPECT_NE(second.find("Installation completed successfully."), std::string::npos);
    // Mode 0 with a null path turns logging off. The following uninstall must leave the file
    // exactly as the install left it.
    ASSERT_EQ(Sys().MsiEnableLogA(0, nullptr, 0), 0u);
    ASSERT_EQ(Uninstall(code), 0u);
    EXPECT_EQ(ReadFile(log), second) << "logging switched off";
}

// msiexec as a program of the machine, through the winsim launcher.
class MsiexecTest : public MsiTest {
protected:
    // Runs the launcher through the shell with WINSIM_PREFIX pointing at this test's prefix and
    // all output discarded. It returns the exit status, or -1 if the shell itself did not exit
    // normally.
    int Msiexec(const std::string& arguments) {
        std::string command = "WINSIM_PREFIX='" + Prefix() + "' '" + testing_paths::WinsimPath() +
                              "' msiexec " + arguments + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Single quotes make the shell pass backslashes and spaces in Windows paths through unchanged.
    static std::string Quoted(const std::string& text) { return "'" + text + "'"; }
};

TEST_F(MsiexecTest, InstallsAndRemovesByPackageOrProductCode) {
    // The product is removed once by its package path and once by its product code.
    const std::string package = Quoted(PackageWindowsPath("vaultline"));
    ASSERT_EQ(Msiexec("/i " + package + " /qn"), 0);
    EXPECT_TRUE(FileExists(kSuite + "Vaultline\\bin\\vaultline.exe"));
    ASSERT_EQ(Msiexec("/x " + package + " /qn"), 0);
    EXPECT_FALSE(FolderExists(kSuite));

    ASSERT_EQ(Msiexec("/i " + Quoted(PackageWindowsPath("lumo")) + " /qn INSTALLDIR=C:\\Lumo"), 0);
    EXPECT_TRUE(FileExists("C:\\Lumo\\LumoWord\\lumo.exe"));
    ASSERT_EQ(Msiexec("/x {C0B1A004-0001-4000-8000-000000000000} /qn"), 0);
    EXPECT_FALSE(FolderExists("C:\\Lumo"));
}

// The power going during a removal leaves the product installed, as the
// Windows Installer's rollback of an interrupted installation does; after
// the restart the removal succeeds.
TEST_F(MsiexecTest, ARemovalCutShortLeavesTheProductInstalled) {
    const std::string package = Quoted(PackageWindowsPath("vaultline"));
    ASSERT_EQ(Msiexec("/i " + package + " /qn"), 0);
    const std::vector<std::string> files = DriveC();
    // The rule cuts the power as soon as msiexec calls MsiInstallProductA on any path ("*"), so
    // the removal never finishes.
    plat::SimPowerCut power(Prefix());
    plat::SimPowerRule rule;
    rule.kind = plat::SimPowerRule::Kind::kOnCall;
    rule.operation = "MsiInstallProductA";
    rule.pattern = "*";
    ASSERT_TRUE(power.Set(rule));
    EXPECT_EQ(Msiexec("/x " + package + " /qn"), 128 + SIGKILL);  // the shell's status of a killed program
    EXPECT_TRUE(power.WasCut());
    // The interrupted removal leaves every file and the product's registration in place.
    EXPECT_EQ(DriveC(), files);
    std::string name;
    EXPECT_EQ(ProductInfo(kVaultline, "InstalledProductName", name), 0u);

    // Reboots the simulated machine, after which the same removal succeeds.
    ASSERT_EQ(std::system(("WINSIM_PREFIX='" + Prefix() + "' '" + testing_paths::WinsimPath() +
                           "' reboot 2>/dev/null")
                              .c_str()),
              0);
    ASSERT_EQ(Msiexec("/x " + package + " /qn"), 0);
    EXPECT_FALSE(FolderExists(kSuite));
}

TEST_F(MsiexecTest, ExitCodes) {
    // Exit codes arrive cut to their low byte through a host process.
    struct Case {
        const char* arguments;
        int code;
    };
    const Case cases[] = {
        {"", 1639 & 0xFF},
        {"/q", 1639 & 0xFF},
        {"/frobnicate x.msi", 1639 & 0xFF},
        {"/i C:\\missing.msi /qn", 1619 & 0xFF},
        {"/x {C0B1A001-0001-4000-8000-000000000000} /qn", 1605 & 0xFF},
    };
    for (const Case& c : cases) EXPECT_EQ(Msiexec(c.arguments), c.code) << c.arguments;
}

}  // namespace
}  // namespace msitest

namespace msitest {
namespace {

class CabinetInstallTest : public MsiTest {};

// Builds a package with wixl from two generated text files, installs it, and checks that both
// files come out whole before the uninstall removes the folder.
TEST_F(CabinetInstallTest, LargeFilesComeWholeOutOfTheirCabinet) {
    // Files larger than one 32 KiB cabinet block, so that later blocks refer
    // back into earlier ones.
    const std::string folder = Prefix() + "/drive_c/build";
    std::filesystem::create_directories(folder);
    std::string big, other;
    // Each line is about 28 bytes and its number varies through i * 7919 % 10007, so 6000 lines
    // make roughly 170 KB, more than five 32 KiB blocks.
    for (int i = 0; i < 6000; ++i) big += "line " + std::to_string(i * 7919 % 10007) + " of the large file\n";
    for (int i = 0; i < 3000; ++i) other += std::to_string(i * i) + (i % 3 ? "," : "\n");
    std::ofstream(folder + "/big.txt") << big;
    std::ofstream(folder + "/other.txt") << other;
    std::ofstream(folder + "/big.wxs") << R"(<?xml version="1.0"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{C0B1A0FE-0001-4000-8000-000000000000}" Name="Large Files" Language="1033" Version="1.0.0"
           Manufacturer="Corvanta Software" UpgradeCode="{C0B1A0FE-0002-4000-8000-000000000000}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="large.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="INSTALLDIR" Name="Large">
        <Component Id="Big" Guid="{C0B1CCFE-0001-4000-8000-000000000000}">
          <File Id="BigTxt" Name="big.txt" Source="big.txt" KeyPath="yes"/>
          <File Id="OtherTxt" Name="other.txt" Source="other.txt"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1"><ComponentRef Id="Big"/></Feature>
  </Product>
</Wix>
)";
    // wixl runs inside the build folder so that the relative Source names resolve there.
    ASSERT_EQ(std::system(("cd '" + folder + "' && wixl -o big.msi big.wxs").c_str()), 0);
    // C:\build is the Windows name of the drive_c/build folder created above.
    ASSERT_EQ(Installer().InstallPackage("C:\\build\\big.msi", {}), 0u);
    EXPECT_EQ(ReadFile("C:\\Large\\big.txt"), big) << "TARGETDIR is the root drive";
    EXPECT_EQ(ReadFile("C:\\Large\\other.txt"), other);
    ASSERT_EQ(Uninstall("{C0B1A0FE-0001-4000-8000-000000000000}"), 0u);
    EXPECT_FALSE(FolderExists("C:\\Large"));
}

TEST_F(CabinetInstallTest, SharedDllCountsFollowTheComponentAttribute) {
    // wixl cannot write the attribute; set it on a copy of the package.
    const std::string folder = Prefix() + "/drive_c/build";
    std::filesystem::create_directories(folder);
    const std::string copy = folder + "/vaultline.msi";
    std::filesystem::copy_file(testing_paths::PackagePath("vaultline"), copy);
    // Inside the double quotes the backticks are escaped, so the shell passes them to msibuild
    // instead of running them as command substitution. The update sets Attributes to 8 on one
    // component only.
    ASSERT_EQ(std::system(("msibuild '" + copy +
                           "' -q \"UPDATE \\`Component\\` SET \\`Attributes\\` = 8 WHERE \\`Component\\` = "
                           "'C_CF_Corvanta_Vaultline_VLVSI_bin'\"")
                              .c_str()),
              0);
    const std::string key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    const std::string dll = "C:\\Program Files\\Common Files\\Corvanta\\Vaultline\\VLVSI\\bin\\vlvsi.dll";
    // A count for another DLL is added first. It must still be there after the uninstall, and it
    // accounts for the second value counted below.
    ASSERT_TRUE(Registry().SetDword(key, "C:\\Other\\kept.dll", 3));
    ASSERT_EQ(Installer().InstallPackage("C:\\build\\vaultline.msi", {}), 0u);
    plat::SimRegValue count;
    ASSERT_TRUE(Registry().GetValue(key, dll, count));
    EXPECT_EQ(count.type, plat::kRegDword);
    // The component's key file gets a DWORD count of 1.
    EXPECT_EQ(count.data, std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(Registry().Values(key).size(), 2u) << "only the key file of the marked component";
    ASSERT_EQ(Uninstall(kVaultline), 0u);
    // The uninstall removes the DLL's count value but leaves the other DLL's entry.
    EXPECT_FALSE(Registry().GetValue(key, dll, count));
    EXPECT_TRUE(Registry().GetValue(key, "C:\\Other\\kept.dll", count));
}

}  // namespace
}  // namespace msitest

namespace msitest {
namespace {

class RollbackTest : public MsiTest {};

TEST_F(RollbackTest, AFailedInstallTakesItsChangesBack) {
    // A file stands where a folder of the package must go: the files of the
    // components before it are written, then the install fails.
    const std::string blocker = "C:\\Program Files\\Corvanta\\Vaultline\\var";
    // A file where the package needs a folder makes the install fail after some components have
    // already been written.
    WriteFile(blocker, "not a folder");
    // An existing value that the install overwrites must be restored to 6.0 by the rollback.
    Registry().SetString("HKLM\\Software\\Corvanta Software\\Vaultline", "Version", "6.0");
    const std::vector<std::string> files = DriveC();
    const auto hklm = Registry().Values("HKLM\\Software\\Corvanta Software\\Vaultline");

    ASSERT_EQ(plat::Sys().MsiEnableLogA(plat::kInstallLogModeVerbose, "C:\\rollback.log", 0), 0u);
    EXPECT_EQ(Install("vaultline"), plat::kErrorInstallFailure);
    const std::string log = ReadFile("C:\\rollback.log");
    // Logging is switched off and the log file removed before the drive listing is compared, since
    // the log is the one file the failed install leaves behind.
    ASSERT_EQ(plat::Sys().MsiEnableLogA(0, nullptr, 0), 0u);
    std::filesystem::remove(Host("C:\\rollback.log"));
    // The log shows that files and registry values were written before the failure, so the checks
    // that follow test a real rollback rather than an install that wrote nothing.
    EXPECT_NE(log.find("; installed."), std::string::npos) << "files were written before the failure:\n"
                                                           << log;
    EXPECT_NE(log.find("\" written."), std::string::npos) << "and registry values:\n" << log;
    EXPECT_NE(log.find("the changes were rolled back"), std::string::npos) << log;
    EXPECT_EQ(DriveC(), files);
    EXPECT_EQ(ReadFile(blocker), "not a folder");
    EXPECT_EQ(RegText("HKLM\\Software\\Corvanta Software\\Vaultline", "Version"), "6.0")
        << "the earlier value is back";
    // The key holds as many values as before, so every value the install added has gone.
    EXPECT_EQ(Registry().Values("HKLM\\Software\\Corvanta Software\\Vaultline").size(), hklm.size());
    EXPECT_FALSE(Registry().KeyExists("HKCU\\Software\\Corvanta Software"));
    EXPECT_FALSE(Registry().KeyExists("HKLM\\Software\\Tolvi"));
    EXPECT_FALSE(
        Registry().KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer"
                             "\\UserData\\S-1-5-18\\Components"));
    // A braced GUID is 38 characters, and the terminating NUL makes 39.
    char code[39];
    // The first product enumeration already reports the end, so the failed install registered no
    // product.
    EXPECT_EQ(plat::Sys().MsiEnumProductsA(0, code), plat::kErrorNoMoreItems) << "not registered";

    // With the obstacle gone the same install succeeds.
    std::filesystem::remove(Host(blocker));
    EXPECT_EQ(Install("vaultline"), 0u);
    EXPECT_TRUE(FileExists(blocker + "\\vault.cfg"));
}

}  // namespace
}  // namespace msitest

namespace msitest {
namespace {

class LocationActionTest : public MsiTest {};

// Installs a fresh copy of the package for each case, applying that case's table update first, and
// reads back the registered InstallLocation. The unchanged package registers the suite folder, and
// both changed copies register an empty location.
TEST_F(LocationActionTest, OnlyAnActionBeforeRegistrationSetsTheInstallLocation) {
    // The same package with its location action moved after InstallFinalize,
    // and once more marked deferred: neither registers a location.
    struct Case {
        const char* update;
        const char* location;
    };
    const Case cases[] = {
        {"", "C:\\Program Files\\Corvanta\\"},
        {"UPDATE `InstallExecuteSequence` SET `Sequence` = 6601 WHERE `Action` = 'SetArpInstallLocation'",
         ""},
        {"UPDATE `CustomAction` SET `Type` = 1075 WHERE `Action` = 'SetArpInstallLocation'", ""},
    };
    const std::string folder = Prefix() + "/drive_c/build";
    std::filesystem::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        const std::string copy = folder + "/lumo.msi";
        // overwrite_existing is needed because every case writes the same copy path.
        std::filesystem::copy_file(testing_paths::PackagePath("lumo"), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        // An empty update leaves the copy unchanged.
        if (*c.update) {
            std::string command = "msibuild '" + copy + "' -q \"" + c.update + "\"";
            std::string escaped;
            // Every backtick in the command is escaped, so the shell inside the double quotes
            // passes the table names through to msibuild.
            for (char ch : command) escaped += ch == '`' ? std::string("\\`") : std::string(1, ch);
            ASSERT_EQ(std::system(escaped.c_str()), 0);
        }
        ASSERT_EQ(Installer().InstallPackage("C:\\build\\lumo.msi", {}), 0u);
        // The location starts as "unset", so an expected "" shows that ProductInfo succeeded and
        // wrote an empty value.
        std::string location = "unset";
        EXPECT_EQ(ProductInfo("{C0B1A004-0001-4000-8000-000000000000}", "InstallLocation", location), 0u);
        EXPECT_EQ(location, c.location);
        // Uninstalling at the end of each case lets the next case start from a product that is not
        // installed.
        ASSERT_EQ(Uninstall("{C0B1A004-0001-4000-8000-000000000000}"), 0u);
    }
}

}  // namespace
}  // namespace msitest
