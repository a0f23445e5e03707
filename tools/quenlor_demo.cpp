// Scans the test chart on the simulated scanner of each model and writes every scan as a TIFF
// file: each source the model's settings offer (film models: the positive and the negative
// frame), colour and gray, 8 and 16 bits per sample, at a few resolutions at or below the optical
// resolution, into one folder, with a progress line per scan. With --registers it also shows what
// it found on USB (device, release number and so the controller chip, serial number), sends the
// register and front-end images of the model's settings and dumps the registers as the device
// reports them back.
//
// Until there is real hardware to try, the driver is pointed at the simulated scanner of each
// model (QUENLOR_SIMULATOR=1, set here unless the environment says otherwise).
//
//   quenlor-demo [--registers] [folder]     folder: quenlor-demo-scans in the current folder
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "Bundle.h"
#include "Clock.h"
#include "DemoPlan.h"
#include "DemoScan.h"
#include "ModelTable.h"
#include "Preferences.h"
#include "Shims.h"
#include "SimulatedScanner.h"
#include "chips/FieldRoutes.h"
#include "engine/Scan.h"
#include "frontend/FrontEndShared.h"
#include "frontend/ScanApi.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimBus.h"
#include "usb/IOUSB.h"

namespace {

// The model the driver serves: each one in turn.
const ModelInfo* g_model = &kModels[0];

class Scanner : public CIOUSB {};

// Chooses the model, names it and finds its scanner: false, said so, when there is none.
struct Found {
    uint16_t vid = 0, pid = 0;
    int serial = 0;
};
bool FindModel(const ModelInfo& model, CIOUSB& scanner, Found& found)
{
    g_model = &model;
    std::printf("%s\n", model.name);
    if (!scanner.FindFirst(found.vid, found.pid, found.serial)) {
        std::printf("  no scanner found (USB %04X:%04X)\n\n", model.vendorId, model.productId);
        return false;
    }
    return true;
}

bool ShowModel(const ModelInfo& model)
{
    Scanner scanner;
    Found found;
    if (!FindModel(model, scanner, found))
        return false;
    const uint16_t vid = found.vid, pid = found.pid;
    const int serial = found.serial;
    scanner.IsHispeed();
    scanner.GetSerialNumberString();
    const std::string name = scanner.DeviceName();
    std::printf("  device:   %s, USB %04X:%04X\n", name.empty() ? "(no product name)" : name.c_str(), vid, pid);
    std::printf("  release:  0x%X\n", scanner.Bcd());
    std::printf("  serial:   %s\n", scanner.SerialNumberString()[0] ? scanner.SerialNumberString() : "(none)");
    std::printf("  chip:     %s\n", std::string(chip_fields::Name(kOwnChip[ReleaseRange(scanner.Bcd())])).c_str());

    platform::SetResourceDirectory(std::string(QUENLOR_RESOURCES_DIR) + "/" + model.name + "/");
    bool ok = scanner.OpenRegistry(vid, pid, serial, false) && scanner.ReadKey(nullptr);
    if (!ok) {
        std::printf("  settings: none for this device\n");
    } else {
        uint8_t wire[MAXAFEREGS * 6];
        uint32_t regBytes = sizeof wire, afeBytes = sizeof wire;
        scanner.GetAddrData(wire, regBytes, false);
        scanner.GetAddrData(wire, afeBytes, true);
        ok = scanner.WriteAllReg() && scanner.WriteAllAfe();
        std::printf("  settings: %u registers and %u front-end registers sent%s\n", regBytes / 2, afeBytes / 6,
                    ok ? "" : " (failed)");
    }

    std::printf("  registers read back:\n");
    uint8_t regs[MAXREGS] = {};
    const bool read = scanner.ReadRegs(0, regs, MAXREGS);
    for (int row = 0; row < MAXREGS; row += 16) {
        std::printf("    %02X:", row);
        for (int r = row; r < row + 16 && r < MAXREGS; ++r)
            std::printf(" %02X", regs[r]);
        std::printf("\n");
    }
    std::printf("  front end read back:\n");
    bool afeRead = true;
    for (int row = 0; row < MAXAFEREGS; row += 16) {
        std::printf("    %02X:", row);
        for (int a = row; a < row + 16; ++a) {
            uint16_t v = 0;
            afeRead = scanner.ReadAfe(static_cast<uint8_t>(a), &v) && afeRead;
            std::printf(" %03X", v);
        }
        std::printf("\n");
    }
    if (!read || !afeRead)
        std::printf("  (a read failed)\n");
    scanner.CloseUsb();
    std::printf("\n");
    return ok && read && afeRead;
}

// The scan engine of the model's scanner, as the scanner API's front-end object holds it (the
// feeder's scan takes the front end's feeder settings).
class ScanEngine : public CScanApi {};

// What the user does before a feeder scan or its calibration: a sheet of kind put into the tray
// of the model's simulated scanner (a sheet the size its feeder takes). False when there is no
// feeder to put it in.
bool PutSheetInTray(const ModelInfo& model, sim::SimSheetKind kind)
{
    const auto devices = sim::ModelSimulatorBus(SimulatedModel(model)).all();
    if (devices.empty())
        return false;
    const sim::SimConfig& config = devices.front()->config();
    const int perInch = config.motor.feederStepsPerInch > 0 ? config.motor.feederStepsPerInch : config.motor.stepsPerInch;
    if (!config.scene.feeder.present || perInch <= 0)
        return false;
    devices.front()->withScanner([&](sim::SimScanner& scanner) {
        scanner.mechanics().loadSheet(static_cast<uint64_t>(config.scene.feeder.sheetLength * perInch), kind);
        return 0;
    });
    return true;
}

// Both sides of the chart sheet in the feeder into their files, after the feeder's calibration on
// its calibration sheet (the sets it keeps calibrate the scan).
bool ScanFeederSides(ScanEngine& engine, const ModelInfo& model, const demo::Scan& scan, const std::string& front,
                     const std::string& rear, std::string& what)
{
    if (!PutSheetInTray(model, sim::SimSheetKind::Calibration)) {
        what = "no feeder to put the sheets in";
        return false;
    }
    if (!demo::CalibrateFeeder(engine, what))
        return false;
    PutSheetInTray(model, sim::SimSheetKind::Chart);
    return demo::ScanSidesToFiles(engine, scan, front, rear, what);
}

// One scan of the plan into its file, or both sides of a feeder sheet into their two files; the
// progress line printed. False when it fails.
bool ScanOne(ScanEngine& engine, const ModelInfo& model, const demo::Scan& scan, const std::filesystem::path& folder,
             size_t n, size_t count)
{
    const std::string file = demo::FileName(model.name, scan);
    std::string what;
    std::string label = file;
    bool ok = false;
    if (!scan.duplex) {
        ok = demo::ScanToFile(engine, scan, (folder / file).string(), what);
    } else {
        const std::string rear = demo::FileName(model.name, scan, true);
        label += ", " + rear;
        ok = ScanFeederSides(engine, model, scan, (folder / file).string(), (folder / rear).string(), what);
    }
    std::printf("  %s\n", demo::ProgressLine(n, count, label, what).c_str());
    std::fflush(stdout);
    return ok;
}

// The model's scans of the chart. False when the scanner or its settings are missing or a scan
// fails.
bool ScanModel(const ModelInfo& model, const std::filesystem::path& folder)
{
    ScanEngine engine;
    Found found;
    if (!FindModel(model, engine, found))
        return false;
    platform::SetResourceDirectory(std::string(QUENLOR_RESOURCES_DIR) + "/" + model.name + "/");
    if (!engine.OpenRegistry(found.vid, found.pid, found.serial, false) || !engine.ReadKey(nullptr)) {
        std::printf("  no settings for this device\n\n");
        engine.CloseUsb();
        return false;
    }
    engine.ReadSettings(-1, -1, -1, -1);
    const int sources = engine.GetSupportSource();
    const int optical = engine.SensorDpi();
    const bool duplex = engine.AdfCaps()[4] != 0 || engine.AdfDuplex() != 0;
    const std::vector<demo::Scan> scans = demo::Scans(sources, engine.FilmOnly() != 0, optical, duplex);
    std::printf("  optical resolution %d dpi; each scan calibrated\n", optical);
    for (const std::string& pending : demo::PendingSources(sources, duplex))
        std::printf("  %s: not scanned yet, the demo scans a duplex document feeder only\n", pending.c_str());

    bool ok = true;
    for (size_t i = 0; i < scans.size(); ++i)
        ok = ScanOne(engine, model, scans[i], folder, i + 1, scans.size()) && ok;
    UnregisterEngineCapabilities();  // the feeder's scans registered this model's records
    engine.CloseUsb();
    std::printf("\n");
    return ok;
}

// The feeder's calibration keeps its shading sets in the support folder the driver's preference
// names: the demo gives itself a preferences folder of its own that names <folder>/shading, so
// that the sets stay beside the scans. False when a folder or the preference cannot be written, or
// the driver does not read the folder back from it.
bool KeepShadingSetsIn(const std::filesystem::path& folder)
{
    const std::filesystem::path root = std::filesystem::absolute(folder);
    const std::filesystem::path shading = root / "shading";
    const std::filesystem::path preferences = root / "preferences";
    for (const std::filesystem::path& made : {shading, preferences}) {
        std::error_code error;
        std::filesystem::create_directories(made, error);
        if (error || !std::filesystem::is_directory(made))
            return false;
    }
    std::string text;
    for (const char c : shading.string()) {
        switch (c) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        default: text += c;
        }
    }
    std::ofstream out(preferences / (std::string(kSupportDomain) + ".plist"));
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" << kSupportPathKey
        << "</key><string>" << text << "</string></dict></plist>\n";
    out.close();
    if (!out)
        return false;
    platform::SetPreferencesDirectory(preferences.string());
    // A name the property list cannot carry as it stands would send the sets elsewhere.
    char named[4096];
    return getSupportPath(named, sizeof named) == shading.string() + "/";
}

}  // namespace

const ModelInfo& ThisModel() { return *g_model; }

int main(int argc, char** argv)
{
    setenv("QUENLOR_SIMULATOR", "1", 0);
    bool registers = false;
    std::filesystem::path folder = "quenlor-demo-scans";
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--registers") == 0) {
            registers = true;
        } else if (argv[a][0] == '-') {
            std::fprintf(stderr, "usage: quenlor-demo [--registers] [folder]\n");
            return 2;
        } else {
            folder = argv[a];
        }
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "quenlor-demo: cannot make the folder %s: %s\n", folder.string().c_str(),
                     error.message().c_str());
        return 1;
    }
    if (!KeepShadingSetsIn(folder)) {
        std::fprintf(stderr, "quenlor-demo: cannot keep the shading sets in %s\n", folder.string().c_str());
        return 1;
    }
    std::printf("scans of the test chart go to %s\n\n", std::filesystem::absolute(folder).string().c_str());
    // The simulated scanners keep virtual time: a scan takes as long as the host needs for it.
    platform::ScopedVirtualClock clock;
    bool ok = true;
    for (const ModelInfo& model : kModels) {
        if (registers)
            ok = ShowModel(model) && ok;
        ok = ScanModel(model, folder) && ok;
    }
    return ok ? 0 : 1;
}
