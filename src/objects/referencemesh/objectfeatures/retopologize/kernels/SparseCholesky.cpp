#include "SparseCholesky.h"

#include <dlfcn.h>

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
