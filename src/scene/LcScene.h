#pragma once

#include "framework/LcSceneServices.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QOpenGLFunctions_2_0>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QColor>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/Point3.h"
#include "common/LcMeshMatrixOps.h"
#include "objects/mesh/LcMeshElements.h"
#include "common/LcRay.h"
#include "scene/LcReferenceSurface.h"
#include "scene/LcSceneView.h"
#include "scene/LcSymmetryPlane.h"

class LcCamera;
class LcConnection;
class LcExtensionManager;
class LcObjectInspector;
class LcSceneTreeView;
class LcToolOptionsView;
class LcInterfaceServices;
class LcShader;
class LcTexture;
class QLabel;
class LcMesh;
class LcObject;
class LcPreferences;
class LcReferenceMesh;
class LcSceneElementReader;
class LcSketch;
struct LcEvent;
struct LcSelectionRecord;

// The document: owns every scene object and hands out object ids.
class LcScene : public QObject, public QOpenGLFunctions_2_0, public LcSceneServices
{
    Q_OBJECT
public:
    LcScene(LcInterfaceServices* interface, LcPreferences* preferences, QObject* parent = nullptr);
    ~LcScene() override;

    LcInterfaceServices* interface = nullptr;
    LcPreferences* preferences = nullptr;
    // The registry that gives entering objects their features and switches
    // tools with the selection (not owned; null in tests without one).
    LcExtensionManager* extensionManager = nullptr;
    // The main window's panel docks (not owned; null without a window). The
    // inspector follows the selection and lets go of a deleted object's panel.
    LcSceneTreeView* sceneTreeView = nullptr;
    LcObjectInspector* inspectorView = nullptr;
    // The bake view, driven like the inspector (the window registers it).
    LcObjectInspector* bakeView = nullptr;
    LcToolOptionsView* toolOptionsView = nullptr;

    // Objects by id
    // ---------------------------------------------------------------------
    // Every scene object in insertion order (owned). Lookup by id walks it.
    QList<LcObject*> objects;

    // Appends the object; a non-zero id is given to it unchanged, id 0 gives
    // it the largest id in use plus one (1 in an empty scene). Sends
    // application event 1. Nothing for a null object.
    void addObject(LcObject* object, uint32_t id);
    // The first object with the id, or null (logs a warning then).
    LcObject* findObject(uint32_t id) override;
    QObject* sceneObject() override { return this; }
    const QList<LcObject*>& getObjects() const override { return objects; }
    // Destroys the object with the id after its delete hook; unless
    // keepViewsBlocked, views, repaint and events are released afterwards
    // and application event 1 is sent.
    void deleteObject(uint32_t id, bool keepViewsBlocked = false);
    // Passes an application event to every object, in list order.
    void processEvent(const LcEvent& event);

    // Meshes under reference meshes
    // ---------------------------------------------------------------------
    // The reference mesh new meshes go under, or null.
    LcReferenceMesh* activeReferenceMesh = nullptr;
    // An empty mesh under the reference mesh (null: the active one) in the
    // group, inserted at the index of its child list (-1: appended), added
    // to the scene under the id (0: a new id). Null without a reference mesh.
    LcMesh* createMesh(const QString& name, LcReferenceMesh* referenceMesh, uint32_t id,
                       int groupIndex, int insertIndex);

    // Geometry clipboard (LcSceneClipboard.cpp)
    // ---------------------------------------------------------------------
    // Self-contained mesh elements: emptied only by the next copy or cut,
    // kept across scene changes, pasted any number of times.
    LcMeshElements clipboard;
    // The mesh copy, cut and paste use when given none; null when the mesh
    // is destroyed.
    QPointer<LcMesh> activeMesh;
    // Fill the clipboard from the mesh's selection (cut also deletes it);
    // true when the clipboard is not empty afterwards. False without a mesh.
    bool copyGeometry(LcMesh* mesh = nullptr);
    bool cutGeometry(LcMesh* mesh = nullptr);
    // Appends the clipboard to the mesh and selects it; true when something
    // was pasted.
    bool pasteGeometry(LcMesh* mesh = nullptr);

    // Makes the reference mesh the active one (deactivating the others), or
    // leaves none active when the flag is false.
    void setActiveReferenceMesh(LcReferenceMesh* referenceMesh, bool active);
    // Active and selected; the other reference meshes lose their group selection.
    void selectReferenceMesh(LcReferenceMesh* referenceMesh);
    // Clears every group selection, then selects the group (0: none).
    void selectReferenceMeshGroup(LcReferenceMesh* referenceMesh, int groupIndex);
    // Moves the mesh under the other reference mesh into the group and
    // selects it; not an undo step. Nothing when either id names nothing.
    void moveMeshToReferenceMesh(uint32_t meshId, uint32_t referenceMeshId, int groupIndex);
    // Deletes every object (meshes before their reference meshes) and
    // forgets the active tool without deactivating it.
    void clearObjects();

    // Selection and central object
    // ---------------------------------------------------------------------
    LcObject* selectedObject = nullptr;
    // Deselects every object, then selects the given one (null: none).
    void selectObject(LcObject* object) override;
    LcObject* getSelectedObject() const override { return selectedObject; }
    void selectObjectById(uint32_t id);
    // A new record of the selected object, owned by the caller.
    LcSelectionRecord* backupSelection() override;
    // Asks the recorded object to select itself with its recorded inner
    // selection. A record of id 0 (nothing was selected) selects nothing; a
    // record whose object is gone changes nothing.
    void restoreSelection(const LcSelectionRecord* record) override;
    // Clears the central flag of every object and sets it on the given one.
    void setCentralObject(LcObject* object) override;

    // View geometry
    // ---------------------------------------------------------------------
    // The viewport's context, projection and camera ray (not owned; null
    // until the main window sets it).
    LcSceneView* view = nullptr;
    // The object whose unit scale defines the view unit, or null.
    LcObject* centralObject = nullptr;
    LcObject* getCentralObject() const override { return centralObject; }

    // The central object's unit scale, 1 without a central object.
    float getCentralUnitScale() const;
    void makeViewportCurrent();
    // Window x, y (from the top) and depth of a scene point; depth −1 outside
    // the depth range. Without a viewport the result is (0, 0, −1).
    void projectToScreen(Point3& window, const Point3& point, bool makeCurrent,
                         bool clampToWindow);
    // The view ray through the pixel; the direction is normalised. The
    // outputs are left as they are without a viewport or camera.
    void unprojectScreenPoint(int x, int y, Point3& origin, Point3& direction);
    // A new ray through the pixel, owned by the caller.
    LcRay* createScreenRay(int x, int y);
    void fillScreenRay(int x, int y, LcRay& ray);
    static void randomizeRayColor(LcRay& ray);
    float sceneToViewLength(float length, bool fromThousandths) const;
    float viewToSceneLength(float length, bool fromThousandths) const override;
    // Pixel distance between the window positions of two scene points
    // (clamped into the window, depth ignored).
    float getScreenDistance(const Point3& a, const Point3& b, bool makeCurrent);
    // Where the view ray through the pixel meets the plane (the whole line
    // counts); false when the ray runs parallel to it or there is no view.
    bool intersectScreenRayWithPlane(int x, int y, const Point3& planeNormal,
                                     const Point3& planePoint, Point3& point);
    // Camera axes read back from the current GL model-view matrix.
    Point3 getViewDirection() const;
    void getEyePositionAndUpVector(Point3& eye, Point3& up) const;
    // Sixteen floats row by row: right, up, view direction, (0, 0, 0, 1).
    void getCameraRotationMatrix(float matrix[16]) const;
    // True when the view pivots on the central object's centre; false after
    // the camera pivot was moved to a point.
    bool centerOnCentralObject = true;
    // Multiplies the current GL model-view matrix by the scene transform
    // (scale by the central unit scale, then move the pivot to the origin),
    // or by its exact inverse. A unit scale of 0 or not finite counts as 1.
    void applySceneTransform();
    void undoSceneTransform();
    // The plane containing the view rays through two pixels (y from the
    // bottom). Logs and leaves the outputs without a camera.
    void getViewPlane(int x1, int y1, int x2, int y2, Point3& point, Point3& normal);
    // The viewport's GL selection pick of the object's named elements at the
    // pixel (y from the top); -1 when nothing is there or without a view.
    int32_t selectionPick(LcObject* drawable, int x, int y, int size);
    // The viewport's height minus y (window y from the top ↔ GL y).
    int flipY(int y) const;
    void getViewportRect(int rect[4]) const;
    // Written by the viewport when GL is initialised and on every resize.
    int viewportWidth = 0;
    int viewportHeight = 0;
    int viewportRect[4] = {0, 0, 0, 0};

    // Reference-surface queries
    // ---------------------------------------------------------------------
    // The reference meshes in load order (each also in objects); a mesh
    // index in the queries is a position in this list.
    QList<LcReferenceSurface*> referenceMeshes;

    // Nearest hit over all reference meshes (smallest |t|, the earlier mesh
    // on ties). On a miss the record is left exactly as it was. Without
    // the normal the hit keeps the record's normal; referenceHitNormal
    // gives it afterwards (a caller with many rays looks the normals up
    // together, so that their memory reads overlap).
    bool intersectReferenceMeshes(const LcRay& ray, LcRayHit& hit, bool bothDirections,
                                  bool frontFacesOnly, bool visibleOnly, bool withNormal = true);
    bool intersectReferenceMeshList(const LcRay& ray, LcRayHit& hit, bool bothDirections,
                                    bool frontFacesOnly, bool visibleOnly,
                                    const QList<LcReferenceSurface*>& meshes, bool withNormal = true);
    // The normal a hit of intersectReferenceMeshes on that mesh and
    // triangle carries; false (normal unchanged) when it would keep the
    // record's own.
    bool referenceHitNormal(int meshIndex, uint32_t triangle, Point3& normal) const;
    // One mesh: meshIndex 0 on a hit; a miss sets hit to false.
    bool intersectReferenceMesh(const LcRay& ray, LcRayHit& hit, bool bothDirections,
                                bool frontFacesOnly, LcReferenceSurface* mesh);
    // Appends every hit (not sorted by t) to the list.
    bool intersectReferenceMeshesAll(const LcRay& ray, const LcRayHit& templateHit,
                                     std::vector<LcRayHit>& hits, bool bothDirections,
                                     bool frontFacesOnly, bool visibleOnly);
    // Nearest surface point over all meshes within maxDistance (negative: no
    // limit); the outputs are written only on success.
    bool closestPointOnReferenceMeshes(const Point3& point, Point3& closest, Point3& normal,
                                       int& meshIndex, uint32_t& triangle, bool visibleOnly,
                                       int groupFilter, float maxDistance);
    bool closestPointOnReferenceMesh(const Point3& point, Point3& closest, Point3& normal,
                                     uint32_t& triangle, LcReferenceSurface* mesh,
                                     int groupFilter, float maxDistance);
    // Nearest reference-mesh vertex over all meshes (strictly smaller
    // squared distance wins); the outputs are written only on success.
    bool closestVertexOnReferenceMeshes(const Point3& point, Point3& position, Point3& normal,
                                        int& meshIndex, uint32_t& vertex, bool visibleOnly,
                                        int groupFilter);
    // Empties the list, then appends the plane's cut of every mesh, tagged
    // with the mesh index. True when some mesh was cut.
    bool intersectReferenceMeshesWithPlane(const Point3& planePoint, const Point3& planeNormal,
                                           std::vector<LcLaserLine>& lines, bool visibleOnly);
    // Rays from a circle of `rayCount` points around the centre (radius
    // along `direction` × `axis`, turned about the axis), each along the
    // direction turned alike; keeps the hit nearest to centre + radius ·
    // direction. sameSideOnly ignores hits behind the centre. Only point and
    // normal of the out record are written.
    bool castCircleRays(const Point3& center, const Point3& direction, const Point3& axis,
                        float radius, LcRayHit& hit, bool frontFacesOnly, bool visibleOnly,
                        bool sameSideOnly, int rayCount);

    // Hover pick state, written by the viewport's pick under the cursor.
    Point3 hoverRayOrigin;
    Point3 hoverRayDirection;
    LcRayHit hoverHit;
    bool overReferenceMesh = false;
    int32_t hoverX = 0;
    int32_t hoverY = 0;
    float hoverT = 0.0f;
    Point3 hoverPoint;
    Point3 hoverNormal;
    Point3 mirroredHoverRayOrigin;
    Point3 mirroredHoverRayDirection;
    Point3 mirroredHoverPoint;
    Point3 mirroredHoverNormal;

    // Symmetry planes
    // ---------------------------------------------------------------------
    QList<LcSymmetryPlane*> symmetryPlanes;        // owned, in the order of adding
    QList<LcSymmetryPlane*> symmetryPlanesBackup;  // owned copies taken before an edit
    LcSymmetryPlane* activeSymmetryPlane = nullptr;
    bool symmetry = false;
    bool symmetryViewShown = false;
    // Thousandths of the view unit.
    float symmetryTolerance = 0.0f;
    float symmetryZeroSnap = 0.0f;
    // Whether the y axis points up (else z does): imported files are turned
    // into the scene's frame and OBJ exports out of it. From the preference
    // "yUp" at construction; the scene file may replace it.
    bool yUp = true;
    // The latest mirrorPoint with an active plane.
    Point3 lastMirrorSource;
    Point3 lastMirrorResult;
    bool lastMirrorSnapped = false;
    float lastMirrorSnapWeight = 0.0f;

    bool addSymmetryPlane(const QString& name, const QString& text, const Point3& position,
                          const Point3& normal, int32_t readOnly);
    void addDefaultSymmetryPlanes();
    void deleteSymmetryPlane(const QString& name);
    void clearSymmetryPlanes();
    LcSymmetryPlane* findSymmetryPlane(const QString& name) const;
    void selectSymmetryPlane(const QString& name);
    void backupSymmetryPlanes();
    QString makeUniqueSymmetryPlaneName(const LcSymmetryPlane* plane) const;
    QString makeUniqueSymmetryPlaneText(const LcSymmetryPlane* plane) const;
    // Reflects the point across the active plane (the point itself without
    // one). With zeroSnap a point within the zero-snap distance of its mirror
    // is moved, together with the result, onto their midpoint.
    Point3 mirrorPoint(Point3& point, bool zeroSnap);
    // The reflection mirrorPoint makes without zero snap, in the same
    // arithmetic (the same bits), recording nothing: safe to call from many
    // threads while the planes do not change.
    Point3 reflectPoint(const Point3& point) const;
    Point3 mirrorVector(const Point3& vector) const;
    Point3 projectOntoSymmetryPlane(const Point3& point) const;
    // Signed plane parameter (the distance for a unit normal); 0 without an
    // active plane.
    float getSymmetryPlaneDistance(const Point3& point) const;
    bool isSameSideOfSymmetryPlane(const Point3& a, const Point3& b) const;
    // The symmetryTolerance preference in scene lengths.
    float getSymmetryTolerance() const;

    // Document, scene file and backup (LcSceneDocument.cpp, LcSceneCameras.cpp,
    // LcSceneFile.cpp, LcSceneBackup.cpp, LcSceneFileCommands.cpp,
    // LcSceneReferenceLoad.cpp)
    // ---------------------------------------------------------------------
    // Handed to the objects and readers the scene creates (not owned).
    LcConnection* connection = nullptr;
    // "untitled", or the full path of the scene file after a load or save.
    QString name = QStringLiteral("untitled");
    bool saved = false;
    // True while the scene has no file of its own.
    bool untitled = true;
    // The camera presets (each also in objects) and the one that renders.
    // Guarded: deleting the scene's objects deletes them.
    QList<QPointer<LcCamera>> cameras;
    QPointer<LcCamera> activeCamera;
    // The scene's sketch lines (a child of the scene, never replaced).
    LcSketch* mainSketch = nullptr;
    // The scene-file element readers (children of the scene).
    QList<LcSceneElementReader*> elementReaders;
    // Absolute path of the recovery record ("recovery.dat" in the data
    // folder, set by the main window); empty: no record is kept.
    QString recoveryFilePath;
    // Backups this program wrote (or took over from a crashed run): only
    // these are ever overwritten or removed.
    QSet<QString> ownBackupPaths;
    // The backup the untitled scene was recovered from, until it is saved.
    QString recoveredBackupPath;
    // While a scene file is read: saved object id -> id the object was given.
    QHash<uint32_t, uint32_t> sceneFileIds;

    // saved = false and the window title with "*".
    void setModified();
    void updateWindowTitle();
    // Empties the scene (asks first unless forced, when unsaved with a
    // reference mesh); false when the user declined.
    bool newScene(bool force);
    // Deletes every object, the sketch lines and the symmetry planes; for shutdown.
    void clearScene();
    // The selected mesh becomes the active mesh; null when no mesh is selected.
    LcMesh* activateSelectedMesh();
    void createCameras();
    void selectCamera(const QString& cameraName);
    LcCamera* findCamera(const QString& name) const;
    // The view pivots on the central object again; the camera resets its view.
    void centerCamera();
    // The active reference mesh becomes central, then as centerCamera.
    void centerOnActiveReferenceMesh();
    // Pivots the camera on the selected mesh's selection centre, or on the
    // point under the cursor; frames everything when there is neither.
    void frameSelection();
    // On a mouse release: selects the hovered reference mesh and, with Ctrl
    // held, its hovered group.
    void selectHoveredReferenceMesh();
    void restartCurrentTool();
    void createSceneReaders();
    // The whole scene to the path, atomically; a backup shows no progress and
    // raises no alert. Never changes name, saved or untitled.
    bool writeSceneFile(const QString& path, bool backup);
    // Adds the scene file's content to the scene; on failure
    // sceneReadError says why.
    bool readSceneFile(const QString& path);
    QString sceneReadError;
    // What can be checked of a scene file without reading it into the
    // scene: XML, root, version, every element known, every mesh under a
    // reference mesh of the file. False with the reason otherwise.
    bool checkSceneDocument(const QByteArray& data, QString& reason) const;
    bool checkSceneFile(const QString& path, QString& reason) const;
    // True when the scene holds anything a scene file keeps.
    bool holdsSceneContent() const;
    // Loads the scene file in place of the open scene, which is kept when
    // the file fails; every failure is shown with its reason.
    bool replaceSceneFromFile(const QString& path);
    // The id the object saved under the id was given by the running read
    // (the id itself when it was kept or is unknown).
    uint32_t sceneFileObjectId(uint32_t savedId) const;
    // A saved id as the object may take it: 0 when it is 0, 2^31 or more,
    // or already in use (a warning names it then); the caller records the
    // mapping once the object has its id.
    uint32_t acceptSavedObjectId(uint32_t savedId);
    // "<folder of name>/<file name of name>.bak", its suffix kept, so two
    // scenes never share one; a file of that name that this program did
    // not write is left alone and "<file name>.<n>.bak" taken instead
    // (empty when none of those is free).
    QString backupPath(const QString& sceneName) const;
    void saveBackup();
    // Removes the backups this program wrote for the scene file and the
    // recovery record when it names one of them: the file is newer than
    // any backup of it once it has been saved.
    void discardBackups(const QString& sceneName);
    // Removes every backup this program wrote and the record naming one of
    // them (a clean quit).
    void discardAllBackups();
    // Reads the recovery record: the backup's path and the scene file it
    // backs up (empty for records that name only the backup).
    bool readRecoveryRecord(QString& backup, QString& sceneFile) const;
    bool loadBackup(const QString& path);
    bool loadSceneFile(const QString& path);
    bool loadSceneFromDialog();
    bool saveScene(bool saveAs);
    // Loads the file as a new reference mesh named after `name`, added under
    // the id (0: a new one) without changing the selection; events 2 and 1.
    LcReferenceMesh* loadReferenceMeshWithId(const QString& meshName, const QString& path,
                                             uint32_t id);

    // Loading files and the gathered reference geometry (LcSceneFileLoad.cpp,
    // LcSceneReferenceLoad.cpp, LcSceneMeshLoad.cpp, LcSceneGathering.cpp)
    // ---------------------------------------------------------------------
    // A file named on the command line or in the recent files: a scene file
    // or a reference mesh by its lower-case suffix; anything else is ignored.
    void loadFile(const QString& path);
    // A file dropped on the window: a scene file, or an OBJ or .lcr file
    // loaded as an undoable reference-mesh load; anything else is ignored.
    void dropFile(const QString& path);
    // A new reference mesh named after the file, added under a new id and
    // made the selected, active and central object. Null when the load failed.
    LcReferenceMesh* loadReferenceMesh(const QString& path);
    // Read the mesh's own file, or another one, into a fresh reference mesh
    // and move the geometry over only when that succeeded: a failure keeps
    // the old geometry, name and path. Sends event 3 (reload) or 4
    // (replace), then 1.
    bool reloadReferenceMesh(LcReferenceMesh* referenceMesh);
    bool replaceReferenceMesh(LcReferenceMesh* referenceMesh, const QString& path);
    // A mesh read from a mesh file under the reference mesh (null: the active
    // one) in the group, added under the id (0: a new one). Null (and the
    // half-built mesh deleted) when the file could not be read.
    LcMesh* loadMeshUnderReferenceMesh(const QString& path, const QString& name,
                                       LcReferenceMesh* referenceMesh, uint32_t id,
                                       int groupIndex, int* outIndex = nullptr);
    // A mesh file as a new selected mesh under the active reference mesh in
    // its selected group; null silently without an active reference mesh.
    LcMesh* loadMesh(const QString& path);
    // The triangles of every visible reference mesh (its selected group, or
    // else its visible groups) with the unused vertices dropped, as one
    // matrix mesh; the mask variant adds each kept vertex's mask value.
    void gatherReferenceGeometry(Eigen::MatrixXd& V, Eigen::MatrixXi& F);
    void gatherReferenceGeometryWithMask(Eigen::MatrixXd& V, Eigen::VectorXd& M,
                                         Eigen::MatrixXi& F);
    // Refills the mesh's guideDirections from the main sketch's lines; with
    // orient, directions on one triangle are flipped to agree before they
    // are averaged.
    void getSketchGuideDirections(LcReferenceMesh* referenceMesh, bool orient);

    // Rendering (LcSceneRender*.cpp)
    // ---------------------------------------------------------------------
    // The viewport's statistics label (not owned; may stay null).
    QLabel* statisticsLabel = nullptr;
    // A widget the scene lays over the view (may be none); hidden with the
    // view's own overlay widgets around a rendered frame.
    QPointer<QWidget> overlayWidget;
    // Display preferences read by the objects while they draw.
    bool wireframe = false;
    bool seeThrough = false;
    bool alphaRender = false;
    bool smoothShade = true;
    bool wireframeMesh = false;
    bool centralVisible = false;
    bool meshesHiddenByReference = false;
    QColor meshColor, selectedMeshColor, alphaMeshColor, selectedAlphaMeshColor;
    QColor meshSpecularColor, highlightColor;
    float snapDistance = 0.0f;
    float screenSelectPointSize = 0.0f;
    float highlightPointSize = 0.0f;
    float highlightLineWidth = 0.0f;
    QColor backgroundGradColor1, backgroundGradColor2;
    QColor darkBackgroundGradColor1, darkBackgroundGradColor2;
    QColor gridColor, darkGridColor;
    bool gradientMode = false;
    bool darkMode = false;
    void readPreferences();
    // The GL set-up once the viewport's context exists: shaders, cameras,
    // modules and tools, the symmetry-plane texture.
    void initializeGL();
    void loadShaders();
    // The program of that name, or null when it is unknown or did not build.
    LcShader* shader(const QString& name) const;
    // Binds the program of that name; without one, drawing falls back to
    // the fixed pipeline (false). A name outside the programs made at the
    // GL set-up is built from its data folder the first time it is asked
    // for, in the current context, and kept with the others.
    bool bindShaderProgram(const QString& name);
    void releaseShaderProgram();
    void paintGL();
    void drawPass(int pass);
    void renderXRay();
    void drawScreenText(const QString& text, int x, int y);
    void drawSymmetryPlanes();
    void drawSymmetryPlaneQuad(const LcSymmetryPlane& plane);
    void drawMirroredHoverPoint();
    void drawZeroSnapIndicator();
    QString statisticsText();
    bool glReady = false;
    // Frees the shader programs and the texture (with the view's context).
    void releaseRenderResources();
    std::vector<std::pair<QString, LcShader*>> shaders;  // owned
    LcTexture* symmetryPlaneTexture = nullptr;            // owned
    // The viewport's pixel projection, axes and steady-mouse line, called
    // by the screen pass (set by the viewport).
    std::function<void()> setPixelProjection;
    std::function<void()> drawViewOverlays;

public Q_SLOTS:
    void slotOnPreferenceChanged(const QString& name);
};
