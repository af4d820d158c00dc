#pragma once

#include <QPoint>
#include <QPointF>

// The geometry of a pie menu in widget coordinates (y downward): eight
// compass sectors clockwise from the top, 45 degrees wide, centred on
// their directions.
namespace LcPieGeometry {

// Sector i points along (sin 45i, -cos 45i): 0 up, 2 right, 4 down, 6 left.
QPointF sectorDirection(int sector);
// The clockwise angle in degrees from the up direction to (dx, dy), in
// 0..360.
double angleFromUp(double dx, double dy);
// The sector an angle falls in: 337.5 up to 22.5 (exclusive) is sector 0.
int sectorForAngle(double degrees);
// The sector under the pointer, or −1 within the dead zone (a distance of
// at most deadZone from the centre).
int sectorAt(const QPoint& pointer, const QPoint& centre, int deadZone);
// Where the child pie of a sector opens: 2r − 4 pixels along its direction.
QPoint childCentre(const QPoint& centre, int radius, int sector);
// The label point of a sector on the circle of radius r + 50.
QPointF labelPoint(const QPoint& centre, int radius, int sector);

}  // namespace LcPieGeometry
