/*
 * Builds the expected outcome of each preservation set over the user installation: which files
 * land where below the preserve root, which of them are copied by pattern, which folders stay
 * empty, which folders a run over an empty installation leaves, and the log text. PreservedBy,
 * PatternCopiesOf, EmptyDirsOf and DirsFromNothing each switch on the Set and return fixed path
 * lists. SetLog and SetLogFromNothing both feed the private Log and differ only in the find lists
 * they pass. With empty find lists, the found-file part of the Tracklight and Specwright logs
 * shrinks to a count of 0.
 */
#include "tests/preserve/InstallLayout.h"

namespace preserve_test {

namespace {

// Held as std::string so that each can begin a concatenation with a string literal, such as kTlc
// plus a relative file name.
const std::string kTlc = kTlWebClasses;
const std::string kTli = kTlWebInf;
const std::string kOwa = kOvlWebApp;
const std::string kOwc = kOvlWebClasses;
// Shared prefix of the three Specwright profile files in kSpecwrightFinds.
const std::string kProfile2 = "\\common\\mxa\\Hostlet\\profiles\\profile2";

// Files a set keeps at their mirrored place.
std::vector<Preserved> Mirrored(const std::vector<std::string>& paths) {
    std::vector<Preserved> result;
    // Dest and source get the same string, so the file lands below the preserve root at the path
    // it had below installLocation. Paths keep their given order.
    for (const std::string& path : paths) result.push_back({path, path});
    return result;
}

// What the Tracklight name search finds below common\mxa, in the order of a
// walk in name order; spelled as the walk spells it.
const std::vector<std::string> kTracklightFinds = {
    "\\common\\mxa\\conf\\jtl.properties",
    "\\common\\mxa\\dct.properties\\csm.properties",
    "\\common\\mxa\\dct.properties\\csm.properties",  // holds two of the names
    kTlc + "\\common.properties",
    kTlc + "\\jtl.properties",
    "\\common\\mxa\\other\\xcommon.properties",
    "\\common\\mxa\\rmmanager.properties.bak",
};

// What the Specwright name search finds below kProfile2, relative to installLocation. PreservedBy
// mirrors all three, and the Specwright log lists them in this order.
const std::vector<std::string> kSpecwrightFinds = {
    kProfile2 + "\\config\\cells\\DefaultNode\\servers\\server1\\server.xml",
    kProfile2 + "\\config\\cells\\DefaultNode\\virtualhosts.xml",
    kProfile2 + "\\installedApps\\SpecNet.war\\WEB-INF\\classes\\config.txt",
};

// Writes one Found file line per find, then a count taken from finds.size(). A duplicate find
// therefore counts twice: the seven Tracklight finds give Number of FilePaths is 7. In debug mode
// each find also gets a source line below install and a target line below root, then a blank line.
// With no finds, only the header and a count of 0 remain.
std::string FoundLog(const std::vector<std::string>& finds, const std::string& install,
                     const std::string& root, bool debug) {
    std::string log;
    for (const std::string& rel : finds) log += "Found file " + install + rel + "\n";
    log += "Backing up individual files\nNumber of FilePaths is " + std::to_string(finds.size()) + "\n";
    if (debug) {
        for (const std::string& rel : finds) {
            log += "Backing up file: " + install + rel + "\nBacking up file to: " + root + rel + "\n\n";
        }
    }
    return log;
}

// Writes two lines and a blank line. For example, source I\Vaultline\var and destination
// R\Vaultline\var give Backing up directory I\Vaultline\var, then Destination to preserve to:
// R\Vaultline\var.
std::string DirectoryLog(const std::string& source, const std::string& destination) {
    return "Backing up directory " + source + "\nDestination to preserve to: " + destination + "\n\n";
}

// Builds the log of one set from a fixed header, debug-only path lines and, for Tracklight and
// Specwright, the FoundLog of the given finds. Outside debug mode, Vaultline and CommonWeb give
// only their header. Overlook gives its header whatever debug is.
std::string Log(Set set, const std::string& i, const std::string& r, bool debug,
                const std::vector<std::string>& tracklightFinds,
                const std::vector<std::string>& specwrightFinds) {
    std::string log;
    switch (set) {
        case Set::Tracklight:
            log = "Preserving Tracklight Web Directories\n\n";
            if (debug) {
                // The preserve path names the folder r + kTlc, not the jtl.properties file itself.
                log += "jtl.properties Path: " + i + kTlc +
                       "\\jtl.properties\njtl.properties Preserve Path: " + r + kTlc + "\n\n";
            }
            return log + FoundLog(tracklightFinds, i, r, debug);
        case Set::Vaultline:
            log = "Backing up VL Files.\n\n";
            if (debug) {
                // The location pair is followed by the DirectoryLog of the same two folders.
                log += "VL Install location: " + i + "\\Vaultline\\var\nVL Preserve Location: " + r +
                       "\\Vaultline\\var\n\n" + DirectoryLog(i + "\\Vaultline\\var", r + "\\Vaultline\\var");
            }
            return log;
        case Set::CommonWeb:
            log = "Preserving Common Web Directories\n\n";
            if (debug) {
                const std::string pxd = "\\common\\mxa\\PXD";
                log += "PXD Path: " + i + pxd + "\nPXD Preserve Path: " + r + pxd + "\n\n";
                log += "httpd.conf Path: " + i + pxd + "\\conf\\httpd.conf\nhttpd.conf Preserve Path: " + r +
                       pxd + "\\conf\\httpd.conf\n\n";
                log += "ssl.conf Path: " + i + pxd + "\\conf\\ssl.conf\nssl.conf Preserve Path: " + r + pxd +
                       "\\conf\\ssl.conf\n\n";
                // Unlike the PXD files above, common.properties gets its folder, not the file, as
                // its preserve path.
                log += "common.properties Path: " + i + kTlc +
                       "\\common.properties\ncommon.properties Preserve Path: " + r + kTlc + "\n\n";
            }
            return log;
        case Set::Specwright:
            log = "Backing up SpecWr Files.\n\n";
            if (debug) {
                // Writes one DirectoryLog per folder, in this order, before the found-file part.
                for (const char* dir : {"Projects", "samples", "outlines"}) {
                    log += DirectoryLog(i + "\\Specwright\\" + dir, r + "\\Specwright\\" + dir);
                }
            }
            return log + FoundLog(specwrightFinds, i, r, debug);
        case Set::Overlook:
            return "Backing up Overlook files\n\n";
    }
    // Reached only for a value outside the five enumerators; log is still empty then.
    return log;
}

}  // namespace

// Entries come in the order listed. Most are mirrored, so dest equals source.
std::vector<Preserved> PreservedBy(Set set) {
    switch (set) {
        case Set::Tracklight:
            return Mirrored({
                "\\Common\\mxa\\conf\\a.properties",
                "\\Common\\mxa\\conf\\jtl.properties",
                kTlc + "\\wpf\\conf\\wpf.properties",
                "\\Tracklight\\tlweb\\tlserver\\config\\server.properties",
                kTli + "\\web.properties",
                kTlc + "\\jtl.properties",
                kTlc + "\\common.properties",
                "\\common\\mxa\\other\\xcommon.properties",
                "\\common\\mxa\\dct.properties\\csm.properties",
                "\\common\\mxa\\rmmanager.properties.bak",
                "\\Tracklight\\tlcli\\config\\alias.init",
                "\\Tracklight\\diagnostic\\tldiagnostics.pl",
                "\\Tracklight\\config\\log\\tlcore\\tslogger.properties",
            });
        case Set::Vaultline:
            return Mirrored({"\\Vaultline\\var\\config.xml", "\\Vaultline\\var\\db\\store.dat",
                             "\\Vaultline\\var\\db\\index\\i1.idx"});
        case Set::CommonWeb:
            return Mirrored({"\\common\\mxa\\PXD\\key.kdb", "\\common\\mxa\\PXD\\key.sth",
                             "\\common\\mxa\\PXD\\key.rdb", "\\common\\mxa\\PXD\\revoked.crl",
                             "\\common\\mxa\\PXD\\conf\\httpd.conf", "\\common\\mxa\\PXD\\conf\\ssl.conf",
                             kTlc + "\\common.properties"});
        case Set::Specwright: {
            std::vector<Preserved> kept =
                Mirrored({"\\Specwright\\Projects\\Demo\\demo.swp",
                          "\\Specwright\\Projects\\Demo\\model\\m.xml", "\\Specwright\\samples\\s1.swp",
                          "\\Specwright\\outlines\\o1.txt", "\\Specwright\\SpecNet\\projects\\catalog.txt",
                          "\\common\\mxa\\Hostlet\\profiles\\plugin-cfg.xml"});
            // The three profile finds are appended after the six listed files, giving nine
            // entries.
            for (const Preserved& p : Mirrored(kSpecwrightFinds)) kept.push_back(p);
            return kept;
        }
        case Set::Overlook: {
            std::vector<Preserved> kept =
                Mirrored({kOwc + "\\ovl.properties", kOwc + "\\admin\\admin.properties",
                          kOwc + "\\memsvc\\memsvc.properties", kOwc + "\\memsvc\\admin\\madmin.properties",
                          kOwc + "\\memsvc\\sql\\sql.properties",
                          // These two happen to sit where the Overlook folder mirrors them.
                          "\\Overlook\\Overlook.ini", "\\Overlook\\bin\\server.ini"});
            // Pushed one at a time with the same string on both sides, exactly as Mirrored would
            // build them.
            kept.push_back({"\\Overlook\\bin\\reportserver.ini", "\\Overlook\\bin\\reportserver.ini"});
            kept.push_back({"\\Overlook\\bin\\collector.ini", "\\Overlook\\bin\\collector.ini"});
            kept.push_back({"\\Overlook\\bin\\log4j.properties", "\\Overlook\\bin\\log4j.properties"});
            // Here dest below the preserve root starts with \Overlook while the source below
            // installLocation does not. For example, dest is \Overlook + kOwa +
            // \bin\build-default.properties and source is kOwa + \bin\build-default.properties.
            kept.push_back({"\\Overlook" + kOwa + "\\bin\\build-default.properties",
                            kOwa + "\\bin\\build-default.properties"});
            kept.push_back({"\\Overlook" + kOwa + "\\tools\\i18N\\Localizer.properties",
                            kOwa + "\\tools\\i18N\\Localizer.properties"});
            kept.push_back({"\\Overlook" + kOwa + "\\WEB-INF\\classes\\wpf\\wpf.properties",
                            kOwa + "\\WEB-INF\\classes\\wpf\\wpf.properties"});
            // No WEB-INF level in these two destinations.
            kept.push_back({"\\Overlook" + kOwa + "\\classes\\admin\\resource\\AdminResources.properties",
                            kOwa + "\\WEB-INF\\classes\\admin\\resource\\AdminResources.properties"});
            kept.push_back({"\\Overlook" + kOwa + "\\classes\\memsvc\\resource\\ErrMsg.properties",
                            kOwa + "\\WEB-INF\\classes\\memsvc\\resource\\ErrMsg.properties"});
            return kept;
        }
    }
    // Returned only for a value outside the five enumerators.
    return {};
}

// Vaultline and Specwright copy nothing by pattern and fall to default. Every path listed here
// also appears in PreservedBy for the same set.
std::vector<std::string> PatternCopiesOf(Set set) {
    switch (set) {
        case Set::Tracklight:
            return {"\\Common\\mxa\\conf\\a.properties", "\\Common\\mxa\\conf\\jtl.properties",
                    kTlc + "\\wpf\\conf\\wpf.properties",
                    "\\Tracklight\\tlweb\\tlserver\\config\\server.properties", kTli + "\\web.properties"};
        case Set::CommonWeb:
            return {"\\common\\mxa\\PXD\\key.kdb", "\\common\\mxa\\PXD\\key.sth",
                    "\\common\\mxa\\PXD\\key.rdb", "\\common\\mxa\\PXD\\revoked.crl"};
        case Set::Overlook:
            return {kOwc + "\\ovl.properties", kOwc + "\\admin\\admin.properties",
                    kOwc + "\\memsvc\\memsvc.properties", kOwc + "\\memsvc\\admin\\madmin.properties",
                    kOwc + "\\memsvc\\sql\\sql.properties"};
        default:
            return {};
    }
}

// Only Vaultline and Specwright leave an empty folder, one each.
std::vector<std::string> EmptyDirsOf(Set set) {
    switch (set) {
        case Set::Vaultline:
            return {"\\Vaultline\\var\\cache"};
        case Set::Specwright:
            return {"\\Specwright\\samples\\empty"};
        default:
            return {};
    }
}

// Folders relative to the preserve root. Every enumerator has a case; the return after the switch
// covers only values outside them.
std::vector<std::string> DirsFromNothing(Set set) {
    switch (set) {
        case Set::Tracklight:
            return {"\\Common\\mxa\\conf",
                    kTlc + "\\wpf\\conf",
                    "\\Tracklight\\tlweb\\tlserver\\config",
                    kTli,
                    "\\Tracklight\\tlcli\\config",
                    "\\Tracklight\\diagnostic",
                    "\\Tracklight\\config\\log\\tlcore"};
        case Set::Vaultline:
            return {"\\Vaultline\\var"};
        case Set::CommonWeb:
            return {"\\common\\mxa\\PXD\\conf", kTlc};
        case Set::Specwright:
            return {"\\Specwright\\Projects", "\\Specwright\\samples", "\\Specwright\\outlines",
                    "\\Specwright\\SpecNet\\projects", "\\common\\mxa\\Hostlet\\profiles"};
        case Set::Overlook:
            return {kOwc + "\\admin",
                    kOwc + "\\memsvc\\admin",
                    kOwc + "\\memsvc\\sql",
                    "\\Overlook\\bin",
                    "\\Overlook" + kOwa + "\\bin",
                    "\\Overlook" + kOwa + "\\tools\\i18N",
                    "\\Overlook" + kOwa + "\\WEB-INF\\classes\\wpf",
                    "\\Overlook" + kOwa + "\\classes\\admin\\resource",
                    "\\Overlook" + kOwa + "\\classes\\memsvc\\resource"};
    }
    return {};
}

// Passes the Tracklight and Specwright finds of UserFiles.
std::string SetLog(Set set, const std::string& install, const std::string& root, bool debug) {
    return Log(set, install, root, debug, kTracklightFinds, kSpecwrightFinds);
}

// Passes empty find lists, so Tracklight and Specwright log no Found file lines and a count of 0.
std::string SetLogFromNothing(Set set, const std::string& install, const std::string& root, bool debug) {
    return Log(set, install, root, debug, {}, {});
}

}  // namespace preserve_test
