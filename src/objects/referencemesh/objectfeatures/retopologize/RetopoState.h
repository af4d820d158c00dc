#pragma once

// The working state of automatic retopology and the two seams through which
// the pipeline meets the application: an input record (the owner reference
// mesh, the scene's symmetry plane and sketch lines) and a sink (log lines,
// step timer 0, alerts, cancel). The steps are free functions over the state
// (RetopoSteps.h); nothing here depends on the toolkit, so tests drive the
// pipeline with fakes.

#include "common/LcEigenMesh.h"

#include <Eigen/Core>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct MeshBVH;

// Where a step ended. Every step returns one; the driver stops at the first
// that is not Ok.
enum class RetopoStatus
{
    Ok,
    Empty,      // nothing to work on (no visible triangle, an empty work mesh)
    Cancelled,  // the sink asked to stop
    Failed      // a numerical failure that leaves no usable result
};

// Option values from the owner's property store, read when a step needs
// them. A missing key reads as 0 (and so false, 0.0).
class RetopoSettings
{
public:
    virtual ~RetopoSettings() = default;
    virtual double number(const std::string& key) const = 0;

    int integer(const std::string& key) const;
    bool flag(const std::string& key) const { return number(key) != 0.0; }
};

// Receiver of what the pipeline reports.
class RetopoSink
{
public:
    virtual ~RetopoSink() = default;
    // One log line (a label and its value share the line).
    virtual void log(const std::string& line) = 0;
    // A message the user must see.
    virtual void alert(const std::string& message) = 0;
    // Step timer 0: start logs the label; end logs the label with the seconds taken.
    virtual void startStepTimer(const std::string& label) = 0;
    virtual void logStepTime() = 0;
    // Polled between steps, per solver iteration and by the decimation.
    virtual bool cancelRequested() { return false; }
    // The flag behind cancelRequested, for the solvers that poll a flag of
    // their own (the parametrisation, the quad extraction); null: none.
    virtual const std::atomic<bool>* cancelFlag() const { return nullptr; }
    // The work mesh positions changed (the display copy follows them).
    virtual void workMeshChanged() {}
    // The views should be repainted.
    virtual void repaint() {}
};

// A triangle group of the owner.
struct RetopoGroup
{
    bool visible = true;
    std::vector<int> triangles;
};

// What the pipeline reads from the owner reference mesh and the scene.
struct RetopoInput
{
    Eigen::MatrixXd vertices;        // n × 3
    Eigen::MatrixXi triangles;       // t × 3
    std::vector<double> maskValues;  // per vertex, 0..1; empty: the owner has no mask
    std::vector<RetopoGroup> groups;
    int selectedGroup = 0;           // 0: none selected (every visible group counts)
    // A line through `origin` along `direction`, unbounded both ways, against
    // the owner: the hit triangle and barycentric u, v. May be empty (no hits).
    // Called from several threads at once: it may only read.
    std::function<bool(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, int& triangle, double& u,
                       double& v)>
        intersect;
    bool symmetryOn = false;
    Eigen::Vector3d symmetryPoint = Eigen::Vector3d::Zero();
    Eigen::Vector3d symmetryNormal = Eigen::Vector3d::UnitX();
    std::vector<std::vector<Eigen::Vector3d>> sketchLines;  // sample positions of the main sketch's lines
};

struct RetopoQualityLevel
{
    std::string name;
    int maxLocalIterations = 0;
    int maxCgIterations = 0;
    double maxLocalError = 0.0;
    double maxCgError = 0.0;
    double roundingThreshold = 0.0;
    int level = 0;
};

// The four quality levels, best first.
std::vector<RetopoQualityLevel> retopoQualityLevels();

struct MeshBVHDeleter
{
    void operator()(MeshBVH* bvh) const;
};

struct RetopoState
{
    RetopoState();

    // Seams (not owned).
    const RetopoSettings* settings = nullptr;
    RetopoSink* sink = nullptr;
    const RetopoInput* input = nullptr;

    LcMeshStatistics workStats;
    std::unique_ptr<MeshBVH, MeshBVHDeleter> workBVH;
    std::vector<RetopoQualityLevel> qualityLevels;
    int qualityIndex = 0;
    bool useGuides = false;
    bool useMask = false;
    double maskWeight = 0.0;
    double densityMultiplier = 1.0;
    bool useHardFeatures = false;
    float hardFeatureAngle = 0.0f;
    std::vector<double> maskValues;
    Eigen::MatrixXd workVertices;
    Eigen::MatrixXd restVertices;
    Eigen::MatrixXd solvedVertices;
    Eigen::MatrixXi workFaces;
    int smoothSteps = 0;
    bool finalSmooth = false;
    float finalSmoothFactor = 0.0f;
    Eigen::MatrixXd vertexNormals;
    Eigen::MatrixXd faceNormals;
    bool adaptiveDensity = false;
    int densitySmoothSteps = 0;
    int curvatureRadius = 2;
    float curvatureFraction = 0.1f;
    bool useAnisotropy = false;
    double anisotropyStrength = 0.0;
    double anisotropyRatio = 0.0;
    bool useAnisotropyRatio = false;
    int numFacesMultiplier = 0;
    float averageEdgeLength = 0.0f;
    double bilaplacianWeight = 0.2;
    bool sanityCheck = false;
    Eigen::MatrixXd principalDir1;
    std::vector<double> principalCurv1, principalCurv2;
    std::vector<double> densityField;
    Eigen::MatrixXd faceCentres;
    std::vector<double> curvatureScore;
    std::vector<int> curvatureKeep;
    std::vector<double> anisotropyWeights;
    Eigen::MatrixXd faceCrossDirections;
    Eigen::MatrixXd faceDirections;
    std::vector<double> faceCurv1, faceCurv2;
    std::vector<double> fieldCurv1, fieldCurv2;
    std::vector<int> faceTags;
    std::vector<std::vector<int>> featureEdges;
    std::vector<int> constrainedFaces;
    Eigen::MatrixXd constrainedDirections;
    Eigen::MatrixXd fieldDir1, fieldDir2;
    Eigen::MatrixXd frameDir1, frameDir2;
    Eigen::MatrixXd solvedDir1, solvedDir2;
    Eigen::MatrixXi seams;
    Eigen::MatrixXi faceAdjacency;
    std::vector<std::vector<int>> vertexNeighbours;
    std::vector<bool> borderVertices;
    std::vector<float> edgeAngles;
    std::vector<int> hardEdges;
    std::vector<std::vector<int>> hardEdgeCorners;
    std::vector<int> singularVertices;
    Eigen::MatrixXi edgeVertices, faceEdges, edgeFaces;
    Eigen::MatrixXd uv;
    Eigen::MatrixXi uvFaces;
    double targetEdgeLength = 0.0;
    int targetFaceCount = 0;

    // Convenience for the steps: a log line when a sink is attached.
    void log(const std::string& line) const;
    void warn(const std::string& message) const { log("Warning: " + message); }
    bool cancelled() const { return sink && sink->cancelRequested(); }
};

// Formats a label and a value as one log line ("Label value").
std::string retopoLine(const std::string& label, double value);
