// The scaling of a form's description to the screen's pixel density: the
// rounding, the form's scaled positions and sizes, and the height of a line
// of its font.
#include "ui/Ui.h"

int ScaleBy(int value, int numerator, int denominator) {
    // Positions and sizes of a window and densities of a screen are small
    // enough that the product fits in an int.
    const int product = value * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const int magnitude = product < 0 ? -product : product;
    const int divisor = denominator < 0 ? -denominator : denominator;
    const int result = (magnitude + divisor / 2) / divisor;
    return negative ? -result : result;
}

int TForm::Scale(int designed) const {
    if (PixelsPerInch == DesignPixelsPerInch) return designed;
    return ScaleBy(designed, PixelsPerInch, DesignPixelsPerInch);
}

int TForm::ScaleExtent(int start, int length) const {
    return Scale(start + length) - Scale(start);
}

int TForm::LineHeight(int designed) const {
    const int scaled = Scale(designed);
    return TextHeight > scaled ? TextHeight : scaled;
}
