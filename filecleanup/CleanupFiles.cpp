#include <memory>

#include "filecleanup/CFileCleanup.h"
#include "products/CCorvantaProducts.h"

void CCorvantaProducts::CleanupFiles() {
    for (const std::unique_ptr<CCorvantaProductInfo>& product : products) {
        auto cleanup = std::make_unique<CFileCleanup>(log, clean, debug, tempPackageDir);
        // What the run keeps: the preserved data, the log, the package folder
        // and, wherever a continuation found them, the DataFile and the
        // package copies the cleanup still reads.
        CDeletionGate& gate = cleanup->Gate();
        KeepRunData(gate);
        gate.KeepFolder(tempPackageDir);
        if (!dataFilePath.empty()) {
            gate.KeepFile(dataFilePath);
            // The folder of the DataFile is the package folder of the run it
            // continues, with the installer logs (never a whole drive).
            const std::size_t slash = dataFilePath.find_last_of('\\');
            const std::string folder =
                slash == std::string::npos ? std::string() : dataFilePath.substr(0, slash);
            if (CProtectedFolders::Normalize(folder).find('\\') != std::string::npos) gate.KeepFolder(folder);
        }
        for (const std::unique_ptr<CCorvantaProductInfo>& other : products) {
            if (!other->GetPackageCopy().empty()) gate.KeepFile(other->GetPackageCopy());
        }
        cleanup->SetProductsLeftInstalled(productsLeftInstalled);
        cleanup->CRunFileCleanup(product->GetPackageCopy());
    }
}
