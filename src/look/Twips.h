#pragma once

#include <QRect>

// The windows' layouts are written in twips, 15 to a pixel, rounded to the nearest
// pixel (a half pixel rounds up). Lengths are never negative.
constexpr int twips(int value) {
    return (2 * value + 15) / 30;
}

constexpr QRect twips(int left, int top, int width, int height) {
    return {twips(left), twips(top), twips(width), twips(height)};
}
