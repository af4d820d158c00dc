#include "SparseCholesky.h"

#include <dlfcn.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <mutex>

namespace
{
// The supernodal factorisation hands its large dense blocks to the BLAS and
// runs some of its loops on OpenMP, each with a pool of its own threads.
// Beside the callers' TBB threads on a loaded machine those pools wait on
// each other (12 to 50 s in place of under 1 s for the factorisation at 60k
// triangles), and their split of the work could differ with the machine.
// So both stay on the calling thread: the BLAS once for the process (this
// solver is its only user here), OpenMP only for the calling thread and
// only while a factorisation or solve runs, by allowing no active parallel
// level there. The entry points are looked up in the libraries CHOLMOD
// brought in, so a CHOLMOD built without OpenMP, or on another BLAS, needs
// nothing here.
void holdBlasToOneThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using SetThreads = void (*)(int);
        if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads")))
            set(1);
    });
}

class SerialOpenMpScope
{
public:
    SerialOpenMpScope()
    {
        using Get = int (*)();
        static const Get get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "omp_get_max_active_levels"));
        static const Set set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
        if (get && set)
        {
            m_set = set;
            m_saved = get();
            set(0);
        }
    }
    ~SerialOpenMpScope()
    {
        if (m_set)
            m_set(m_saved);
    }
    SerialOpenMpScope(const SerialOpenMpScope&) = delete;
    SerialOpenMpScope& operator=(const SerialOpenMpScope&) = delete;

private:
    using Set = void (*)(int);
    Set m_set = nullptr;
    int m_saved = 0;
};
}  // namespace

bool LcSparseCholesky::compute(const Eigen::SparseMatrix<double>& M)
{
    holdBlasToOneThread();
    SerialOpenMpScope serial;
    // The simplicial factor is kept as LLᵀ, as the supernodal one always is.
    m_factor.cholmod().final_asis = 0;
    m_factor.cholmod().final_ll = 1;
    // AMD alone. Nested dissection (METIS) leaves a fifth less fill on these
    // systems, which paid while the factorisation was simplicial; the
    // supernodal one runs about as fast on either ordering, and METIS's
    // ordering cost as much again as the factorisation (0.3 s of 0.6 s at
    // 60k triangles). CHOLMOD's default would add METIS once AMD's fill
    // looks poor, which these systems reach at about 100k triangles.
    m_factor.cholmod().nmethods = 1;
    m_factor.cholmod().method[0].ordering = CHOLMOD_AMD;
    m_factor.compute(M);
    return m_factor.info() == Eigen::Success;
}

bool LcSparseCholesky::solve(const Eigen::VectorXd& b, Eigen::VectorXd& x) const
{
    SerialOpenMpScope serial;
    x = m_factor.solve(b);
    return m_factor.info() == Eigen::Success && x.allFinite();
}

bool LcSparseCholesky::unitForwardSolves(const std::vector<int>& unknowns, std::vector<std::vector<int>>& rows,
                                         std::vector<std::vector<double>>& values,
                                         const std::atomic<bool>* cancel) const
{
    const cholmod_factor* L = m_factor.factor();
    if (m_factor.info() != Eigen::Success || !L || L->xtype != CHOLMOD_REAL || !L->is_ll || !L->Perm ||
        L->itype != CHOLMOD_INT)
        return false;
    const int n = int(L->n);
    const int* perm = static_cast<const int*>(L->Perm);
    std::vector<int> rowOf(size_t(n), -1);
    for (int i = 0; i < n; ++i)
        if (perm[i] >= 0 && perm[i] < n)
            rowOf[size_t(perm[i])] = i;
    for (int j : unknowns)
        if (j < 0 || j >= n || rowOf[size_t(j)] < 0)
            return false;

    // Column j of L as (rows, values, count), its diagonal first, in either
    // of the factor's layouts: a supernode keeps its columns as one dense
    // block over the supernode's rows.
    struct Column
    {
        const int* rows;
        const double* values;
        int count;
    };
    std::vector<int> supernodeOf;
    if (L->is_super)
    {
        const int* super = static_cast<const int*>(L->super);
        supernodeOf.assign(size_t(n), 0);
        for (size_t s = 0; s < L->nsuper; ++s)
            for (int j = super[s]; j < super[s + 1]; ++j)
                supernodeOf[size_t(j)] = int(s);
    }
    auto column = [L, &supernodeOf](int j) {
        if (L->is_super)
        {
            const int* super = static_cast<const int*>(L->super);
            const int* pi = static_cast<const int*>(L->pi);
            const int* px = static_cast<const int*>(L->px);
            const int s = supernodeOf[size_t(j)], c = j - super[s], height = pi[s + 1] - pi[s];
            return Column{static_cast<const int*>(L->s) + pi[s] + c,
                          static_cast<const double*>(L->x) + px[s] + size_t(c) * size_t(height) + c, height - c};
        }
        const int* p = static_cast<const int*>(L->p);
        const int* nz = static_cast<const int*>(L->nz);
        return Column{static_cast<const int*>(L->i) + p[j], static_cast<const double*>(L->x) + p[j], nz[j]};
    };
    // The parent in the elimination tree is the least row below the diagonal.
    auto parentOf = [](const Column& col, int j) {
        int parent = -1;
        for (int e = 1; e < col.count; ++e)
            if (col.rows[e] > j && (parent < 0 || col.rows[e] < parent))
                parent = col.rows[e];
        return parent;
    };
    for (int j = 0; j < n; ++j)
    {
        const Column col = column(j);
        if (col.count < 1 || col.rows[0] != j || !(col.values[0] > 0))
            return false;
    }

    rows.assign(unknowns.size(), {});
    values.assign(unknowns.size(), {});
    std::atomic<bool> halted{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, unknowns.size(), 8), [&](const tbb::blocked_range<size_t>& range) {
        std::vector<double> work(size_t(n), 0.0);
        for (size_t r = range.begin(); r < range.end(); ++r)
        {
            if (cancel && cancel->load(std::memory_order_relaxed))
            {
                halted = true;
                return;
            }
            std::vector<int>& path = rows[r];
            work[size_t(rowOf[size_t(unknowns[r])])] = 1.0;
            for (int j = rowOf[size_t(unknowns[r])]; j >= 0;)
            {
                const Column col = column(j);
                const double value = work[size_t(j)] / col.values[0];
                work[size_t(j)] = value;
                for (int e = 1; e < col.count; ++e)
                    work[size_t(col.rows[e])] -= col.values[e] * value;
                path.push_back(j);
                j = parentOf(col, j);
            }
            std::vector<double>& out = values[r];
            out.reserve(path.size());
            for (int j : path)
            {
                out.push_back(work[size_t(j)]);
                work[size_t(j)] = 0.0;
            }
        }
    });
    return !halted;
}
