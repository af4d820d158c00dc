#pragma once

// Thin wrappers around immediate-mode OpenGL 2.0 calls. They draw into
// whatever context and matrices are current.

#include "common/Point3.h"

class QColor;

void glVertexPoint(const Point3& p);
void glNormalPoint(const Point3& p);
void glVertex2Point(const Point3& p);

void setGlColor3Plain(float r, float g, float b);
// The colour's alpha is ignored.
void setGlColor3(const QColor& color);
// An alpha of exactly 1.0 means "use the colour's own alpha".
void setGlColor4(const QColor& color, float alpha = 1.0f);

// Material colours: red, green and blue come from the colour; the fourth
// component is always 1.
void setGlMaterialDiffuse(const QColor& color);
void setGlMaterialDiffuseFront(const QColor& color);
// The colour's alpha encodes the shininess (alpha × 128).
void setGlMaterialSpecular(const QColor& color);

// Circle outline of 362 vertices in the z = 0 plane of the current matrices.
void drawGlCircle(float x, float y, float radius);

// Issues the eight textured vertices of a square of side 2·halfSize centred
// at center and facing along normal; the caller wraps them in GL_QUADS
// (two quads that each repeat one corner) or GL_LINES (its outline).
void drawOrientedTexturedQuad(const Point3& center, const Point3& normal, float halfSize);
