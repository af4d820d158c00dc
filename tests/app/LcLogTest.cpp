// The light logging header: usable on its own, without the hub's header or
// the OpenGL function table that comes with it.
#include "app/LcLog.h"

#ifdef QOPENGLVERSIONFUNCTIONS_2_0_H
#error "the logging header must not bring in the OpenGL functions"
#endif

#include <gtest/gtest.h>

TEST(LcLog, StatementsWithoutAHubAreDiscarded)
{
    lcLog(nullptr, "no hub", 1, QString("text"));
    QDebug statement = lcLogStatement(nullptr);
    statement << "still nothing";
    SUCCEED();
}
