/*
 * Shrinks the two directions of the cross field by density, anisotropy and mask, has
 * DirectionFieldSolver move the work mesh's vertices to suit, and then solves the frame field
 * again on the moved vertices. The field from before the move is kept in frameDir1 and frameDir2,
 * from which restoreFieldAndVertices brings it back after the parametrisation.
 */
#include "RetopoSteps.h"

#include "kernels/DirectionFieldSolver.h"

#include <cmath>

void shortenFieldDirections(RetopoState& s, Eigen::MatrixXd& S1, Eigen::MatrixXd& S2)
{
    S1 = s.fieldDir1;
    S2 = s.fieldDir2;
    const Eigen::Index m = S1.rows();
    const double a = double(float(s.anisotropyStrength));
    // The two shares add up to 1: with a = 0.6, o is 0.2, so a weight g of 1 gives 0.8 and 0.2,
    // and g = 0.5 gives 0.5 each.
    const double o = (1.0 - a) * 0.5;
    auto divide = [&](Eigen::Index i, double kappa) {
        double share1 = 0.5, share2 = 0.5;
        if (s.useAnisotropy && size_t(i) < s.anisotropyWeights.size())
        {
            const double g = s.anisotropyWeights[size_t(i)];
            share1 = g * a + o;
            share2 = (1.0 - g) * a + o;
        }
        // A kappa of 0 leaves both lengths alone; a kappa of 2 with equal shares halves both.
        S1.row(i) /= kappa * share1 + 1.0;
        S2.row(i) /= kappa * share2 + 1.0;
    };
    if (s.adaptiveDensity || s.anisotropyStrength > 0.0)
        for (Eigen::Index i = 0; i < m; ++i)
        {
            const double density = size_t(i) < s.densityField.size() ? s.densityField[size_t(i)] : 1.0;
            divide(i, density * s.densityMultiplier);
        }
    // This divides rows the density step may already have shortened, so the two effects multiply.
    if (s.useMask)
    {
        bool valid = false;
        for (double v : s.maskValues)
            valid = valid || v != 0.0;   // NaN counts as not 0
        if (valid && s.maskValues.size() == size_t(s.workVertices.rows()))
            for (Eigen::Index i = 0; i < m; ++i)
            {
                const double mu = (s.maskValues[size_t(s.workFaces(i, 0))] + s.maskValues[size_t(s.workFaces(i, 1))] +
                                   s.maskValues[size_t(s.workFaces(i, 2))]) /
                                  3.0;
                divide(i, mu * s.maskWeight);
            }
        else
            s.log("Mask is not valid");
    }
}

RetopoStatus computeDirectionField(RetopoState& s)
{
    if (s.sink)
        s.sink->startStepTimer("DF...");
    Eigen::MatrixXd S1, S2;
    shortenFieldDirections(s, S1, S2);
    DirectionFieldSolver solver;
    const bool solved = solver.solve(s.workVertices, s.workFaces, S1, S2, s.solvedVertices, s.solvedDir1,
                                     s.solvedDir2, 20, s.bilaplacianWeight, true, [&s] { return s.cancelled(); });
    // Cancelling is tested before `solved`, so that a cancelled solve is not taken for a failed
    // one; the fields and vertices are still untouched here.
    if (s.cancelled())
    {
        if (s.sink)
            s.sink->logStepTime();
        return RetopoStatus::Cancelled;
    }
    if (!solved)
    {
        // Go on from the unperturbed positions and the prepared field.
        s.log("Error: The direction field could not be solved; the mesh is not deformed");
        s.solvedVertices = s.workVertices;
        s.solvedDir1 = s.fieldDir1;
        s.solvedDir2 = s.fieldDir2;
    }
    // The copies must be taken before fieldDir1 and fieldDir2 are overwritten below.
    s.frameDir1 = s.fieldDir1;
    s.frameDir2 = s.fieldDir2;
    s.fieldDir1 = s.solvedDir1;
    s.fieldDir2 = s.solvedDir2;
    s.workVertices = s.solvedVertices;
    updateWorkGeometry(s);
    if (s.sink)
        s.sink->logStepTime();
    const RetopoStatus status = computeFrameField(s);
    if (s.sink)
        s.sink->workMeshChanged();
    return status;
}
