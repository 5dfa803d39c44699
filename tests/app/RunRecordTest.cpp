// The run record: what a run writes before it removes anything and appends
// as it goes, read back by the run that finishes it; and the products such a
// run takes over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/RunRecord.h"
#include "app/ToolLog.h"
#include "products/CCorvantaProducts.h"
#include "tests/app/AppFixture.h"

namespace {

const char kFolder[] = "C:\\CorvantaSDLC_Temp";

RunRecordProduct Product(const std::string& name, const std::string& copy) {
    return {name, "Zel " + name, "1.0", "{" + name + "}", copy};
}

class RunRecordTest : public apptest::InProcessMachine {
protected:
    void SetUp() override {
        InProcessMachine::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(machine.Sim().MakeDirectory(kFolder));
        ASSERT_TRUE(log.Open("C:\\tool.log"));
    }
    void TearDown() override {
        log.Close();
        InProcessMachine::TearDown();
    }
    bool Append(const std::vector<std::string>& lines) {
        std::uint32_t error = 0;
        return AppendRunRecord(path, lines, error);
    }
    RunRecord Read() {
        RunRecord record;
        std::uint32_t error = 0;
        EXPECT_TRUE(ReadRunRecord(path, record, error)) << error;
        return record;
    }
    std::string LogText() {
        log.Close();
        std::string text;
        machine.ReadFile("C:\\tool.log", text);
        return text;
    }

    const std::string path = RunRecordPath(kFolder);
    ToolLog log;
};

TEST_F(RunRecordTest, TheHeadAndTheStepsComeBack) {
    RunRecord head;
    head.stage = RunStage::Uninstalling;
    head.rebootNeeded = true;
    head.preservePathGiven = true;
    head.preservePath = "D:\\Saved\\";
    head.products = {Product("Tracklight", std::string(kFolder) + "\\a.msi"), Product("Lumo", "")};
    ASSERT_TRUE(Append(RunRecordHead(head)));
    ASSERT_TRUE(Append({RunInstalledLine("{Lumo}"), RunStageLine(RunStage::Waiting)}));
    ASSERT_TRUE(Append({RunStageLine(RunStage::Continuation)}));
    ASSERT_TRUE(Append({RunStageLine(RunStage::Removing)}));

    const RunRecord got = Read();
    EXPECT_EQ(got.stage, RunStage::Removing);
    EXPECT_TRUE(got.continued);
    EXPECT_TRUE(got.rebootNeeded);
    EXPECT_TRUE(got.preservePathGiven);
    EXPECT_EQ(got.preservePath, "D:\\Saved\\");
    ASSERT_EQ(got.products.size(), 2u);
    EXPECT_EQ(got.products[0].internalName, "Tracklight");
    EXPECT_EQ(got.products[0].productName, "Zel Tracklight");
    EXPECT_EQ(got.products[0].productCode, "{Tracklight}");
    EXPECT_EQ(got.products[0].packageCopy, std::string(kFolder) + "\\a.msi");
    EXPECT_EQ(got.products[1].packageCopy, "");
    EXPECT_EQ(got.installed, std::vector<std::string>{"{Lumo}"});
}

// A run that takes over another writes a head of its own: it replaces the
// earlier one only once its stage is there.
TEST_F(RunRecordTest, AHeadCountsOnlyOnceItsStageIsThere) {
    RunRecord first;
    first.stage = RunStage::Uninstalling;
    first.products = {Product("Vaultline", "")};
    ASSERT_TRUE(Append(RunRecordHead(first)));
    ASSERT_TRUE(Append({RunStageLine(RunStage::Waiting)}));

    RunRecord second;
    second.stage = RunStage::Uninstalling;
    second.products = {Product("Vaultline", ""), Product("Lumo", "")};
    std::vector<std::string> torn = RunRecordHead(second);
    torn.pop_back();  // cut before its stage
    ASSERT_TRUE(Append(torn));
    RunRecord got = Read();
    EXPECT_EQ(got.stage, RunStage::Waiting);
    EXPECT_EQ(got.products.size(), 1u);

    ASSERT_TRUE(Append(RunRecordHead(second)));
    got = Read();
    EXPECT_EQ(got.stage, RunStage::Uninstalling);
    EXPECT_EQ(got.products.size(), 2u);
}

TEST_F(RunRecordTest, NoneThereIsTold) {
    RunRecord record;
    std::uint32_t error = 0;
    EXPECT_FALSE(ReadRunRecord(path, record, error));
    EXPECT_EQ(error, plat::kErrorFileNotFound);
}

// The products of a run cut short that are no longer installed come first,
// in its order; one whose package copy is not beside the record keeps no
// package (its cleanup could be steered elsewhere), and that is reported.
TEST_F(RunRecordTest, TheRunTakenOverBringsItsProductsFirst) {
    CCorvantaProducts set(log, "C:\\tool.log", false, false, false, false);
    set.CreateTempPackageDir();
    set.products.push_back(std::make_unique<CCorvantaProductInfo>("Lumo", "Zel Lumo", "1.0", "{Lumo}"));
    RunRecord record;
    record.stage = RunStage::Uninstalling;
    record.rebootNeeded = true;
    record.products = {Product("Tracklight", std::string(kFolder) + "\\t.msi"), Product("Lumo", ""),
                       Product("Vaultline", "D:\\elsewhere\\v.msi")};
    record.installed = {"{Vaultline}"};
    set.AdoptUnfinishedRun(record);

    std::vector<std::string> names;
    std::vector<std::string> copies;
    for (const auto& p : set.Products()) {
        names.push_back(p->GetInternalName());
        copies.push_back(p->GetPackageCopy());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Tracklight", "Vaultline", "Lumo"}));
    EXPECT_EQ(copies, (std::vector<std::string>{std::string(kFolder) + "\\t.msi", "", ""}));
    EXPECT_TRUE(set.IsRebootNeeded());
    // Taken over during its uninstall, what is left installed is this run's to find out.
    EXPECT_TRUE(set.ProductsLeftInstalled().empty());
    EXPECT_NE(
        LogText().find("Error in function AdoptUnfinishedRun: \r\nError message: The package copy does not "
                       "lie in the folder of the run record; the product is not cleaned up.\r\n"
                       "D:\\elsewhere\\v.msi\r\n"),
        std::string::npos);
}

}  // namespace
