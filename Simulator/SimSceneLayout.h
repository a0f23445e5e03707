// Where a model's scenes lie: the bed, the film holder and the feeder's sheets, in inches.
//
// x runs along the sensor from its first element, y along the carriage's travel from the line the
// sensor sees at home (for feeder sheets: from the sheet's leading edge). The model's data gives
// them in its own units (Models/<Model>.sim.plist, "Scene"); SimScene builds what they hold.
#pragma once

namespace sim {

struct SimRect {
    double x = 0, y = 0, width = 0, height = 0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

struct SimSceneLayout {
    // Reflective bed: the glass (the housing all around it, the lid's backing under it), the white
    // calibration strip, the origin marks (a vertical and a horizontal black band) and the page
    // lying on the glass, which carries the chart 1 inch right of and below its top-left corner.
    struct Bed {
        bool present = false;
        SimRect glass, strip, verticalMark, horizontalMark, page;
    } bed;

    // Film holder for the transparency lamp: opaque except the clear calibration window and two
    // 36 x 24 mm frames (top-left corners given) holding a positive and a negative of the chart.
    struct FilmHolder {
        bool present = false;
        SimRect window;
        double positiveX = 0, positiveY = 0;
        double negativeX = 0, negativeY = 0;
    } film;

    // Feeder sheets: where a sheet's left edge lies across the sensor, its width and length. Both
    // sides carry the chart 1 inch from the sheet's left and leading edges as seen on that side;
    // with rearMirrored the rear sensor sees its side mirrored across the sheet.
    struct Feeder {
        bool present = false;
        double sheetLeft = 0, sheetWidth = 0, sheetLength = 0;
        bool rearMirrored = true;
    } feeder;
};

}  // namespace sim
