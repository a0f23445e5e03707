// Opens the scanner of each model through the driver's USB layer and shows what it found: the
// device, its release number (and so the controller chip) and its serial number; then sends the
// register and front-end images of the model's settings and dumps the registers as the device
// reports them back.
//
// Until there is real hardware to try, the driver is pointed at the simulated scanner of each
// model (QUENLOR_SIMULATOR=1, set here unless the environment says otherwise).
//
//   quenlor-demo
#include <cstdio>
#include <cstdlib>

#include <string>

#include "Bundle.h"
#include "FieldRoutes.h"
#include "IOUSB.h"
#include "ModelTable.h"

namespace {

// The model the driver serves: each one in turn.
const ModelInfo* g_model = &kModels[0];

class Scanner : public CIOUSB {};

bool ShowModel(const ModelInfo& model)
{
    g_model = &model;
    std::printf("%s\n", model.name);
    Scanner scanner;
    uint16_t vid = 0, pid = 0;
    int serial = 0;
    if (!scanner.FindFirst(vid, pid, serial)) {
        std::printf("  no scanner found (USB %04X:%04X)\n\n", model.vendorId, model.productId);
        return false;
    }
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

}  // namespace

const ModelInfo& ThisModel() { return *g_model; }

int main()
{
    setenv("QUENLOR_SIMULATOR", "1", 0);
    bool ok = true;
    for (const ModelInfo& model : kModels)
        ok = ShowModel(model) && ok;
    return ok ? 0 : 1;
}
