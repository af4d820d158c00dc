/*
 * Converts pointer offsets to angles and sectors, and sectors to the points where child pies and
 * labels go.
 */
#include "ui/LcPieGeometry.h"

#include <cmath>

namespace LcPieGeometry {

QPointF sectorDirection(int sector)
{
    const double a = 45.0 * sector * M_PI / 180.0;
    return QPointF(std::sin(a), -std::cos(a));
}

double angleFromUp(double dx, double dy)
{
    double degrees = std::atan2(dx, -dy) * 180.0 / M_PI;
    if (degrees < 0.0)
        degrees += 360.0;
    return degrees;
}

int sectorForAngle(double degrees)
{
    // Converting NaN or an infinity to int is undefined, so these are answered with sector 0.
    if (!std::isfinite(degrees))
        return 0;
    // Half a sector is added to centre the sectors on their directions: 30 gives 52 / 45 = 1, and
    // 350 gives 372 / 45 = 8, which wraps to 0.
    return (int(degrees + 22.5) / 45) % 8;
}

int sectorAt(const QPoint& pointer, const QPoint& centre, int deadZone)
{
    const double dx = pointer.x() - centre.x();
    const double dy = pointer.y() - centre.y();
    if (std::sqrt(dx * dx + dy * dy) <= deadZone)
        return -1;
    return sectorForAngle(angleFromUp(dx, dy));
}

QPoint childCentre(const QPoint& centre, int radius, int sector)
{
    const QPointF d = sectorDirection(sector);
    const double length = 2.0 * radius - 4.0;
    return centre + QPoint(int(length * d.x()), int(length * d.y()));
}

QPointF labelPoint(const QPoint& centre, int radius, int sector)
{
    return QPointF(centre) + sectorDirection(sector) * (radius + 50.0);
}

}  // namespace LcPieGeometry
