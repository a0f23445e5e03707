// The chart's four crosses checked where a film frame's scan puts them: their distances (90 % of
// the chart's width apart across, 85 % of its height down) and the top-left one's place in the
// scanned window.
#pragma once

#include <gtest/gtest.h>

#include "ChartMeasure.h"
#include "DemoPlan.h"

// To 1.5 pixels, and the top-left cross to downTolerance pixels down the page.
inline void ExpectChartCrosses(const ChartFit& fit, const ScanImage& image, const demo::Window& chart,
                               const demo::Window& window, double downTolerance = 1.5)
{
    const double across = 0.90 * chart.width * image.xDpi, down = 0.85 * chart.height * image.yDpi;
    const auto& c = fit.crosses;
    EXPECT_NEAR(c[1].x - c[0].x, across, 1.5) << "top crosses";
    EXPECT_NEAR(c[3].x - c[2].x, across, 1.5) << "bottom crosses";
    EXPECT_NEAR(c[2].y - c[0].y, down, 1.5) << "left crosses";
    EXPECT_NEAR(c[3].y - c[1].y, down, 1.5) << "right crosses";
    const double x = (chart.x + 0.05 * chart.width - window.x) * image.xDpi;
    const double y = (chart.y + 0.075 * chart.height - window.y) * image.yDpi;
    EXPECT_NEAR(c[0].x, x, 1.5) << "the top-left cross across";
    EXPECT_NEAR(c[0].y, y, downTolerance) << "the top-left cross down";
}
