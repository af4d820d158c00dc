// The faces of an editable mesh as the program's window draws them: lit by
// the scene's "mesh" program in its transparent pass, with per-vertex
// normals while "smoothShade" is on and one normal per face while it is
// off, and in the alpha colours through "alphamesh" with "alphaRender".
// Read back from the viewport's framebuffer.

#include "FeatureWindow.h"

#include "framework/LcPreferences.h"
#include "objects/mesh/LcMesh.h"

#include <QImage>

#include <cmath>

namespace
{

class MeshShadingWindowTest : public FeatureWindow
{
protected:
    QImage frame()
    {
        scene->readPreferences();
        window->viewport->update();
        return window->viewport->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    static int brightness(QRgb c) { return qRed(c) + qGreen(c) + qBlue(c); }
};

}  // namespace

TEST_F(MeshShadingWindowTest, FacesAreLitSmoothOrFlatAndInAlphaColours)
{
    // The reference gives the view its unit and stays hidden behind the
    // mesh, which is the same sphere as an editable mesh.
    LcReferenceMesh* reference = loadReference("ref.obj", sphereObj(1.0f));
    ASSERT_NE(reference, nullptr);
    reference->setButtonChecked(QStringLiteral("visible"), false);
    const QString path = hub->path() + "/ball.obj";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(sphereObj(1.0f, 12, 24));
    }
    LcMesh* mesh = scene->loadMesh(path);
    ASSERT_NE(mesh, nullptr);
    ASSERT_FALSE(mesh->faces.empty());
    LcPreferences* preferences = window->globalPreferences;
    ASSERT_NE(preferences, nullptr);
    preferences->setBool("wireframe", false);
    preferences->setBool("wireframeMesh", false);
    preferences->setBool("alphaRender", false);
    preferences->setBool("smoothShade", true);
    mesh->setButtonChecked(QStringLiteral("visible"), true);

    const QPoint centre = pixelOf(Point3(0, 0, 0));
    ASSERT_TRUE(QRect(0, 0, window->viewport->width(), window->viewport->height()).contains(centre));
    const QImage smooth = frame();

    mesh->setButtonChecked(QStringLiteral("visible"), false);
    const QImage empty = frame();
    mesh->setButtonChecked(QStringLiteral("visible"), true);

    // The sphere covers its centre, and the light falls off towards its rim:
    // along a row through the centre, the faces' brightness varies.
    EXPECT_NE(smooth.pixel(centre), empty.pixel(centre));
    int lo = 1 << 20, hi = -1, covered = 0;
    for (int x = 0; x < smooth.width(); ++x)
    {
        const QPoint p(x, centre.y());
        if (smooth.pixel(p) == empty.pixel(p))
            continue;
        ++covered;
        lo = std::min(lo, brightness(smooth.pixel(p)));
        hi = std::max(hi, brightness(smooth.pixel(p)));
    }
    ASSERT_GT(covered, 20);
    EXPECT_GT(hi - lo, 30) << "lit faces are not one flat colour";

    // Flat shading: one normal per face, so the picture changes, while the
    // silhouette stays.
    preferences->setBool("smoothShade", false);
    const QImage flat = frame();
    EXPECT_NE(flat.pixel(centre), empty.pixel(centre));
    int differing = 0;
    for (int x = 0; x < smooth.width(); ++x)
        differing += smooth.pixel(x, centre.y()) != flat.pixel(x, centre.y()) ? 1 : 0;
    EXPECT_GT(differing, 5);

    // The alpha colours through "alphamesh": yet another picture over the
    // same silhouette.
    preferences->setBool("smoothShade", true);
    preferences->setBool("alphaRender", true);
    const QImage alpha = frame();
    EXPECT_NE(alpha.pixel(centre), empty.pixel(centre));
    EXPECT_NE(alpha.pixel(centre), smooth.pixel(centre));
    preferences->setBool("alphaRender", false);
}
