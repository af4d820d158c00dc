// The scene's GL set-up and its frame: the seven drawing passes, the X-ray
// pass, the pivot point, screen texts and the statistics label.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"
#include "framework/LcLog.h"
#include "framework/LcProgramFolders.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "framework/LcObjectFeature.h"
#include "framework/LcPreferences.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcStatisticsText.h"
#include "scene/LcXRayPass.h"
#include "ui/LcBitmapFont.h"
#include "ui/LcCamera.h"
#include "ui/LcShader.h"
#include "ui/LcTexture.h"

#include <QCoreApplication>
#include <QDir>
#include <QOpenGLContext>
#include <QLabel>

#include <algorithm>

namespace
{
// The data folder: the chosen one, else the working folder when it holds
// the shaders (the program runs inside its data folder), else the one
// beside the executable.
QString renderDataFolder()
{
    if (!lcDataFolder.isEmpty())
        return lcDataFolder;
    if (QDir(QStringLiteral("shaders")).exists())
        return QDir::currentPath();
    return QCoreApplication::applicationDirPath() + "/data";
}

// Without withAlpha, glColor3f sets alpha to 1, so the colour's own transparency is dropped.
void setColor(QOpenGLFunctions_2_0* gl, const QColor& c, bool withAlpha)
{
    if (withAlpha)
        gl->glColor4f(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
    else
        gl->glColor3f(float(c.redF()), float(c.greenF()), float(c.blueF()));
}
}  // namespace

void LcScene::slotOnPreferenceChanged(const QString&)
{
    readPreferences();
}

// Copies the preferences into members that the drawing and symmetry code read directly. Without a
// preferences object the members keep their values and no repaint is asked for.
void LcScene::readPreferences()
{
    if (!preferences)
        return;
    const LcPreferences& p = *preferences;
    wireframe = p.getBool("wireframe");
    seeThrough = p.getBool("seeThrough");
    alphaRender = p.getBool("alphaRender");
    smoothShade = p.getBool("smoothShade");
    wireframeMesh = p.getBool("wireframeMesh");
    centralVisible = p.getBool("centralVisible");
    meshesHiddenByReference = p.getBool("meshesHiddenByReference");
    meshColor = p.getColor("meshColor");
    selectedMeshColor = p.getColor("selectedMeshColor");
    alphaMeshColor = p.getColor("alphaMeshColor");
    selectedAlphaMeshColor = p.getColor("selectedAlphaMeshColor");
    meshSpecularColor = p.getColor("meshSpecularColor");
    highlightColor = p.getColor("highlightColor");
    symmetry = p.getBool("symmetry");
    // The symmetry code divides this and symmetryZeroSnap by the central unit scale and by 1000,
    // so a stored 5 means 0.005 at scale 1.
    symmetryTolerance = float(p.getInt("symmetryTolerance"));
    symmetryZeroSnap = float(p.getInt("symmetryZeroSnap"));
    snapDistance = float(p.getInt("snapDistance"));
    screenSelectPointSize = float(p.getInt("screenSelectPointSize"));
    highlightPointSize = p.getFloat("highlightPointSize");
    highlightLineWidth = p.getFloat("highlightLineWidth");
    yUp = p.getBool("yUp");
    backgroundGradColor1 = p.getColor("backgroundGradColor1");
    backgroundGradColor2 = p.getColor("backgroundGradColor2");
    darkBackgroundGradColor1 = p.getColor("darkBackgroundGradColor1");
    darkBackgroundGradColor2 = p.getColor("darkBackgroundGradColor2");
    gridColor = p.getColor("gridColor");
    darkGridColor = p.getColor("darkGridColor");
    gradientMode = p.getBool("gradientMode");
    darkMode = p.getBool("darkMode");
    if (interface)
        interface->repaint();
}

// Rebuilds the fixed set from disk. Everything in the list is deleted first, including programs
// bindShaderProgram added on demand, which come back at their next bind. Pointers obtained earlier
// from shader() must not be used after this call.
void LcScene::loadShaders()
{
    static const char* const names[] = {
        "referencemesh", "referencemeshflat", "contour", "alpha", "wireframe",
        "normals", "mesh", "alphamesh", "basic", "basicflat", "basicspecular",
        "basicflatspecular", "symplane", "flat"};
    for (auto& entry : shaders)
        delete entry.second;
    shaders.clear();
    const QString root = renderDataFolder() + "/shaders/";
    for (const char* name : names)
    {
        auto* program = new LcShader;
        program->init(QString::fromLatin1(name), interface, root + name + "/");
        shaders.emplace_back(QString::fromLatin1(name), program);
    }
}

// Looks up without building or binding. A program that isn't valid gives null just like an unknown
// name, so callers test the result.
LcShader* LcScene::shader(const QString& name) const
{
    for (const auto& entry : shaders)
        if (entry.first == name)
            return entry.second->isValid() ? entry.second : nullptr;
    return nullptr;
}

// Binds the named program and tells whether that worked. On failure LcShader::release is called,
// so a program bound earlier is not left in use for what the caller draws next.
bool LcScene::bindShaderProgram(const QString& name)
{
    auto entry = std::find_if(shaders.begin(), shaders.end(), [&name](const auto& e) { return e.first == name; });
    // Without a current context an unknown name fails and can be tried again later. A program that
    // turns out invalid stays in the list, so it is not built again at every bind.
    if (entry == shaders.end() && QOpenGLContext::currentContext())
    {
        // Programs only a feature uses are built on first use, not at every
        // start-up.
        auto* program = new LcShader;
        program->init(name, interface, renderDataFolder() + "/shaders/" + name + "/");
        shaders.emplace_back(name, program);
        // emplace_back may move the storage, so the old iterator is replaced by one to the new
        // last entry.
        entry = shaders.end() - 1;
    }
    if (entry != shaders.end() && entry->second->isValid())
    {
        entry->second->bind();
        return true;
    }
    LcShader::release();
    return false;
}

void LcScene::releaseShaderProgram()
{
    LcShader::release();
}

// The GL functions are resolved before anything uses them, and initModulesGL comes last, when
// shaders and symmetry texture have been dealt with. paintGL draws nothing while glReady is false.
void LcScene::initializeGL()
{
    readPreferences();
    glReady = initializeOpenGLFunctions();
    if (!glReady)
        lcLog(interface, "OpenGL failed to initialize!");
    loadShaders();
    if (!activeCamera && findCamera(QStringLiteral("perspective")) == nullptr)
        createCameras();
    // A repeated initializeGL finds the lists filled and keeps the existing modules and tools, but
    // still calls initModulesGL again.
    if (extensionManager && extensionManager->modules.isEmpty() && extensionManager->tools.isEmpty())
    {
        extensionManager->initModules();
        extensionManager->initTools();
    }
    lcLog(interface, "Load symmetry planes texture...");
    if (!symmetryPlaneTexture)
        symmetryPlaneTexture = new LcTexture;
    if (symmetryPlaneTexture->load(renderDataFolder() + "/textures/symplane.tga"))
        lcLog(interface, "Done");
    else
        lcLog(interface, "Error:", "Couldn't load texture!");
    lcLog(interface, "Init scene readers...");
    lcLog(interface, "Zovidiz ready");
    if (extensionManager)
        extensionManager->initModulesGL();
}

// Draws one pass: first the visible objects, then all tools. The attribute stack keeps state
// changes of the objects from reaching the tools, and those of the tools from reaching the next
// pass. A bound shader program is not part of that stack.
void LcScene::drawPass(int pass)
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // The copy keeps the loop's range intact if a draw call adds or removes objects.
    const QList<LcObject*> list = objects;
    for (LcObject* object : list)
        if (object->isVisible())
            object->draw(pass);
    glPopAttrib();
    glPopAttrib();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    if (extensionManager)
    {
        const QList<LcTool*> tools = extensionManager->tools;
        for (LcTool* tool : tools)
            tool->draw(pass);
    }
    glPopAttrib();
}

void LcScene::renderXRay()
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    LcShader::release();
    glEnable(GL_NORMALIZE);
    glPolygonOffset(1.0f, 1.0f);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Only entries an object really wrote come back, bound-checked against
    // its own count, so a miscounting object cannot make the pass draw
    // garbage.
    const QList<LcObject*> list = objects;
    // The elements refer to objects by their position in this list, so collecting and drawing must
    // use the same copy.
    const QVector<LcXRayElement> elements = collectXRayElements(list, alphaRender);
    if (elements.isEmpty())
    {
        glDisable(GL_COLOR_MATERIAL);
        // This early way out must pop as well, or each frame without elements would leave an entry
        // on the limited attribute stack.
        glPopAttrib();
        return;
    }
    if (alphaRender)
    {
        glEnable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        if (LcShader* program = shader("alphamesh"))
            program->bind();
        setColor(this, alphaMeshColor, true);
    }
    else
    {
        glEnable(GL_BLEND);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        if (LcShader* program = shader("mesh"))
            program->bind();
        setColor(this, meshColor, false);
        const GLfloat specular[] = {float(meshSpecularColor.redF()), float(meshSpecularColor.greenF()),
                                    float(meshSpecularColor.blueF()), 1.0f};
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    }
    glEnable(GL_CULL_FACE);
    for (const LcXRayElement& element : elements)
    {
        if (element.objectIndex < 0 || element.objectIndex >= list.size())
            continue;
        list[element.objectIndex]->drawDepthElement(element.elementIndex);
    }
    LcShader::release();
    glPopAttrib();
}

void LcScene::drawScreenText(const QString& text, int x, int y)
{
    const QByteArray bytes = text.toUtf8();
    // The given y counts down from the top, while the text call gets it counted from the other
    // edge: y 20 in a 600 pixel high view becomes 580.
    drawBitmapText(bytes.constData(), x, viewportHeight - y);
}

// The feature texts and names come from the selected object, but the counts add up all objects of
// the scene, hidden ones included. With nothing selected the text is empty.
QString LcScene::statisticsText()
{
    if (!selectedObject)
        return QString();
    LcStatistics s;
    for (LcObjectFeature* feature : selectedObject->features)
    {
        QString text;
        if (feature && feature->getInfoText(text))
            s.featureBlocks.append({feature->friendlyName, text});
    }
    s.objectName = selectedObject->name;
    s.objectDisplayName = selectedObject->friendlyName;
    s.objectInfo = selectedObject->getInfoText();
    for (LcObject* object : objects)
    {
        if (auto* reference = qobject_cast<LcReferenceMesh*>(object))
        {
            s.referenceVertices += reference->vertexCount;
            s.referenceTriangles += reference->getTriangleCount();
        }
        else if (object->className == QLatin1String("LcMesh"))
        {
            auto* mesh = static_cast<LcMesh*>(object);
            s.meshVertices += mesh->vertices.size();
            s.meshEdges += mesh->edges.size();
            s.meshFaces += mesh->faces.size();
            for (const LcMesh::Face& face : mesh->faces)
            {
                if (face.count == 3)
                    ++s.meshTriangleFaces;
                // A face with n corners splits into n - 2 triangles: a quad adds 2, a pentagon 3.
                // The check keeps faces with fewer than three corners from wrapping the unsigned
                // sum.
                if (face.count >= 3)
                    s.meshTriangulated += uint64_t(face.count - 2);
            }
        }
    }
    return buildStatisticsText(s);
}

void LcScene::paintGL()
{
    if (!glReady || (interface && interface->closing))
        return;
    // Pass 0 and the grid are drawn before applySceneTransform; the passes from 1 on come after
    // it.
    drawPass(0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    if (activeCamera)
        activeCamera->drawGrid();
    applySceneTransform();
    drawPass(1);
    drawPass(2);
    if (symmetryViewShown)
    {
        drawSymmetryPlanes();
        drawMirroredHoverPoint();
    }
    else if (symmetry)
    {
        drawMirroredHoverPoint();
    }
    if (activeSymmetryPlane && symmetryViewShown && lastMirrorSnapped)
        drawZeroSnapIndicator();
    drawPass(3);
    // With the depth cleared, whatever is drawn from here on is no longer hidden by the passes
    // before.
    if (seeThrough)
        glClear(GL_DEPTH_BUFFER_BIT);
    drawPass(4);
    if (!centerOnCentralObject && activeCamera)
    {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        LcShader::release();
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
        glEnable(GL_BLEND);
        // White under this blend gives one minus the colour already there, so the pivot shows
        // inverted: light on dark ground and dark on light.
        glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_LIGHTING);
        glColor3f(1.0f, 1.0f, 1.0f);
        glPointSize(4.0f);
        const Point3& pivot = activeCamera->getPivot();
        glBegin(GL_POINTS);
        glVertex3f(pivot.x, pivot.y, pivot.z);
        glEnd();
        glPopAttrib();
    }
    renderXRay();
    drawPass(5);
    glDisable(GL_POLYGON_OFFSET_FILL);
    if (setPixelProjection)
        setPixelProjection();
    drawPass(6);
    if (drawViewOverlays)
        drawViewOverlays();
    // The pop must reach the same modelview stack the push used, whatever matrix mode the two
    // callbacks before it left.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // Runs every frame and, with an object selected, walks the faces of all meshes.
    if (statisticsLabel)
        statisticsLabel->setText(statisticsText());
}

// GL objects must be deleted with their context current, so the view makes it current first.
// Clearing the list and the pointer lets initializeGL build everything anew.
void LcScene::releaseRenderResources()
{
    if (view && glReady)
        view->makeContextCurrent();
    for (auto& entry : shaders)
        delete entry.second;
    shaders.clear();
    delete symmetryPlaneTexture;
    symmetryPlaneTexture = nullptr;
}
