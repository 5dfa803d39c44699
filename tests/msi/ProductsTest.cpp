// Installed products as the msi.dll calls report them: enumeration, product
// information with its buffer protocol, opening a product through its cached
// package, properties, and the user interface level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/sim/SimFaults.h"
#include "tests/msi/MsiFixture.h"

namespace msitest {
namespace {

using plat::Sys;

class ProductsTest : public MsiTest {
protected:
    std::vector<std::string> Enumerate() {
        std::vector<std::string> codes;
        // Thirty-nine characters hold a braced code of thirty-eight characters plus its
        // terminating NUL.
        char code[39];
        std::uint32_t index = 0, result = 0;
        // Asks for index 0, 1, 2 and so on until a call fails. The failure that ends the walk must
        // be kErrorNoMoreItems, so any other error fails the test while the codes found so far are
        // still returned.
        while ((result = Sys().MsiEnumProductsA(index, code)) == 0) {
            codes.emplace_back(code);
            ++index;
        }
        EXPECT_EQ(result, plat::kErrorNoMoreItems);
        return codes;
    }
};

TEST(GuidPacking, PacksAsTheInstallerNamesItsKeys) {
    struct Case {
        const char* guid;
        const char* packed;
    };
    // The packed form reverses the first three groups and swaps the two hex digits of each later
    // byte: 12345678 becomes 87654321, 9ABC becomes CBA9, DEF0 becomes 0FED, then 12 34 become 21
    // 43 and so on. A code without braces, with a non-hex digit, or empty packs to an empty
    // string.
    const Case cases[] = {
        {"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", "87654321CBA90FED21436587A9CBED0F"},
        {"{c0b1a001-0001-4000-8000-000000000000}", "100A1B0C100000040800000000000000"},
        {"12345678-9ABC-DEF0-1234-56789ABCDEF0", ""},
        {"{12345678-9ABC-DEF0-1234-56789ABCDEFG}", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::PackGuid(c.guid), c.packed) << c.guid;
        // Only codes that pack are unpacked again. Unpacking yields the braced code in upper case,
        // so the lower-case second case is compared after upper-casing.
        if (*c.packed) {
            std::string upper = c.guid;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(plat::UnpackGuid(c.packed), upper);
        }
    }
    // A packed code must be exactly thirty-two hex digits; one short, or one non-hex character,
    // unpacks to an empty string.
    EXPECT_EQ(plat::UnpackGuid("100A1B0C10000004080000000000000"), "") << "31 characters";
    EXPECT_EQ(plat::UnpackGuid("100A1B0C1000000408000000000000X0"), "");
}

TEST_F(ProductsTest, EnumerationFollowsThePackedCodeOrder) {
    // Nothing is installed yet, so the walk stops at index 0.
    EXPECT_TRUE(Enumerate().empty());
    for (const char* package : {"northwind", "tracklight", "vaultline", "qualvane"})
        ASSERT_EQ(Install(package), 0u);
    std::vector<std::string> codes = Enumerate();
    // Enumeration follows the ascending order of the packed codes, not of the codes themselves nor
    // the install order, so the expectation is sorted by PackGuid before comparing.
    std::vector<std::string> expected = {kVaultline, kTracklight, kQualvane, kNorthwind};
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return plat::PackGuid(a) < plat::PackGuid(b);
    });
    EXPECT_EQ(codes, expected);
    char code[39];
    // An index past the last product gives kErrorNoMoreItems rather than a parameter error, while
    // a null buffer is refused outright.
    EXPECT_EQ(Sys().MsiEnumProductsA(99, code), plat::kErrorNoMoreItems);
    EXPECT_EQ(Sys().MsiEnumProductsA(0, nullptr), plat::kErrorInvalidParameter);
    // A key that is not a packed code is not a product.
    Registry().CreateKey(
        "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\Junk");
    // The Junk key sits beside the four real product keys but is not counted.
    EXPECT_EQ(Enumerate().size(), 4u);
    // Uninstalling removes the product from the walk, leaving three.
    ASSERT_EQ(Uninstall(kTracklight), 0u);
    EXPECT_EQ(Enumerate().size(), 3u);
}

TEST_F(ProductsTest, ProductInfoValuesAndErrors) {
    ASSERT_EQ(Install("vaultline"), 0u);
    struct Case {
        const char* product;
        const char* property;
        std::uint32_t result;
        std::string value;
    };
    // A property that exists without a value (HelpLink) succeeds with an empty string. An unknown
    // property or an unknown product fails with its own error. A code one digit short, or one
    // without braces, is a parameter error.
    const Case cases[] = {
        {kVaultline, "Publisher", 0, "Corvanta Software"},
        {kVaultline, "InstalledProductName", 0, "Corvanta Vaultline"},
        {kVaultline, "InstallLocation", 0, "C:\\Program Files\\Corvanta\\"},
        {kVaultline, "VersionString", 0, "7.5.0"},
        {kVaultline, "HelpLink", 0, ""},
        {kVaultline, "NoSuchProperty", plat::kErrorUnknownProperty, ""},
        {kTracklight, "Publisher", plat::kErrorUnknownProduct, ""},
        {"{C0B1A001-0001-4000-8000-00000000000}", "Publisher", plat::kErrorInvalidParameter, ""},
        {"C0B1A001-0001-4000-8000-000000000000", "Publisher", plat::kErrorInvalidParameter, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product) + " " + c.property);
        // value starts empty in each round, so a failing call is seen to leave nothing in it.
        std::string value;
        EXPECT_EQ(ProductInfo(c.product, c.property, value), c.result);
        EXPECT_EQ(value, c.value);
    }
    std::string local;
    // LocalPackage names the cached copy of the package, which must exist on disk.
    ASSERT_EQ(ProductInfo(kVaultline, "LocalPackage", local), 0u);
    EXPECT_TRUE(FileExists(local));

    // A short buffer: 234, the truncated text and the length needed.
    char buffer[8];
    std::uint32_t size = sizeof buffer;
    // Publisher is "Corvanta Software", 17 characters. An 8-byte buffer takes 7 of them plus the
    // NUL, giving "Corvant", and size is set to 17, the length without the NUL.
    EXPECT_EQ(Sys().MsiGetProductInfoA(kVaultline, "Publisher", buffer, &size), plat::kErrorMoreData);
    EXPECT_STREQ(buffer, "Corvant");
    EXPECT_EQ(size, 17u);
    size = 0;
    // With a null buffer and size 0 the call only measures: it succeeds and still reports 17.
    EXPECT_EQ(Sys().MsiGetProductInfoA(kVaultline, "Publisher", nullptr, &size), 0u);
    EXPECT_EQ(size, 17u);

    // Broken with the registry: a missing value reads as empty.
    Registry().DeleteValue(
        "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\" +
            plat::PackGuid(kVaultline) + "\\InstallProperties",
        "InstallLocation");
    // location starts as "x" to prove the call overwrites it with the empty string rather than
    // leaving it untouched.
    std::string location = "x";
    EXPECT_EQ(ProductInfo(kVaultline, "InstallLocation", location), 0u);
    EXPECT_EQ(location, "");
}

TEST_F(ProductsTest, OpenProductReadsPropertiesOfTheCachedPackage) {
    ASSERT_EQ(Install("vaultline"), 0u);
    ASSERT_EQ(Install("qualvane"), 0u);
    struct Case {
        const char* product;
        const char* property;
        std::string value;
    };
    // The values are read from the package opened through the product. A property only vaultline's
    // package defines (CORVANTA_IDENTIFICATION) reads as empty, with success, through qualvane.
    const Case cases[] = {
        {kVaultline, "CORVANTA_IDENTIFICATION", "Zel Corvanta Software Vaultline Server"},
        {kVaultline, "INTERNAL_PRODUCT_NAME", "Vaultline"},
        {kVaultline, "ProductCode", kVaultline},
        {kVaultline, "ProgramFilesFolder", "C:\\Program Files\\"},
        {kQualvane, "CORVANTA_IDENTIFICATION", ""},
        {kQualvane, "Manufacturer", "Corvanta Software"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product) + " " + c.property);
        plat::MsiHandle product = 0;
        ASSERT_EQ(Sys().MsiOpenProductA(c.product, &product), 0u);
        char buffer[256];
        // size goes in as 255, one less than the buffer, and comes back as the value's length, so
        // the string is built from buffer and size.
        std::uint32_t size = 255;
        EXPECT_EQ(Sys().MsiGetPropertyA(product, c.property, buffer, &size), 0u);
        EXPECT_EQ(std::string(buffer, size), c.value);
        // Each opened handle is closed before the next round.
        EXPECT_EQ(Sys().MsiCloseHandle(product), 0u);
    }
    plat::MsiHandle product = 0;
    ASSERT_EQ(Sys().MsiOpenProductA(kVaultline, &product), 0u);
    char small[6];
    std::uint32_t size = sizeof small;
    // "Vaultline" has 9 characters. A 6-byte buffer takes "Vault" and a NUL, the call returns
    // kErrorMoreData, and size is set to 9.
    EXPECT_EQ(Sys().MsiGetPropertyA(product, "INTERNAL_PRODUCT_NAME", small, &size), plat::kErrorMoreData);
    EXPECT_STREQ(small, "Vault");
    EXPECT_EQ(size, 9u);
    // Handle 0 is refused as an invalid handle.
    EXPECT_EQ(Sys().MsiGetPropertyA(0, "ProductCode", small, &size), plat::kErrorInvalidHandle);
    EXPECT_EQ(Sys().MsiCloseHandle(product), 0u);

    // Errors: unknown product, bad code, cached package gone.
    EXPECT_EQ(Sys().MsiOpenProductA(kTracklight, &product), plat::kErrorUnknownProduct);
    EXPECT_EQ(Sys().MsiOpenProductA("{bad}", &product), plat::kErrorInvalidParameter);
    // Deleting the cached file on the host, while the registry still names it, makes opening fail
    // with kErrorInstallSourceAbsent. Removing the LocalPackage value itself gives the same error
    // for the other product.
    std::filesystem::remove(Host(LocalPackage(kQualvane)));
    EXPECT_EQ(Sys().MsiOpenProductA(kQualvane, &product), plat::kErrorInstallSourceAbsent);
    Registry().DeleteValue(
        "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\" +
            plat::PackGuid(kVaultline) + "\\InstallProperties",
        "LocalPackage");
    EXPECT_EQ(Sys().MsiOpenProductA(kVaultline, &product), plat::kErrorInstallSourceAbsent);
}

TEST_F(ProductsTest, OpeningEachOfHundredsOfProductsGivesEachItsOwnPackagesProperties) {
    // Twelve hundred registered products, each with its own copy of a package
    // in which one property tells the copies apart; opening them all in
    // turn (the packages are read ahead) gives each its own value.
    const std::string package = ReadFile(PackageWindowsPath("lumo"));
    const std::string marker = "Zel Corvanta Software Lumo";
    // at is the marker's offset inside the package bytes; every copy is patched at that same
    // offset.
    const std::size_t at = package.find(marker);
    ASSERT_NE(at, std::string::npos);
    constexpr int kProducts = 1200;
    std::vector<std::string> codes;
    {
        // The Batch groups twelve hundred registry writes; enumeration below runs only after
        // Commit succeeds.
        plat::SimRegistry::Batch batch(Registry());
        for (int i = 0; i < kProducts; ++i) {
            char code[39];
            // The index fills the last group as twelve zero-padded decimal digits. For example, i
            // = 7 gives {C0B1A0FF-0000-4000-8000-000000000007}, so characters 25 to 36 hold the
            // index.
            std::snprintf(code, sizeof code, "{C0B1A0FF-0000-4000-8000-%012d}", i);
            codes.push_back(code);
            std::string copy = package;
            const std::string tag = std::to_string(1000 + i);  // as long in every copy
            // tag runs from 1000 to 2199 and is always four characters, so it overwrites the
            // marker's last four characters in place and each copy keeps the package's length and
            // layout. For i = 7 the marker ends in 1007 instead of Lumo.
            copy.replace(at + marker.size() - tag.size(), tag.size(), tag);
            const std::string path = "C:\\windows\\Installer\\many" + std::to_string(i) + ".msi";
            WriteFile(path, copy);
            ASSERT_TRUE(Registry().SetString(std::string(plat::kInstallerUserDataKey) + "\\Products\\" +
                                                 plat::PackGuid(code) + "\\InstallProperties",
                                             "LocalPackage", path));
        }
        ASSERT_TRUE(batch.Commit());
    }
    std::vector<std::string> listed = Enumerate();
    ASSERT_EQ(listed.size(), codes.size());
    // Enumeration comes back in packed-code order, so both lists are sorted before comparing.
    std::sort(codes.begin(), codes.end());
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed, codes);
    for (const std::string& code : Enumerate()) {
        plat::MsiHandle product = 0;
        ASSERT_EQ(Sys().MsiOpenProductA(code.c_str(), &product), 0u) << code;
        char value[256];
        std::uint32_t size = sizeof value;
        ASSERT_EQ(Sys().MsiGetPropertyA(product, "CORVANTA_IDENTIFICATION", value, &size), 0u);
        // Characters 25 to 36 of the code are the zero-padded index, so stoi recovers i and with
        // it the expected tag.
        const int i = std::stoi(code.substr(25, 12));
        const std::string tag = std::to_string(1000 + i);
        EXPECT_EQ(std::string(value, size), marker.substr(0, marker.size() - tag.size()) + tag) << code;
        EXPECT_EQ(Sys().MsiCloseHandle(product), 0u);
    }
}

TEST_F(ProductsTest, InternalUiLevelReturnsThePreviousOne) {
    // Each call returns the level in force before it.
    EXPECT_EQ(Sys().MsiSetInternalUI(plat::kInstallUiLevelNone), 1u) << "the default level first";
    EXPECT_EQ(Sys().MsiSetInternalUI(plat::kInstallUiLevelNone), plat::kInstallUiLevelNone);
    EXPECT_EQ(Sys().MsiSetInternalUI(5), plat::kInstallUiLevelNone);
    EXPECT_EQ(Sys().MsiSetInternalUI(0), 5u) << "no change";
    EXPECT_EQ(Sys().MsiSetInternalUI(0), 5u);
    EXPECT_EQ(Sys().MsiSetInternalUI(9), 0u) << "an invalid level is refused";
    // Returning 5 shows the level survived both the 0 and the refused 9.
    EXPECT_EQ(Sys().MsiSetInternalUI(3), 5u);
}

}  // namespace
}  // namespace msitest

namespace msitest {
namespace {

using plat::Sys;

class FaultTest : public MsiTest {};

TEST_F(FaultTest, EachOperationAsksTheRulesWithItsMainArgument) {
    ASSERT_EQ(Install("lumo"), 0u);
    const std::string lumo = "{C0B1A004-0001-4000-8000-000000000000}";
    // cached is the path of the cached package. It is the text matched for opening the package and
    // also for the calls made on its handle.
    const std::string cached = LocalPackage(lumo);
    plat::MsiHandle package = 0;
    ASSERT_EQ(Sys().MsiOpenPackageA(cached.c_str(), &package), 0u);
    // CostInitialize runs before any rule exists, so no fault can touch it; its result is not
    // checked.
    Sys().MsiDoActionA(package, "CostInitialize");

    struct Case {
        const char* operation;
        std::string pattern;
        std::function<std::uint32_t()> call;
    };
    char buffer[260];
    std::uint32_t size = 0;
    plat::MsiHandle out = 0;
    // Each case names an operation, the text its rule must match against the call's main argument,
    // and the call to make. That text is the index as a string for enumeration, the product code,
    // the package path, or the log file.
    const Case cases[] = {
        {"MsiEnumProductsA", "0", [&] { return Sys().MsiEnumProductsA(0, buffer); }},
        {"MsiGetProductInfoA", lumo,
         [&] {
             // The comma operator resets size to the full buffer before each call, since an
             // earlier call leaves a length in it.
             return size = sizeof buffer, Sys().MsiGetProductInfoA(lumo.c_str(), "Publisher", buffer, &size);
         }},
        {"MsiOpenProductA", lumo, [&] { return Sys().MsiOpenProductA(lumo.c_str(), &out); }},
        {"MsiOpenPackageA", cached, [&] { return Sys().MsiOpenPackageA(cached.c_str(), &out); }},
        {"MsiDoActionA", cached, [&] { return Sys().MsiDoActionA(package, "CostFinalize"); }},
        {"MsiGetTargetPathA", cached,
         [&] { return size = sizeof buffer, Sys().MsiGetTargetPathA(package, "INSTALLDIR", buffer, &size); }},
        {"MsiGetPropertyA", cached,
         [&] { return size = sizeof buffer, Sys().MsiGetPropertyA(package, "ProductName", buffer, &size); }},
        {"MsiOpenDatabaseA", cached, [&] { return Sys().MsiOpenDatabaseA(cached.c_str(), 0, &out); }},
        {"MsiEnableLogA", "C:\\logs\\x.log", [&] { return Sys().MsiEnableLogA(2, "C:\\logs\\x.log", 1); }},
    };
    plat::SimFaults faults(Prefix());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // The rule makes the operation return 1234. With a count of 1 the next identical call no
        // longer matches.
        ASSERT_TRUE(faults.Add({c.operation, c.pattern, 1234, 1}));
        EXPECT_EQ(c.call(), 1234u);
        std::uint32_t again = c.call();
        EXPECT_NE(again, 1234u) << "the rule was used up";
        // An open call that succeeded on its second try put a handle in out; it is closed so none
        // carries into the next case.
        if (again == 0 &&
            (std::string(c.operation) == "MsiOpenProductA" || std::string(c.operation) == "MsiOpenPackageA" ||
             std::string(c.operation) == "MsiOpenDatabaseA"))
            Sys().MsiCloseHandle(out);
    }
    // A rule for another product leaves this one alone.
    ASSERT_TRUE(faults.Add({"MsiOpenProductA", "{C0B1A001-*", 5, -1}));
    // The pattern matches codes starting {C0B1A001-. lumo's code starts {C0B1A004-, so opening it
    // still succeeds.
    ASSERT_EQ(Sys().MsiOpenProductA(lumo.c_str(), &out), 0u);
    Sys().MsiCloseHandle(out);
    Sys().MsiCloseHandle(package);
}

}  // namespace
}  // namespace msitest
