// A model's scan engine on its simulated scanner for calibration tests, its settings optionally
// extended by keys of a test's own.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bundle.h"
#include "Clock.h"
#include "PropertyList.h"
#include "ScanOnScanner.h"
#include "SimFaults.h"
#include "TestModel.h"

namespace model_calibration {

using Model = test_model::ModelCase;

// A model's scan engine on its simulated scanner with the model's own settings read, the clock
// and register image sent, and the capability records patched from them as an open of the
// scanner leaves them (restored at the end); the transparency unit's ready signal wired as on
// the models that report it.
class ModelCalibration {
public:
    // Keys as "key" = "text" join the model's entry in its settings, in place of its own.
    using Keys = std::vector<std::pair<std::string, std::string>>;
    explicit ModelCalibration(const Model& model, const Keys& keys = {}, int serial = 0)
    {
        on = OpenModelScanner(
            model.model, model.release, [](sim::SimConfig& c) { c.gpio.transparencyReady.pin = 8; }, serial);
        if (!on)
            return;
        TestScan& s = on->object;
        ok = keys.empty() || (OpenWith(keys) && s.ReadKey(nullptr));
        s.ReadSettings(-1, -1, -1, -1);
        RegisterEngineCapabilities(s);
        ok = ok && s.WriteAllReg() && s.WriteAllAfe();
    }
    ~ModelCalibration()
    {
        CloseModelScanner(on);
        UnregisterEngineCapabilities();
    }
    ModelCalibration(const ModelCalibration&) = delete;
    ModelCalibration& operator=(const ModelCalibration&) = delete;

    TestScan& scan() { return on->object; }
    // The model's settings with keys added to its entry.
    bool OpenWith(const Keys& keys)
    {
        std::ifstream in(platform::ResourcePath(ThisModel().resource, "plist"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t entry = text.find("<dict>", text.find("<key>VID_"));
        if (entry == std::string::npos)
            return false;
        std::string added;
        for (const auto& [key, value] : keys) {
            // A key the entry has already gives way to the test's.
            const std::string tag = "<key>" + key + "</key>";
            const size_t at = text.find(tag, entry);
            const size_t end = at == std::string::npos ? at : text.find("</string>", at);
            if (end != std::string::npos)
                text.erase(at, end + 9 - at);
            added += tag + "<string>" + value + "</string>";
        }
        text.insert(entry + 6, added);
        std::optional<platform::PlistValue> list = platform::ParsePropertyList(text.data(), text.size());
        TestScan& s = on->object;
        return list && s.OpenSettings(std::move(*list), s.VendorId(), s.ProductId());
    }
    size_t Requests() { return on->dev->transcript().count(); }
    // The transparency unit's ready input goes off now.
    void UnitNotReady()
    {
        sim::SimFault f;
        f.kind = sim::SimFaultKind::TransparencyNotReady;
        f.target = sim::SimFaultTarget::Device;
        f.when = sim::SimWhen::Time;
        f.at = static_cast<int64_t>(platform::clock().now());
        on->dev->faults().add(f);
    }
    // A scan request of the source: colour at dpi across a tenth of an inch.
    void Request(int source, int dpi, int bits = 24)
    {
        TestScan& s = scan();
        s.m_nSource = s.m_nScanSource = source;
        s.m_imgOut = {};
        s.m_imgOut.nBits = bits;
        s.m_imgOut.nXDpi = s.m_imgOut.nYDpi = dpi;
        s.m_imgOut.nPixels = dpi / 10;
        s.m_imgOut.nBytesPerLine = s.m_imgOut.nPixels * bits / 8;
        s.m_imgOut.nLines = 16;
        s.CalibrationStatus(false);
    }

    std::unique_ptr<ScanOnScanner> on;
    bool ok = false;
};

}  // namespace model_calibration
