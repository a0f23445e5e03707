// Moves seen end to end on the simulated scanners of a GL843 model (Ardo) and a GL846 model
// (Cyra), with each model's own settings: the carriage goes where the distance says and comes
// home, the waits run out in virtual time when the motor never stops or home is never reached,
// and the feeder's load and eject end by where the sheet is.
#include "Bundle.h"
#include "SimulatedAsic.h"
#include "TestModel.h"
#include "asic/AsicMotor.h"
#include "controller/SimChip.h"
#include "shell/SimScanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr platform::Micros kTick = 1000000 / 60;

using test_model::ModelCase;

// The model's simulated scanner with the controller layer opened on it, its settings read and
// its register image and system clock sent as a bring-up leaves them.
class ModelMove : public testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SelectTestModel(GetParam().model));
        platform::SetResourceDirectory(std::string(QUENLOR_RESOURCES_DIR "/") + GetParam().model);
        bench = std::make_unique<AsicBench>(GetParam().release);
        ASSERT_TRUE(bench->opened);
        TestAsic& a = bench->asic;
        ASSERT_TRUE(a.OpenRegistry(a.VendorId(), a.ProductId(), 0, false));
        a.ReadSettings(-1, -1, -1, -1);
        ASSERT_TRUE(a.SysClock(a.CRegistry::SystemClock()));
        ASSERT_TRUE(a.WriteAllReg());
        bench->dev->transcript().clear();
    }
    void TearDown() override
    {
        bench.reset();
        platform::SetResourceDirectory("");
        SelectTestModel("QuenlorArdo");
    }

    TestAsic& asic() { return bench->asic; }
    template <class F>
    auto Mechanics(F&& f)
    {
        return bench->dev->withScanner([&](sim::SimScanner& s) { return f(s.mechanics()); });
    }
    int64_t Carriage() { return Mechanics([](sim::SimMechanics& m) { return m.position(); }); }
    platform::Micros Now() { return platform::clock().now(); }
    // The chip's steps for a carriage move of units.
    int Steps(int units)
    {
        return asic_motor::Unit2Step(units, asic().UnitDpi(), asic().MotorDpi()[0], asic()._FSTPSEL(false));
    }

    std::unique_ptr<AsicBench> bench;
};

TEST_P(ModelMove, CarriageGoesTheDistanceAndComesHome)
{
    const int units = 2 * asic().UnitDpi();  // two inches
    ASSERT_GT(Steps(units), 510) << "long enough to accelerate fully";
    ASSERT_TRUE(asic().MoveCarriage(units, false));

    // On the wire: the register list, then the fast-move table, then MOVE alone.
    const std::vector<std::string> wire = bench->dev->transcript().lines();
    ASSERT_FALSE(wire.empty());
    const auto table = std::find_if(wire.begin(), wire.end(), [](const std::string& l) {
        return l.rfind("W82", 0) == 0 || l.rfind("W83 0000: 5B", 0) == 0;
    });
    ASSERT_NE(table, wire.end());
    ASSERT_NE(table, wire.begin());
    for (auto l = wire.begin(); l != table; ++l)
        EXPECT_EQ(l->rfind("W83 0000: ", 0), 0u) << *l << ": only the register list before the table";
    EXPECT_EQ(wire.back(), "W83 0000: 0F 01");
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "W83 0000: 0F 01"), 1);

    const platform::Micros start = Now();
    EXPECT_TRUE(Mechanics([](sim::SimMechanics& m) { return m.motorMoving(); }));
    asic().WaitMotorStop(6000);
    EXPECT_FALSE(Mechanics([](sim::SimMechanics& m) { return m.motorMoving(); }));
    EXPECT_GT(Now() - start, 10000) << "the move took device time";
    EXPECT_EQ(Carriage(), Steps(units));
    EXPECT_EQ(asic().Position(), units);
    EXPECT_FALSE(asic().IsHome());

    // Home: a move back that ends where the home sensor sees the carriage.
    EXPECT_FALSE(asic().HomeCarriage());
    asic().WaitHomeStop(30000);
    EXPECT_EQ(Carriage(), 0);
    EXPECT_TRUE(asic().IsHome());
    EXPECT_EQ(asic().Position(), 0);
    EXPECT_TRUE(asic().HomeCarriage());
}

// A short move is split into acceleration pairs (2 << STEPTIM steps: up and down again) and a
// feed that is at least one step. A distance of whole pairs therefore goes one step further than
// asked, while the position counts the units asked for; a distance with a remainder goes exactly.
// Before a flatbed scan two such moves (to the white strip and to the window) and the white
// pass's travel (counted in whole units, the odd step dropped) leave the carriage 3 steps past
// the position the driver keeps, and the first line lands there.
TEST_P(ModelMove, ShortMoveOfWholePairsGoesOneStepFurther)
{
    const int pair = 2 << asic()._STEPTIM(false);
    bench->dev->transcript().setRecording(false);
    int whole = 0, part = 0;  // units of a distance of whole pairs, and one with a remainder
    for (int units = 20; units < 200 && (whole == 0 || part == 0); ++units) {
        const int steps = Steps(units);
        if (steps % pair == 0 && whole == 0)
            whole = units;
        else if (steps % pair != 0 && steps > pair && part == 0)
            part = units;
    }
    ASSERT_NE(whole, 0);
    int64_t from = Carriage();
    ASSERT_TRUE(asic().MoveCarriage(whole, false));
    asic().WaitMotorStop(6000);
    EXPECT_EQ(Carriage() - from, Steps(whole) + 1) << whole << " units";
    EXPECT_EQ(asic().Position(), whole);
    if (part != 0) {
        from = Carriage();
        ASSERT_TRUE(asic().MoveCarriage(part, false));
        asic().WaitMotorStop(6000);
        EXPECT_EQ(Carriage() - from, Steps(part)) << part << " units";
    }
}

TEST_P(ModelMove, WaitsRunOutWhenTheMotorNeverStops)
{
    Mechanics([](sim::SimMechanics& m) {
        m.faults().motorNeverStops = true;
        m.faults().homeBlockedAt = 40;
        return 0;
    });
    bench->dev->transcript().setRecording(false);
    ASSERT_TRUE(asic().MoveCarriage(asic().UnitDpi(), false));

    platform::Micros start = Now();
    asic().WaitMotorStop(600);
    EXPECT_GE(Now() - start, 599 * kTick);
    EXPECT_LT(Now() - start, 602 * kTick);
    EXPECT_TRUE(Mechanics([](sim::SimMechanics& m) { return m.motorMoving(); }));

    // Cutting the power does not stop it either; homing never sees home.
    asic()._MTRPWR(0, true);
    EXPECT_FALSE(asic().HomeCarriage()) << "motor still moving: no move started";
    Mechanics([](sim::SimMechanics& m) {
        m.faults().motorNeverStops = false;
        return 0;
    });
    asic()._MTRPWR(0, true);
    Mechanics([](sim::SimMechanics& m) {
        m.placeCarriage(400);  // a short way back to where the carriage is blocked
        return 0;
    });
    EXPECT_FALSE(asic().HomeCarriage());
    start = Now();
    asic().WaitHomeStop(1200);
    EXPECT_GE(Now() - start, 1199 * kTick);
    EXPECT_EQ(Carriage(), 40);
    EXPECT_FALSE(asic().IsHome());
}

TEST_P(ModelMove, FeederLoadsToTheSensorAndEjectsPastIt)
{
    const int sensor = 600;   // steps from the pick roller, the simulated feeder's
    const int length = 3000;  // steps of the sheet
    Mechanics([&](sim::SimMechanics& m) {
        m.setDrive(sim::SimDrive::Feeder);
        m.loadSheet(length);
        return 0;
    });
    bench->dev->transcript().setRecording(false);
    auto lead = [this] { return Mechanics([](sim::SimMechanics& m) { return m.sheetLead().value_or(-1); }); };

    // Fed while the paper path is clear: the sheet stops as its leading edge reaches the sensor.
    EXPECT_TRUE(asic().AdfSensor());
    EXPECT_TRUE(asic().AdfLoadPaper(true));
    EXPECT_FALSE(asic().AdfSensor());
    EXPECT_GE(lead(), sensor);
    EXPECT_LT(lead(), sensor + 30) << "stopped within a few polls";
    EXPECT_FALSE(Mechanics([](sim::SimMechanics& m) { return m.motorMoving(); }));

    // Fed out until the path is clear again: the trailing edge has just passed the sensor.
    EXPECT_TRUE(asic().AdfEjectPaper());
    EXPECT_TRUE(asic().AdfSensor());
    EXPECT_GE(lead(), sensor + length);
    EXPECT_LT(lead(), sensor + length + 30);

    // With the sheet stuck at the sensor the eject gives up at its limit.
    Mechanics([&](sim::SimMechanics& m) {
        m.loadSheet(length);
        m.faults().stuckSwitch(sim::SimSwitch::PaperPath) = true;
        return 0;
    });
    asic().Setting(PropRow::EjectPaperDelayTime, {300});
    const platform::Micros start = Now();
    EXPECT_FALSE(asic().AdfEjectPaper());
    EXPECT_GE(Now() - start, 299 * kTick);
    EXPECT_FALSE(Mechanics([](sim::SimMechanics& m) { return m.motorMoving(); })) << "stopped after";
}

TEST_P(ModelMove, FeedRunsItsWholeDistanceBeforeTheStop)
{
    Mechanics([](sim::SimMechanics& m) {
        m.setDrive(sim::SimDrive::Feeder);
        m.loadSheet(5000);
        return 0;
    });
    asic().Setting(PropRow::PaperForwardControl, {0, 0, 0});
    bench->dev->transcript().setRecording(false);
    auto lead = [this] { return Mechanics([](sim::SimMechanics& m) { return m.sheetLead().value_or(-1); }); };

    // The motor power goes off only once the feed has ended, so the sheet travels every step.
    EXPECT_TRUE(asic().MoveAdf(1000, false));
    EXPECT_EQ(lead(), 1000);
    EXPECT_FALSE(Mechanics([](sim::SimMechanics& m) { return m.motorMoving(); }));
    EXPECT_TRUE(asic().MoveAdf(-401, false));  // 200 pairs and one step
    EXPECT_EQ(lead(), 599);
    EXPECT_EQ(bench->dev->withChip([](sim::SimChip& c) { return c.readRegister(0x02) & 0x10; }), 0x10)
        << "motor power on after the stop";
}

INSTANTIATE_TEST_SUITE_P(Models, ModelMove,
                         testing::Values(test_model::kArdo, test_model::kCyra),
                         [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.model); });

}  // namespace
